import { i18n } from '../i18n';

export type SelectionMode = 'all' | 'odd' | 'even' | 'custom';

export interface PageSelectionResult {
  pages: number[];
  error: string;
}

const ITEM = /^(\d+)(?:\s*-\s*(\d+))?$/;

const fail = (total: number): PageSelectionResult => ({
  pages: [],
  error: i18n.t('tools:pageSelection.invalid', { total }),
});

export function PageSelection(mode: SelectionMode | string, text: string, total?: number): PageSelectionResult {
  if (!total) return { pages: [], error: i18n.t('tools:pageSelection.noDocument') };
  if (mode !== 'custom') {
    const pages: number[] = [];
    for (let page = 1; page <= total; page += 1) {
      if (mode === 'even' && page % 2 !== 0) continue;
      if (mode === 'odd' && page % 2 === 0) continue;
      pages.push(page);
    }
    return pages.length ? { pages, error: '' } : { pages, error: i18n.t('tools:pageSelection.noMatch') };
  }
  if (!text.trim()) return fail(total);
  const pages: number[] = [];
  const taken = new Set<number>();
  for (const raw of text.split(',')) {
    const match = ITEM.exec(raw.trim());
    if (!match) return fail(total);
    const start = Number(match[1]);
    const end = match[2] === undefined ? start : Number(match[2]);
    if (start < 1 || start > end || end > total) return fail(total);
    for (let page = start; page <= end; page += 1) {
      if (taken.has(page)) return fail(total);
      taken.add(page);
      pages.push(page);
    }
  }
  return { pages, error: '' };
}
