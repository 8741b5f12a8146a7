import { afterAll, describe, expect, expectTypeOf, it } from 'vitest';
import { i18n, nativeTexts, NAMESPACES, textTables } from '.';
import { KEY_INVENTORY } from './inventory';
import { NATIVE_FIELDS, type TextTree } from './locales/types';

function flatten(tree: TextTree, prefix = ''): Map<string, unknown> {
  const out = new Map<string, unknown>();
  for (const [key, value] of Object.entries(tree)) {
    const path = prefix ? `${prefix}.${key}` : key;
    if (typeof value === 'object' && !Array.isArray(value)) flatten(value, path).forEach((v, k) => out.set(k, v));
    else out.set(path, value);
  }
  return out;
}

const placeholders = (text: string) => [...text.matchAll(/\{\{(\w+)\}\}/g)].map((m) => m[1]).sort();
const LANGS = ['fr', 'en'] as const;

afterAll(() => i18n.changeLanguage('en'));

describe.each(NAMESPACES)('namespace %s', (ns) => {
  const tables = Object.fromEntries(LANGS.map((lang) => [lang, flatten(textTables[lang][ns] as TextTree)]));

  it.each(LANGS)('holds exactly the keys of the inventory in %s', (lang) => {
    expect([...tables[lang].keys()].sort()).toEqual([...KEY_INVENTORY[ns]].sort());
  });

  it('has a non-empty text per key in both languages, with the same placeholders', () => {
    for (const key of KEY_INVENTORY[ns]) {
      const fr = tables.fr.get(key);
      const en = tables.en.get(key);
      if (ns === 'protect' && key === 'strength') continue;
      expect(typeof fr === 'string' && fr.trim() !== '', `fr ${ns}:${key}`).toBe(true);
      expect(typeof en === 'string' && en.trim() !== '', `en ${ns}:${key}`).toBe(true);
      expect(placeholders(fr as string), `${ns}:${key}`).toEqual(placeholders(en as string));
    }
  });

  it('gives every counted text both plural forms', () => {
    const keys = new Set(KEY_INVENTORY[ns]);
    for (const key of keys) {
      const stem = key.replace(/_(one|other)$/, '');
      if (stem !== key) expect(keys.has(`${stem}_one`) && keys.has(`${stem}_other`), key).toBe(true);
    }
  });
});

/** Texts that are data or input syntax rather than prose: the CSV headers and a range example. */
const NOT_PROSE = new Set(['native.client_template', 'native.client_recap_header', 'tools.organize.settings.groupsPlaceholder']);

/**
 * The marks of a French text that a line could break before: ":", "?", ";" and "!" not
 * preceded by a no-break space (or by another of them, as in "?!"). Placeholders, nested
 * texts, addresses and clock times keep their own colons.
 */
export function breakableMarks(text: string): string[] {
  const prose = text
    .replace(/\{\{[^}]*\}\}/g, 'x')
    .replace(/\$t\([^)]*\)/g, 'x')
    .replace(/\b[a-z][a-z0-9+.-]*:\/\/\S*/gi, 'x')
    .replace(/(\d):(?=\d)/g, '$1');
  return [...prose.matchAll(/(?<![\u00a0\u202f:?;!])[:?;!]/g)].map((match) => prose.slice(Math.max(0, match.index - 12), match.index + 1));
}

describe('the French tables', () => {
  it('are typed as the English ones, so a key missing or extra fails the build', () => {
    expectTypeOf(textTables.fr).toEqualTypeOf<typeof textTables.en>();
  });

  it('keep every ":", "?", ";" and "!" on the line of the word before it', () => {
    const breakable: string[] = [];
    for (const ns of NAMESPACES)
      for (const [key, text] of flatten(textTables.fr[ns] as TextTree)) {
        if (typeof text !== 'string' || NOT_PROSE.has(`${ns}.${key}`)) continue;
        for (const mark of breakableMarks(text)) breakable.push(`${ns}:${key} …${mark}`);
      }
    expect(breakable).toEqual([]);
  });

  it.each([
    ['Nom\u00a0: {{name}}', []],
    ['Prêt\u202f?!', []],
    ['Voir https://example.org/a?b=1 à 12:30, {{count, number}} $t(common:units.megabyte)', []],
    ['Nom : {{name}}', ['Nom :']],
    ['Prêt?', ['Prêt?']],
    ['Attention\u00a0; puis !', ['tion\u00a0; puis !']],
  ])('finds the breakable marks of %j', (text, marks) => {
    expect(breakableMarks(text)).toEqual(marks);
  });
});

