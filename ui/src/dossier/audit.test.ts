import { afterAll, describe, expect, it, vi } from 'vitest';
import type { PdfInfo } from '../bridge/commands';
import { i18n } from '../i18n';
import { auditDossier, inkedShare, issueLine, type AuditIssue, type AuditSeams } from './audit';
import type { DocumentPlan } from './model';

// A page as the fake renderer knows it: its size at scale 1, own rotation, and how many
// of the 100 x 100 audit pixels carry ink of which grey level.
interface FakePage {
  width?: number;
  height?: number;
  rotate?: number;
  inked?: number;
  level?: number;
  fails?: boolean;
}

const TEXT: FakePage = { inked: 900 };

function sources(files: Record<string, { digest: string; pages: FakePage[] } | 'broken'>) {
  const released: string[] = [];
  const drawn: Array<[string, number, number]> = [];
  const canvases: Array<{ width: number; height: number }> = [];
  const seams: AuditSeams = {
    load: vi.fn(async (path: string) => {
      const file = files[path];
      if (!file || file === 'broken') throw new Error('Invalid PDF structure.');
      return { doc: { path, pages: file.pages } as never, digest: file.digest, release: () => released.push(path) };
    }),
    render: vi.fn(async (doc, number, turn) => {
      const { path, pages } = doc as unknown as { path: string; pages: FakePage[] };
      const page = pages[number - 1];
      drawn.push([path, number, turn]);
      if (page.fails) throw new Error('bad page');
      const own = page.rotate ?? 0;
      const sideways = ((own + turn) / 90) % 2 === 1;
      const [w, h] = [page.width ?? 612, page.height ?? 792];
      const canvas = { width: 100, height: 100 } as HTMLCanvasElement;
      canvases.push(canvas);
      const data = new Uint8ClampedArray(100 * 100 * 4).fill(255);
      for (let i = 0; i < (page.inked ?? 0); i += 1) data.fill(page.level ?? 0, i * 4, i * 4 + 3);
      const context = { getImageData: () => ({ data }) } as unknown as CanvasRenderingContext2D;
      return { canvas, context, width: sideways ? h : w, height: sideways ? w : h, rotation: own };
    }),
  };
  return { seams, released, drawn, canvases };
}

const info = (path: string, pages: number, locked = false): PdfInfo => ({
  path,
  name: path.slice(1),
  size: 1,
  pages: locked ? undefined : pages,
  protected: locked,
});

describe('inked share', () => {
  it.each([
    [[0, 0, 0, 255], 1],
    [[234, 255, 255, 255], 1],
    [[235, 235, 235, 0], 0],
    [[255, 255, 255, 255, 10, 250, 250, 255], 0.5],
  ])('of %j is %d', (pixels, share) => {
    expect(inkedShare(new Uint8ClampedArray(pixels))).toBe(share);
  });
});

