import { describe, expect, it } from 'vitest';
import type { PdfInfo } from '../../bridge/commands';
import { defaultPlan, type DocumentPlan } from '../model';
import {
  deletePages,
  extractPages,
  mergeRequest,
  readPages,
  reorderPages,
  rotatePositions,
  splitRequest,
  type Outcome,
} from './operations';

const INVALID = (total: number) => `Enter valid page numbers, without duplicates, between 1 and ${total}.`;

function plan(order: number[], extra: Partial<DocumentPlan> = {}): DocumentPlan {
  return { path: '/d/a.pdf', title: 'a', category: '', order, rotations: {}, masks: {}, ...extra };
}

const value = <T>(outcome: Outcome<T>): T => {
  if (!outcome.ok) throw new Error(outcome.error);
  return outcome.value;
};
const error = (outcome: Outcome<unknown>) => (outcome.ok ? '' : outcome.error);

describe('positions', () => {
  it.each([
    ['2-3', [2, 7]],
    ['3, 1', [7, 5]],
    ['1-3', [5, 2, 7]],
  ])('read %s of the order 5, 2, 7 as pages %j', (text, pages) => {
    expect(value(readPages(text, [5, 2, 7]))).toEqual(pages);
  });

  it.each(['', '4', '0', '2, 2', '1,,2', '3-1', '1; 2', 'abc'])('refuse %j with the selection message', (text) => {
    expect(error(readPages(text, [5, 2, 7]))).toBe(INVALID(3));
  });
});

describe('extract, delete, reorder, rotate', () => {
  const copy = { digest: 'd', redactedPdf: 'JVBE' };

  it.each([
    ['extract', () => extractPages(plan([5, 2, 7], copy), '2-3'), [2, 7]],
    ['delete', () => deletePages(plan([5, 2, 7], copy), '1'), [2, 7]],
    ['reorder', () => reorderPages(plan([5, 2, 7], copy), '3, 1, 2'), [7, 5, 2]],
  ])('%s changes the order and drops the redacted copy', (_, run, order) => {
    const changed = value(run());
    expect(changed.order).toEqual(order);
    expect(changed).not.toHaveProperty('digest');
    expect(changed).not.toHaveProperty('redactedPdf');
  });

  it.each([
    ['deleting every page', () => deletePages(plan([5, 2, 7]), '1-3'), 'Keep at least one page.'],
    ['reordering part of the pages', () => reorderPages(plan([5, 2, 7]), '3, 1'), 'List each page exactly once.'],
    ['a position past the end', () => extractPages(plan([5, 2, 7]), '4'), INVALID(3)],
  ])('refuse %s', (_, run, message) => {
    expect(error(run())).toBe(message);
  });

  it('rotates the chosen pages with their rectangles', () => {
    const rect = { x: 0.1, y: 0.2, width: 0.3, height: 0.4 };
    const turned = value(rotatePositions(plan([5, 2, 7], { rotations: { '2': 90 }, masks: { '2': [rect] }, ...copy }), '2', 270));
    expect(turned.rotations).toEqual({ '2': 0 });
    expect(turned.masks['2'][0].x).toBeCloseTo(0.2);
    expect(turned.masks['2'][0].y).toBeCloseTo(0.6);
    expect(turned).not.toHaveProperty('digest');
  });
});

describe('split', () => {
  it('cuts ranges into parts of one plan each, with turns and rectangles', () => {
    const rect = { x: 0, y: 0, width: 0.5, height: 0.5 };
    const source = plan([1, 2, 3, 4, 5, 6], { rotations: { '5': 90 }, masks: { '2': [rect] }, viewDigest: 'v' });
    const request = value(splitRequest(source, 'ranges', '1-3; 4-6'));
    expect(request.split).toBe(true);
    expect(request.replace).toEqual(['/d/a.pdf']);
    expect(request.batches.map((batch) => batch.map((part) => [part.order, part.group]))).toEqual([[[[1, 2, 3], '']], [[[4, 5, 6], '']]]);
    expect(request.batches[1][0].rotations).toEqual({ '5': 90 });
    expect(request.batches[0][0].masks).toEqual({ '2': [rect] });
  });

  it('turns positions into the pages of the current order, in typed sequence', () => {
    const request = value(splitRequest(plan([9, 8, 7]), 'ranges', '3, 1; 2'));
    expect(request.batches.map((batch) => batch[0].order)).toEqual([[7, 9], [8]]);
    expect(value(splitRequest(plan([9, 8, 7]), 'each', 'ignored')).batches.map((batch) => batch[0].order)).toEqual([[9], [8], [7]]);
  });

  it.each([
    ['overlapping ranges', [1, 2, 3, 4, 5, 6], 'ranges', '1-3; 3-6'],
    ['a gap', [1, 2, 3, 4, 5, 6], 'ranges', '1-3; 5-6'],
    ['a single range', [1, 2, 3, 4, 5, 6], 'ranges', '1-6'],
    ['a one-page document', [4], 'each', ''],
  ] as const)('refuses %s', (_, order, mode, text) => {
    expect(error(splitRequest(plan([...order]), mode, text))).toBe('Check the split ranges.');
  });
});

describe('merge', () => {
  const docs: PdfInfo[] = ['a', 'b', 'c', 'd'].map((name) => ({
    path: `/d/${name}.pdf`,
    name: `${name}.pdf`,
    size: 1,
    pages: 2,
    protected: false,
  }));
  const planOf = (info: PdfInfo) => defaultPlan(info);

  it('takes the ticked documents still listed, in list order', () => {
    const request = value(mergeRequest(docs, new Set(['/d/d.pdf', '/gone.pdf', '/d/b.pdf']), planOf));
    expect(request).toEqual({
      batches: [[defaultPlan(docs[1]), defaultPlan(docs[3])]],
      replace: ['/d/b.pdf', '/d/d.pdf'],
      split: false,
    });
  });

  it('needs two of them', () => {
    expect(error(mergeRequest(docs, new Set(['/d/a.pdf', '/gone.pdf']), planOf))).toBe('Choose two documents.');
  });
});
