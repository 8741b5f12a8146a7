import { describe, expect, it } from 'vitest';
import { decodeBase64 } from './renderer';

const bytes = (...values: number[]) => Uint8Array.from(values);

describe('decodeBase64', () => {
  it.each([
    ['', bytes()],
    ['AA==', bytes(0)],
    ['AAE=', bytes(0, 1)],
    ['AAEC', bytes(0, 1, 2)],
    ['//79', bytes(255, 254, 253)],
    ['+/+/', bytes(251, 255, 191)],
    ['JVBERi0xLjc=', new TextEncoder().encode('%PDF-1.7')],
  ])('%j gives its bytes', (text, expected) => {
    expect(Array.from(decodeBase64(text))).toEqual(Array.from(expected));
  });

  it('gives what the back end encoded, for every byte value and length', () => {
    const all = Uint8Array.from({ length: 256 * 3 + 2 }, (_, i) => (i * 7 + (i >> 8)) & 0xff);
    for (const length of [1, 2, 3, 4, 5, 255, 256, all.length]) {
      const part = all.subarray(0, length);
      expect(Array.from(decodeBase64(Buffer.from(part).toString('base64')))).toEqual(Array.from(part));
    }
  });

  it.each(['A', 'AAA', 'AA=A', 'A===', 'AA AA==', 'AA-_', 'AA\nA', 'AAĀA', 'AAAA='])('refuses %j', (text) => {
    expect(() => decodeBase64(text)).toThrow();
  });
});
