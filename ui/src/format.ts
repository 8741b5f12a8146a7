import type { LibraryEntry } from './bridge/commands';
import { i18n } from './i18n';

/** A received copy keeps its own file name on disk; the user knows it by the one it came with. */
export const documentName = (doc: LibraryEntry) => doc.received?.name ?? doc.name;

export function formatNumber(value: number, options?: Intl.NumberFormatOptions): string {
  return new Intl.NumberFormat(i18n.language, options).format(value);
}

export function formatSize(bytes: number): string {
  const mega = bytes >= 1_000_000;
  const value = mega ? bytes / 1_000_000 : bytes / 1_000;
  const unit = i18n.t(mega ? 'common:units.megabyte' : 'common:units.kilobyte');
  return `${formatNumber(value, { maximumFractionDigits: 1 })} ${unit}`;
}

export function formatDateTime(value: Date | number | string, dateStyle: 'full' | 'long' | 'medium' | 'short' = 'medium'): string {
  return new Intl.DateTimeFormat(i18n.language, { dateStyle, timeStyle: 'short' }).format(new Date(value));
}
