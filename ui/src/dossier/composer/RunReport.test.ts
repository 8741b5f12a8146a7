import { describe, expect, it } from 'vitest';
import { progressShare } from './RunReport';

describe('progress share', () => {
  it.each([
    ['a merged run starts empty, not full', { index: 1, total: 1, stage: 'prepare' }, 0],
    ['and moves with its stages', { index: 1, total: 1, stage: 'ocr' }, 1 / 8],
    ['up to its saving', { index: 1, total: 1, stage: 'save' }, 7 / 8],
    ['separate outputs count the ones done', { index: 3, total: 4, stage: 'protect' }, (2 + 6 / 8) / 4],
    ['a stage the screen does not know counts as the output done', { index: 2, total: 2, stage: 'polish' }, 1],
    ['an index past the total counts as the last output', { index: 5, total: 2, stage: 'save' }, (1 + 7 / 8) / 2],
    ['a check counts the documents checked', { index: 1, total: 4, stage: 'audit' }, 1 / 4],
    ['a check that has not started is empty', { index: 0, total: 4, stage: 'audit' }, 0],
    ['a staging cannot tell', { index: 0, total: 2, stage: 'prepare' }, null],
  ])('%s', (_, progress, share) => {
    const got = progressShare(progress);
    if (share === null) expect(got).toBeNull();
    else expect(got).toBeCloseTo(share, 6);
  });
});
