import { describe, expect, it } from 'vitest';
import { PageSelection } from './PageSelection';

const INVALID = 'Enter valid page numbers, without duplicates, between 1 and 8.';

describe('PageSelection', () => {
  it.each([
    ['1-3, 5', [1, 2, 3, 5]],
    ['5, 1-3', [5, 1, 2, 3]],
    [' 2 - 4 ', [2, 3, 4]],
    ['8', [8]],
    ['1-8', [1, 2, 3, 4, 5, 6, 7, 8]],
  ])('custom %j of 8 pages gives %j', (text, pages) => {
    expect(PageSelection('custom', text, 8)).toEqual({ pages, error: '' });
  });

  it.each(['3-1', '0', '9', '2, 2', '1-3, 3', '1,,2', '1,', '1-', '-2', 'abc', '1.5', '', '   '])(
    'custom %j of 8 pages is refused',
    (text) => {
      expect(PageSelection('custom', text, 8)).toEqual({ pages: [], error: INVALID });
    },
  );

  it.each([
    ['all', 5, [1, 2, 3, 4, 5]],
    ['odd', 5, [1, 3, 5]],
    ['even', 5, [2, 4]],
  ] as const)('%s of %d pages', (mode, total, pages) => {
    expect(PageSelection(mode, 'ignored', total)).toEqual({ pages, error: '' });
  });

  it('even of a one-page document has no match', () => {
    expect(PageSelection('even', '', 1)).toEqual({ pages: [], error: 'No page matches.' });
  });

  it.each(['all', 'custom'])('%s without a document', (mode) => {
    expect(PageSelection(mode, '1', 0)).toEqual({ pages: [], error: 'No document.' });
    expect(PageSelection(mode, '1', undefined)).toEqual({ pages: [], error: 'No document.' });
  });
});
