// The dossier's plans and options, and the loading and drawing of its sources in the renderer.
// Everything here holds no state: the screen keeps plans and options, each operation below
// opens its renderer document and releases it before it returns.
import type { PDFDocumentProxy } from 'pdfjs-dist/legacy/build/pdf.mjs';
import type { AppFailure } from '../bridge/bridge';
import { invokeCommand } from '../bridge/bridge';
import type { DocumentPlan, DossierOptions, MaskRect, PdfInfo } from '../bridge/commands';

export type { DocumentPlan, DossierOptions, MaskRect } from '../bridge/commands';

/** Redaction, checks and the page editor stop at this many pages per source. */
export const MAX_EDIT_PAGES = 200;

/** Our own failures take the back end's shape so that errorText shows them. */
export function failure(code: string): AppFailure {
  return { code };
}

export function isFailure(value: unknown, code: string): boolean {
  return typeof value === 'object' && value !== null && (value as { code?: unknown }).code === code;
}

export function defaultDossierOptions(): DossierOptions {
  return {
    reference: '',
    date: '',
    footer: false,
    contact: '',
    color: '#005cd9',
    logo: '',
    dividers: false,
    targetMb: 0,
    quality: 'lossless',
  };
}

/** The title a source starts with: its name without a final ".pdf", in any letter case. */
export function titleOf(name: string): string {
  return name.replace(/\.pdf$/i, '');
}

export function defaultPlan(info: Pick<PdfInfo, 'path' | 'name' | 'pages'>): DocumentPlan {
  const pages = info.pages ?? 0;
  return {
    path: info.path,
    title: titleOf(info.name),
    category: '',
    order: Array.from({ length: pages }, (_, index) => index + 1),
    rotations: {},
    masks: {},
  };
}

/** The rectangle after one clockwise quarter turn of its page. */
export function rotateMask(rect: MaskRect): MaskRect {
  return { x: 1 - rect.y - rect.height, y: rect.x, width: rect.height, height: rect.width };
}

/** The rectangle after `degrees` of clockwise turn (a multiple of 90, any sign). */
export function turnMask(rect: MaskRect, degrees: number): MaskRect {
  let turned = rect;
  for (let quarter = 0; quarter < quarterTurns(degrees); quarter += 1) turned = rotateMask(turned);
  return turned;
}

export function quarterTurns(degrees: number): number {
  return ((Math.round(degrees / 90) % 4) + 4) % 4;
}

export function normalTurn(degrees: number): number {
  return quarterTurns(degrees) * 90;
}

export function plannedTurn(plan: DocumentPlan, page: number): number {
  return plan.rotations[String(page)] ?? 0;
}

export function masksOf(plan: DocumentPlan, page: number): MaskRect[] {
  return plan.masks[String(page)] ?? [];
}

/** Whether any kept page carries a rectangle; those on removed pages do not count. */
export function hasRedactions(plan: DocumentPlan): boolean {
  return plan.order.some((page) => masksOf(plan, page).length > 0);
}

/** Any rectangle on any page, kept or not. */
export function anyMasks(masks: Record<string, MaskRect[]>): boolean {
  return Object.values(masks).some((rects) => rects.length > 0);
}

/**
 * Whether the source has a masked page, kept, removed or split off: whatever is made of it
 * is cut down to what its pages draw, and loses its links' scripts with the rest.
 */
export const maskedSource = (plan: DocumentPlan) => anyMasks(plan.masks);

/** A plan without the redacted copy, which no longer matches once the plan changes. */
export function withoutCopy(plan: DocumentPlan): DocumentPlan {
  const copy = { ...plan };
  delete copy.digest;
  delete copy.redactedPdf;
  return copy;
}

/**
 * Turns the given pages by `degrees` clockwise, with their rectangles, so that the
 * rectangles stay on the same content. The redacted copy is dropped.
 */
