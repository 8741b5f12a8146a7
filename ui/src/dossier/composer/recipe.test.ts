import { describe, expect, it } from 'vitest';
import type { PdfInfo, WorkflowReport } from '../../bridge/commands';
import { defaultDossierOptions } from '../model';
import {
  blocker,
  clientName,
  copySeconds,
  defaultRecipe,
  mergeDocuments,
  recipeToSend,
  runOutcome,
  runSources,
  type BlockerInput,
} from './recipe';

const doc = (name: string, extra: Partial<PdfInfo> = {}): PdfInfo => ({
  path: `/d/${name}.pdf`,
  name: `${name}.pdf`,
  size: 1000,
  pages: 3,
  protected: false,
  ...extra,
});

const ready = (change: Partial<BlockerInput> = {}): BlockerInput => ({
  supported: true,
  documents: [doc('a')],
  name: 'Dupont',
  recipe: defaultRecipe(),
  options: defaultDossierOptions(),
  ocr: { available: true, languages: ['eng', 'fra'] },
  passwordAcceptable: true,
  password: 'x',
  confirmation: 'x',
  ...change,
});

describe('blocker', () => {
  const recipe = (change: object) => ({ ...defaultRecipe(), ...change });
  const options = (change: object) => ({ ...defaultDossierOptions(), ...change });
  it.each([
    ['nothing wrong', {}, null],
    ['not supported, before anything else', { supported: false, documents: [] }, 'automation.desktop'],
    ['a target below 0.1 MB', { options: options({ targetMb: 0.05 }) }, 'dossier.targetInvalid'],
    ['a target beyond 1900 MB', { options: options({ targetMb: 1900.5 }) }, 'dossier.targetInvalid'],
    ['a target of 0.1 MB', { options: options({ targetMb: 0.1 }) }, null],
    ['no target', { options: options({ targetMb: 0 }) }, null],
    ['a target that is no number', { options: options({ targetMb: Number.NaN }) }, 'dossier.targetInvalid'],
    ['no documents', { documents: [] }, 'automation.needFiles'],
    ['a name of blanks, before the cover check', { name: '   ', recipe: recipe({ cover: true }) }, 'dossier.needName'],
    ['a protected source', { documents: [doc('a'), doc('b', { protected: true })] }, 'automation.lockedSources'],
    ['a cover without title', { recipe: recipe({ cover: true, coverTitle: ' ' }) }, 'automation.needCover'],
    ['OCR while its status is asked', { recipe: recipe({ ocr: true }), ocr: null }, 'automation.ocrChecking'],
    ['OCR unavailable', { recipe: recipe({ ocr: true }), ocr: { available: false, languages: [] } }, 'automation.ocrMissing'],
    [
      'OCR lacking French',
      { recipe: recipe({ ocr: true, ocrLanguage: 'fra+eng' }), ocr: { available: true, languages: ['eng'] } },
      'automation.ocrMissingLanguage',
    ],
    ['OCR status irrelevant while off', { ocr: null }, null],
    [
      'a watermark with an emptied size',
      { recipe: recipe({ watermark: 'DRAFT', watermarkSize: Number.NaN }) },
      'automation.watermarkInvalid',
    ],
    ['a watermark of size 145', { recipe: recipe({ watermark: 'DRAFT', watermarkSize: 145 }) }, 'automation.watermarkInvalid'],
    ['an unused size out of range', { recipe: recipe({ watermark: '  ', watermarkSize: 500 }) }, null],
    ['a weak password', { recipe: recipe({ protect: true }), passwordAcceptable: false }, 'automation.weakPassword'],
    ['a mismatched confirmation', { recipe: recipe({ protect: true }), confirmation: 'y' }, 'automation.passwordMismatch'],
    ['a weak password while protection is off', { passwordAcceptable: false, confirmation: 'y' }, null],
  ] as const)('%s', (_name, change, expected) => {
    expect(blocker(ready(change as Partial<BlockerInput>))).toBe(expected);
  });
});

