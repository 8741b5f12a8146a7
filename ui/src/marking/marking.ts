import type { PdfInfo } from '../bridge/bridge';
import type { MarkRequest, PdfMetadata } from '../bridge/commands';
import { i18n } from '../i18n';

export const MARK_MODES = ['metadata', 'watermark', 'page_numbers'] as const;
export type MarkMode = (typeof MARK_MODES)[number];
export type Position = MarkRequest['position'];
export const MAX_MARK_TEXT = 150;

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
  metadata: PdfMetadata | null;
  busy: boolean;
  error: string;
  message: string;
  focused: boolean;
}

const defaultText = (mode: MarkMode) =>
  i18n.t(mode === 'page_numbers' ? 'tools:security.defaults.pageNumbers' : 'tools:security.defaults.watermark');

export const initialMarking = (): MarkingState => ({
  mode: 'metadata',
  source: null,
  text: defaultText('metadata'),
  pages: '',
  position: 'center',
  size: 24,
  rotation: 0,
  opacity: 0.4,
  start: 1,
  metadata: null,
  busy: false,
  error: '',
  message: '',
  focused: false,
});

type Settings = Pick<MarkingState, 'text' | 'pages' | 'position' | 'size' | 'rotation' | 'opacity' | 'start'>;

export type MarkingAction =
  | { type: 'started' }
  | { type: 'failed'; error: string }
  | { type: 'finished' }
  | { type: 'errorDismissed' }
  | { type: 'modeChosen'; mode: MarkMode }
  | { type: 'sourceChosen'; source: PdfInfo }
  | { type: 'metadataRead'; metadata: PdfMetadata }
  | { type: 'settingChanged'; settings: Partial<Settings> }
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
    case 'modeChosen':
      // Pages, size, rotation, opacity and start carry over from one mode to the other.
      return {
        ...state,
        mode: action.mode,
        source: null,
        metadata: null,
        message: '',
        error: '',
        focused: false,
        text: defaultText(action.mode),
        position: action.mode === 'page_numbers' ? 'bottom' : 'center',
      };
    case 'sourceChosen':
      return { ...state, source: action.source, metadata: null };
    case 'metadataRead':
      return { ...state, metadata: action.metadata };
    case 'settingChanged':
      return { ...state, ...action.settings };
    case 'told':
      return { ...state, message: action.message };
    case 'focusSet':
      return { ...state, focused: action.focused };
  }
}

/**
 * What the back end would refuse in the settings, named, or null. The number fields hold
 * their ranges themselves; an empty text is the one setting the back end can only call
 * "MARK_OPTIONS" with no field named.
 */
export function markProblem(state: MarkingState): string | null {
  if (state.mode === 'metadata' || state.text !== '') return null;
  return i18n.t(state.mode === 'page_numbers' ? 'tools:security.error.formatEmpty' : 'tools:security.error.textEmpty');
}

export function markRequest(state: MarkingState): MarkRequest | null {
  if (!state.source) return null;
  const { mode, text, pages, position, size, rotation, opacity, start } = state;
  return { path: state.source.path, mode, text, pages, position, size, rotation, opacity, start };
}
