// The page editor's arithmetic: moving pages in the order, thumbnail pages, drawn rectangles.
import { moved } from '../../lists';
import type { MaskRect } from '../model';

export const THUMBNAILS_PER_PAGE = 12;
/** A drag smaller than this either way is a click, not a rectangle. */
const MIN_MASK_SIDE = 0.002;

export interface Point {
  x: number;
  y: number;
}

/** The order with the page at `index` swapped with its neighbour, or null at an end. */
export function swapped(order: readonly number[], index: number, delta: -1 | 1): number[] | null {
  return moved(order, index, index + delta);
}

/** The current page: the chosen one while it is kept, else the first kept page. */
export function currentPage(order: readonly number[], chosen: number): number {
  return order.includes(chosen) ? chosen : order[0];
}

/** The thumbnail page shown: the chosen one, or the last when the order has shrunk. */
export function thumbnailPage(count: number, chosen: number): number {
  return Math.min(chosen, Math.max(0, Math.ceil(count / THUMBNAILS_PER_PAGE) - 1));
}

/** A pointer position as fractions of the page box, each within 0..1. */
export function boxPoint(clientX: number, clientY: number, box: { left: number; top: number; width: number; height: number }): Point {
  const clamp = (value: number) => Math.min(1, Math.max(0, Number.isFinite(value) ? value : 0));
  return { x: clamp((clientX - box.left) / box.width), y: clamp((clientY - box.top) / box.height) };
}

export function dragRect(start: Point, end: Point): MaskRect {
  return {
    x: Math.min(start.x, end.x),
    y: Math.min(start.y, end.y),
    width: Math.abs(end.x - start.x),
    height: Math.abs(end.y - start.y),
  };
}

export function keepsRect(rect: MaskRect): boolean {
  return rect.width > MIN_MASK_SIDE && rect.height > MIN_MASK_SIDE;
}
