import type { PdfInfo } from '../bridge/bridge';
import type { TargetResult, ToolResult } from '../bridge/commands';
import { typedNumber } from '../components/NumberInput';
import { i18n, type TextKeyUnder } from '../i18n';
import { moved } from '../lists';
import { PageSelection, type SelectionMode } from '../preview/PageSelection';

export const TOOLS = ['merge', 'split', 'extract', 'delete', 'reorder', 'rotate', 'compress'] as const;
export type Tool = (typeof TOOLS)[number];
export const SELECTION_TOOLS: readonly Tool[] = ['extract', 'delete', 'rotate'];
export type SplitMode = 'each' | 'ranges';
export type Quality = 'lossless' | 'balanced' | 'maximum';

export const MAX_REORDER_PAGES = 2000;
export const MAX_SPLIT_OUTPUTS = 1000;
export const MIN_TARGET_BYTES = 1000;
export const MAX_TARGET_BYTES = 2_000_000_000;
const MEGABYTE = 1_000_000;

export interface WorkbenchState {
  documents: PdfInfo[];
  activePath: string;
  tool: Tool;
  selectionMode: SelectionMode;
  range: string;
  splitMode: SplitMode;
  angle: number;
  targetOn: boolean;
  targetText: string;
  quality: Quality;
  showCompressed: boolean;
  busy: boolean;
  error: string;
  status: string;
  result: ToolResult | TargetResult | null;
  splitOutputs: string[];
  order: number[];
  focused: boolean;
}

export const INITIAL_WORKBENCH: WorkbenchState = {
  documents: [],
  activePath: '',
  tool: 'merge',
  selectionMode: 'all',
  range: '',
  splitMode: 'each',
  angle: 90,
  targetOn: false,
  targetText: '2',
  quality: 'lossless',
  showCompressed: false,
  busy: false,
  error: '',
  status: '',
  result: null,
  splitOutputs: [],
  order: [],
  focused: false,
};

export type WorkbenchAction =
  | { type: 'started' }
  | { type: 'failed'; error: string }
  | { type: 'finished' }
  | { type: 'toolStarted' }
  | { type: 'errorDismissed' }
  | { type: 'cancelled' }
  | { type: 'documentsAdded'; documents: PdfInfo[] }
  | { type: 'documentRemoved'; path: string }
  | { type: 'documentMoved'; from: number; to: number }
  | { type: 'activeChosen'; path: string; keepRange: boolean }
  | { type: 'toolChosen'; tool: Tool }
  | { type: 'selectionModeSet'; mode: SelectionMode }
  | { type: 'rangeTyped'; text: string }
  | { type: 'pagesTicked'; pages: number[] }
  | { type: 'splitModeSet'; mode: SplitMode }
  | { type: 'angleSet'; angle: number }
  | { type: 'targetSwitched'; on: boolean }
  | { type: 'targetTyped'; text: string }
  | { type: 'qualitySet'; quality: Quality }
  | { type: 'pageMoved'; from: number; to: number }
  | { type: 'orderReset'; total: number }
  | { type: 'resultShown'; result: ToolResult | TargetResult }
  | { type: 'splitDone'; paths: string[] }
  | { type: 'compressedShown'; shown: boolean }
  | { type: 'focusSet'; focused: boolean };

const cleared = (state: WorkbenchState): WorkbenchState => ({ ...state, result: null, splitOutputs: [], status: '' });

export const defaultOrder = (total: number) => Array.from({ length: Math.min(total, MAX_REORDER_PAGES) }, (_, i) => i + 1);

