import { useTranslation } from 'react-i18next';
import { ActionButton } from '../components/ActionButton';
import type { TextKeyUnder } from '../i18n';
import { useModalDialog } from '../hooks/useModalDialog';

export type BatchResult =
  | { ok: true; unlock: boolean; count: number; folder: string; vault: boolean; summary: boolean; generated: string[] }
  | { ok: false; unlock: boolean; message: string };

export interface BatchResultDialogProps {
  result: BatchResult;
  error?: string;
  canReveal?: boolean;
  exported?: string;
  onExport: () => void;
  onNewBatch: () => void;
  onReveal: () => void;
  onClose: () => void;
}

export function BatchResultDialog({
  result,
  error = '',
  canReveal = true,
  exported = '',
  onExport,
  onNewBatch,
  onReveal,
  onClose,
}: BatchResultDialogProps) {
  const { t } = useTranslation('tools');
  const { ref, onCancel } = useModalDialog(onClose);
  const d = (key: TextKeyUnder<'tools', 'security.batch.dialog'>, options?: Record<string, unknown>) =>
    t(`security.batch.dialog.${key}`, options);
  return (
    <dialog
      ref={ref}
      className={`folder-saved-dialog batch-result ${result.ok ? 'ok' : 'failed'}`}
      aria-labelledby="batch-result-title"
      onCancel={onCancel}
    >
      {result.ok ? (
        <>
          <h2 id="batch-result-title">{d(result.unlock ? 'successUnlock' : 'successProtect', { count: result.count })}</h2>
          <p>{d('folder', { folder: result.folder })}</p>
          {result.vault ? <p>{d('vault')}</p> : null}
          {result.summary ? <p>{d('summary')}</p> : null}
          {result.generated.length ? (
            <>
              <p>{d('generated', { count: result.generated.length, names: result.generated.join(', ') })}</p>
              <p>{d('updateTable')}</p>
              {exported ? (
                <p role="status">{t('security.clients.exportSaved', { path: exported })}</p>
              ) : (
                <ActionButton onClick={onExport}>{t('security.clients.exportUpdated')}</ActionButton>
              )}
            </>
          ) : null}
        </>
      ) : (
        <>
          <h2 id="batch-result-title">{d('failTitle')}</h2>
          <p>{result.message}</p>
          <p>{d('failSafe')}</p>
        </>
      )}
      {error ? (
        <p className="field-error" role="alert">
          {error}
        </p>
      ) : null}
      <div className="dialog-actions">
        {result.ok ? (
          <>
            {canReveal ? <ActionButton onClick={onReveal}>{d('open')}</ActionButton> : null}
            <ActionButton onClick={onClose}>{d('close')}</ActionButton>
            <ActionButton variant="primary" onClick={onNewBatch}>
              {d('newBatch')}
            </ActionButton>
          </>
        ) : (
          <>
            <ActionButton onClick={onNewBatch}>{d('newBatch')}</ActionButton>
            <ActionButton variant="primary" onClick={onClose}>
              {d('fix')}
            </ActionButton>
          </>
        )}
      </div>
    </dialog>
  );
}
