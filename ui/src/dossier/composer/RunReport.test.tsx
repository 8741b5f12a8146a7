import { render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { i18n } from '../../i18n';
import { RunReport, progressShare } from './RunReport';

describe('progress share', () => {
  it.each([
    ['a merged run starts empty, not full', { index: 1, total: 1, stage: 'prepare' }, 0],
    ['and moves with its stages', { index: 1, total: 1, stage: 'ocr' }, 1 / 8],
    ['up to its saving', { index: 1, total: 1, stage: 'save' }, 7 / 8],
    ['separate outputs count the ones done', { index: 3, total: 4, stage: 'protect' }, (2 + 6 / 8) / 4],
    ['a stage the screen does not know counts as the output done', { index: 2, total: 2, stage: 'polish' }, 1],
    ['an index past the total counts as the last output', { index: 5, total: 2, stage: 'save' }, (1 + 7 / 8) / 2],
    ['a check counts the documents checked', { index: 1, total: 4, stage: 'audit' }, 1 / 4],
    ['a check that has not started is empty', { index: 0, total: 4, stage: 'audit' }, 0],
    ['a staging cannot tell', { index: 0, total: 2, stage: 'prepare' }, null],
  ])('%s', (_, progress, share) => {
    const got = progressShare(progress);
    if (share === null) expect(got).toBeNull();
    else expect(got).toBeCloseTo(share, 6);
  });
});

describe('the run report', () => {
  const item = (path: string, size: number) => ({ inputs: [path], path: `/out/${path}`, error: null, final_size: size, target_met: null });
  // Spacing characters differ between ICU versions; the digits and units do not.
  const sizes = () =>
    [...document.querySelectorAll('.auto-report-output > span:not([class])')].map((span) =>
      span.textContent!.replace(/[\u00a0\u202f]/g, ' '),
    );

  it.each([
    ['en', ['3 kB', '999.5 kB', '1.2 MB', '1,900 MB']],
    ['fr', ['3 Ko', '999,5 Ko', '1,2 Mo', '1 900 Mo']],
  ])('shows sizes as the file list does, in %s', async (language, shown) => {
    await i18n.changeLanguage(language);
    try {
      render(
        <RunReport
          report={{
            cancelled: false,
            items: [item('a.pdf', 3_012), item('b.pdf', 999_499), item('c.pdf', 1_234_567), item('d.pdf', 1_900_000_000)],
          }}
          protectedRun={false}
          names={new Map()}
          busy={false}
          backupPending={false}
          backupExpired={false}
          retryBlocked={false}
          onBackup={vi.fn()}
          onPreview={vi.fn()}
          onReveal={vi.fn()}
          onRetry={vi.fn()}
        />,
      );
      expect(screen.getAllByText(/^\/out\//)).toHaveLength(4);
      expect(sizes()).toEqual(shown);
    } finally {
      await i18n.changeLanguage('en');
    }
  });
});
