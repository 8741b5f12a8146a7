import { afterAll, describe, expect, it } from 'vitest';
import { i18n } from './i18n';
import { formatDateTime, formatSize } from './format';

afterAll(() => i18n.changeLanguage('en'));

// Spacing characters differ between ICU versions; the digits and units do not.
const plain = (text: string) => text.replace(/[\u00a0\u202f]/g, ' ');

describe('formatSize', () => {
  it.each([
    [1_536_000, '1,5 Mo', '1.5 MB'],
    [1_000_000, '1 Mo', '1 MB'],
    [1_499, '1,5 Ko', '1.5 kB'],
    [999, '1 Ko', '1 kB'],
    [999_999, '1 000 Ko', '1,000 kB'],
    [0, '0 Ko', '0 kB'],
    [300_000_000, '300 Mo', '300 MB'],
  ])('%d bytes', async (bytes, fr, en) => {
    await i18n.changeLanguage('fr');
    expect(plain(formatSize(bytes))).toBe(fr);
    await i18n.changeLanguage('en');
    expect(plain(formatSize(bytes))).toBe(en);
  });
});

describe('formatDateTime', () => {
  it('follows the interface language', async () => {
    const date = new Date(2026, 0, 5, 14, 7);
    await i18n.changeLanguage('fr');
    expect(plain(formatDateTime(date))).toBe('5 janv. 2026, 14:07');
    await i18n.changeLanguage('en');
    expect(plain(formatDateTime(date, 'short'))).toBe('1/5/26, 2:07 PM');
  });
});
