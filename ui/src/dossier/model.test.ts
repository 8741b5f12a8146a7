import { describe, expect, it, vi } from 'vitest';
import { fakeBridge } from '../test/fakeBridge';
import {
  checkCancelled,
  defaultDossierOptions,
  defaultPlan,
  hasRedactions,
  loadPreview,
  renderPage,
  renderScale,
  rotateMask,
  turnMask,
  turnPages,
  type DocumentPlan,
  type PageSource,
} from './model';

vi.mock('../bridge/bridge', () => import('../test/fakeBridge').then((fake) => fake.bridgeModule));

const opened = vi.hoisted(() => ({ pages: 3, destroy: vi.fn(), fail: null as unknown }));
vi.mock('../preview/renderer', () => ({
  decodeBase64: (text: string) => new TextEncoder().encode(atob(text)),
  openPdf: async () => ({
    digest: 'ab'.repeat(32),
    task: {
      promise: opened.fail ? Promise.reject(opened.fail) : Promise.resolve({ numPages: opened.pages }),
      destroy: opened.destroy,
    },
  }),
}));

const rect = { x: 0.1, y: 0.2, width: 0.3, height: 0.4 };

function close(actual: { x: number; y: number; width: number; height: number }, expected: typeof actual) {
  for (const key of ['x', 'y', 'width', 'height'] as const) expect(actual[key]).toBeCloseTo(expected[key], 10);
}

describe('plans and options', () => {
  it('start from the defaults', () => {
    expect(defaultDossierOptions()).toEqual({
      reference: '',
      date: '',
      footer: false,
      contact: '',
      color: '#005cd9',
      logo: '',
      dividers: false,
      targetMb: 0,
      quality: 'lossless',
    });
    expect(defaultDossierOptions()).not.toBe(defaultDossierOptions());
  });

  it.each([
    ['Contract.PDF', 3, 'Contract', [1, 2, 3]],
    ['notes.pdf.pdf', 1, 'notes.pdf', [1]],
    ['scan', undefined, 'scan', []],
  ])('gives %s a title and its pages', (name, pages, title, order) => {
    expect(defaultPlan({ path: `/d/${name}`, name, pages })).toEqual({
      path: `/d/${name}`,
      title,
      category: '',
      order,
      rotations: {},
      masks: {},
    });
  });
});

describe('turning rectangles', () => {
  it.each([
    [0, rect],
    [90, { x: 0.4, y: 0.1, width: 0.4, height: 0.3 }],
    [180, { x: 0.6, y: 0.4, width: 0.3, height: 0.4 }],
    [270, { x: 0.2, y: 0.6, width: 0.4, height: 0.3 }],
    [360, rect],
    [-90, { x: 0.2, y: 0.6, width: 0.4, height: 0.3 }],
  ])('turns by %i degrees', (degrees, expected) => {
    close(turnMask(rect, degrees), expected);
  });

  it('comes back after four quarter turns', () => {
    close(rotateMask(rotateMask(rotateMask(rotateMask(rect)))), rect);
  });

  it('turns pages with their rectangles and drops the redacted copy', () => {
    const plan: DocumentPlan = {
      ...defaultPlan({ path: '/a.pdf', name: 'a.pdf', pages: 3 }),
      rotations: { '2': 180 },
      masks: { '2': [rect], '3': [rect] },
      digest: 'd',
      redactedPdf: 'JVBERi0=',
      viewDigest: 'v',
    };
    const turned = turnPages(plan, [2, 1], 270);
    expect(turned.rotations).toEqual({ '1': 270, '2': 90 });
    close(turned.masks['2'][0], turnMask(rect, 270));
    expect(turned.masks['3']).toEqual([rect]);
    expect(turned).not.toHaveProperty('digest');
    expect(turned).not.toHaveProperty('redactedPdf');
    expect(turned.viewDigest).toBe('v');
    expect(plan.rotations).toEqual({ '2': 180 });
  });

  it('counts only rectangles of kept pages', () => {
    const plan = { ...defaultPlan({ path: '/a.pdf', name: 'a.pdf', pages: 3 }), order: [1, 3], masks: { '2': [rect] } };
    expect(hasRedactions(plan)).toBe(false);
    expect(hasRedactions({ ...plan, masks: { '3': [rect] } })).toBe(true);
    expect(hasRedactions({ ...plan, masks: { '3': [] } })).toBe(false);
  });
});

