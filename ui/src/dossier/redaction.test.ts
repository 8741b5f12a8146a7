import { describe, expect, it, vi } from 'vitest';
import { PDFDocument } from 'pdf-lib';
import type { DocumentPlan } from './model';
import {
  base64Length,
  createRasterWriter,
  encodeBase64,
  pixelBox,
  rasterizeRedactions,
  type RasterWriter,
  type RedactionSeams,
} from './redaction';

// Enough of a JPEG for the writer, which reads only the frame header.
function tinyJpeg(width: number, height: number): Uint8Array {
  return new Uint8Array([
    0xff,
    0xd8,
    0xff,
    0xc0,
    0x00,
    0x11,
    0x08,
    height >> 8,
    height & 0xff,
    width >> 8,
    width & 0xff,
    0x03,
    0x01,
    0x22,
    0x00,
    0x02,
    0x11,
    0x01,
    0x03,
    0x11,
    0x01,
    0xff,
    0xd9,
  ]);
}

const DIGEST = 'cd'.repeat(32);

function plan(extra: Partial<DocumentPlan> = {}): DocumentPlan {
  return {
    path: '/d/a.pdf',
    title: 'a',
    category: '',
    order: [3, 1],
    rotations: { '3': 90 },
    masks: { '3': [{ x: 0.1, y: 0.25, width: 0.5, height: 0.1 }] },
    viewDigest: DIGEST,
    ...extra,
  };
}

function seams(options: { digest?: string; jpegBytes?: number; limit?: number; writer?: () => Promise<RasterWriter> } = {}) {
  const released = vi.fn();
  const fills: Array<[number, number, number, number]> = [];
  const canvases: HTMLCanvasElement[] = [];
  const fakeSeams: RedactionSeams = {
    load: vi.fn(async () => ({ doc: {} as never, digest: options.digest ?? DIGEST, release: released })),
    render: vi.fn(async (_doc, number, turn) => {
      const canvas = { width: 200, height: 100 } as HTMLCanvasElement;
      canvases.push(canvas);
      const context = {
        fillStyle: '',
        fillRect: (...box: [number, number, number, number]) => fills.push(box),
      } as unknown as CanvasRenderingContext2D;
      // Page 3 is landscape once turned.
      return { canvas, context, width: number === 3 && turn ? 792 : 612, height: number === 3 && turn ? 612 : 792, rotation: 0 };
    }),
    encode: vi.fn(async () => (options.jpegBytes ? new Uint8Array(options.jpegBytes) : tinyJpeg(200, 100))),
    writer: options.writer ?? createRasterWriter,
    limit: options.limit ?? 100_000_000,
  };
  return { seams: fakeSeams, released, fills, canvases };
}

