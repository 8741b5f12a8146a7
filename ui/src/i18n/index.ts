import i18next, { type i18n as I18n } from 'i18next';
import { initReactI18next } from 'react-i18next';
import { fr } from './locales/fr';
import { en } from './locales/en';
import type { NativeTexts } from './locales/types';

export type Locale = 'fr' | 'en';
export const NAMESPACES = ['common', 'errors', 'protect', 'tools', 'fill', 'app', 'native'] as const;

export const textTables = { fr, en };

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
