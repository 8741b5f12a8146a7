import { describe, expect, it } from 'vitest';
import type { PdfInfo } from '../bridge/bridge';
import {
  INITIAL_WORKBENCH,
  derive,
  targetBytes,
  targetValid,
  workbenchReducer,
  type WorkbenchAction,
  type WorkbenchState,
} from './workbench';

const doc = (name: string, pages = 10, extra: Partial<PdfInfo> = {}): PdfInfo => ({
  path: `/d/${name}.pdf`,
  name: `${name}.pdf`,
  size: 1000,
  pages,
  protected: false,
  ...extra,
});

const apply = (...actions: WorkbenchAction[]) => actions.reduce(workbenchReducer, INITIAL_WORKBENCH);
const withDoc = (pages: number, ...actions: WorkbenchAction[]) =>
  apply({ type: 'documentsAdded', documents: [doc('a', pages)] }, ...actions);

describe('the size target', () => {
  it.each([
    ['1,5', 'en', 1_500_000],
    ['1,5', 'fr', 1_500_000],
    ['2000', 'en', 2_000_000_000],
    ['0.001', 'en', 1000],
    ['2,000', 'fr', 2_000_000],
    [' 3 ', 'en', 3_000_000],
  ])('reads %s in %s as %d bytes', (text, language, bytes) => {
    expect(targetBytes(text, language)).toBe(bytes);
    expect(targetValid(targetBytes(text, language))).toBe(true);
  });

  it.each([
    ['0.0005', 'en'],
    ['2000.1', 'en'],
    ['', 'en'],
    ['abc', 'fr'],
    // A grouping comma in English would otherwise give a 2 MB target.
    ['2,000', 'en'],
    ['1,500.5', 'en'],
  ])('refuses %s in %s', (text, language) => {
    expect(targetValid(targetBytes(text, language))).toBe(false);
  });

  it('shows the limit without a grouping separator and says a typed one is refused', () => {
    const state = withDoc(
      3,
      { type: 'toolChosen', tool: 'compress' },
      { type: 'targetSwitched', on: true },
      { type: 'targetTyped', text: '2,000' },
    );
    expect(derive(state, 'en').validation).toBe('Enter a size between 0.001 and 2000 MB, without a thousands separator.');
  });
});

describe('the validation text', () => {
  it.each<[string, number, WorkbenchAction[], string]>([
    [
      'an empty last split group',
      10,
      [
        { type: 'toolChosen', tool: 'split' },
        { type: 'splitModeSet', mode: 'ranges' },
        { type: 'rangeTyped', text: '1-2; 3-5;' },
      ],
      'Check the pages you entered.',
    ],
    [
      'a split group beyond the end',
      4,
      [
        { type: 'toolChosen', tool: 'split' },
        { type: 'splitModeSet', mode: 'ranges' },
        { type: 'rangeTyped', text: '1-2; 3-5' },
      ],
      'Check the pages you entered.',
    ],
    ['one file per page of 1001 pages', 1001, [{ type: 'toolChosen', tool: 'split' }], 'Too many parts: group the pages into fewer files.'],
    [
      'deleting every page',
      5,
      [
        { type: 'toolChosen', tool: 'delete' },
        { type: 'selectionModeSet', mode: 'all' },
      ],
      'Keep at least one page.',
    ],
    ['reordering 2001 pages', 2001, [{ type: 'toolChosen', tool: 'reorder' }], 'Reordering is limited to documents of 2000 pages.'],
    [
      'an empty custom range',
      5,
      [
        { type: 'toolChosen', tool: 'extract' },
        { type: 'selectionModeSet', mode: 'custom' },
      ],
      'Enter valid page numbers, without duplicates, between 1 and 5.',
    ],
  ])('refuses %s', (_, pages, actions, text) => {
    expect(derive(withDoc(pages, ...actions), 'en').validation).toBe(text);
  });

  it.each<[string, number, WorkbenchAction[]]>([
    [
      'split groups',
      10,
      [
        { type: 'toolChosen', tool: 'split' },
        { type: 'splitModeSet', mode: 'ranges' },
        { type: 'rangeTyped', text: '1-2; 3-5' },
      ],
    ],
    ['1000 single pages', 1000, [{ type: 'toolChosen', tool: 'split' }]],
    [
      'deleting some pages',
      5,
      [
        { type: 'toolChosen', tool: 'delete' },
        { type: 'rangeTyped', text: '2-3' },
      ],
    ],
    ['reordering 2000 pages', 2000, [{ type: 'toolChosen', tool: 'reorder' }]],
    ['merging', 3, []],
  ])('accepts %s', (_, pages, actions) => {
    expect(derive(withDoc(pages, ...actions), 'en').validation).toBe('');
  });

  it('says nothing without documents, except for the target', () => {
    expect(derive(apply({ type: 'toolChosen', tool: 'extract' })).validation).toBe('');
    expect(
      derive(apply({ type: 'toolChosen', tool: 'compress' }, { type: 'targetSwitched', on: true }, { type: 'targetTyped', text: '' }))
        .validation,
    ).not.toBe('');
  });

  it('counts outputs and the merged page total (unknown counts as none)', () => {
    const state = apply({ type: 'documentsAdded', documents: [doc('a', 3), doc('b', 4), doc('c', 0, { pages: undefined })] });
    expect(derive(state).pageTotal).toBe(7);
    const split = workbenchReducer(workbenchReducer(state, { type: 'toolChosen', tool: 'split' }), {
      type: 'splitModeSet',
      mode: 'ranges',
    });
    expect(derive(workbenchReducer(split, { type: 'rangeTyped', text: '1; 2-3' })).outputs).toBe(2);
  });
});

