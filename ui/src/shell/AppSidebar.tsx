import { Shield } from 'lucide-react';
import { Trans, useTranslation } from 'react-i18next';
import { SIDEBAR, isAvailable, versionLabel, type ScreenId } from './screens';

export interface AppSidebarProps {
  screen: ScreenId;
  onNavigate: (id: ScreenId) => void;
  busy: boolean;
}

export function AppSidebar({ screen, onNavigate, busy }: AppSidebarProps) {
  const { t } = useTranslation('app');
  return (
    <aside className="sidebar">
      <div className="brand">
        <img src="/branding/logo-symbol.svg" alt="" width={32} height={32} />
        <strong>Quorvane</strong>
      </div>
      <nav aria-label={t('sidebar.aria')}>
        <ul>
          {SIDEBAR.filter((item) => isAvailable(item.id)).map(({ id, icon: Icon }) => {
            const active = screen === id || (id === 'protect' && screen === 'unlock');
            return (
              <li key={id}>
                <button
                  type="button"
                  className={active ? 'nav-item active' : 'nav-item'}
                  aria-current={active ? 'page' : undefined}
                  disabled={busy}
                  onClick={() => onNavigate(id)}
                >
                  <Icon aria-hidden="true" size={18} />
                  <span>{t(`sidebar.items.${id}`)}</span>
                </button>
              </li>
            );
          })}
        </ul>
      </nav>
      <div className="sidebar-privacy">
        <Shield aria-hidden="true" size={18} />
        <p>
          <Trans t={t} i18nKey="sidebar.privacy" />
        </p>
        <small>{t('sidebar.privacyNote')}</small>
      </div>
      <p className="version">{versionLabel()}</p>
    </aside>
  );
}
