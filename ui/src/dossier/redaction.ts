// Turns a source carrying redactions into a PDF of page images, so that nothing under a
// black box survives: the back end receives the pictures, never the original content.
import type { DocumentPlan } from '../bridge/commands';
import {
  checkCancelled,
  failure,
  hasRedactions,
  loadPreview,
  masksOf,
  plannedTurn,
  releaseCanvas,
  renderPage,
  type DrawnPage,
  type LoadedSource,
  type PageSource,
} from './model';

/** Longest redacted copy, in Base64 characters, that one plan may carry. */
export const MAX_REDACTED_CHARS = 100_000_000;
export const REDACTION_PIXELS = 2400;
const JPEG_QUALITY = 0.95;

/** Characters of the standard, unbroken Base64 text of `bytes` bytes. */
export function base64Length(bytes: number): number {
  return 4 * Math.ceil(bytes / 3);
}

/** Builds the image-only PDF one page at a time. */
export interface RasterWriter {
  addPage(jpeg: Uint8Array, width: number, height: number): Promise<void>;
  save(): Promise<Uint8Array>;
}

export async function createRasterWriter(): Promise<RasterWriter> {
  const { PDFDocument } = await import('pdf-lib');
  // No information dictionary: the back end refuses a copy that carries one.
  const pdf = await PDFDocument.create({ updateMetadata: false });
  return {
    async addPage(jpeg, width, height) {
      const image = await pdf.embedJpg(jpeg);
      pdf.addPage([width, height]).drawImage(image, { x: 0, y: 0, width, height });
    },
    save: () => pdf.save(),
  };
}

export function encodeJpeg(canvas: HTMLCanvasElement, quality: number): Promise<Uint8Array> {
  return new Promise((resolve, reject) => {
    canvas.toBlob(
      (blob) => {
        if (!blob) reject(failure('PROCESS'));
        else blob.arrayBuffer().then((buffer) => resolve(new Uint8Array(buffer)), reject);
      },
      'image/jpeg',
      quality,
    );
  });
}

/** Base64 in slices: one call over a whole copy could pass the engine's argument limits. */
export function encodeBase64(bytes: Uint8Array): string {
  const slice = 0x8000 * 3;
  const parts: string[] = [];
  for (let start = 0; start < bytes.length; start += slice) {
    const chunk = bytes.subarray(start, start + slice);
    let binary = '';
    for (let i = 0; i < chunk.length; i += 0x8000) {
      binary += String.fromCharCode(...chunk.subarray(i, i + 0x8000));
    }
    parts.push(btoa(binary));
  }
  return parts.join('');
}

/** The pixel box of a rectangle, grown outward to whole pixels so no edge of content peeks out. */
export function pixelBox(rect: { x: number; y: number; width: number; height: number }, width: number, height: number) {
  const left = Math.floor(rect.x * width);
  const top = Math.floor(rect.y * height);
  return {
    left,
    top,
    width: Math.ceil((rect.x + rect.width) * width) - left,
    height: Math.ceil((rect.y + rect.height) * height) - top,
  };
}

export interface RedactionSeams {
  load: (path: string) => Promise<LoadedSource>;
  render: (doc: LoadedSource['doc'] | PageSource, number: number, turn: number, limit: number) => Promise<DrawnPage>;
  encode: (canvas: HTMLCanvasElement, quality: number) => Promise<Uint8Array>;
  writer: () => Promise<RasterWriter>;
  limit: number;
}

const realSeams: RedactionSeams = {
  load: loadPreview,
  render: renderPage,
  encode: encodeJpeg,
  writer: createRasterWriter,
  limit: MAX_REDACTED_CHARS,
};

/** The plan to send: unchanged without redactions, else with `digest` and `redactedPdf`. */
export async function rasterizeRedactions(
  plan: DocumentPlan,
  cancelled: () => boolean,
  seams: RedactionSeams = realSeams,
): Promise<DocumentPlan> {
  if (!hasRedactions(plan)) return plan;
  const source = await seams.load(plan.path);
  try {
    if (source.digest !== plan.viewDigest) throw failure('CHANGED');
    const writer = await seams.writer();
    // The images alone are a lower bound of the PDF's size: stop as soon as they cannot fit,
    // instead of building a copy that may exhaust memory before it can be measured.
    let imageBytes = 0;
    for (const page of plan.order) {
      checkCancelled(cancelled);
      const drawn = await seams.render(source.doc, page, plannedTurn(plan, page), REDACTION_PIXELS);
      let jpeg: Uint8Array;
      try {
        const { canvas, context } = drawn;
        context.fillStyle = '#000';
        for (const rect of masksOf(plan, page)) {
          const box = pixelBox(rect, canvas.width, canvas.height);
          context.fillRect(box.left, box.top, box.width, box.height);
        }
        jpeg = await seams.encode(canvas, JPEG_QUALITY);
      } finally {
        releaseCanvas(drawn.canvas);
      }
      imageBytes += jpeg.length;
      if (base64Length(imageBytes) > seams.limit) throw failure('DOSSIER_SIZE_LIMIT');
      await writer.addPage(jpeg, drawn.width, drawn.height);
    }
    checkCancelled(cancelled);
    const bytes = await writer.save();
    if (base64Length(bytes.length) > seams.limit) throw failure('DOSSIER_SIZE_LIMIT');
    return { ...plan, digest: source.digest, redactedPdf: encodeBase64(bytes) };
  } finally {
    source.release();
  }
}