export function turnPages(plan: DocumentPlan, pages: readonly number[], degrees: number): DocumentPlan {
  const rotations = { ...plan.rotations };
  const masks = { ...plan.masks };
  for (const page of new Set(pages)) {
    const key = String(page);
    rotations[key] = normalTurn((rotations[key] ?? 0) + degrees);
    if (masks[key]) masks[key] = masks[key].map((rect) => turnMask(rect, degrees));
  }
  return { ...withoutCopy(plan), rotations, masks };
}

export function checkCancelled(cancelled: () => boolean): void {
  if (cancelled()) throw failure('CANCELLED');
}

/** A source open in the renderer, with the SHA-256 of exactly the bytes it was opened from. */
export interface LoadedSource {
  doc: PDFDocumentProxy;
  digest: string;
  /** Destroys the renderer document; safe to call twice. */
  release(): void;
}

export async function loadPreview(path: string): Promise<LoadedSource> {
  const base64 = await invokeCommand('preview_pdf', { path, request: null });
  if (!base64) throw failure('PROCESS');
  // Loaded on first use, so that the renderer stays out of the screen's own chunk.
  const { decodeBase64, openPdf } = await import('../preview/renderer');
  const { task, digest } = await openPdf(decodeBase64(base64));
  let released = false;
  const release = () => {
    if (released) return;
    released = true;
    void task.destroy();
  };
  try {
    const doc = await task.promise;
    if (doc.numPages > MAX_EDIT_PAGES) throw failure('DOSSIER_PAGE_LIMIT');
    return { doc, digest, release };
  } catch (error) {
    release();
    throw error;
  }
}

/** What renderPage needs of a renderer document: a seam for the tests. */
export interface PageSource {
  getPage(number: number): Promise<RenderablePage>;
}

export interface RenderablePage {
  rotate: number;
  getViewport(options: { scale: number; rotation: number }): { width: number; height: number };
  render(options: { canvasContext: CanvasRenderingContext2D; viewport: never }): { promise: Promise<unknown> };
  cleanup(): unknown;
}

export interface DrawnPage {
  canvas: HTMLCanvasElement;
  context: CanvasRenderingContext2D;
  /** Width and height in PDF units at scale 1, after all turns. */
  width: number;
  height: number;
  /** The page's own rotation. */
  rotation: number;
}

/** At most three pixels a PDF unit, whatever the limit. */
export const MAX_RENDER_SCALE = 3;

export function renderScale(width: number, height: number, limit: number): number {
  return Math.min(limit / Math.max(width, height), MAX_RENDER_SCALE);
}

export async function renderPage(doc: PDFDocumentProxy | PageSource, number: number, turn: number, limit: number): Promise<DrawnPage> {
  const page = (await doc.getPage(number)) as unknown as RenderablePage;
  const rotation = normalTurn(page.rotate + turn);
  const natural = page.getViewport({ scale: 1, rotation });
  const viewport = page.getViewport({ scale: renderScale(natural.width, natural.height, limit), rotation });
  const canvas = document.createElement('canvas');
  canvas.width = Math.ceil(viewport.width);
  canvas.height = Math.ceil(viewport.height);
  const context = canvas.getContext('2d', { willReadFrequently: true });
  if (!context) {
    releaseCanvas(canvas);
    throw failure('PROCESS');
  }
  try {
    context.fillStyle = 'rgb(255,255,255)';
    context.fillRect(0, 0, canvas.width, canvas.height);
    await page.render({ canvasContext: context, viewport: viewport as never }).promise;
  } catch (error) {
    releaseCanvas(canvas);
    throw error;
  } finally {
    // The page's parsed resources are not needed once its pixels are drawn.
    page.cleanup();
  }
  return { canvas, context, width: natural.width, height: natural.height, rotation: page.rotate };
}

/** Empties a canvas at once instead of waiting for the collector to free its pixels. */
export function releaseCanvas(canvas: HTMLCanvasElement): void {
  canvas.width = 0;
  canvas.height = 0;
}
