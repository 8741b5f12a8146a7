// The pure half of the prepare-a-folder screen: the recipe it edits, what it sends, what
// stops a run and how a report reads.
import type { DocumentPlan, DossierOptions, PdfInfo, Recipe, WorkflowProgress, WorkflowReport } from '../../bridge/commands';
import type { TextKey } from '../../i18n';

export const MAX_DOCUMENTS = 200;
export const MAX_NAME = 80;
export const WATERMARK_FONTS = ['Helvetica', 'Helvetica-Bold', 'Times-Roman', 'Courier'] as const;
export const WATERMARK_ROTATIONS = [0, 45, -45, 90, -90] as const;
export const OCR_LANGUAGES = ['fra', 'eng', 'fra+eng'] as const;
export const PASSWORD_LENGTH = 17;
/** The longest the dossier password stays on the clipboard, whatever the settings say. */
export const COPY_SECONDS = 60;

export const SIZE_RANGE = { min: 6, max: 144 };
/** The field's own bounds; between 0 (no target) and 0.1 MB nothing is accepted either. */
export const TARGET_RANGE = { min: 0, max: 1900 };
const TARGET_LEAST = 0.1;
const DEFAULT_SIZE = 36;

/** The number fields whose refused text the screen keeps. */
export type TypedField = 'targetMb' | 'watermarkSize';

/**
 * The recipe as the screen keeps it: the name and the plans are added when it is sent. `refused`
 * holds the text of a number field refused as no number, which the field shows again when the
 * options are drawn anew; it never goes out.
 */
export type ScreenRecipe = Omit<Recipe, 'dossier' | 'coverRecipeName' | 'english'> & {
  refused?: Partial<Record<TypedField, string>>;
};

export const defaultRecipe = (): ScreenRecipe => ({
  merge: true,
  numbers: false,
  watermark: '',
  watermarkFont: 'Helvetica',
  watermarkSize: DEFAULT_SIZE,
  watermarkRotation: 0,
  coverIncludeRecipe: true,
  coverAuthor: '',
  compress: true,
  protect: false,
  ocr: false,
  ocrLanguage: 'fra+eng',
  cover: false,
  coverTitle: '',
  coverSubtitle: '',
  toc: true,
});

const isBlank = (text: string) => text.trim() === '';
const hasWatermark = (recipe: ScreenRecipe) => !isBlank(recipe.watermark);
export const sizeValid = (size: number) => Number.isFinite(size) && size >= SIZE_RANGE.min && size <= SIZE_RANGE.max;

/** 0 is no target (an emptied field gives it); NaN, text that is no number, is refused like a value out of range. */
export const targetValid = (targetMb: number) =>
  targetMb === 0 || (Number.isFinite(targetMb) && targetMb >= TARGET_LEAST && targetMb <= TARGET_RANGE.max);

/** What goes out: a refused value stops the run, but staging still sends the recipe, which must read. */
const targetValue = (targetMb: number) => (Number.isFinite(targetMb) ? targetMb : 0);

export interface OcrState {
  available: boolean;
  languages: string[];
}

export interface BlockerInput {
  supported: boolean;
  documents: PdfInfo[];
  name: string;
  recipe: ScreenRecipe;
  options: DossierOptions;
  /** Null while the engine is being asked. */
  ocr: OcrState | null;
  passwordAcceptable: boolean;
  password: string;
  confirmation: string;
}

export type Blocker = TextKey<'app'>;

/** The first reason a run cannot start, or null. */
export function blocker(input: BlockerInput): Blocker | null {
  const { recipe, ocr } = input;
  if (!input.supported) return 'automation.desktop';
  if (!targetValid(input.options.targetMb)) return 'dossier.targetInvalid';
  if (!input.documents.length) return 'automation.needFiles';
  if (isBlank(input.name)) return 'dossier.needName';
  if (input.documents.some((doc) => doc.protected)) return 'automation.lockedSources';
  if (recipe.cover && isBlank(recipe.coverTitle)) return 'automation.needCover';
  if (recipe.ocr) {
    if (!ocr) return 'automation.ocrChecking';
    if (!ocr.available) return 'automation.ocrMissing';
    if (missingLanguage(recipe.ocrLanguage, ocr)) return 'automation.ocrMissingLanguage';
  }
  if (hasWatermark(recipe) && !sizeValid(recipe.watermarkSize)) return 'automation.watermarkInvalid';
  if (recipe.protect && !input.passwordAcceptable) return 'automation.weakPassword';
  if (recipe.protect && input.password !== input.confirmation) return 'automation.passwordMismatch';
  return null;
}

export const missingLanguage = (language: string, ocr: OcrState) => language.split('+').some((part) => !ocr.languages.includes(part));

