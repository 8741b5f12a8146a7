// Merge and split become new files in the back end's staging folder, listed in place of
// their sources. The screen keeps one snapshot of its list from before, for one undo.
import { useCallback, useState } from 'react';
import { invokeCommand } from '../../bridge/bridge';
import type { DossierOptions, PdfInfo, Recipe } from '../../bridge/commands';
import { i18n } from '../../i18n';
import { checkCancelled, defaultPlan, maskedSource, type DocumentPlan } from '../model';
import { rasterizeRedactions } from '../redaction';
import type { StageRequest } from './operations';

export const MAX_DOCUMENTS = 200;

/** What a merge or a split changes, and what its undo brings back. */
export interface FolderState {
  documents: PdfInfo[];
  plans: Record<string, DocumentPlan>;
  merge: boolean;
  /** The staged documents made from a masked source: their own plans start without masks. */
  fromMasked: string[];
}

/** Whether what is made of this listed document comes from a masked source. */
export const comesFromMasked = (state: Pick<FolderState, 'plans' | 'fromMasked'>, path: string) => {
  const plan = state.plans[path];
  return Boolean(plan && maskedSource(plan)) || state.fromMasked.includes(path);
};

/** The recipe as the screen keeps it: the name and the options are added when sent. */
export type ScreenRecipe = Omit<Recipe, 'dossier' | 'coverRecipeName'>;

export function stagingRecipe(recipe: ScreenRecipe, dossierName: string, options: DossierOptions): Recipe {
  const dossier = { ...options };
  delete dossier.documents;
  return { ...recipe, coverRecipeName: dossierName.trim(), dossier };
}

/** Whether the staged parts would take the list past its limit. */
export function overLimit(documents: readonly PdfInfo[], request: StageRequest): boolean {
  const replaced = new Set(request.replace);
  const kept = documents.filter((info) => !replaced.has(info.path)).length;
  return kept + request.batches.length > MAX_DOCUMENTS;
}

/** Display names of the staged files; the files keep the names the back end gave them. */
export function stagedNames(request: StageRequest): string[] {
  const base = request.batches[0]?.[0]?.title || 'PDF';
  if (!request.split) return [`${base} - ${i18n.t('app:folderTools.merged')}.pdf`];
  return request.batches.map((_, index) => `${base} - ${index + 1}.pdf`);
}

export interface StagingSeams {
  rasterize: (plan: DocumentPlan, cancelled: () => boolean) => Promise<DocumentPlan>;
  stage: (batches: DocumentPlan[][], recipe: Recipe) => Promise<PdfInfo[]>;
}

const realSeams: StagingSeams = {
  rasterize: rasterizeRedactions,
  stage: (batches, recipe) => invokeCommand('stage_dossier_documents', { batches, recipe }),
};

/**
 * Stages the request and answers the new list, with the staged documents where the first
 * replaced one was, and the document to select. A failure changes nothing: the caller
 * keeps its state and shows the error.
 */
export async function stageDocuments(
  state: FolderState,
  request: StageRequest,
  recipe: Recipe,
  cancelled: () => boolean,
  seams: StagingSeams = realSeams,
): Promise<{ state: FolderState; selected: string }> {
  const batches: DocumentPlan[][] = [];
  for (const batch of request.batches) {
    const sent: DocumentPlan[] = [];
    for (const plan of batch) sent.push(await seams.rasterize(plan, cancelled));
    batches.push(sent);
  }
  checkCancelled(cancelled);
  const staged = await seams.stage(batches, recipe);
  const names = stagedNames(request);
  const renamed = staged.map((info, index) => ({ ...info, name: names[index] ?? info.name }));

  const replaced = new Set(request.replace);
  const first = state.documents.findIndex((info) => replaced.has(info.path));
  const documents: PdfInfo[] = [];
  state.documents.forEach((info, index) => {
    if (index === first) documents.push(...renamed);
    if (!replaced.has(info.path)) documents.push(info);
  });
  if (first < 0) documents.push(...renamed);

  const plans = { ...state.plans };
  for (const info of renamed) plans[info.path] = defaultPlan(info);
  // One staged file per batch.
  const fromMasked = state.fromMasked.filter((path) => !replaced.has(path));
  request.batches.forEach((batch, index) => {
    if (renamed[index] && batch.some((plan) => comesFromMasked(state, plan.path) || maskedSource(plan)))
      fromMasked.push(renamed[index].path);
  });
  return {
    state: { documents, plans, merge: request.split ? false : state.merge, fromMasked },
    selected: renamed[0]?.path ?? '',
  };
}

/** The one undo of the last merge or split, kept by the screen. */
export function useFolderUndo() {
  const [snapshot, setSnapshot] = useState<FolderState | null>(null);
  const remember = useCallback((before: FolderState) => setSnapshot(before), []);
  const clear = useCallback(() => setSnapshot(null), []);
  /** The state to return to, with its first document to select; the snapshot is spent. */
  const undo = useCallback((): { state: FolderState; selected: string } | null => {
    if (!snapshot) return null;
    setSnapshot(null);
    return { state: snapshot, selected: snapshot.documents[0]?.path ?? '' };
  }, [snapshot]);
  return { snapshot, remember, clear, undo };
}
