// The editor's document and history, changed only through named actions.
import type { OperationResult, PdfInfo } from '../bridge/commands';
import type { FormFieldInfo } from './document';
import {
  applyHistoryAction,
  clampOverlay,
  emptyHistory,
  type FieldValue,
  type FillHistory,
  type FillOverlay,
  type FillState,
  type PageBox,
} from './model';

export interface OpenedDocument<View> {
  info: PdfInfo;
  view: View;
  bytes: Uint8Array;
  digest: string;
  pages: PageBox[];
  fields: FormFieldInfo[];
}

export interface EditorState<View> {
  document: OpenedDocument<View> | null;
  history: FillHistory;
  snapshot: string;
  selection: string | null;
  page: number;
  flattened: View | null;
  saved: OperationResult | null;
}

export type EditorAction<View> =
  | { type: 'opened'; document: OpenedDocument<View> }
  | { type: 'changed'; state: FillState; select?: string | null }
  | { type: 'undo' }
  | { type: 'redo' }
  | { type: 'saved'; result: OperationResult }
  | { type: 'selected'; id: string | null }
  | { type: 'pageShown'; page: number }
  | { type: 'flattenedShown'; view: View | null };

export const initialEditorState = <View>(): EditorState<View> => ({
  document: null,
  history: emptyHistory(),
  snapshot: '',
  selection: null,
  page: 1,
  flattened: null,
  saved: null,
});

export function editorReducer<View>(state: EditorState<View>, action: EditorAction<View>): EditorState<View> {
  switch (action.type) {
    case 'opened': {
      const fields: Record<string, FieldValue> = {};
      for (const field of action.document.fields) fields[field.name] = field.value;
      const present: FillState = { overlays: [], fields };
      return {
        ...initialEditorState<View>(),
        document: action.document,
        history: emptyHistory(present),
        snapshot: JSON.stringify(present),
      };
    }
    case 'changed':
    case 'undo':
    case 'redo': {
      const history = applyHistoryAction(state.history, action.type === 'changed' ? action.state : action.type);
      const selection = action.type === 'changed' && action.select !== undefined ? action.select : state.selection;
      return { ...state, history, selection, flattened: null, saved: null };
    }
    case 'saved':
      return { ...state, saved: action.result, snapshot: JSON.stringify(state.history.present) };
    case 'selected':
      return { ...state, selection: action.id };
    case 'pageShown':
      return { ...state, page: action.page, selection: null };
    case 'flattenedShown':
      return { ...state, flattened: action.view, selection: action.view ? null : state.selection };
  }
}

export function isDirty(state: EditorState<unknown>): boolean {
  const { present, past } = state.history;
  return JSON.stringify(present) !== state.snapshot && (present.overlays.length > 0 || past.length > 0);
}

// The state changes that the screen makes, as new FillStates.
export const withOverlay = (state: FillState, overlay: FillOverlay): FillState => ({
  ...state,
  overlays: state.overlays.map((item) => (item.id === overlay.id ? clampOverlay(overlay) : item)),
});

export const withoutOverlay = (state: FillState, id: string): FillState => ({
  ...state,
  overlays: state.overlays.filter((item) => item.id !== id),
});

export const withAdded = (state: FillState, overlay: FillOverlay): FillState => ({
  ...state,
  overlays: [...state.overlays, clampOverlay(overlay)],
});

export const withField = (state: FillState, name: string, value: FieldValue): FillState => ({
  ...state,
  fields: { ...state.fields, [name]: value },
});

export function duplicated(overlay: FillOverlay, page: number): FillOverlay {
  return clampOverlay({ ...overlay, id: crypto.randomUUID(), page, x: overlay.x + 0.025, y: overlay.y + 0.025 });
}

export const ZOOM_STEPS = [0.5, 0.75, 1, 1.25, 1.5, 2] as const;

/** The step nearest to a zoom; a tie goes to the smaller step. */
export function nearestZoom(zoom: number): number {
  let best: number = ZOOM_STEPS[0];
  for (const step of ZOOM_STEPS) if (Math.abs(step - zoom) < Math.abs(best - zoom) - 1e-9) best = step;
  return best;
}

/** The paper's display width: bounded by 760 at zoom 1, the frame itself, and 4000 pixels of height. */
export function displayWidth(frame: { width: number; height: number }, zoom: number): number {
  return Math.min(760 * zoom, frame.width * zoom, (4000 * frame.width) / frame.height);
}

/** Start of the 12-page group holding a page. */
export const groupStart = (page: number) => Math.floor((page - 1) / 12) * 12;
