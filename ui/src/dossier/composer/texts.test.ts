import { afterAll, describe, expect, it } from 'vitest';
import type { PdfInfo } from '../../bridge/commands';
import { errorText } from '../../bridge/errors';
import { i18n } from '../../i18n';
import { defaultDossierOptions, defaultPlan } from '../model';
import { defaultRecipe } from './recipe';
import { unprintableText, type PrintedInput } from './texts';

afterAll(() => i18n.changeLanguage('en'));

const info = (name: string): PdfInfo => ({ path: `/d/${name}`, name, size: 1000, pages: 2, protected: false });

// Every printed text of a run, each in the form given.
function input(texts: {
  file: string;
  title: string;
  category: string;
  client: string;
  reference: string;
  author: string;
  document: string;
}): PrintedInput {
  const named = info(texts.file);
  const titled = info('b.pdf');
  return {
    recipe: { ...defaultRecipe(), cover: true, toc: true, coverTitle: texts.title, coverAuthor: texts.author, watermark: 'CONFIDENTIEL' },
    options: { ...defaultDossierOptions(), dividers: true, footer: true, reference: texts.reference },
    name: texts.client,
    documents: [
      { info: named, plan: { ...defaultPlan(named), title: '' } },
      { info: titled, plan: { ...defaultPlan(titled), title: texts.document, category: texts.category } },
    ],
  };
}

const COMPOSED = {
  file: 'Relevé.pdf',
  title: 'Clôture été',
  category: 'Impôts',
  client: 'Société Lefèvre',
  reference: 'Réf-42',
  author: 'Élodie Noël',
  document: 'Contrat signé',
};
const DECOMPOSED = {
  file: 'Releve\u0301.pdf',
  title: 'Clo\u0302ture e\u0301te\u0301',
  category: 'Impo\u0302ts',
  client: 'Socie\u0301te\u0301 Lefe\u0300vre',
  reference: 'Re\u0301f-42',
  author: 'E\u0301lodie Noe\u0308l',
  document: 'Contrat signe\u0301',
};

describe('the texts a run prints', () => {
  it.each([
    ['composed', COMPOSED],
    ['decomposed', DECOMPOSED],
  ])('pass when %s', (_form, texts) => {
    expect(unprintableText(input(texts))).toBeNull();
  });

  it.each([
    ['title', { title: 'Dossier Łukasz' }, { code: 'DOCUMENT_TEXT', field: 'title', character: 'Ł' }],
    ['client', { client: 'Łukasz Nowak' }, { code: 'DOCUMENT_TEXT', field: 'client', character: 'Ł' }],
    ['author', { author: 'Joq\u0303' }, { code: 'DOCUMENT_TEXT', field: 'author', character: '\u0303' }],
    ['category', { category: 'Podatki Ł' }, { code: 'DOCUMENT_TEXT', field: 'category', character: 'Ł', file: 'b.pdf' }],
    ['document title', { document: 'Umowa 合同' }, { code: 'DOCUMENT_TEXT', field: 'document', character: '合', file: 'b.pdf' }],
    ['file name', { file: 'Umowa Łódź.pdf' }, { code: 'DOCUMENT_TEXT', field: 'file_name', character: 'Ł', file: 'Umowa Łódź.pdf' }],
    ['reference', { reference: 'Łódź-1' }, { code: 'DOCUMENT_TEXT', field: 'reference', character: 'Ł' }],
  ])('name the field and the character: %s', (_label, change, failure) => {
    expect(unprintableText(input({ ...COMPOSED, ...change }))).toEqual(failure);
  });

  it('refuse a watermark or a footer only when they are printed', () => {
    const printed = input(COMPOSED);
    printed.recipe.watermark = '☃';
    expect(unprintableText(printed)).toEqual({ code: 'MARK_TEXT', field: 'watermark', character: '☃' });
    printed.recipe.watermark = ' ';
    printed.recipe.cover = printed.recipe.toc = printed.options.dividers = false;
    printed.options.date = 'Ł';
    expect(unprintableText(printed)).toEqual({ code: 'MARK_TEXT', field: 'date', character: 'Ł' });
    printed.options.footer = false;
    expect(unprintableText(printed)).toBeNull();
  });
});

describe('the text of a refused character', () => {
  it.each([
    [
      'en',
      { code: 'DOCUMENT_TEXT', field: 'client', character: 'Ł' },
      'The client name contains “Ł” (U+0141), a character the standard PDF fonts cannot write. Use Latin text (French accents supported).',
    ],
    [
      'fr',
      { code: 'DOCUMENT_TEXT', field: 'client', character: 'Ł' },
      'Le nom du client contient « Ł » (U+0141), un caractère que les polices PDF standard ne peuvent pas écrire. Utilisez du texte latin (accents français acceptés).',
    ],
    [
      'en',
      { code: 'DOCUMENT_TEXT', field: 'file_name', character: 'Ł', file: 'Łódź.pdf' },
      'The file name contains “Ł” (U+0141), a character the standard PDF fonts cannot write. Use Latin text (French accents supported). (File: Łódź.pdf)',
    ],
    [
      'fr',
      { code: 'DOCUMENT_TEXT', field: 'category', character: '\u0303', file: 'b.pdf' },
      'La catégorie contient « \u25CC\u0303 » (U+0303), un caractère que les polices PDF standard ne peuvent pas écrire. Utilisez du texte latin (accents français acceptés). (Fichier\u00a0: b.pdf)',
    ],
    [
      'en',
      { code: 'MARK_TEXT', field: 'watermark', character: '☃' },
      'The watermark contains “☃” (U+2603). Marking supports Windows-1252 Latin characters only.',
    ],
    [
      'fr',
      { code: 'MARK_TEXT', character: '😀' },
      'Le texte contient « 😀 » (U+1F600). Le marquage prend en charge uniquement les caractères latins Windows-1252.',
    ],
    // Without the character, the code's own text as before.
    [
      'en',
      { code: 'DOCUMENT_TEXT' },
      'The title, subtitle or a file name contains unsupported characters. Use Latin text (French accents supported).',
    ],
  ])('in %s of %j', async (lang, failure, expected) => {
    await i18n.changeLanguage(lang);
    expect(errorText(failure)).toBe(expected);
  });
});
