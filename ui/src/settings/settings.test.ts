import { describe, expect, it } from 'vitest';
import { loadSettings, saveSettings, SETTINGS_KEY } from './settings';

function storageWith(text: string | null): Storage {
  const storage = window.localStorage;
  storage.clear();
  if (text !== null) storage.setItem(SETTINGS_KEY, text);
  return storage;
}

const defaultsEn = { theme: 'system', length: 20, clipboardSeconds: 60, locale: 'en' };

describe('loadSettings', () => {
  it.each([
    ['no entry', null],
    ['not JSON', '{theme'],
    ['JSON null', 'null'],
    ['a number', '42'],
    ['a text', '"dark"'],
    ['a list', '["dark"]'],
  ])('yields the defaults for %s', (_label, stored) => {
    expect(loadSettings(storageWith(stored), 'en-GB')).toEqual(defaultsEn);
  });

  it.each([
    [
      { theme: 'dark', length: 64, clipboardSeconds: 0, locale: 'fr' },
      { theme: 'dark', length: 64, clipboardSeconds: 0, locale: 'fr' },
    ],
    [
      { theme: 'light', length: 16, clipboardSeconds: 300, locale: 'en' },
      { theme: 'light', length: 16, clipboardSeconds: 300, locale: 'en' },
    ],
    [{ theme: 'blue', length: 15, clipboardSeconds: 45, locale: 'de' }, defaultsEn],
    [{ length: 30.5 }, defaultsEn],
    [{ length: 65, clipboardSeconds: -1 }, defaultsEn],
    [{ length: '24', clipboardSeconds: '30', theme: 'DARK' }, defaultsEn],
    [
      { theme: 'dark', length: 32 },
      { ...defaultsEn, theme: 'dark', length: 32 },
    ],
    [{ locale: 'FR' }, defaultsEn],
    [{ locale: 5 }, defaultsEn],
  ])('checks each field on its own: %j', (stored, expected) => {
    expect(loadSettings(storageWith(JSON.stringify(stored)), 'en-US')).toEqual(expected);
  });

  it('drops fields it does not know', () => {
    const stored = { theme: 'dark', password: 'leak', extra: 1 };
    expect(Object.keys(loadSettings(storageWith(JSON.stringify(stored)), 'en'))).toEqual(['theme', 'length', 'clipboardSeconds', 'locale']);
  });

  it.each([
    ['fr-FR', 'fr'],
    ['fr', 'fr'],
    ['FR-ca', 'fr'],
    ['fr-CA', 'fr'],
    ['en-US', 'en'],
    ['de-DE', 'en'],
    ['', 'en'],
  ])('without a stored locale, the web view language %j gives %s', (detected, locale) => {
    expect(loadSettings(storageWith(null), detected).locale).toBe(locale);
    expect(loadSettings(storageWith('{"locale":"de"}'), detected).locale).toBe(locale);
  });

  it('a stored locale wins over the web view language', () => {
    expect(loadSettings(storageWith('{"locale":"en"}'), 'fr-FR').locale).toBe('en');
  });

  it('survives a storage that cannot be read', () => {
    const broken = {
      getItem: () => {
        throw new Error('denied');
      },
    } as unknown as Storage;
    expect(loadSettings(broken, 'fr')).toEqual({ ...defaultsEn, locale: 'fr' });
  });
});

describe('saveSettings', () => {
  it('writes what loadSettings reads back', () => {
    const storage = storageWith(null);
    const settings = { theme: 'dark', length: 40, clipboardSeconds: 120, locale: 'fr' } as const;
    saveSettings(settings, storage);
    expect(loadSettings(storage, 'en')).toEqual(settings);
  });

  it('ignores a failing write', () => {
    const full = {
      setItem: () => {
        throw new Error('quota');
      },
    } as unknown as Storage;
    expect(() => saveSettings({ theme: 'system', length: 20, clipboardSeconds: 60, locale: 'en' }, full)).not.toThrow();
  });
});