describe('cancelling', () => {
  it('fails only when asked', () => {
    expect(() => checkCancelled(() => false)).not.toThrow();
    expect(() => checkCancelled(() => true)).toThrow(expect.objectContaining({ code: 'CANCELLED' }));
  });
});

describe('loading a source', () => {
  it('asks for the file itself and keeps the digest', async () => {
    fakeBridge.command.mockResolvedValue(btoa('%PDF-1.7'));
    opened.pages = 200;
    const loaded = await loadPreview('/d/a.pdf');
    expect(fakeBridge.calls('preview_pdf')).toEqual([['preview_pdf', { path: '/d/a.pdf', request: null }]]);
    expect(loaded.digest).toBe('ab'.repeat(32));
    loaded.release();
    loaded.release();
    expect(opened.destroy).toHaveBeenCalledTimes(1);
  });

  it('refuses a source over 200 pages and releases it', async () => {
    fakeBridge.command.mockResolvedValue(btoa('%PDF-1.7'));
    opened.pages = 201;
    opened.destroy.mockClear();
    await expect(loadPreview('/d/a.pdf')).rejects.toEqual({ code: 'DOSSIER_PAGE_LIMIT' });
    expect(opened.destroy).toHaveBeenCalledTimes(1);
  });

  it('passes failures of the back end and the renderer through', async () => {
    fakeBridge.command.mockRejectedValueOnce({ code: 'PREVIEW_TOO_LARGE', file: 'a.pdf' });
    await expect(loadPreview('/d/a.pdf')).rejects.toEqual({ code: 'PREVIEW_TOO_LARGE', file: 'a.pdf' });
    fakeBridge.command.mockResolvedValue(btoa('x'));
    const broken = new Error('Invalid PDF structure.');
    opened.fail = broken;
    opened.destroy.mockClear();
    await expect(loadPreview('/d/a.pdf')).rejects.toBe(broken);
    expect(opened.destroy).toHaveBeenCalledTimes(1);
    opened.fail = null;
  });
});

describe('drawing a page', () => {
  it.each([
    [612, 792, 2400, 3],
    [1000, 1000, 2400, 2.4],
    [612, 792, 240, 240 / 792],
  ])('scales %i x %i to at most %i pixels', (width, height, limit, scale) => {
    expect(renderScale(width, height, limit)).toBeCloseTo(scale, 10);
  });

  function fakePage(width: number, height: number, rotate: number) {
    const render = vi.fn(() => ({ promise: Promise.resolve() }));
    const cleanup = vi.fn();
    const page = {
      rotate,
      getViewport: ({ scale, rotation }: { scale: number; rotation: number }) =>
        rotation % 180 === 0 ? { width: width * scale, height: height * scale } : { width: height * scale, height: width * scale },
      render,
      cleanup,
    };
    const source: PageSource = { getPage: async () => page };
    return { source, render, cleanup };
  }

  it('draws a Letter page at three pixels a unit, turned', async () => {
    const context = { fillRect: vi.fn(), fillStyle: '' };
    const getContext = vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(context as never);
    const { source, render, cleanup } = fakePage(612, 792, 90);
    const drawn = await renderPage(source, 1, 180, 2400);
    expect([drawn.canvas.width, drawn.canvas.height]).toEqual([2376, 1836]);
    expect([drawn.width, drawn.height, drawn.rotation]).toEqual([792, 612, 90]);
    expect(getContext).toHaveBeenCalledWith('2d', { willReadFrequently: true });
    expect(context.fillStyle).toBe('rgb(255,255,255)');
    expect(render).toHaveBeenCalledTimes(1);
    expect(cleanup).toHaveBeenCalled();
    getContext.mockRestore();
  });

  it('fails with PROCESS when there is no 2D context', async () => {
    const getContext = vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);
    await expect(renderPage(fakePage(100, 100, 0).source, 1, 0, 240)).rejects.toEqual({ code: 'PROCESS' });
    getContext.mockRestore();
  });
});