describe('the dossier check', () => {
  it('finds the blank page, the duplicate and the landscape page of a four-document dossier', async () => {
    const { seams, released, canvases } = sources({
      '/a.pdf': { digest: 'A', pages: [TEXT, { inked: 4 }, TEXT] },
      '/b.pdf': { digest: 'B', pages: [TEXT, TEXT] },
      '/c.pdf': { digest: 'A', pages: [TEXT, TEXT, TEXT] },
      '/d.pdf': { digest: 'D', pages: [{ ...TEXT, width: 842, height: 595 }] },
    });
    const docs = [info('/a.pdf', 3), info('/b.pdf', 2), info('/c.pdf', 3), info('/d.pdf', 1)];
    const progress = vi.fn();
    const issues = await auditDossier(docs, {}, () => false, progress, seams);
    expect(issues).toEqual([
      { path: '/a.pdf', kind: 'blank', page: 2 },
      { path: '/c.pdf', kind: 'duplicate', other: '/a.pdf' },
      { path: '/d.pdf', kind: 'orientation', page: 1 },
    ]);
    expect(progress.mock.calls).toEqual([
      [1, 4],
      [2, 4],
      [3, 4],
      [4, 4],
    ]);
    expect(released).toEqual(['/a.pdf', '/b.pdf', '/c.pdf', '/d.pdf']);
    expect(canvases.every((canvas) => canvas.width === 0 && canvas.height === 0)).toBe(true);
  });

  it('counts a page as blank below one inked pixel in 2000, light grey included', async () => {
    const { seams } = sources({
      '/a.pdf': { digest: 'A', pages: [{ inked: 4 }, { inked: 5 }, { inked: 10000, level: 235 }, { inked: 10000, level: 234 }] },
    });
    const issues = await auditDossier(
      [info('/a.pdf', 4)],
      {},
      () => false,
      () => {},
      seams,
    );
    expect(issues).toEqual([
      { path: '/a.pdf', kind: 'blank', page: 1 },
      { path: '/a.pdf', kind: 'blank', page: 3 },
    ]);
  });

  it('follows the plan: its order, its turns, a page turned by its own rotation', async () => {
    const { seams, drawn } = sources({
      '/a.pdf': { digest: 'A', pages: [TEXT, { inked: 0 }, { ...TEXT, rotate: 90 }, TEXT] },
    });
    const plan: DocumentPlan = {
      path: '/a.pdf',
      title: 'a',
      category: '',
      order: [4, 2, 3, 1],
      // A turn of 0 is no turn; 180 leaves the shape but is a turn all the same.
      rotations: { '1': 0, '2': 180, '4': 90 },
      masks: {},
    };
    const issues = await auditDossier(
      [info('/a.pdf', 4)],
      { '/a.pdf': plan },
      () => false,
      () => {},
      seams,
    );
    expect(drawn.map(([, page, turn]) => [page, turn])).toEqual([
      [4, 90],
      [2, 180],
      [3, 0],
      [1, 0],
    ]);
    expect(issues).toEqual([
      { path: '/a.pdf', kind: 'orientation', page: 4 },
      { path: '/a.pdf', kind: 'blank', page: 2 },
      { path: '/a.pdf', kind: 'orientation', page: 2 },
      { path: '/a.pdf', kind: 'orientation', page: 3 },
    ]);
  });

  it('reports protected and unreadable sources and goes on, keeping what it found', async () => {
    const { seams, released } = sources({
      '/b.pdf': 'broken',
      '/c.pdf': { digest: 'C', pages: [{ inked: 0 }, { fails: true }, TEXT] },
      '/d.pdf': { digest: 'D', pages: [TEXT] },
    });
    const docs = [info('/a.pdf', 0, true), info('/b.pdf', 2), info('/c.pdf', 3), info('/d.pdf', 1)];
    const issues = await auditDossier(
      docs,
      new Map(),
      () => false,
      () => {},
      seams,
    );
    expect(issues).toEqual([
      { path: '/a.pdf', kind: 'protected' },
      { path: '/b.pdf', kind: 'unreadable' },
      { path: '/c.pdf', kind: 'blank', page: 1 },
      { path: '/c.pdf', kind: 'unreadable' },
    ]);
    expect(seams.load).not.toHaveBeenCalledWith('/a.pdf');
    expect(released).toEqual(['/c.pdf', '/d.pdf']);
  });

  it('ends with CANCELLED, not with unreadable sources, when cancelled mid-way', async () => {
    let cancel = false;
    const { seams, released } = sources({
      '/a.pdf': { digest: 'A', pages: [TEXT, TEXT] },
      '/b.pdf': { digest: 'B', pages: [TEXT] },
    });
    const render = seams.render;
    seams.render = vi.fn(async (...args: Parameters<AuditSeams['render']>) => {
      cancel = true;
      // The renderer gives up too once its document goes: still a cancel, not a bad file.
      await render(...args);
      throw new Error('Worker was destroyed');
    });
    const progress = vi.fn();
    await expect(auditDossier([info('/a.pdf', 2), info('/b.pdf', 1)], {}, () => cancel, progress, seams)).rejects.toEqual({
      code: 'CANCELLED',
    });
    expect(progress).not.toHaveBeenCalled();
    expect(released).toEqual(['/a.pdf']);
  });
});

describe('a line of the check', () => {
  afterAll(() => i18n.changeLanguage('en'));
  const nameOf = (path: string) => path.slice(3);
  const duplicate: AuditIssue = { path: '/d/three-copy.pdf', kind: 'duplicate', other: '/d/three.pdf' };
  const blank: AuditIssue = { path: '/d/three.pdf', kind: 'blank', page: 2 };

  // English has no space before the colon; French has a no-break one.
  it.each([
    ['en', duplicate, 'three-copy.pdf: duplicate document (three.pdf)'],
    ['en', blank, 'three.pdf · Page 2: blank page'],
    ['fr', duplicate, 'three-copy.pdf\u00a0: document en double (three.pdf)'],
    ['fr', blank, 'three.pdf · Page 2\u00a0: page blanche'],
  ] as const)('in %s reads %j as %j', async (language, issue, line) => {
    await i18n.changeLanguage(language);
    expect(issueLine(issue, nameOf)).toBe(line);
  });
});
