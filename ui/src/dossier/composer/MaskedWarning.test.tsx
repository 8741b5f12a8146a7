import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { DocumentPlan, PdfInfo } from '../../bridge/commands';
import { i18n } from '../../i18n';
import { fakeBridge } from '../../test/fakeBridge';
import { DossierComposer } from './DossierComposer';

vi.mock('../../bridge/bridge', () => import('../../test/fakeBridge').then((fake) => fake.bridgeModule));
vi.mock('../../preview', () => ({ PdfPreview: () => <div data-testid="preview" /> }));
// The mask is drawn as the page editor would hand it on: the editor's own drawing has its tests.
vi.mock('../tools/PageEditor', () => ({
  PageEditor: ({ plan, onPlan }: { plan: DocumentPlan; onPlan: (plan: DocumentPlan) => void }) => (
    <button
      type="button"
      onClick={() => onPlan({ ...plan, viewDigest: 'ab', masks: { '1': [{ x: 0.1, y: 0.1, width: 0.5, height: 0.2 }] } })}
    >
      mask page 1
    </button>
  ),
}));

const settle = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
const source: PdfInfo = { path: '/d/a.pdf', name: 'a.pdf', size: 1000, pages: 3, protected: false };
const staged = (index: number, pages: number): PdfInfo => ({
  path: `/staged/${index}.pdf`,
  name: `${index}.pdf`,
  size: 10,
  pages,
  protected: false,
});

const WARNING = {
  en: /^Redacted documents are rebuilt as images.*scripts \(those of links and fields too\)/,
  fr: /^Les documents masqués sont reconstruits en images.*scripts \(ceux des liens et des champs aussi\)/,
};
const warning = () => screen.queryByRole('note')?.textContent ?? '';
const click = async (name: string | RegExp) => {
  fireEvent.click(screen.getByRole('button', { name }));
  await settle();
};

async function mountMasked() {
  fakeBridge.command.mockImplementation(async (name) => {
    if (name === 'app_platform') return 'linux';
    if (name === 'ocr_status') return { available: true, languages: ['eng', 'fra'] };
    if (name === 'choose_pdfs') return [source];
    if (name === 'stage_dossier_documents') return [staged(0, 1), staged(1, 2)];
    return null;
  });
  render(<DossierComposer onBusy={vi.fn()} clipboardSeconds={60} />);
  await settle();
  await click('Add PDFs');
  expect(warning()).toBe('');
  await click('Edit the pages');
  await click('mask page 1');
  expect(warning()).toMatch(WARNING.en);
}

describe('the warning that what leaves a masked source loses its links’ scripts', { timeout: 20_000 }, () => {
  it('stays once the masked page is removed, in both languages', async () => {
    await mountMasked();
    await click(/^Delete/);
    fireEvent.change(screen.getByLabelText('Pages'), { target: { value: '1' } });
    await click('Delete the pages');
    expect(screen.getByText('Change applied.')).toBeTruthy();
    expect(warning()).toMatch(WARNING.en);
    await act(() => i18n.changeLanguage('fr'));
    try {
      expect(warning()).toMatch(WARNING.fr);
    } finally {
      await act(() => i18n.changeLanguage('en'));
    }
  });

  it('stays for the parts of a split, the one without the masked page too, and after an undo', async () => {
    // The rasterizer is not reached: the kept masked page would need the renderer.
    await mountMasked();
    await click(/^Delete/);
    fireEvent.change(screen.getByLabelText('Pages'), { target: { value: '1' } });
    await click('Delete the pages');
    await click(/^Split/);
    await click('Split the PDF');
    const [[, args]] = fakeBridge.calls('stage_dossier_documents');
    expect((args!.batches as DocumentPlan[][]).map((batch) => batch[0].order)).toEqual([[2], [3]]);
    const listed = () => screen.queryAllByRole('button', { name: /^Remove · / }).map((button) => button.getAttribute('aria-label'));
    expect(listed()).toEqual(['Remove · a - 1.pdf', 'Remove · a - 2.pdf']);
    expect(warning()).toMatch(WARNING.en);

    // One part alone, the masked source gone from the list, still comes from it.
    await click('Remove · a - 1.pdf');
    expect(listed()).toEqual(['Remove · a - 2.pdf']);
    expect(warning()).toMatch(WARNING.en);

    await click('Undo');
    expect(listed()).toEqual(['Remove · a.pdf']);
    expect(warning()).toMatch(WARNING.en);
  });
});
