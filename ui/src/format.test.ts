import { afterAll, describe, expect, it } from 'vitest';
import { i18n } from './i18n';
import { documentName, formatDateTime, formatSize } from './format';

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

describe('documentName', () => {
  const copy = { path: '/data/documents/received_1.pdf', name: 'received_1.pdf', size: 1, protected: false };
  const received = (name: string) => documentName({ ...copy, received: { name, at: '2026-03-04T10:20:00Z' } });

  it.each([
    // Bidirectional controls would show the name reversed or reordered.
    ['evil\u202Efdp.exe.pdf', 'evilfdp.exe.pdf'],
    ['\u061Ca\u200Eb\u200Fc\u202Ad\u202Be\u202Cf\u202Dg\u2066h\u2067i\u2068j\u2069k.pdf', 'abcdefghijk.pdf'],
    ['line\nbreak\u0085.pdf', 'linebreak.pdf'],
    // Nothing left before the extension: a neutral name, as the save dialog suggests.
    ['\u202E\u2066.pdf', 'document.pdf'],
    ['\u202E', 'document'],
    ['Résumé (2).pdf', 'Résumé (2).pdf'],
  ])('shows the received name %j as %j', (name, shown) => {
    expect(received(name)).toBe(shown);
  });

  it('shows a file of its own under its name', () => {
    expect(documentName(copy)).toBe('received_1.pdf');
  });
});
