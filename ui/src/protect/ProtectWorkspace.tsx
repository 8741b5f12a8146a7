import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { LockKeyhole, LockKeyholeOpen, ShieldCheck } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { isDesktop } from '../bridge/bridge';
import { ActionButton } from '../components/ActionButton';
import { PasswordField } from '../components/PasswordField';
import { ToolMenu } from '../components/ToolMenu';
import { documentName } from '../format';
import { BatchWorkshop } from '../batch/BatchWorkshop';
import { DropZone } from './DropZone';
import { PasswordPanel } from './PasswordPanel';
import type { ProtectFlow } from './ProtectFlow';
import { SavedDialog } from './SavedDialog';
import { SuccessScreen } from './SuccessScreen';

type PreviewModule = typeof import('../preview');
// Kept once loaded, so that a preview shown later renders at once instead of suspending first.
let previewModule: PreviewModule | null = null;
let previewLoading: Promise<PreviewModule> | null = null;
const loadPreview = (): Promise<PreviewModule> => {
  previewLoading ??= import('../preview').then(
    (module) => (previewModule = module),
    (failure: unknown) => {
      previewLoading = null; // asked again by the next choice
      throw failure;
    },
  );
  return previewLoading;
};

export type ProtectScope = 'single' | 'batch';

export interface ProtectWorkspaceProps {
  flow: ProtectFlow;
  unlock: boolean;
  score: number;
  mismatch: boolean;
  canSubmit: boolean;
  onMode: (target: 'protect' | 'unlock') => void;
  scope: ProtectScope;
  onScope: (scope: ProtectScope) => void;
  onBatchBusy: (busy: boolean) => void;
  onBatchHeld?: (held: boolean) => void;
}

const PERMISSIONS = ['print', 'copy', 'modify', 'annotate'] as const;

