// What the folder tools do to plans. Positions typed by the user count in the plan's
// current order, not in the source: position 2 of the order 5, 2, 7 is page 2.
import type { PdfInfo } from '../../bridge/commands';
import { i18n } from '../../i18n';
import { PageSelection } from '../../preview/PageSelection';
import { turnPages, withoutCopy, type DocumentPlan } from '../model';

export const FOLDER_TOOLS = ['merge', 'split', 'extract', 'delete', 'reorder', 'rotate'] as const;
export type FolderTool = (typeof FOLDER_TOOLS)[number];
export type SplitMode = 'each' | 'ranges';
export const TURNS = [90, 180, 270] as const;

export type Outcome<T> = { ok: true; value: T } | { ok: false; error: string };

const ok = <T>(value: T): Outcome<T> => ({ ok: true, value });
const refused = (error: string): Outcome<never> => ({ ok: false, error });

/** What staging turns into new documents: one file per batch. */
export interface StageRequest {
  batches: DocumentPlan[][];
  /** The listed documents that the staged ones take the place of. */
  replace: string[];
  split: boolean;
}

/** The typed positions, in typed order, or PageSelection's message. */
export function readPositions(text: string, total: number): Outcome<number[]> {
  const read = PageSelection('custom', text, total);
  return read.error ? refused(read.error) : ok(read.pages);
}

/** The typed positions as page numbers of the source, in typed order. */
export function readPages(text: string, order: readonly number[]): Outcome<number[]> {
  const positions = readPositions(text, order.length);
  return positions.ok ? ok(positions.value.map((position) => order[position - 1])) : positions;
}

export function extractPages(plan: DocumentPlan, text: string): Outcome<DocumentPlan> {
  const pages = readPages(text, plan.order);
  return pages.ok ? ok({ ...withoutCopy(plan), order: pages.value }) : pages;
}

export function deletePages(plan: DocumentPlan, text: string): Outcome<DocumentPlan> {
  const pages = readPages(text, plan.order);
  if (!pages.ok) return pages;
  if (pages.value.length >= plan.order.length) return refused(i18n.t('tools:organize.validation.keepOnePage'));
  const gone = new Set(pages.value);
  return ok({ ...withoutCopy(plan), order: plan.order.filter((page) => !gone.has(page)) });
}

export function reorderPages(plan: DocumentPlan, text: string): Outcome<DocumentPlan> {
  const pages = readPages(text, plan.order);
  if (!pages.ok) return pages;
  if (pages.value.length < plan.order.length) return refused(i18n.t('app:folderTools.reorderInvalid'));
  return ok({ ...withoutCopy(plan), order: pages.value });
}

export function rotatePositions(plan: DocumentPlan, text: string, turn: number): Outcome<DocumentPlan> {
  const pages = readPages(text, plan.order);
  return pages.ok ? ok(turnPages(plan, pages.value, turn)) : pages;
}

/** The parts of a split, as lists of positions; every kept page in exactly one part. */
export function splitParts(mode: SplitMode, text: string, total: number): Outcome<number[][]> {
  const invalid = refused(i18n.t('app:folderTools.splitInvalid'));
  let parts: number[][];
  if (mode === 'each') {
    parts = Array.from({ length: total }, (_, index) => [index + 1]);
  } else {
    parts = [];
    for (const piece of text.split(';')) {
      const positions = readPositions(piece, total);
      if (!positions.ok) return positions;
      parts.push(positions.value);
    }
  }
  if (parts.length < 2) return invalid;
  const seen = new Set(parts.flat());
  if (seen.size !== total || parts.flat().length !== total) return invalid;
  return ok(parts);
}

export function splitRequest(plan: DocumentPlan, mode: SplitMode, text: string): Outcome<StageRequest> {
  const parts = splitParts(mode, text, plan.order.length);
  if (!parts.ok) return parts;
  const batches = parts.value.map((positions) => [
    { ...withoutCopy(plan), group: '', order: positions.map((position) => plan.order[position - 1]) },
  ]);
  return ok({ batches, replace: [plan.path], split: true });
}

/** The ticked documents still listed, in list order, merged into one. */
export function mergeRequest(
  documents: readonly PdfInfo[],
  ticked: ReadonlySet<string>,
  planOf: (info: PdfInfo) => DocumentPlan,
): Outcome<StageRequest> {
  const chosen = documents.filter((info) => ticked.has(info.path));
  if (chosen.length < 2) return refused(i18n.t('app:folderTools.chooseTwo'));
  return ok({ batches: [chosen.map(planOf)], replace: chosen.map((info) => info.path), split: false });
}
