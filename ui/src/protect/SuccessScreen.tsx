import { useEffect, useState } from 'react';
import { CircleCheckBig, FolderOpen } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import type { OperationResult } from '../bridge/bridge';
import { ActionButton } from '../components/ActionButton';
import { PasswordField } from '../components/PasswordField';

export interface SuccessScreenProps {
  result: OperationResult;
  unlock: boolean;
  busy: boolean;
  saved: boolean;
  /** The password can no longer be saved. */
  expired?: boolean;
  onSave: () => void;
  onReveal: () => void;
  onReset: () => void;
  onDiscard: () => void;
  /** Shown when the page that showed it before the result is gone (its process died). */
  password?: string;
  copied?: boolean;
  onCopy?: () => void;
}

const NARROW = '(max-width: 700px)';

function useNarrow(): boolean {
  const query = typeof window.matchMedia === 'function' ? window.matchMedia(NARROW) : null;
  const [narrow, setNarrow] = useState(() => Boolean(query?.matches));
  useEffect(() => {
    if (!query) return;
    const update = () => setNarrow(query.matches);
    query.addEventListener?.('change', update);
    return () => query.removeEventListener?.('change', update);
  }, [query]);
  return narrow;
}

export function SuccessScreen({
  result,
  unlock,
  busy,
  saved,
  expired = false,
  onSave,
  onReveal,
  onReset,
  onDiscard,
  password = '',
  copied = false,
  onCopy,
}: SuccessScreenProps) {
  const { t } = useTranslation('protect');
  const narrow = useNarrow();
  return (
    <section className="card success-screen">
      <header className="success-header">
        <CircleCheckBig aria-hidden="true" size={28} />
        <div>
          <h2>{t(unlock ? 'success.titleUnlock' : 'success.titleProtect')}</h2>
          <p>{t('success.lead')}</p>
        </div>
      </header>
      <div className="success-result">
        <strong>{result.name}</strong>
        <small>{narrow ? t('success.savedToFolder', { path: result.path }) : result.path}</small>
      </div>
      <div>
        <ActionButton disabled={busy} onClick={onReveal}>
          <FolderOpen aria-hidden="true" size={18} />
          {t(narrow ? 'success.share' : 'success.openFolder')}
        </ActionButton>
      </div>
      {result.hasPassword && password && !saved && !expired ? (
        <div className="success-password">
          <PasswordField label={t('success.password')} value={password} onChange={() => {}} readOnly />
          <ActionButton disabled={busy} onClick={onCopy}>
            {t(copied ? 'password.copied' : 'password.copy')}
          </ActionButton>
        </div>
      ) : null}
      {result.hasPassword && !saved && expired ? (
        <p className="status-line" role="status">
          {t('success.expired')}
        </p>
      ) : null}
      {result.hasPassword && !saved && !expired ? (
        <div className="backup-card">
          <strong>{t('success.backupTitle')}</strong>
          <p>{t('success.backupBody')}</p>
          <p className="backup-expiry">{t('success.backupExpiry')}</p>
          <div className="backup-actions">
            <ActionButton variant="secondary" disabled={busy} onClick={onSave}>
              {t('success.backupSave')}
            </ActionButton>
            <ActionButton variant="quiet" disabled={busy} onClick={onDiscard}>
              {t('success.backupSkip')}
            </ActionButton>
          </div>
        </div>
      ) : null}
      {saved ? (
        <p className="status-line" role="status">
          {t('success.cleared')}
        </p>
      ) : null}
      <div>
        <ActionButton variant="primary" disabled={busy} onClick={onReset}>
          {t(unlock ? 'success.againUnlock' : 'success.againProtect')}
        </ActionButton>
      </div>
    </section>
  );
}