export function workbenchReducer(state: WorkbenchState, action: WorkbenchAction): WorkbenchState {
  switch (action.type) {
    case 'started':
      return { ...state, busy: true, error: '', status: '' };
    case 'failed':
      return { ...state, error: action.error };
    case 'finished':
      return { ...state, busy: false };
    case 'errorDismissed':
      return { ...state, error: '' };
    case 'toolStarted':
      return { ...cleared(state), showCompressed: false };
    case 'cancelled':
      return { ...state, status: i18n.t('common:feedback.cancelled') };
    case 'documentsAdded': {
      const known = new Set(state.documents.map((doc) => doc.path));
      const added = action.documents.filter((doc) => !known.has(doc.path) && (known.add(doc.path), true));
      return cleared({ ...state, documents: [...state.documents, ...added] });
    }
    case 'documentRemoved': {
      const documents = state.documents.filter((doc) => doc.path !== action.path);
      const activePath = documents.some((doc) => doc.path === state.activePath) ? state.activePath : '';
      return cleared({ ...state, documents, activePath });
    }
    case 'documentMoved': {
      const documents = moved(state.documents, action.from, action.to);
      return documents ? cleared({ ...state, documents }) : state;
    }
    case 'activeChosen':
      return { ...state, activePath: action.path, range: action.keepRange ? state.range : '' };
    case 'toolChosen':
      return cleared({
        ...state,
        tool: action.tool,
        range: '',
        selectionMode: action.tool === 'delete' ? 'custom' : 'all',
        splitMode: 'each',
        showCompressed: false,
      });
    case 'selectionModeSet':
      return cleared({ ...state, selectionMode: action.mode });
    case 'rangeTyped':
      return cleared({ ...state, range: action.text });
    case 'pagesTicked':
      return cleared({ ...state, selectionMode: 'custom', range: action.pages.join(',') });
    case 'splitModeSet':
      return cleared({ ...state, splitMode: action.mode, range: '' });
    case 'angleSet':
      return cleared({ ...state, angle: action.angle });
    case 'targetSwitched':
      return cleared({ ...state, targetOn: action.on });
    case 'targetTyped':
      return cleared({ ...state, targetText: action.text });
    case 'qualitySet':
      return cleared({ ...state, quality: action.quality });
    case 'pageMoved': {
      const order = moved(state.order, action.from, action.to);
      return order ? cleared({ ...state, order }) : state;
    }
    case 'orderReset':
      return { ...state, order: defaultOrder(action.total) };
    case 'resultShown':
      return { ...state, result: action.result };
    case 'splitDone':
      return { ...state, splitOutputs: action.paths };
    case 'compressedShown':
      return { ...state, showCompressed: action.shown };
    case 'focusSet':
      return { ...state, focused: action.focused };
  }
}

/** The size target in bytes, NaN when the text is no number (an English "2,000" included). */
export function targetBytes(text: string, language: string): number {
  const typed = typedNumber(text, language);
  return typed === null ? NaN : Math.floor(typed * MEGABYTE);
}

export const targetValid = (bytes: number) => Number.isFinite(bytes) && bytes >= MIN_TARGET_BYTES && bytes <= MAX_TARGET_BYTES;

export interface Derived {
  active: PdfInfo | null;
  total: number;
  selecting: boolean;
  selected: number[];
  selectionError: string;
  groups: string[];
  targetBytes: number;
  validation: string;
  pageTotal: number;
  outputs: number;
}

const tt = (key: TextKeyUnder<'tools', 'organize'>) => i18n.t(`tools:organize.${key}`);

export function derive(state: WorkbenchState, language: string = i18n.language): Derived {
  const active = state.documents.find((doc) => doc.path === state.activePath) ?? state.documents[0] ?? null;
  const total = active?.pages ?? 0;
  const has = state.documents.length > 0;
  const selecting = SELECTION_TOOLS.includes(state.tool);
  const selection = selecting ? PageSelection(state.selectionMode, state.range, total) : { pages: [], error: '' };
  const groups = state.tool === 'split' && state.splitMode === 'ranges' ? state.range.split(';').map((group) => group.trim()) : [];
  const bytes = targetBytes(state.targetText, language);
  const outputs = state.tool === 'split' ? (state.splitMode === 'each' ? total : groups.length) : 1;

  let validation = has ? selection.error : '';
  if (state.tool === 'compress' && state.targetOn && !targetValid(bytes)) validation = tt('target.invalid');
  if (has && groups.some((group) => PageSelection('custom', group, total).error)) validation = tt('validation.ranges');
  if (has && state.tool === 'delete' && total > 0 && selection.pages.length === total) validation = tt('validation.keepOnePage');
  if (state.tool === 'reorder' && total > MAX_REORDER_PAGES) validation = tt('validation.reorderLimit');
  if (state.tool === 'split' && outputs > MAX_SPLIT_OUTPUTS) validation = tt('validation.splitLimit');

  const pageTotal = state.tool === 'merge' ? state.documents.reduce((sum, doc) => sum + (doc.pages ?? 0), 0) : total;
  return {
    active,
    total,
    selecting,
    selected: selection.pages,
    selectionError: selection.error,
    groups,
    targetBytes: bytes,
    validation,
    pageTotal,
    outputs,
  };
}
