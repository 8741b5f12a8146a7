import { useTranslation } from 'react-i18next';
import { ActionButton } from '../components/ActionButton';
import { PasswordField } from '../components/PasswordField';
import { acceptablePassword, strengthLabel } from './PasswordPolicy';
import type { PasswordMode } from './ProtectFlow';

export interface PasswordPanelProps {
  copied: boolean;
  mode: PasswordMode;
  password: string;
  confirmation: string;
  acknowledged: boolean;
  score: number;
  busy: boolean;
  onMode: (mode: PasswordMode) => void;
  onPassword: (value: string) => void;
  onConfirmation: (value: string) => void;
  onAcknowledged: (value: boolean) => void;
  onGenerate: () => void;
  onCopy: () => void;
}

export function PasswordPanel(props: PasswordPanelProps) {
  const { t } = useTranslation('protect');
  const { mode, password, confirmation, score, busy } = props;
  return (
    <div className="password-panel">
      <fieldset className="password-mode" disabled={busy}>
        <legend>{t('password.legend')}</legend>
        {(['manual', 'generated'] as const).map((value) => (
          <label key={value}>
            <input type="radio" name="password-mode" checked={mode === value} onChange={() => props.onMode(value)} />
            <span>{t(`password.${value}`)}</span>
          </label>
        ))}
      </fieldset>
      {mode === 'manual' ? (
        <>
          <PasswordField label={t('password.label')} value={password} onChange={props.onPassword} disabled={busy} />
          <div className="strength">
            <div className={`strength-bars score-${score}`} aria-hidden="true">
              {[0, 1, 2, 3, 4].map((bar) => (
                <span key={bar} className={password !== '' && bar <= score ? 'bar filled' : 'bar'} />
              ))}
            </div>
            <small className="strength-label">{password ? strengthLabel(score) : t('password.minimum')}</small>
          </div>
          <PasswordField label={t('password.confirm')} value={confirmation} onChange={props.onConfirmation} disabled={busy} confirm />
          {confirmation !== '' && confirmation !== password ? <p className="field-error">{t('password.mismatch')}</p> : null}
          {password !== '' && !acceptablePassword(password, score) ? <p className="field-error">{t('password.invalid')}</p> : null}
        </>
      ) : (
        <>
          <PasswordField label={t('password.generatedLabel')} value={password} onChange={() => {}} readOnly disabled={busy} />
          <div className="password-actions">
            <ActionButton disabled={busy || !password} onClick={props.onCopy}>
              {t(props.copied ? 'password.copied' : 'password.copy')}
            </ActionButton>
            <ActionButton disabled={busy} onClick={props.onGenerate}>
              {t('password.regenerate')}
            </ActionButton>
          </div>
          <div className="notice warning keep-password">
            <div>
              <strong>{t('password.keepTitle')}</strong>
              <p>{t('password.keepBody')}</p>
              <label>
                <input
                  type="checkbox"
                  checked={props.acknowledged}
                  disabled={busy}
                  onChange={(event) => props.onAcknowledged(event.target.checked)}
                />
                <span>{t('password.keepAck')}</span>
              </label>
            </div>
          </div>
        </>
      )}
    </div>
  );
}