describe('the workbench state', () => {
  const shown: WorkbenchAction = { type: 'resultShown', result: { path: '/d/out.pdf', pages: 2, originalSize: 10, finalSize: 5 } };

  it('adds a document once, from the list and within a batch', () => {
    const state = apply(
      { type: 'documentsAdded', documents: [doc('a'), doc('b'), doc('a')] },
      { type: 'documentsAdded', documents: [doc('b'), doc('c')] },
    );
    expect(state.documents.map((d) => d.name)).toEqual(['a.pdf', 'b.pdf', 'c.pdf']);
  });

  it('chooses the tool with its selection defaults and clears the result', () => {
    const state = withDoc(4, { type: 'rangeTyped', text: '1' }, shown, { type: 'toolChosen', tool: 'delete' });
    expect(state).toMatchObject({ tool: 'delete', selectionMode: 'custom', range: '', splitMode: 'each', result: null });
    expect(workbenchReducer(state, { type: 'toolChosen', tool: 'rotate' }).selectionMode).toBe('all');
  });

  it('keeps the result when a page is moved to its own place, and clears it on a real move', () => {
    const base = withDoc(4, { type: 'orderReset', total: 4 }, shown);
    expect(workbenchReducer(base, { type: 'pageMoved', from: 1, to: 1 })).toBe(base);
    expect(workbenchReducer(base, { type: 'pageMoved', from: 0, to: -1 })).toBe(base);
    const moved = workbenchReducer(base, { type: 'pageMoved', from: 0, to: 2 });
    expect(moved.order).toEqual([2, 3, 1, 4]);
    expect(moved.result).toBeNull();
  });

  it('caps the page order at 2000 pages', () => {
    expect(apply({ type: 'orderReset', total: 2500 }).order).toHaveLength(2000);
  });

  it('writes ticked thumbnails into a custom range', () => {
    const state = withDoc(6, { type: 'toolChosen', tool: 'extract' }, { type: 'pagesTicked', pages: [2, 5] });
    expect(state).toMatchObject({ selectionMode: 'custom', range: '2,5' });
    expect(derive(state).selected).toEqual([2, 5]);
  });

  it('falls back to the first document when the active one is removed', () => {
    const state: WorkbenchState = apply(
      { type: 'documentsAdded', documents: [doc('a', 2), doc('b', 3)] },
      { type: 'activeChosen', path: '/d/b.pdf', keepRange: false },
      { type: 'documentRemoved', path: '/d/b.pdf' },
    );
    expect(derive(state).active?.name).toBe('a.pdf');
  });
});
