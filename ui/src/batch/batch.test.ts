import { describe, expect, it } from 'vitest';
import type { PdfInfo } from '../bridge/bridge';
import { mergeBatch, nameList } from './BatchWorkshop';
import { displayPath } from './displayPath';

describe('displayPath', () => {
  it.each([
    ['/data/user/0/app/files/out.pdf', 'out.pdf'],
    ['/data/user_de/0/app/a.pdf', 'a.pdf'],
    ['/data/data/app/b.pdf', 'b.pdf'],
    ['/var/mobile/Containers/Data/Application/UUID/Documents/c.pdf', 'c.pdf'],
    ['/private/var/mobile/Containers/Data/Application/UUID/d.pdf', 'd.pdf'],
    ['/Users/anne/Documents/e.pdf', '/Users/anne/Documents/e.pdf'],
    ['/home/data/user/f.pdf', '/home/data/user/f.pdf'],
  ])('%s shows as %s', (path, shown) => {
    expect(displayPath(path)).toBe(shown);
  });
});

const pdf = (n: number, isProtected = false): PdfInfo => ({
  path: `/d/${n}.pdf`,
  name: `${n}.pdf`,
  size: 1,
  pages: 1,
  protected: isProtected,
});
const range = (from: number, count: number, isProtected = false) => Array.from({ length: count }, (_, i) => pdf(from + i, isProtected));

describe('mergeBatch', () => {
  it('keeps 200 files and sets the last ones of the combined list aside', () => {
    const { files, warnings } = mergeBatch(range(0, 120), range(120, 150), false);
    expect(files).toHaveLength(200);
    expect(files.at(-1)!.path).toBe('/d/199.pdf');
    expect(warnings).toEqual(['200 files at most per batch: the last 70 were set aside. Process them in a second batch.']);
  });

  it('lists a file once, whether repeated in the batch or within the new list', () => {
    const { files } = mergeBatch([pdf(1)], [pdf(1), pdf(2), pdf(2)], false);
    expect(files.map((f) => f.path)).toEqual(['/d/1.pdf', '/d/2.pdf']);
  });

  it.each([
    [false, 'already protected PDF set aside', true],
    [true, 'unprotected PDF set aside', false],
  ])('unlock %s: sets aside what does not suit the mode', (unlock, text, isProtected) => {
    const { files, warnings } = mergeBatch([], [pdf(1, isProtected), pdf(2, !isProtected)], unlock);
    expect(files.map((f) => f.path)).toEqual(['/d/2.pdf']);
    expect(warnings[0]).toContain(text);
    expect(warnings[0]).toContain('1.pdf');
  });
});

describe('nameList', () => {
  it('names five and counts the others', () => {
    expect(nameList(['a', 'b', 'c', 'd', 'e', 'f', 'g'])).toBe('a, b, c, d, e and 2 more');
    expect(nameList(['a', 'b'])).toBe('a, b');
  });
});
