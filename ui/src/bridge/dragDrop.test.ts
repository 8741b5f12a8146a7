import { describe, expect, it } from 'vitest';
import { isDragDrop } from './dragDrop';

describe('isDragDrop', () => {
  it.each([
    [{ type: 'drop', paths: ['/a.pdf', '/b.csv'] }, true],
    [{ type: 'leave', paths: [] }, true],
    [{ type: 'drop', paths: ['/a.pdf', 3] }, false],
    [{ type: 'drop', paths: '/a.pdf' }, false],
    [{ paths: ['/a.pdf'] }, false],
    [null, false],
    ['drop', false],
  ])('%j is a drag event: %s', (payload, expected) => {
    expect(isDragDrop(payload)).toBe(expected);
  });
});