export function ProtectWorkspace({
  flow,
  unlock,
  score,
  mismatch,
  canSubmit,
  onMode,
  scope,
  onScope,
  onBatchBusy,
  onBatchHeld,
}: ProtectWorkspaceProps) {
  const { t } = useTranslation('protect');
  const [batchBusy, setBatchBusy] = useState(false);
  const [focused, setFocused] = useState(false);
  const [preview, setPreview] = useState(previewModule);
  const tabs = useRef<Record<ProtectScope, HTMLButtonElement | null>>({ single: null, batch: null });
  const busy = flow.busy || batchBusy;
  const canFocus = scope === 'single' && Boolean(flow.file) && !flow.file!.protected && !flow.result;

  useEffect(() => {
    if (!flow.file || flow.result) setFocused(false);
  }, [flow.file, flow.result]);

  const reportBatchBusy = (value: boolean) => {
    setBatchBusy(value);
    onBatchBusy(value);
  };

  const selectTab = (next: ProtectScope) => {
    onScope(next);
    tabs.current[next]?.focus();
  };
  const onTabKey = (event: KeyboardEvent) => {
    if (event.key !== 'ArrowLeft' && event.key !== 'ArrowRight') return;
    event.preventDefault();
    if (!busy) selectTab(scope === 'single' ? 'batch' : 'single');
  };

  const submitText = t(unlock ? 'footer.submitUnlock' : 'footer.submitProtect');
  const hint = !flow.file ? t('footer.noFile') : mismatch ? t('footer.mismatch') : t(unlock ? 'footer.unlockHint' : 'footer.protectHint');
  const showPreview = Boolean(flow.file) && !flow.file!.protected;

  // The preview's code (and the renderer's worker with it) loads as soon as a document is on
  // its way: a dialog opening, a file dragged over the window, or one that came another way.
  const wanted = flow.dragging || showPreview;
  useEffect(() => {
    if (!wanted || preview) return;
    let live = true;
    loadPreview().then(
      (module) => live && setPreview(module),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [wanted, preview]);
  const focusing = focused && canFocus;

  const card = (
    <section className={focusing ? 'card protect-card focused' : 'card protect-card'}>
      {!focusing ? (
        <header className="protect-heading">
          {unlock ? <LockKeyholeOpen aria-hidden="true" size={24} /> : <LockKeyhole aria-hidden="true" size={24} />}
          <div>
            <h2>{t(unlock ? 'heading.unlock' : 'heading.protect')}</h2>
            <p>{t(unlock ? 'heading.unlockLead' : 'heading.protectLead')}</p>
          </div>
          <span className="badge">{t('heading.local')}</span>
        </header>
      ) : null}
      <div className="protect-columns">
        <div className="protect-source">
          <h3>
            <span className="step">1</span> {t('source.step')}
          </h3>
          {!focusing ? (
            <DropZone
              file={flow.file}
              dragging={flow.dragging}
              unlock={unlock}
              busy={flow.busy || !isDesktop}
              onChoose={() => {
                // The preview's code loads while the dialog is open, not after the choice.
                loadPreview().then(setPreview, () => {});
                void flow.choose();
              }}
            />
          ) : null}
          {showPreview ? (
            preview ? (
              <preview.PdfPreview key={flow.file!.path} path={flow.file!.path} name={documentName(flow.file!)} disabled={flow.busy} />
            ) : (
              <p className="preview-loading">{t('source.previewLoading')}</p>
            )
          ) : null}
          {!focusing ? (
            <div className="protect-notes">
              <p>
                <strong>{t('source.originalTitle')}</strong> {t('source.originalBody')}
              </p>
              <p>
                <strong>{t('source.destinationTitle')}</strong> {t('source.destinationBody', { action: submitText })}
              </p>
            </div>
          ) : null}
        </div>
        {!focusing ? (
          <div className="protect-settings">
            <h3>
              <span className="step">2</span> {t(unlock ? 'settings.stepUnlock' : 'settings.stepProtect')}
            </h3>
            {mismatch ? (
              <div className="notice warning mismatch" role="note">
                <div>
                  <strong>{t(unlock ? 'mismatch.unlockTitle' : 'mismatch.protectTitle')}</strong>
                  <p>{t(unlock ? 'mismatch.unlockBody' : 'mismatch.protectBody')}</p>
                  <ActionButton disabled={flow.busy} onClick={() => onMode(unlock ? 'protect' : 'unlock')}>
                    {t(unlock ? 'mismatch.unlockAction' : 'mismatch.protectAction')}
                  </ActionButton>
                </div>
              </div>
            ) : unlock ? (
              <div className="unlock-form">
                <p>{t('unlock.lead')}</p>
                <PasswordField label={t('unlock.label')} value={flow.password} onChange={flow.setPassword} disabled={flow.busy} />
                <small>{t('unlock.note')}</small>
              </div>
            ) : (
              <>
                <PasswordPanel
                  copied={flow.copied}
                  mode={flow.mode}
                  password={flow.password}
                  confirmation={flow.confirmation}
                  acknowledged={flow.acknowledged}
                  score={score}
                  busy={flow.busy}
                  onMode={(mode) => void flow.changeMode(mode)}
                  onPassword={flow.setPassword}
                  onConfirmation={flow.setConfirmation}
                  onAcknowledged={flow.setAcknowledged}
                  onGenerate={() => void flow.generate()}
                  onCopy={() => void flow.copy()}
                />
                <label className="backup-option">
                  <input
                    type="checkbox"
                    checked={flow.backupRequested}
                    disabled={flow.busy}
                    onChange={(event) => flow.setBackupRequested(event.target.checked)}
                  />
                  <span>{t('backup.auto')}</span>
                </label>
                <small className="backup-warning">{t('backup.warning')}</small>
                <details className="permissions">
                  <summary>{t('permissions.summary')}</summary>
                  <p>{t('permissions.body')}</p>
                  <fieldset disabled={flow.busy}>
                    <legend>{t('permissions.legend')}</legend>
                    {PERMISSIONS.map((key) => (
                      <label key={key}>
                        <input
                          type="checkbox"
                          checked={flow.permissions[key]}
                          onChange={(event) => flow.setPermissions({ ...flow.permissions, [key]: event.target.checked })}
                        />
                        <span>{t(`permissions.${key}`)}</span>
                      </label>
                    ))}
                  </fieldset>
                </details>
              </>
            )}
          </div>
        ) : null}
      </div>
      <footer className="protect-footer">
        <div>
          <strong>
            <ShieldCheck aria-hidden="true" size={16} /> {t(unlock ? 'footer.unlockTitle' : 'footer.protectTitle')}
          </strong>
          <small>{hint}</small>
        </div>
        <ActionButton variant="primary" disabled={!canSubmit} onClick={() => void flow.submit()}>
          {flow.busy ? t('footer.busy') : submitText}
        </ActionButton>
      </footer>
    </section>
  );

  return (
    <section className="protect-workspace" aria-label={t('aria.workspace')}>
      <ToolMenu
        title={t(unlock ? 'modes.unlockTitle' : 'modes.protectTitle')}
        focused={focusing}
        onFocus={setFocused}
        canFocus={canFocus}
        busy={busy}
      >
        <div className="mode-buttons" role="group" aria-label={t('aria.operation')}>
          {(['protect', 'unlock'] as const).map((target) => {
            const current = (target === 'unlock') === unlock;
            return (
              <button
                key={target}
                type="button"
                className={current ? 'mode-button active' : 'mode-button'}
                aria-pressed={current}
                aria-current={current ? 'true' : undefined}
                disabled={busy}
                onClick={() => onMode(target)}
              >
                {target === 'unlock' ? <LockKeyholeOpen aria-hidden="true" size={20} /> : <LockKeyhole aria-hidden="true" size={20} />}
                <strong>{t(`modes.${target}Title`)}</strong>
                <small>{t(`modes.${target}Hint`)}</small>
              </button>
            );
          })}
        </div>
      </ToolMenu>
      <div className="scope-tabs" role="tablist" aria-label={t('tabs.aria')} onKeyDown={onTabKey}>
        {(['single', 'batch'] as const).map((value) => (
          <button
            key={value}
            ref={(element) => {
              tabs.current[value] = element;
            }}
            type="button"
            role="tab"
            className={scope === value ? 'scope-tab active' : 'scope-tab'}
            aria-selected={scope === value}
            tabIndex={scope === value ? 0 : -1}
            disabled={busy}
            onClick={() => onScope(value)}
          >
            {t(value === 'single' ? 'tabs.single' : unlock ? 'tabs.batchUnlock' : 'tabs.batchProtect')}
          </button>
        ))}
      </div>
      {scope === 'batch' ? (
        <BatchWorkshop unlock={unlock} onBusy={reportBatchBusy} onHeld={onBatchHeld} />
      ) : flow.result ? (
        <SuccessScreen
          result={flow.result}
          unlock={unlock}
          busy={flow.busy}
          saved={flow.saved}
          expired={flow.expired}
          onSave={flow.save}
          onReveal={() => void flow.reveal()}
          onReset={() => void flow.reset()}
          onDiscard={() => void flow.discard()}
          password={flow.password}
          copied={flow.copied}
          onCopy={() => void flow.copy()}
        />
      ) : (
        card
      )}
      {flow.savedPrompt ? (
        <SavedDialog
          kind="pdf"
          hasPassword
          name={flow.savedPrompt.name}
          backup={flow.savedPrompt.backup}
          onContinue={flow.continueBackup}
          onClose={flow.dismissSaved}
        />
      ) : null}
    </section>
  );
}
