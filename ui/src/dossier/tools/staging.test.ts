import { describe, expect, it, vi } from 'vitest';
import { act, renderHook } from '@testing-library/react';
import type { PdfInfo, Recipe } from '../../bridge/commands';
import { fakeBridge } from '../../test/fakeBridge';
import { defaultDossierOptions, defaultPlan, type DocumentPlan } from '../model';
import { mergeRequest, splitRequest, type Outcome } from './operations';
import { overLimit, stageDocuments, stagingRecipe, useFolderUndo, type FolderState, type StagingSeams } from './staging';

vi.mock('../../bridge/bridge', () => import('../../test/fakeBridge').then((fake) => fake.bridgeModule));

const value = <T>(outcome: Outcome<T>): T => {
  if (!outcome.ok) throw new Error(outcome.error);
  return outcome.value;
};

const info = (name: string, pages = 2): PdfInfo => ({ path: `/d/${name}.pdf`, name: `${name}.pdf`, size: 1, pages, protected: false });

function folder(...names: string[]): FolderState {
  const documents = names.map((name) => info(name, 6));
  return { documents, plans: Object.fromEntries(documents.map((doc) => [doc.path, defaultPlan(doc)])), merge: true, fromMasked: [] };
}

const recipe = {} as Recipe;

function fakeStaging(): StagingSeams & { sent: DocumentPlan[][][] } {
  const sent: DocumentPlan[][][] = [];
  return {
    sent,
    rasterize: vi.fn(async (plan: DocumentPlan) => plan),
    stage: vi.fn(async (batches: DocumentPlan[][]) => {
      sent.push(batches);
      return batches.map((_, index) => ({
        path: `/staged/part-${index}.pdf`,
        name: `part-${index}.pdf`,
        size: 5,
        pages: 3,
        protected: false,
      }));
    }),
  };
}

