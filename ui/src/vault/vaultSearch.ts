import type { VaultItem } from '../bridge/commands';

export type { VaultItem };

export const PAGE_SIZE = 20;

/** Accent- and case-insensitive form: "École" and "ECOLE" both become "ecole". */
export function normalizeLabel(text: string, locale?: string): string {
  return text
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '')
    .toLocaleLowerCase(locale);
}

export function searchItems(items: VaultItem[], query: string, locale?: string): VaultItem[] {
  const wanted = normalizeLabel(query.trim(), locale);
  if (!wanted) return items;
  return items.filter((item) => normalizeLabel(item.label, locale).includes(wanted));
}

export interface VaultPageView {
  items: VaultItem[];
  /** The page shown, 0-based: the stored page lowered to the last one. */
  page: number;
  pages: number;
}

export function pageOf(matches: VaultItem[], stored: number): VaultPageView {
  const pages = Math.max(1, Math.ceil(matches.length / PAGE_SIZE));
  const page = Math.min(Math.max(0, stored), pages - 1);
  return { items: matches.slice(page * PAGE_SIZE, page * PAGE_SIZE + PAGE_SIZE), page, pages };
}
