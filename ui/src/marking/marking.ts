import type { PdfInfo } from '../bridge/bridge';
import type { MarkRequest, PdfMetadata } from '../bridge/commands';
import { inRange, shownNumber, type NumberRange } from '../components/NumberInput';
import { i18n } from '../i18n';
import { PageSelection } from '../preview/PageSelection';

export const MARK_MODES = ['metadata', 'watermark', 'page_numbers'] as const;
export type MarkMode = (typeof MARK_MODES)[number];
export type Position = MarkRequest['position'];
export const MAX_MARK_TEXT = 150;

/** The ranges the back end accepts, and the text that names each when it is left. */
export const MARK_RANGES = {
  size: { min: 6, max: 144 },
  rotation: { min: -360, max: 360 },
  start: { min: 0, max: 1_000_000, integer: true },
} as const satisfies Record<string, NumberRange>;
export type MarkNumber = keyof typeof MARK_RANGES;
const RANGE_TEXTS = {
  size: 'tools:security.error.sizeRange',
  rotation: 'tools:security.error.rotationRange',
  start: 'tools:security.error.startRange',
} as const;

export interface MarkingState {
  mode: MarkMode;
  source: PdfInfo | null;
  text: string;
  pages: string;
  position: Position;
  size: number;
  rotation: number;
  opacity: number;
  start: number;
  /** The text of a number refused as no number, shown again when the settings are drawn anew. */
  refused: Partial<Record<MarkNumber, string>>;
  metadata: PdfMetadata | null;
  busy: boolean;
  error: string;
  message: string;
  focused: boolean;
}

const defaultText = (mode: MarkMode) =>
  i18n.t(mode === 'page_numbers' ? 'tools:security.defaults.pageNumbers' : 'tools:security.defaults.watermark');

type Settings = Pick<MarkingState, 'text' | 'pages' | 'position' | 'size' | 'rotation' | 'opacity' | 'start'>;

/** The settings a tool leaves unread go out as these, which the back end's reader and checks accept. */
const UNREAD: Settings = { text: '', pages: '', position: 'center', size: 24, rotation: 0, opacity: 0.4, start: 1 };

/** What each tool reads of the settings: a value left refused for another tool must not stop it. */
const READS: Record<MarkMode, readonly (keyof Settings)[]> = {
  metadata: [],
  watermark: ['text', 'pages', 'position', 'size', 'rotation', 'opacity'],
  page_numbers: ['text', 'pages', 'position', 'size', 'rotation', 'opacity', 'start'],
};

export const initialMarking = (): MarkingState => ({
  ...UNREAD,
  mode: 'metadata',
  source: null,
  text: defaultText('metadata'),
  refused: {},
  metadata: null,
  busy: false,
  error: '',
  message: '',
  focused: false,
});

export type MarkingAction =
  | { type: 'started' }
  | { type: 'failed'; error: string }
  | { type: 'finished' }
  | { type: 'errorDismissed' }
  | { type: 'modeChosen'; mode: MarkMode }
  | { type: 'sourceChosen'; source: PdfInfo }
  | { type: 'metadataRead'; metadata: PdfMetadata }
  | { type: 'settingChanged'; settings: Partial<Settings> }
  | { type: 'numberTyped'; key: MarkNumber; value: number; refused?: string }
  | { type: 'told'; message: string }
  | { type: 'focusSet'; focused: boolean };

export function markingReducer(state: MarkingState, action: MarkingAction): MarkingState {
  switch (action.type) {
    case 'started':
      return { ...state, busy: true, error: '', message: '' };
    case 'failed':
      return { ...state, error: action.error };
    case 'finished':
      return { ...state, busy: false };
    case 'errorDismissed':
      return { ...state, error: '' };
    case 'modeChosen': {
      // Pages, size, rotation, opacity and start carry over from one mode to the other, and the
      // source between the two stamps; the metadata are read only for a source chosen for them.
      const stamping = action.mode !== 'metadata' && state.mode !== 'metadata';
      return {
        ...state,
        mode: action.mode,
        source: stamping ? state.source : null,
        metadata: null,
        message: '',
        error: '',
        focused: false,
        text: defaultText(action.mode),
        position: action.mode === 'page_numbers' ? 'bottom' : 'center',
      };
    }
    case 'sourceChosen':
      return { ...state, source: action.source, metadata: null };
    case 'metadataRead':
      return { ...state, metadata: action.metadata };
    case 'settingChanged':
      return { ...state, ...action.settings };
    case 'numberTyped':
      return { ...state, [action.key]: action.value, refused: { ...state.refused, [action.key]: action.refused } };
    case 'told':
      return { ...state, message: action.message };
    case 'focusSet':
      return { ...state, focused: action.focused };
  }
}

/**
 * What the back end would refuse in the settings, each under the field that holds it: an
 * empty text (which it could only call "MARK_OPTIONS" with no field named), a page list that
 * does not fit the source (which it would refuse only once the save dialog is answered) and a
 * number left out of its range or unreadable, kept as typed rather than changed behind the
 * user's back.
 */
export function markProblems(state: MarkingState): Partial<Record<'text' | 'pages' | MarkNumber, string>> {
  if (state.mode === 'metadata') return {};
  const problems: Partial<Record<'text' | 'pages' | MarkNumber, string>> = {};
  if (state.text === '')
    problems.text = i18n.t(state.mode === 'page_numbers' ? 'tools:security.error.formatEmpty' : 'tools:security.error.textEmpty');
  // An empty list is every page; a source whose count is unknown is left to the back end.
  const total = state.source?.pages;
  if (state.pages.trim() !== '' && total) {
    const error = PageSelection('custom', state.pages, total).error;
    if (error) problems.pages = error;
  }
  const numbers = READS[state.mode].filter((key): key is MarkNumber => key in MARK_RANGES);
  for (const key of numbers) {
    const range = MARK_RANGES[key];
    if (!inRange(state[key], range) || ('integer' in range && !Number.isInteger(state[key])))
      // The bounds as the field takes them: a grouped "1,000,000" is what it refuses.
      problems[key] = i18n.t(RANGE_TEXTS[key], { min: shownNumber(range.min, i18n.language), max: shownNumber(range.max, i18n.language) });
  }
  return problems;
}

/** The first of those problems, or null. */
export function markProblem(state: MarkingState): string | null {
  return Object.values(markProblems(state))[0] ?? null;
}

/** The request of the tool in use: its own settings, and for the others the values above. */
export function markRequest(state: MarkingState): MarkRequest | null {
  if (!state.source) return null;
  const read = Object.fromEntries(READS[state.mode].map((key) => [key, state[key]]));
  return { path: state.source.path, mode: state.mode, ...UNREAD, ...read };
}
