// What the back end can write on a page with its standard fonts: Windows-1252, once the text
// is composed (NFC), as the back end composes it. Lets a screen refuse a text before any
// dialog opens, with the same failure the back end would give.
import type { AppFailure } from './bridge/bridge';

// The characters of the bytes 0x80 to 0x9F (the WHATWG index; the five unassigned bytes keep
// their own code points).
const HIGH = new Set([
  0x20ac, 0x81, 0x201a, 0x192, 0x201e, 0x2026, 0x2020, 0x2021, 0x2c6, 0x2030, 0x160, 0x2039, 0x152, 0x8d, 0x17d, 0x8f, 0x90, 0x2018, 0x2019,
  0x201c, 0x201d, 0x2022, 0x2013, 0x2014, 0x2dc, 0x2122, 0x161, 0x203a, 0x153, 0x9d, 0x17e, 0x178,
]);

const writable = (codePoint: number) => codePoint < 0x80 || (codePoint >= 0xa0 && codePoint <= 0xff) || HIGH.has(codePoint);

/** The first character Windows-1252 lacks once the text is composed, or undefined. */
export function unsupportedCharacter(text: string): string | undefined {
  for (const character of text.normalize('NFC')) {
    if (!writable(character.codePointAt(0)!)) return character;
  }
  return undefined;
}

export type PageTextCode = 'DOCUMENT_TEXT' | 'MARK_TEXT';

/** The failure of the first text that cannot be written, in the back end's shape. */
export function pageTextFailure(code: PageTextCode, texts: readonly { field: string; text: string; file?: string }[]): AppFailure | null {
  for (const { field, text, file } of texts) {
    const character = unsupportedCharacter(text);
    if (character) return file ? { code, file, field, character } : { code, field, character };
  }
  return null;
}