describe('redaction', () => {
  it('sends a plan unchanged when only removed pages carry rectangles', async () => {
    const { seams: fake } = seams();
    const untouched = plan({ order: [1, 2] });
    expect(await rasterizeRedactions(untouched, () => false, fake)).toBe(untouched);
    expect(fake.load).not.toHaveBeenCalled();
  });

  it('refuses a source that changed since the rectangles were drawn, before drawing', async () => {
    const { seams: fake, released } = seams({ digest: 'ef'.repeat(32) });
    await expect(rasterizeRedactions(plan(), () => false, fake)).rejects.toEqual({ code: 'CHANGED' });
    expect(fake.render).not.toHaveBeenCalled();
    expect(released).toHaveBeenCalledTimes(1);
  });

  it('rebuilds every kept page as one image, blacking out the rectangles', async () => {
    const { seams: fake, released, fills, canvases } = seams();
    const sent = await rasterizeRedactions(plan(), () => false, fake);
    expect(vi.mocked(fake.render).mock.calls.map(([, page, turn, limit]) => [page, turn, limit])).toEqual([
      [3, 90, 2400],
      [1, 0, 2400],
    ]);
    // 0.1..0.6 of 200 and 0.25..0.35 of 100, grown to whole pixels.
    expect(fills).toEqual([[20, 25, 100, 10]]);
    expect(canvases.every((canvas) => canvas.width === 0)).toBe(true);
    expect(released).toHaveBeenCalledTimes(1);
    expect(sent).toEqual({ ...plan(), digest: DIGEST, redactedPdf: expect.any(String) });

    const bytes = Uint8Array.from(atob(sent.redactedPdf ?? ''), (c) => c.charCodeAt(0));
    const copy = await PDFDocument.load(bytes, { updateMetadata: false });
    expect(copy.getPages().map((page) => [page.getWidth(), page.getHeight(), page.getRotation().angle])).toEqual([
      [792, 612, 0],
      [612, 792, 0],
    ]);
    // The back end refuses a copy with an information dictionary.
    expect(copy.context.trailerInfo.Info).toBeUndefined();
  });

  it('stops at the page that passes the size limit, before building the copy', async () => {
    const save = vi.fn(async () => new Uint8Array(10));
    const addPage = vi.fn(async () => {});
    // 400 bytes of images a page: 536 characters after one page, 1068 after two.
    const {
      seams: fake,
      released,
      canvases,
    } = seams({
      jpegBytes: 400,
      limit: 1000,
      writer: async () => ({ addPage, save }),
    });
    const long = plan({ order: [3, 1, 2, 4, 5] });
    await expect(rasterizeRedactions(long, () => false, fake)).rejects.toEqual({ code: 'DOSSIER_SIZE_LIMIT' });
    expect(fake.render).toHaveBeenCalledTimes(2);
    expect(addPage).toHaveBeenCalledTimes(1);
    expect(save).not.toHaveBeenCalled();
    expect(canvases.every((canvas) => canvas.width === 0)).toBe(true);
    expect(released).toHaveBeenCalledTimes(1);
  });

  it('measures the saved copy before turning it into text', async () => {
    const big = { length: 751 } as Uint8Array;
    const { seams: fake } = seams({
      jpegBytes: 300,
      limit: 1000,
      writer: async () => ({ addPage: async () => {}, save: async () => big }),
    });
    // 750 bytes are exactly 1000 characters; one more byte is over.
    await expect(rasterizeRedactions(plan(), () => false, fake)).rejects.toEqual({ code: 'DOSSIER_SIZE_LIMIT' });
  });

  it('stops on cancel between pages and before saving, releasing the source', async () => {
    let calls = 0;
    const { seams: fake, released } = seams();
    await expect(rasterizeRedactions(plan(), () => ++calls > 2, fake)).rejects.toEqual({ code: 'CANCELLED' });
    expect(fake.render).toHaveBeenCalledTimes(2);
    expect(released).toHaveBeenCalledTimes(1);
  });
});

describe('pixel boxes', () => {
  it.each([
    [{ x: 0, y: 0, width: 1, height: 1 }, 640, 480, { left: 0, top: 0, width: 640, height: 480 }],
    [{ x: 0.001, y: 0.001, width: 0.001, height: 0.001 }, 1000, 1000, { left: 1, top: 1, width: 1, height: 1 }],
    [{ x: 0.3333, y: 0.5, width: 0.3333, height: 0.25 }, 100, 10, { left: 33, top: 5, width: 34, height: 3 }],
  ])('cover %j on %i x %i', (rect, width, height, box) => {
    expect(pixelBox(rect, width, height)).toEqual(box);
  });
});

describe('base64', () => {
  it.each([0, 1, 2, 3, 98303, 98304, 98305, 300001])('of %i bytes matches the standard encoding', (size) => {
    const bytes = Uint8Array.from({ length: size }, (_, i) => (i * 7919) & 0xff);
    const text = encodeBase64(bytes);
    expect(text).toBe(Buffer.from(bytes).toString('base64'));
    expect(text.length).toBe(base64Length(size));
  });
});
