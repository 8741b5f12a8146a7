import i18next, { type i18n as I18n, type ParseKeys } from 'i18next';
import { initReactI18next } from 'react-i18next';
import { fr } from './locales/fr';
import { en } from './locales/en';
import type { NativeTexts } from './locales/types';

export type Locale = 'fr' | 'en';
export const NAMESPACES = ['common', 'errors', 'protect', 'tools', 'fill', 'app', 'native'] as const;

export const textTables = { fr, en };

/** A text key of a namespace, as its `t` takes it (a counted text without its plural suffix). */
export type TextKey<Ns extends (typeof NAMESPACES)[number]> = ParseKeys<Ns>;
/** The keys under a prefix, without it: for the helpers that prepend one. */
export type TextKeyUnder<Ns extends (typeof NAMESPACES)[number], Prefix extends string> =
  TextKey<Ns> extends infer Key ? (Key extends `${Prefix}.${infer Rest}` ? Rest : never) : never;

export const i18n: I18n = i18next.createInstance();
let started = false;

export function detectLanguage(): string {
  return (typeof navigator !== 'undefined' && navigator.language) || 'en';
}

export function resolveLocale(stored: unknown, detected: string): Locale {
  if (stored === 'fr' || stored === 'en') return stored;
  return detected.toLowerCase().startsWith('fr') ? 'fr' : 'en';
}

export function initLocalization(locale: Locale): I18n {
  if (started) return i18n;
  started = true;
  void i18n.use(initReactI18next).init({
    resources: textTables,
    lng: locale,
    fallbackLng: 'en',
    defaultNS: 'common',
    ns: [...NAMESPACES],
    // React escapes what it renders.
    interpolation: { escapeValue: false },
    returnNull: false,
    // The tables are built in: ready before the first render.
    initAsync: false,
  });
  return i18n;
}

/** The table for native dialogs, unchanged: its single-brace placeholders are the back end's. */
export function nativeTexts(locale: Locale): NativeTexts {
  return { ...textTables[locale].native };
}