describe('native table', () => {
  it.each(LANGS)('has the 23 fields in their order, untouched by interpolation, in %s', (lang) => {
    const texts = nativeTexts(lang);
    expect(Object.keys(texts)).toEqual([...NATIVE_FIELDS]);
    expect(texts.backup_template).toMatch(/\{name\}[\s\S]*\{date\}[\s\S]*\{password\}/);
    expect(Object.values(texts).every((t) => !t.includes('{{'))).toBe(true);
  });

  it.each([
    ['fr', 'client_template', 'client;mot_de_passe;fichier\n'],
    ['en', 'client_template', 'client,password,file\n'],
    ['fr', 'replace_title', 'Remplacer le fichier\u00a0?'],
    ['en', 'batch_secrets_header', 'Batch passwords\nKeep this separate from the documents.\n\n'],
  ] as const)('%s %s', (lang, field, text) => {
    expect(nativeTexts(lang)[field]).toBe(text);
  });

  it('hands out a copy, so the tables cannot be changed through it', () => {
    nativeTexts('en').replace_title = 'changed';
    expect(nativeTexts('en').replace_title).toBe('Replace the file?');
  });
});

describe('lookups through the framework', () => {
  it.each([
    ['fr', 1, '1 page'],
    ['fr', 0, '0 page'],
    ['fr', 2, '2 pages'],
    ['en', 1, '1 page'],
    ['en', 0, '0 pages'],
  ] as const)('plural forms in %s for %d', async (lang, count, text) => {
    await i18n.changeLanguage(lang);
    expect(i18n.t('protect:dropzone.pages', { count })).toBe(text);
  });

  it.each([
    [1, 'réussi'],
    [0, 'réussi'],
    [2, 'réussis'],
  ] as const)('agrees the folder report with %d outputs in French', async (count, text) => {
    await i18n.changeLanguage('fr');
    expect(i18n.t('app:automation.succeeded', { count })).toBe(text);
  });

  it.each([
    ['fr', 'Très fort'],
    ['en', 'Very strong'],
  ] as const)('strength 4 in %s', async (lang, text) => {
    await i18n.changeLanguage(lang);
    // The typed keys do not list the items of a list of texts; the framework reaches them by index.
    const lookUp = i18n.t as unknown as (key: string) => string;
    expect(lookUp.call(i18n, 'protect:strength.4')).toBe(text);
  });

  it('fills placeholders without escaping', async () => {
    await i18n.changeLanguage('en');
    expect(i18n.t('common:feedback.file', { name: 'a&b <c>.pdf' })).toBe('(File: a&b <c>.pdf)');
  });

  it('keeps the unlock heading equal to the protect one', () => {
    for (const lang of LANGS) {
      const app = flatten(textTables[lang].app as TextTree);
      expect(app.get('titles.unlock')).toBe(app.get('titles.protect'));
      expect(app.get('subtitles.unlock')).toBe(app.get('subtitles.protect'));
    }
  });
});

describe('the help', () => {
  // The marking screen takes one PDF at a time: protecting or unlocking several is PDF protection's.
  it.each([
    ['en', /\bone PDF\b/, /protect|unlock|several|at once/i],
    ['fr', /\bun PDF\b/, /protég|déverrouill|plusieurs|à la fois/i],
  ] as const)('in %s says what Security and marking does and nothing it does not', (lang, says, never) => {
    const body = textTables[lang].app.help.guides.security.body;
    expect(body).toMatch(says);
    expect(body).not.toMatch(never);
  });
});