/**
 * The recipe as `run_workflow` and `stage_dossier_documents` read it. The back end checks the
 * watermark's size and rotation even without a watermark, so those always go out finite and
 * in range: the defaults stand in for a field left empty or out of range while it is unused.
 */
export function recipeToSend(
  recipe: ScreenRecipe,
  options: DossierOptions,
  name: string,
  language: string,
  documents?: DocumentPlan[],
): Recipe {
  const { documents: _unused, ...rest } = options;
  const { refused: _typed, ...sent } = recipe;
  void _unused;
  void _typed;
  const dossier: DossierOptions = { ...rest, targetMb: targetValue(options.targetMb) };
  if (documents) dossier.documents = documents;
  const rotation = (WATERMARK_ROTATIONS as readonly number[]).includes(recipe.watermarkRotation) ? recipe.watermarkRotation : 0;
  return {
    ...sent,
    watermarkSize: sizeValid(recipe.watermarkSize) ? recipe.watermarkSize : DEFAULT_SIZE,
    watermarkRotation: rotation,
    coverRecipeName: name.trim(),
    dossier,
    english: language.toLowerCase().startsWith('en'),
  };
}

/** A text composed (NFC) and cut to a number of characters, as the back end counts them. */
export const composedName = (text: string, characters: number) => [...text.normalize('NFC')].slice(0, characters).join('');

export const clientName = (name: string) => composedName(name.trim(), MAX_NAME);

export type RunKind = 'test' | 'run' | 'retry';

/** The sources of a run: every listed one, the selected one for a test, the unfinished ones for a retry. */
export function runSources(
  kind: RunKind,
  documents: PdfInfo[],
  selected: string | undefined,
  report: WorkflowReport | null,
  merge: boolean,
): string[] {
  const paths = documents.map((doc) => doc.path);
  if (kind === 'test') return selected && paths.includes(selected) ? [selected] : paths.slice(0, 1);
  if (kind === 'retry' && report && !merge) {
    const done = new Set(report.items.filter((item) => item.path).flatMap((item) => item.inputs));
    return paths.filter((path) => !done.has(path));
  }
  return paths;
}

export interface Outcome {
  notice?: TextKey<'app'>;
  error?: TextKey<'app'>;
}

/** What a finished run tells the user. */
export function runOutcome(report: WorkflowReport, test: boolean): Outcome {
  const written = report.items.filter((item) => item.path);
  const failed = report.items.some((item) => item.error);
  if (report.cancelled) return { notice: 'automation.cancelled' };
  if (written.length && failed) return { error: 'automation.partial' };
  if (written.length) {
    if (report.items.some((item) => item.target_met === false)) return { notice: 'dossier.targetMissed' };
    return { notice: test ? 'automation.testDone' : 'automation.done' };
  }
  return { error: 'automation.failed' };
}

/** The clipboard is cleared after the shorter of the user's delay and ours; 0 is "never". */
export const copySeconds = (setting: number) => (setting > 0 ? Math.min(setting, COPY_SECONDS) : COPY_SECONDS);

/** The file name of a path, for the report and the preview. */
export const baseName = (path: string) => path.split(/[\\/]/).filter(Boolean).pop() || 'PDF';

/** The name of the folder that holds a file. */
export const folderOf = (path: string) => path.split(/[\\/]/).filter(Boolean).slice(-2, -1)[0] ?? '';

const sameOrder = (a: number[], b: number[]) => a.length === b.length && a.every((page, i) => page === b[i]);
export const orderChanged = (before: DocumentPlan, after: DocumentPlan) => !sameOrder(before.order, after.order);

/**
 * Merges answered documents into the list by path: a listed one keeps its place and takes
 * the new information, a new one is appended; `added` counts the new ones.
 */
export function mergeDocuments(documents: PdfInfo[], answered: PdfInfo[]): { documents: PdfInfo[]; added: number } {
  const next = [...documents];
  const place = new Map(next.map((doc, index) => [doc.path, index]));
  let added = 0;
  for (const doc of answered) {
    const at = place.get(doc.path);
    if (at !== undefined) {
      next[at] = doc;
      continue;
    }
    place.set(doc.path, next.length);
    next.push(doc);
    added += 1;
  }
  return { documents: next.slice(0, MAX_DOCUMENTS), added };
}

export const WORKFLOW_PROGRESS = 'workflow-progress';

export function isProgress(value: unknown): value is WorkflowProgress {
  if (typeof value !== 'object' || value === null) return false;
  const record = value as Record<string, unknown>;
  return typeof record.index === 'number' && typeof record.total === 'number' && typeof record.stage === 'string';
}
