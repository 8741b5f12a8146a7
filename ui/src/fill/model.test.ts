import { describe, expect, it } from 'vitest';
import {
  applyHistoryAction,
  clampOverlay,
  cssFontFamily,
  emptyHistory,
  emptyState,
  formatToday,
  newOverlay,
  rotatedFrame,
  standardFontFor,
  type FillState,
} from './model';

const texts = { text: 'Your text', paragraph: 'Your paragraph' };
const stateWith = (n: number): FillState => ({ overlays: [], fields: { n: String(n) } });

describe('applyHistoryAction', () => {
  it('leaves the history alone when there is nothing to undo, redo or change', () => {
    const history = emptyHistory();
    expect(applyHistoryAction(history, 'undo')).toBe(history);
    expect(applyHistoryAction(history, 'redo')).toBe(history);
    expect(applyHistoryAction(history, emptyState())).toBe(history);
  });

  it('walks back and forth, and a change after an undo empties the redo list', () => {
    let history = applyHistoryAction(applyHistoryAction(emptyHistory(), stateWith(1)), stateWith(2));
    history = applyHistoryAction(history, 'undo');
    expect(history.present).toEqual(stateWith(1));
    expect(history.future).toEqual([stateWith(2)]);
    history = applyHistoryAction(history, 'redo');
    expect(history.present).toEqual(stateWith(2));
    history = applyHistoryAction(applyHistoryAction(history, 'undo'), stateWith(3));
    expect(history.future).toEqual([]);
    expect(history.past).toEqual([emptyState(), stateWith(1)]);
  });

  it('keeps the last 100 states', () => {
    let history = emptyHistory();
    for (let n = 1; n <= 101; n++) history = applyHistoryAction(history, stateWith(n));
    expect(history.past).toHaveLength(100);
    expect(history.past[0]).toEqual(stateWith(1));
  });
});

describe('rotatedFrame', () => {
  const box = { x: 10, y: 20, width: 600, height: 800 };
  it.each([
    [0, 600, 800, [1, 0, 0, 1, 10, 20]],
    [90, 800, 600, [0, 1, -1, 0, 610, 20]],
    [180, 600, 800, [-1, 0, 0, -1, 610, 820]],
    [270, 800, 600, [0, -1, 1, 0, 10, 820]],
    [-90, 800, 600, [0, -1, 1, 0, 10, 820]],
    [450, 800, 600, [0, 1, -1, 0, 610, 20]],
  ])('rotation %i', (rotation, width, height, matrix) => {
    expect(rotatedFrame({ ...box, rotation })).toEqual({ width, height, matrix });
  });

  it('maps the displayed top-left corner of a quarter-turned page to the page corner the reader sees there', () => {
    const { matrix, height } = rotatedFrame({ x: 0, y: 0, width: 600, height: 800, rotation: 90 });
    const [a, b, c, d, e, f] = matrix;
    const [px, py] = [0, height];
    // Turned a quarter clockwise, the page's bottom-left corner shows at the top left.
    expect([a * px + c * py + e, b * px + d * py + f]).toEqual([0, 0]);
  });
});

describe('clampOverlay', () => {
  const base = newOverlay('text', { page: 1 }, texts);
  it.each([
    [{ width: 0 }, { width: 0.015 }],
    [
      { x: 0.95, width: 0.2 },
      { x: 0.8, width: 0.2 },
    ],
    [
      { x: -0.3, y: -1 },
      { x: 0, y: 0 },
    ],
    [
      { y: 0.99, height: 2 },
      { y: 0, height: 1 },
    ],
  ])('%o becomes %o', (change, expected) => {
    expect(clampOverlay({ ...base, ...change })).toMatchObject(expected);
  });
});

describe('formatToday', () => {
  const fifthOfMarch = new Date(2025, 2, 5);
  it.each([
    ['DD/MM/YYYY', '05/03/2025'],
    ['MM/DD/YYYY', '03/05/2025'],
    ['DD-MMM-YYYY', '05-Mar-2025'],
    ['Month DD, YYYY', 'March 05, 2025'],
    ['anything', '05/03/2025'],
  ])('%s', (format, expected) => {
    expect(formatToday(format, fifthOfMarch)).toBe(expected);
  });
});

describe('fonts and defaults', () => {
  it.each([
    [{ font: 'Helvetica', bold: false, italic: false }, 'Helvetica', 'Arial, sans-serif'],
    [{ font: 'Times', bold: true, italic: true }, 'Times-BoldItalic', 'Times New Roman, serif'],
    [{ font: 'Courier', bold: false, italic: true }, 'Courier-Oblique', 'Courier New, monospace'],
    [{ font: 'Comic', bold: true, italic: false }, 'Helvetica-Bold', 'Arial, sans-serif'],
  ] as const)('%o', (overlay, standard, screen) => {
    const cast = overlay as unknown as Parameters<typeof standardFontFor>[0];
    expect(standardFontFor(cast)).toBe(standard);
    expect(cssFontFamily(cast)).toBe(screen);
  });

  it('gives each kind its default text', () => {
    expect(newOverlay('text', { page: 1 }, texts).text).toBe('Your text');
    expect(newOverlay('multiline_text', { page: 1 }, texts).text).toBe('Your paragraph');
    expect(newOverlay('date', { page: 1 }, texts).text).toBe(formatToday('DD/MM/YYYY'));
    expect(newOverlay('checkbox', { page: 1 }, texts)).toMatchObject({ text: '', checked: true, color: '#102440' });
  });
});
