import { ArrowUpRight, Shield } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { HOME_ACTIONS, isAvailable, type ScreenId } from './screens';

export function HomeDashboard({ onNavigate, busy }: { onNavigate: (id: ScreenId) => void; busy: boolean }) {
  const { t } = useTranslation('app');
  return (
    <section className="home">
      <h2>{t('home.question')}</h2>
      <p>{t('home.intro')}</p>
      <div className="home-actions">
        {HOME_ACTIONS.filter((action) => isAvailable(action.id)).map(({ id, tone, icon: Icon }) => (
          <button
            key={id}
            type="button"
            className={`home-action home-action-${tone}`}
            aria-label={t(`home.actions.${id}.title`)}
            disabled={busy}
            onClick={() => onNavigate(id)}
          >
            <span className="home-action-icons" aria-hidden="true">
              <Icon size={22} />
              <ArrowUpRight size={18} />
            </span>
            <strong>{t(`home.actions.${id}.title`)}</strong>
            <span>{t(`home.actions.${id}.description`)}</span>
            <small>{t(`home.actions.${id}.detail`)}</small>
          </button>
        ))}
      </div>
      <div className="home-privacy">
        <Shield aria-hidden="true" size={20} />
        <div>
          <strong>{t('home.privacyTitle')}</strong>
          <p>{t('home.privacyBody')}</p>
        </div>
      </div>
    </section>
  );
}
