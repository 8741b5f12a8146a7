// The editor's document state, its history and the geometry of overlays on a page.

export type OverlayKind = 'text' | 'multiline_text' | 'date' | 'checkbox' | 'signature' | 'image';
export type FontFamily = 'Helvetica' | 'Times' | 'Courier';
export type Align = 'left' | 'center' | 'right';

export const OVERLAY_KINDS: readonly OverlayKind[] = ['text', 'multiline_text', 'date', 'checkbox', 'signature', 'image'];
export const TEXT_KINDS: ReadonlySet<OverlayKind> = new Set<OverlayKind>(['text', 'multiline_text', 'date']);

export interface FillOverlay {
  id: string;
  page: number;
  kind: OverlayKind;
  x: number;
  y: number;
  width: number;
  height: number;
  text: string;
  font: FontFamily;
  size: number;
  bold: boolean;
  italic: boolean;
  color: string;
  align: Align;
  checked: boolean;
  image?: string;
}

export type FieldValue = string | boolean;

export interface FillState {
  overlays: FillOverlay[];
  fields: Record<string, FieldValue>;
}

export interface FillHistory {
  past: FillState[];
  present: FillState;
  future: FillState[];
}

export const emptyState = (): FillState => ({ overlays: [], fields: {} });
export const emptyHistory = (present: FillState = emptyState()): FillHistory => ({ past: [], present, future: [] });

export const HISTORY_LIMIT = 100;

export type HistoryAction = 'undo' | 'redo' | FillState;

export function applyHistoryAction(history: FillHistory, action: HistoryAction): FillHistory {
  if (action === 'undo') {
    if (history.past.length === 0) return history;
    return {
      past: history.past.slice(0, -1),
      present: history.past[history.past.length - 1],
      future: [history.present, ...history.future],
    };
  }
  if (action === 'redo') {
    if (history.future.length === 0) return history;
    return { past: [...history.past, history.present], present: history.future[0], future: history.future.slice(1) };
  }
  if (JSON.stringify(action) === JSON.stringify(history.present)) return history;
  return { past: [...history.past, history.present].slice(-HISTORY_LIMIT), present: action, future: [] };
}

export interface PageBox {
  x: number;
  y: number;
  width: number;
  height: number;
  rotation: number;
}

export type Matrix = [number, number, number, number, number, number];

export interface Frame {
  width: number;
  height: number;
  matrix: Matrix;
}

/** Rounds a rotation to the quarter turn PDF allows; a stored 45 is invalid and counts as 0. */
export function normalRotation(rotation: number): 0 | 90 | 180 | 270 {
  const turn = (((Math.round(rotation / 90) * 90) % 360) + 360) % 360;
  return turn as 0 | 90 | 180 | 270;
}

export function rotatedFrame(box: PageBox): Frame {
  const { x, y, width, height } = box;
  switch (normalRotation(box.rotation)) {
    case 90:
      return { width: height, height: width, matrix: [0, 1, -1, 0, x + width, y] };
    case 180:
      return { width, height, matrix: [-1, 0, 0, -1, x + width, y + height] };
    case 270:
      return { width: height, height: width, matrix: [0, -1, 1, 0, x, y + height] };
    default:
      return { width, height, matrix: [1, 0, 0, 1, x, y] };
  }
}

export const DEFAULT_FRAME: Frame = { width: 595, height: 842, matrix: [1, 0, 0, 1, 0, 0] };

export function pointerFraction(clientX: number, clientY: number, rect: { left: number; top: number; width: number; height: number }) {
  return { x: (clientX - rect.left) / rect.width, y: (clientY - rect.top) / rect.height };
}

export const MIN_SIZE = 0.015;

export function clampOverlay(overlay: FillOverlay): FillOverlay {
  const width = Math.min(1, Math.max(MIN_SIZE, overlay.width));
  const height = Math.min(1, Math.max(MIN_SIZE, overlay.height));
  return {
    ...overlay,
    width,
    height,
    x: Math.min(1 - width, Math.max(0, overlay.x)),
    y: Math.min(1 - height, Math.max(0, overlay.y)),
  };
}

export const DATE_FORMATS = [
  { format: 'DD/MM/YYYY', key: 'dayMonthYear' },
  { format: 'MM/DD/YYYY', key: 'monthDayYear' },
  { format: 'DD-MMM-YYYY', key: 'dayAbbrevYear' },
  { format: 'Month DD, YYYY', key: 'monthNameDayYear' },
] as const;

const MONTHS = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September', 'October', 'November', 'December'];

export function formatToday(format: string, date: Date = new Date()): string {
  const day = String(date.getDate()).padStart(2, '0');
  const month = String(date.getMonth() + 1).padStart(2, '0');
  const year = String(date.getFullYear());
  const name = MONTHS[date.getMonth()];
  switch (format) {
    case 'MM/DD/YYYY':
      return `${month}/${day}/${year}`;
    case 'DD-MMM-YYYY':
      return `${day}-${name.slice(0, 3)}-${year}`;
    case 'Month DD, YYYY':
      return `${name} ${day}, ${year}`;
    default:
      return `${day}/${month}/${year}`;
  }
}

const FONTS = {
  Helvetica: { faces: ['Helvetica', 'Helvetica-Bold', 'Helvetica-Oblique', 'Helvetica-BoldOblique'], screen: 'Arial, sans-serif' },
  Times: { faces: ['Times-Roman', 'Times-Bold', 'Times-Italic', 'Times-BoldItalic'], screen: 'Times New Roman, serif' },
  Courier: { faces: ['Courier', 'Courier-Bold', 'Courier-Oblique', 'Courier-BoldOblique'], screen: 'Courier New, monospace' },
} as const;

export type StandardFontName = (typeof FONTS)[FontFamily]['faces'][number];

const familyOf = (overlay: Pick<FillOverlay, 'font'>) => (overlay.font in FONTS ? FONTS[overlay.font] : FONTS.Helvetica);

export const cssFontFamily = (overlay: Pick<FillOverlay, 'font'>): string => familyOf(overlay).screen;

export function standardFontFor(overlay: Pick<FillOverlay, 'font' | 'bold' | 'italic'>): StandardFontName {
  return familyOf(overlay).faces[(overlay.bold ? 1 : 0) + (overlay.italic ? 2 : 0)];
}

export function newOverlay(
  kind: OverlayKind,
  fields: Partial<FillOverlay> & Pick<FillOverlay, 'page'>,
  texts: { text: string; paragraph: string },
): FillOverlay {
  const text =
    kind === 'date' ? formatToday('DD/MM/YYYY') : kind === 'text' ? texts.text : kind === 'multiline_text' ? texts.paragraph : '';
  return clampOverlay({
    id: crypto.randomUUID(),
    kind,
    x: 0.15,
    y: 0.2,
    width: 0.36,
    height: 0.045,
    text,
    font: 'Helvetica',
    size: 12,
    bold: false,
    italic: false,
    color: '#102440',
    align: 'left',
    checked: true,
    ...fields,
  });
}
