import { useId } from 'react';
import { ShieldCheck } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { CLIPBOARD_CHOICES, LENGTH_MAX, LENGTH_MIN, type Settings, type Theme } from '../settings/settings';
import type { Locale, TextKey } from '../i18n';

const CLIPBOARD_KEYS: Record<number, TextKey<'app'>> = {
  30: 'settings.clipboard30',
  60: 'settings.clipboard60',
  120: 'settings.clipboard120',
  300: 'settings.clipboard300',
  0: 'settings.clipboardNever',
};

export function SettingsPage({ settings, onChange }: { settings: Settings; onChange: (next: Settings) => void }) {
  const { t } = useTranslation(['app', 'common']);
  const id = useId();
  const change = <K extends keyof Settings>(field: K, value: Settings[K]) => onChange({ ...settings, [field]: value });
  return (
    <section className="settings">
      <div className="card">
        <h2>{t('settings.appearanceTitle')}</h2>
        <p>{t('settings.appearanceBody')}</p>
        <label htmlFor={`${id}-theme`}>{t('settings.theme')}</label>
        <select id={`${id}-theme`} value={settings.theme} onChange={(e) => change('theme', e.target.value as Theme)}>
          <option value="system">{t('settings.themeSystem')}</option>
          <option value="light">{t('settings.themeLight')}</option>
          <option value="dark">{t('settings.themeDark')}</option>
        </select>
      </div>
      <div className="card">
        <h2>
          <label htmlFor={`${id}-locale`}>{t('common:language.label')}</label>
        </h2>
        <p>{t('common:language.description')}</p>
        <select id={`${id}-locale`} value={settings.locale} onChange={(e) => change('locale', e.target.value as Locale)}>
          <option value="fr">{t('common:language.fr')}</option>
          <option value="en">{t('common:language.en')}</option>
        </select>
      </div>
      <div className="card">
        <h2>{t('settings.generatorTitle')}</h2>
        <label htmlFor={`${id}-length`}>{t('settings.length', { count: settings.length })}</label>
        <input
          id={`${id}-length`}
          type="range"
          min={LENGTH_MIN}
          max={LENGTH_MAX}
          value={settings.length}
          onChange={(e) => change('length', Number(e.target.value))}
        />
        <p>{t('settings.charset')}</p>
      </div>
      <div className="card">
        <h2>{t('settings.clipboardTitle')}</h2>
        <label htmlFor={`${id}-clipboard`}>{t('settings.clipboardLabel')}</label>
        <select
          id={`${id}-clipboard`}
          value={String(settings.clipboardSeconds)}
          onChange={(e) => change('clipboardSeconds', Number(e.target.value))}
        >
          {CLIPBOARD_CHOICES.map((seconds) => (
            <option key={seconds} value={String(seconds)}>
              {t(CLIPBOARD_KEYS[seconds])}
            </option>
          ))}
        </select>
        <p>{t('settings.clipboardBody')}</p>
      </div>
      <p className="assurance">
        <ShieldCheck aria-hidden="true" size={18} />
        <span>{t('settings.assurance')}</span>
      </p>
    </section>
  );
}
