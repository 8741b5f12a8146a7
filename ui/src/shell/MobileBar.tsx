import { useTranslation } from 'react-i18next';
import { MOBILE, isAvailable, type ScreenId } from './screens';

export function MobileBar({ screen, onNavigate, busy }: { screen: ScreenId; onNavigate: (id: ScreenId) => void; busy: boolean }) {
  const { t } = useTranslation('app');
  return (
    <nav className="mobile-bar" aria-label={t('mobile.aria')}>
      <ul>
        {MOBILE.filter((item) => isAvailable(item.id)).map(({ id, icon: Icon }) => (
          <li key={id}>
            <button
              type="button"
              className={screen === id ? 'mobile-item active' : 'mobile-item'}
              aria-current={screen === id ? 'page' : undefined}
              disabled={busy}
              onClick={() => onNavigate(id)}
            >
              <Icon aria-hidden="true" size={20} />
              <span className="mobile-label">{t(`mobile.${id}`)}</span>
            </button>
          </li>
        ))}
      </ul>
    </nav>
  );
}
