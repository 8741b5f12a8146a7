import type { LibraryEntry } from './bridge/commands';
import { i18n } from './i18n';

// Control characters, and the bidirectional ones that would show a name reversed or reordered.
// eslint-disable-next-line no-control-regex -- finding them is the point
const CONTROLS = /[\u0000-\u001f\u007f-\u009f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;

/**
 * A name as it came, without its controls. A name with nothing left before its extension is
 * "document" with that extension, as the back end suggests it: a bare ".pdf" is a hidden file.
 */
export function shownName(name: string): string {
  const cleaned = name.replace(CONTROLS, '');
  const dot = cleaned.lastIndexOf('.');
  return (dot < 0 ? cleaned : cleaned.slice(0, dot)) ? cleaned : `document${dot < 0 ? '' : cleaned.slice(dot)}`;
}

/** A received copy keeps its own file name on disk; the user knows it by the one it came with. */
export const documentName = (doc: LibraryEntry) => (doc.received ? shownName(doc.received.name) : doc.name);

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
