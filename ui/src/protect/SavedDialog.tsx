import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { callCommand } from '../bridge/bridge';
import { errorText } from '../bridge/errors';
import { ActionButton } from '../components/ActionButton';
import { useModalDialog } from '../hooks/useModalDialog';

export interface SavedDialogProps {
  name: string;
  backup: boolean;
  onContinue: (backup: boolean, inVault: boolean) => Promise<void> | void;
  hasPassword?: boolean;
  kind?: 'pdf' | 'folder';
  /** The folder the outputs went to, when it is not `name`. */
  folder?: string;
  onClose: () => void;
}

export function SavedDialog({ name, backup, onContinue, hasPassword = false, kind = 'folder', folder, onClose }: SavedDialogProps) {
  const { t } = useTranslation('app');
  const [working, setWorking] = useState(false);
  const [keepVault, setKeepVault] = useState(false);
  const [stored, setStored] = useState(false);
  const [failure, setFailure] = useState('');
  const { ref, onCancel } = useModalDialog(() => {
    if (!working) onClose();
  });

  const proceed = async () => {
    setWorking(true);
    setFailure('');
    let inVault = stored;
    try {
      if (keepVault && !stored) {
        await callCommand('save_pending_password_to_vault', { name });
        // Remembered, so that a retry after a failed backup stores nothing twice.
        inVault = true;
        setStored(true);
      }
      await onContinue(backup, keepVault || inVault);
    } catch (error) {
      setFailure(errorText(error));
    } finally {
      setWorking(false);
    }
  };

  return (
    <dialog ref={ref} className="folder-saved-dialog" aria-labelledby="saved-dialog-title" onCancel={onCancel}>
      <h2 id="saved-dialog-title">{t(kind === 'pdf' ? 'savedFolder.pdfTitle' : 'savedFolder.title')}</h2>
      <p>
        {kind === 'pdf'
          ? t('savedFolder.pdfBody', { name })
          : t(hasPassword ? 'savedFolder.body' : 'savedFolder.bodyPlain', { name: folder ?? name })}
      </p>
      {backup ? (
        <div className="saved-next">
          <strong>{t('savedFolder.next')}</strong>
          <p>{t('savedFolder.explain')}</p>
          <small>{t(kind === 'pdf' ? 'savedFolder.pdfBackupWarning' : 'dossier.backupWarning')}</small>
        </div>
      ) : null}
      {hasPassword ? (
        <label className="saved-vault">
          <input
            type="checkbox"
            checked={keepVault || stored}
            disabled={working || stored}
            onChange={(event) => setKeepVault(event.target.checked)}
          />
          <span>{t('savedFolder.keepVault')}</span>
        </label>
      ) : null}
      {failure ? (
        <p className="field-error" role="alert">
          {failure}
        </p>
      ) : null}
      <div className="dialog-actions">
        <ActionButton disabled={working} onClick={onClose}>
          {t(backup ? 'savedFolder.later' : 'savedFolder.close')}
        </ActionButton>
        {backup || keepVault ? (
          <ActionButton variant="primary" disabled={working} onClick={() => void proceed()}>
            {t(working ? 'savedFolder.working' : backup ? 'savedFolder.continue' : 'savedFolder.saveVault')}
          </ActionButton>
        ) : null}
      </div>
    </dialog>
  );
}
