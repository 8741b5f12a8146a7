import { useTranslation } from 'react-i18next';
import type { WorkflowProgress, WorkflowReport } from '../../bridge/commands';
import { errorText } from '../../bridge/errors';
import { ActionButton } from '../../components/ActionButton';
import { formatSize } from '../../format';
import { baseName } from './recipe';

// The stages of one output in the order the back end runs them.
const STAGE_ORDER = ['prepare', 'ocr', 'frontmatter', 'page_numbers', 'watermark', 'compress', 'protect', 'save'];

/**
 * How much of the work is done, from 0 to 1, or null while nothing can tell (the bar then moves
 * on its own): a run counts the stage reached within its current output, a check the documents done.
 */
export function progressShare(progress: WorkflowProgress): number | null {
  const total = Math.max(1, progress.total);
  if (progress.stage === 'audit') return Math.min(1, Math.max(0, progress.index) / total);
  if (progress.index <= 0) return null;
  const rank = STAGE_ORDER.indexOf(progress.stage);
  const within = rank < 0 ? 1 : rank / STAGE_ORDER.length;
  return Math.min(1, (Math.min(progress.index, total) - 1 + within) / total);
}

export function ProgressPanel({
  progress,
  cancelling,
  onCancel,
}: {
  progress: WorkflowProgress | null;
  cancelling: boolean;
  onCancel: () => void;
}) {
  const { t, i18n } = useTranslation('app');
  const stageKey = progress ? `app:automation.stages.${progress.stage}` : '';
  const stage = progress ? (i18n.exists(stageKey) ? t(stageKey as 'automation.stages.prepare') : progress.stage) : '';
  return (
    <div className="auto-progress" role="status" aria-live="polite">
      <p>{progress ? `${progress.index} / ${progress.total} · ${stage}` : t('automation.chooseDestination')}</p>
      {progress ? <ProgressBar share={progressShare(progress)} /> : null}
      <ActionButton disabled={!progress || cancelling} onClick={onCancel}>
        {t(cancelling ? 'automation.cancelling' : 'automation.cancel')}
      </ActionButton>
      <small>{t('automation.cancelHint')}</small>
    </div>
  );
}

function ProgressBar({ share }: { share: number | null }) {
  return share === null ? <progress aria-hidden="true" /> : <progress max={1} value={share} aria-hidden="true" />;
}

export interface RunReportProps {
  report: WorkflowReport;
  protectedRun: boolean;
  names: Map<string, string>;
  busy: boolean;
  backupPending: boolean;
  /** The back end has forgotten the password: nothing can back it up any more. */
  backupExpired: boolean;
  retryBlocked: boolean;
  onBackup: () => void;
  onPreview: (path: string) => void;
  onReveal: () => void;
  onRetry: () => void;
}

export function RunReport(props: RunReportProps) {
  const { t } = useTranslation('app');
  const { report, protectedRun, names, busy } = props;
  const written = report.items.filter((item) => item.path).length;
  const failed = report.items.some((item) => item.error);
  // After a cancel with no failure, a retry only prepares what the cancel left undone.
  const realFailure = report.items.some((item) => item.error && item.error !== 'CANCELLED');
  return (
    <section className="auto-report" aria-labelledby="auto-report-title">
      <h3 id="auto-report-title">{t(report.cancelled ? 'automation.cancelled' : 'automation.report')}</h3>
      <p>
        <strong>{written}</strong> {t('automation.succeeded', { count: written })}
      </p>
      {protectedRun && written ? <p>{t('automation.protectedResult')}</p> : null}
      {props.backupPending ? (
        <ActionButton variant="primary" disabled={busy} onClick={props.onBackup}>
          {t('dossier.backupRetry')}
        </ActionButton>
      ) : null}
      {props.backupExpired ? (
        <p className="notice warning" role="note">
          {t('dossier.backupExpired')}
        </p>
      ) : null}
      <ul className="auto-report-items">
        {report.items.map((item, index) => (
          <li key={`${index}-${item.path ?? ''}`} className={item.error ? 'is-failed' : undefined}>
            <strong>{item.inputs.map((input) => names.get(input) ?? baseName(input)).join(' + ')}</strong>
            {item.path ? (
              <div className="auto-report-output">
                <span className="auto-report-path">{item.path}</span>
                {item.final_size !== null ? <span>{formatSize(item.final_size)}</span> : null}
                {item.target_met === false ? <span className="auto-warning">{t('dossier.targetMissed')}</span> : null}
                {!protectedRun ? (
                  <ActionButton variant="quiet" disabled={busy} onClick={() => props.onPreview(item.path!)}>
                    {t('automation.preview')}
                  </ActionButton>
                ) : null}
              </div>
            ) : (
              <span className="field-error">
                {item.error === 'CANCELLED' ? t('automation.cancelled') : errorText({ ...item.detail, code: item.error ?? 'GENERIC' })}
              </span>
            )}
          </li>
        ))}
      </ul>
      <div className="auto-report-actions">
        <ActionButton disabled={busy || !written} onClick={props.onReveal}>
          {t('automation.openFolder')}
        </ActionButton>
        {report.cancelled || failed ? (
          <ActionButton disabled={busy || props.retryBlocked} onClick={props.onRetry}>
            {t(realFailure ? 'automation.retry' : 'automation.retryRest')}
          </ActionButton>
        ) : null}
      </div>
    </section>
  );
}