describe('staging', () => {
  it('lists the parts of a split in place of their source, each with a fresh plan', async () => {
    const before = folder('a', 'contract', 'c');
    const request = value(splitRequest(before.plans['/d/contract.pdf'], 'ranges', '1-3; 4-6'));
    const seams = fakeStaging();
    const { state, selected } = await stageDocuments(before, request, recipe, () => false, seams);
    expect(state.documents.map((doc) => [doc.path, doc.name])).toEqual([
      ['/d/a.pdf', 'a.pdf'],
      ['/staged/part-0.pdf', 'contract - 1.pdf'],
      ['/staged/part-1.pdf', 'contract - 2.pdf'],
      ['/d/c.pdf', 'c.pdf'],
    ]);
    expect(state.plans['/staged/part-1.pdf']).toEqual({
      path: '/staged/part-1.pdf',
      title: 'contract - 2',
      category: '',
      order: [1, 2, 3],
      rotations: {},
      masks: {},
    });
    expect(state.merge).toBe(false);
    expect(selected).toBe('/staged/part-0.pdf');
    expect(before.documents).toHaveLength(3);
  });

  it('puts a merge of the second and the fourth in the second place', async () => {
    const before = folder('a', 'b', 'c', 'd');
    const request = value(mergeRequest(before.documents, new Set(['/d/b.pdf', '/d/d.pdf']), (doc) => before.plans[doc.path]));
    const { state } = await stageDocuments(before, request, recipe, () => false, fakeStaging());
    expect(state.documents.map((doc) => doc.name)).toEqual(['a.pdf', 'b - merged.pdf', 'c.pdf']);
    expect(state.merge).toBe(true);
  });

  it('marks what is made of a masked source as coming from one, until it is replaced in turn', async () => {
    const before = folder('a', 'b', 'c');
    before.plans['/d/b.pdf'] = { ...before.plans['/d/b.pdf'], order: [2, 3], masks: { '1': [{ x: 0, y: 0, width: 1, height: 1 }] } };
    const merged = await stageDocuments(
      before,
      value(mergeRequest(before.documents, new Set(['/d/a.pdf', '/d/b.pdf']), (doc) => before.plans[doc.path])),
      recipe,
      () => false,
      fakeStaging(),
    );
    expect(merged.state.fromMasked).toEqual(['/staged/part-0.pdf']);
    const plain = await stageDocuments(
      before,
      value(mergeRequest(before.documents, new Set(['/d/a.pdf', '/d/c.pdf']), (doc) => before.plans[doc.path])),
      recipe,
      () => false,
      fakeStaging(),
    );
    expect(plain.state.fromMasked).toEqual([]);
    const split = await stageDocuments(
      merged.state,
      value(splitRequest(merged.state.plans['/staged/part-0.pdf'], 'ranges', '1; 2-3')),
      recipe,
      () => false,
      { ...fakeStaging(), stage: async () => [info('x'), info('y')] },
    );
    expect(split.state.fromMasked).toEqual(['/d/x.pdf', '/d/y.pdf']);
  });

  it('sends the plans as the rasterizer gives them, and stops on cancel before sending', async () => {
    const before = folder('a', 'b');
    const request = value(mergeRequest(before.documents, new Set(['/d/a.pdf', '/d/b.pdf']), (doc) => before.plans[doc.path]));
    const seams = fakeStaging();
    seams.rasterize = vi.fn(async (plan: DocumentPlan) => ({ ...plan, redactedPdf: `copy of ${plan.path}` }));
    await stageDocuments(before, request, recipe, () => false, seams);
    expect(seams.sent[0][0].map((plan) => plan.redactedPdf)).toEqual(['copy of /d/a.pdf', 'copy of /d/b.pdf']);

    let cancel = false;
    seams.rasterize = vi.fn(async (plan: DocumentPlan) => {
      cancel = true;
      return plan;
    });
    await expect(stageDocuments(before, request, recipe, () => cancel, seams)).rejects.toEqual({ code: 'CANCELLED' });
    expect(seams.stage).toHaveBeenCalledTimes(1);
  });

  it('sends the real command with the recipe and options it is given', async () => {
    fakeBridge.command.mockResolvedValue([info('staged')]);
    const before = folder('a', 'b');
    const request = value(mergeRequest(before.documents, new Set(['/d/a.pdf', '/d/b.pdf']), (doc) => before.plans[doc.path]));
    const sent = stagingRecipe({ merge: true } as Parameters<typeof stagingRecipe>[0], '  Client file ', {
      ...defaultDossierOptions(),
      documents: [],
    });
    await stageDocuments(before, request, sent, () => false);
    const [[, args]] = fakeBridge.calls('stage_dossier_documents');
    expect(args).toEqual({
      batches: request.batches,
      recipe: { merge: true, coverRecipeName: 'Client file', dossier: defaultDossierOptions() },
    });
  });

  it('refuses to pass 200 listed documents', () => {
    const documents = Array.from({ length: 199 }, (_, index) => info(`f${index}`));
    const split = { batches: [[], [], []], replace: ['/d/f0.pdf'], split: true };
    expect(overLimit(documents, split)).toBe(true);
    expect(overLimit(documents.slice(0, 198), split)).toBe(false);
    expect(overLimit(documents, { batches: [[]], replace: ['/d/f0.pdf', '/d/f1.pdf'], split: false })).toBe(false);
  });
});

describe('undo', () => {
  it('brings back the state before the last staging once', async () => {
    const before = folder('a', 'contract');
    const { result } = renderHook(() => useFolderUndo());
    expect(result.current.snapshot).toBeNull();
    act(() => result.current.remember(before));
    let restored: ReturnType<typeof result.current.undo> = null;
    act(() => {
      restored = result.current.undo();
    });
    expect(restored).toEqual({ state: before, selected: '/d/a.pdf' });
    expect(result.current.snapshot).toBeNull();
    expect(result.current.undo()).toBeNull();
  });
});
