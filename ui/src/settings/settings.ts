import { detectLanguage, resolveLocale, type Locale } from '../i18n';

export const SETTINGS_KEY = 'quorvane.settings';

export type Theme = 'system' | 'light' | 'dark';
export const CLIPBOARD_CHOICES = [30, 60, 120, 300, 0] as const;

export interface Settings {
  theme: Theme;
  length: number;
  clipboardSeconds: number;
  locale: Locale;
}

export const LENGTH_MIN = 16;
export const LENGTH_MAX = 64;

export function defaultSettings(detected: string = detectLanguage()): Settings {
  return { theme: 'system', length: 20, clipboardSeconds: 60, locale: resolveLocale(undefined, detected) };
}

function readStored(storage: Storage): unknown {
  try {
    const text = storage.getItem(SETTINGS_KEY);
    return text === null ? null : JSON.parse(text);
  } catch {
    return undefined;
  }
}

export function loadSettings(storage: Storage = window.localStorage, detected: string = detectLanguage()): Settings {
  const defaults = defaultSettings(detected);
  const stored = readStored(storage);
  if (typeof stored !== 'object' || stored === null || Array.isArray(stored)) return defaults;
  const s = stored as Record<string, unknown>;
  return {
    theme: s.theme === 'light' || s.theme === 'dark' ? s.theme : 'system',
    length:
      typeof s.length === 'number' && Number.isInteger(s.length) && s.length >= LENGTH_MIN && s.length <= LENGTH_MAX
        ? s.length
        : defaults.length,
    clipboardSeconds:
      typeof s.clipboardSeconds === 'number' && (CLIPBOARD_CHOICES as readonly number[]).includes(s.clipboardSeconds)
        ? s.clipboardSeconds
        : defaults.clipboardSeconds,
    locale: resolveLocale(typeof s.locale === 'string' ? s.locale : undefined, detected),
  };
}

export function saveSettings(settings: Settings, storage: Storage = window.localStorage): void {
  try {
    storage.setItem(SETTINGS_KEY, JSON.stringify(settings));
  } catch {
    // A full or blocked storage only loses the preference.
  }
}