describe('recipeToSend', () => {
  it('sends all nineteen keys with the name, the plans and the language', () => {
    const plan = { path: '/d/a.pdf', title: 'a', category: '', order: [1], rotations: {}, masks: {} };
    const sent = recipeToSend({ ...defaultRecipe(), cover: true }, defaultDossierOptions(), '  Dupont SA ', 'en-GB', [plan]);
    expect(Object.keys(sent).sort()).toHaveLength(19);
    expect(sent.coverRecipeName).toBe('Dupont SA');
    expect(sent.english).toBe(true);
    expect(sent.dossier.documents).toEqual([plan]);
    expect(recipeToSend(defaultRecipe(), defaultDossierOptions(), 'x', 'fr').english).toBe(false);
  });

  it('never sends a size, rotation or target that the back end cannot read or refuses once the field is unused or empty', () => {
    // The back end checks them even without a watermark text: a leftover value would fail the run.
    const cases = [
      { watermark: '', watermarkSize: Number.NaN, watermarkRotation: 0, size: 36 },
      { watermark: '', watermarkSize: 400, watermarkRotation: 0, size: 36 },
      { watermark: ' ', watermarkSize: Number.POSITIVE_INFINITY, watermarkRotation: Number.NaN, size: 36 },
      { watermark: 'DRAFT', watermarkSize: 72, watermarkRotation: -45, size: 72 },
    ];
    for (const { size, ...fields } of cases) {
      const sent = recipeToSend({ ...defaultRecipe(), ...fields }, { ...defaultDossierOptions(), targetMb: Number.NaN }, 'x', 'en');
      expect(sent.watermarkSize).toBe(size);
      expect(Number.isFinite(sent.watermarkRotation)).toBe(true);
      expect(sent.dossier.targetMb).toBe(0);
      expect(JSON.parse(JSON.stringify(sent)).watermarkSize).toBe(size);
    }
  });

  it('leaves out documents for a staging', () => {
    expect('documents' in recipeToSend(defaultRecipe(), { ...defaultDossierOptions(), documents: [] }, 'x', 'en').dossier).toBe(false);
  });
});

describe('runSources', () => {
  const docs = [doc('a'), doc('b'), doc('c')];
  const report: WorkflowReport = {
    cancelled: false,
    items: [
      { inputs: ['/d/a.pdf'], path: '/out/1.pdf', final_size: 1, target_met: null, error: null },
      { inputs: ['/d/b.pdf'], path: null, final_size: null, target_met: null, error: 'WRITE' },
      { inputs: ['/d/c.pdf'], path: '/out/3.pdf', final_size: 1, target_met: null, error: null },
    ],
  };
  it.each([
    ['a run takes every source in list order', 'run', undefined, null, false, ['/d/a.pdf', '/d/b.pdf', '/d/c.pdf']],
    ['a test takes the selected one', 'test', '/d/b.pdf', null, false, ['/d/b.pdf']],
    ['a test without selection takes the first', 'test', undefined, null, false, ['/d/a.pdf']],
    ['a separate retry leaves out written outputs', 'retry', undefined, report, false, ['/d/b.pdf']],
    ['a merged retry sends everything again', 'retry', undefined, report, true, ['/d/a.pdf', '/d/b.pdf', '/d/c.pdf']],
  ] as const)('%s', (_name, kind, selected, last, merge, expected) => {
    expect(runSources(kind, docs, selected, last, merge)).toEqual(expected);
  });
});

describe('runOutcome', () => {
  const item = (path: string | null, error: string | null = null, target: boolean | null = null) => ({
    inputs: ['/d/a.pdf'],
    path,
    error,
    final_size: path ? 10 : null,
    target_met: target,
  });
  it.each([
    ['cancelled', { cancelled: true, items: [item('/o')] }, false, { notice: 'automation.cancelled' }],
    ['partial', { cancelled: false, items: [item('/o'), item('/p'), item(null, 'WRITE')] }, false, { error: 'automation.partial' }],
    ['target missed', { cancelled: false, items: [item('/o', null, false)] }, false, { notice: 'dossier.targetMissed' }],
    ['test done', { cancelled: false, items: [item('/o', null, true)] }, true, { notice: 'automation.testDone' }],
    ['done', { cancelled: false, items: [item('/o')] }, false, { notice: 'automation.done' }],
    ['nothing written', { cancelled: false, items: [item(null, 'WRITE')] }, false, { error: 'automation.failed' }],
  ] as const)('%s', (_name, report, test, expected) => {
    expect(runOutcome(report as unknown as WorkflowReport, test)).toEqual(expected);
  });
});

describe('small rules', () => {
  it('keeps the password on the clipboard for the shorter of the setting and a minute', () => {
    expect([30, 60, 120, 300, 0].map(copySeconds)).toEqual([30, 60, 60, 60, 60]);
  });

  it('cuts the client name to 80 characters, counted as code points, after trimming', () => {
    expect(clientName(`  ${'é'.repeat(90)}  `)).toBe('é'.repeat(80));
    expect(clientName(' Dupont ')).toBe('Dupont');
  });

  it('merges answered documents by path, keeping places, appending new ones, within 200', () => {
    const listed = [doc('a'), doc('b')];
    const { documents, added } = mergeDocuments(listed, [doc('b', { pages: 9 }), doc('c')]);
    expect(documents.map((d) => [d.name, d.pages])).toEqual([
      ['a.pdf', 3],
      ['b.pdf', 9],
      ['c.pdf', 3],
    ]);
    expect(added).toBe(1);
    const many = Array.from({ length: 199 }, (_, i) => doc(`n${i}`));
    const full = mergeDocuments(many, [doc('x1'), doc('x2'), doc('x3')]);
    expect(full.documents).toHaveLength(200);
    expect(full.documents[199].name).toBe('x1.pdf');
  });
});
