// The PDF renderer's set-up, shared by every screen that draws pages.
import { GlobalWorkerOptions, PDFWorker, getDocument, type PDFDocumentLoadingTask } from 'pdfjs-dist/legacy/build/pdf.mjs';
import workerUrl from 'pdfjs-dist/legacy/build/pdf.worker.min.mjs?url';

// Folders copied into the build output by the Vite configuration.
export const CMAP_URL = '/pdfjs/cmaps/';
export const STANDARD_FONT_URL = '/pdfjs/standard_fonts/';

// Written by the build beside the character maps (see vite.config.ts).
export const CLASSIC_WORKER_URL = '/pdfjs/pdf.worker.js';

// One worker for every document. Handed to each task, so that destroying a task (a preview
// switching to a marked copy) does not destroy the worker the next task is being given.
let worker: Promise<PDFWorker> | null = null;

// Qt WebEngine 6.4 gives the page of a custom scheme an opaque origin for workers: it
// refuses a worker from the asset's address and a module worker from a blob, so the
// classic copy starts from a blob of its bytes there.
function startWorker(): Promise<PDFWorker> {
  if (!worker) {
    worker = (async () => {
      try {
        GlobalWorkerOptions.workerPort = new Worker(workerUrl, { type: 'module' });
      } catch {
        // Refused synchronously: fall back to the classic copy.
        const code = await readBinary(CLASSIC_WORKER_URL);
        GlobalWorkerOptions.workerPort = new Worker(URL.createObjectURL(new Blob([code], { type: 'text/javascript' })));
      }
      return PDFWorker.fromPort({ port: GlobalWorkerOptions.workerPort });
    })().catch((failure: unknown) => {
      worker = null;
      throw failure;
    });
  }
  return worker;
}

// Started as soon as this module loads, so that the worker is up by the time the first
// document's bytes arrive; nothing to start where there are no workers (tests).
if (typeof Worker !== 'undefined') startWorker().catch(() => {});

/** XHR, because Qt WebEngine 6.4 cannot fetch() from the application's own scheme. */
export function readBinary(url: string): Promise<Uint8Array<ArrayBuffer>> {
  return new Promise((resolve, reject) => {
    const request = new XMLHttpRequest();
    request.open('GET', url, true);
    request.responseType = 'arraybuffer';
    request.onload = () => {
      // Local schemes report status 0 on success.
      if ((request.status === 200 || request.status === 0) && request.response) {
        resolve(new Uint8Array(request.response as ArrayBuffer));
      } else {
        reject(new Error(`cannot read ${url}`));
      }
    };
    request.onerror = () => reject(new Error(`cannot read ${url}`));
    request.send();
  });
}

class XhrCMapReaderFactory {
  private readonly baseUrl: string | null;
  private readonly isCompressed: boolean;
  constructor({ baseUrl = null, isCompressed = true }: { baseUrl?: string | null; isCompressed?: boolean }) {
    this.baseUrl = baseUrl;
    this.isCompressed = isCompressed;
  }
  async fetch({ name }: { name: string }) {
    if (!this.baseUrl || !name) throw new Error('character map unavailable');
    const cMapData = await readBinary(`${this.baseUrl}${name}${this.isCompressed ? '.bcmap' : ''}`);
    // 1 = binary (packed) map, 0 = text map, as the renderer numbers them.
    return { cMapData, compressionType: this.isCompressed ? 1 : 0 };
  }
}

class XhrStandardFontDataFactory {
  private readonly baseUrl: string | null;
  constructor({ baseUrl = null }: { baseUrl?: string | null }) {
    this.baseUrl = baseUrl;
  }
  async fetch({ filename }: { filename: string }) {
    if (!this.baseUrl || !filename) throw new Error('standard font unavailable');
    return readBinary(`${this.baseUrl}${filename}`);
  }
}

const ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
// Each character's six bits; 128 marks a character outside the alphabet.
const SEXTETS = (() => {
  const table = new Uint8Array(256).fill(128);
  for (let i = 0; i < ALPHABET.length; i += 1) table[ALPHABET.charCodeAt(i)] = i;
  return table;
})();
const sextet = (text: string, at: number) => {
  const code = text.charCodeAt(at);
  return code > 0xff ? 128 : SEXTETS[code];
};

/**
 * Standard Base64 with its padding, as the back end writes it, straight into bytes: atob
 * of a 27-million-character reply followed by a copy loop took several times as long.
 */
export function decodeBase64(text: string): Uint8Array<ArrayBuffer> {
  const n = text.length;
  if (n % 4 !== 0) throw new Error('not Base64');
  const padding = n === 0 ? 0 : text.charCodeAt(n - 1) !== 61 ? 0 : text.charCodeAt(n - 2) === 61 ? 2 : 1;
  const bytes = new Uint8Array((n / 4) * 3 - padding);
  const whole = padding ? n - 4 : n;
  let out = 0;
  let invalid = 0;
  for (let i = 0; i < whole; i += 4) {
    const a = sextet(text, i);
    const b = sextet(text, i + 1);
    const c = sextet(text, i + 2);
    const d = sextet(text, i + 3);
    invalid |= a | b | c | d;
    const group = (a << 18) | (b << 12) | (c << 6) | d;
    bytes[out] = group >> 16;
    bytes[out + 1] = group >> 8;
    bytes[out + 2] = group;
    out += 3;
  }
  if (padding) {
    const a = sextet(text, whole);
    const b = sextet(text, whole + 1);
    const c = padding === 1 ? sextet(text, whole + 2) : 0;
    invalid |= a | b | c;
    const group = (a << 18) | (b << 12) | (c << 6);
    bytes[out] = group >> 16;
    if (padding === 1) bytes[out + 1] = group >> 8;
  }
  if (invalid & 128) throw new Error('not Base64');
  return bytes;
}

export async function sha256Hex(bytes: Uint8Array<ArrayBuffer>): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  return Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('');
}

export interface OpenedPdf {
  task: PDFDocumentLoadingTask;
  /** SHA-256 of the bytes, lower-case hexadecimal. */
  digest: string;
}

/**
 * Opens a document from bytes only. The digest is taken first: the renderer
 * takes ownership of the buffer and the caller must not touch it afterwards.
 */
export async function openPdf(bytes: Uint8Array<ArrayBuffer>): Promise<OpenedPdf> {
  const digest = await sha256Hex(bytes);
  return { task: await openDocument(bytes), digest };
}

/** Opens a document from bytes only, for a caller that needs no digest of them (a preview). */
export async function openDocument(bytes: Uint8Array<ArrayBuffer>): Promise<PDFDocumentLoadingTask> {
  const shared = await startWorker();
  const task = getDocument({
    data: bytes,
    worker: shared,
    isEvalSupported: false,
    useWorkerFetch: false,
    cMapUrl: CMAP_URL,
    cMapPacked: true,
    standardFontDataUrl: STANDARD_FONT_URL,
    // The bundled standard fonts, not whatever the machine has installed.
    useSystemFonts: false,
    CMapReaderFactory: XhrCMapReaderFactory,
    StandardFontDataFactory: XhrStandardFontDataFactory,
    enableXfa: false,
  } as Parameters<typeof getDocument>[0]);
  // A task destroyed before anyone awaits it rejects with "Loading aborted": not a page error.
  task.promise.catch(() => {});
  return task;
}
