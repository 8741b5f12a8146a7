import { useCallback, useEffect, useReducer, useRef } from 'react';
import { Check, Files, LockKeyhole, LockKeyholeOpen, Upload } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { callCommand, isDesktop, type PdfInfo } from '../bridge/bridge';
import { useDragDrop } from '../bridge/dragDrop';
import { errorText } from '../bridge/errors';
import { ActionButton } from '../components/ActionButton';
import { ErrorToast } from '../components/ErrorToast';
import { PasswordField } from '../components/PasswordField';
import { useLatestCallback } from '../hooks/useLatestCallback';
import { useRunner } from '../hooks/useRunner';
import { i18n, type TextKey, type TextKeyUnder } from '../i18n';
import { BatchResultDialog, type BatchResult } from './BatchResultDialog';
import { ClientCheckTable } from './ClientCheckTable';
import { deriveClientRows, isReady, useClientPasswordTable, type Runner } from './ClientPasswordTable';
import { ClientTableSettings } from './ClientTableSettings';
import { displayPath } from './displayPath';
import { revealFailure } from '../bridge/reveal';

export const MAX_BATCH = 200;
const MAX_NAMES = 5;
const PROTECT_KINDS = ['shared', 'generated', 'clients'] as const;
const UNLOCK_KINDS = ['clients', 'manual'] as const;
type ProtectKind = (typeof PROTECT_KINDS)[number];
type UnlockKind = (typeof UNLOCK_KINDS)[number];

const tt = (key: TextKey<'tools'>, options?: Record<string, unknown>) => i18n.t(`tools:${key}`, options);
export const baseName = (path: string) => path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);

export function nameList(names: string[]): string {
  const shown = names.slice(0, MAX_NAMES).join(', ');
  const more = names.length - MAX_NAMES;
  return more > 0 ? `${shown} ${tt('security.batch.warn.more', { count: more })}` : shown;
}

const warning = (key: TextKeyUnder<'tools', 'security.batch.warn'>, names: string[]) =>
  tt(`security.batch.warn.${key}`, { count: names.length, names: nameList(names) });

/** Folds new documents into the batch: mode filter, no repeats, the 200 limit. */
export function mergeBatch(current: PdfInfo[], added: PdfInfo[], unlock: boolean) {
  const warnings: string[] = [];
  const unsuited = added.filter((file) => file.protected !== unlock);
  if (unsuited.length)
    warnings.push(
      warning(
        unlock ? 'notProtected' : 'alreadyProtected',
        unsuited.map((f) => f.name),
      ),
    );
  const seen = new Set(current.map((file) => file.path));
  const merged = [...current];
  for (const file of added) {
    if (file.protected !== unlock || seen.has(file.path)) continue;
    seen.add(file.path);
    merged.push(file);
  }
  if (merged.length > MAX_BATCH) {
    warnings.push(tt('security.batch.warn.limit', { max: MAX_BATCH, count: merged.length - MAX_BATCH }));
    merged.length = MAX_BATCH;
  }
  return { files: merged, warnings };
}

interface BatchState {
  files: PdfInfo[];
  busy: boolean;
  error: string;
  notice: string;
  warnings: string[];
  result: BatchResult | null;
  dialogError: string;
  exported: string;
  pendingTable: string | null;
  sharedPassword: string;
  protectKind: ProtectKind;
  unlockKind: UnlockKind;
  remember: boolean;
  filePasswords: Record<string, string>;
}

const INITIAL_BATCH_STATE: BatchState = {
  files: [],
  busy: false,
  error: '',
  notice: '',
  warnings: [],
  result: null,
  dialogError: '',
  exported: '',
  pendingTable: null,
  sharedPassword: '',
  protectKind: 'clients',
  unlockKind: 'clients',
  remember: false,
  filePasswords: {},
};

type BatchAction =
  | { type: 'started' }
  | { type: 'failed'; error: string }
  | { type: 'finished' }
  | { type: 'errorDismissed' }
  | { type: 'informed'; notice: string }
  | { type: 'feedbackCleared' }
  | { type: 'batchStarted' }
  | { type: 'batchEnded'; result: BatchResult }
  | { type: 'tableDropped'; path: string; unlock: boolean }
  | { type: 'filesAdded'; warnings: string[]; files: PdfInfo[] | null; notice: string }
  | { type: 'importStarted' }
  | { type: 'pendingTableTaken' }
  | { type: 'modeChanged' }
  | { type: 'newBatch' }
  | { type: 'sharedPasswordTyped'; value: string }
  | { type: 'protectKindChosen'; kind: ProtectKind }
  | { type: 'unlockKindChosen'; kind: UnlockKind }
  | { type: 'rememberSet'; value: boolean }
  | { type: 'filePasswordTyped'; path: string; value: string }
  | { type: 'dialogErrorCleared' }
  | { type: 'dialogFailed'; error: string }
  | { type: 'tableExported'; path: string }
  | { type: 'dialogClosed' };

// The batch emptied: the choices of kind and the vault option stay.
const emptied = (): Partial<BatchState> => ({
  files: [],
  filePasswords: {},
  sharedPassword: '',
  pendingTable: null,
  error: '',
  notice: '',
  warnings: [],
});

function batchReducer(state: BatchState, action: BatchAction): BatchState {
  switch (action.type) {
    case 'started':
      return { ...state, busy: true, error: '' };
    case 'failed':
      return { ...state, error: action.error };
    case 'finished':
      return { ...state, busy: false };
    case 'errorDismissed':
      return { ...state, error: '' };
    case 'informed':
      return { ...state, notice: action.notice };
    case 'feedbackCleared':
      return { ...state, error: '', notice: '', warnings: [] };
    case 'batchStarted':
      return { ...state, busy: true, error: '', notice: '', warnings: [] };
    case 'batchEnded':
      return { ...state, result: action.result };
    case 'tableDropped':
      return {
        ...state,
        ...(action.unlock ? { unlockKind: 'clients' } : { protectKind: 'clients' }),
        pendingTable: action.path,
      };
    case 'filesAdded':
      return { ...state, warnings: action.warnings, ...(action.files ? { files: action.files, notice: action.notice } : {}) };
    case 'importStarted':
      return { ...state, error: '', notice: '' };
    case 'pendingTableTaken':
      return { ...state, pendingTable: null };
    case 'modeChanged':
      return { ...state, ...emptied(), result: null };
    case 'newBatch':
      return { ...state, ...emptied(), result: null, dialogError: '', exported: '', remember: false };
    case 'sharedPasswordTyped':
      return { ...state, sharedPassword: action.value };
    case 'protectKindChosen':
      return { ...state, protectKind: action.kind };
    case 'unlockKindChosen':
      return { ...state, unlockKind: action.kind };
    case 'rememberSet':
      return { ...state, remember: action.value };
    case 'filePasswordTyped':
      return { ...state, filePasswords: { ...state.filePasswords, [action.path]: action.value } };
    case 'dialogErrorCleared':
      return { ...state, dialogError: '' };
    case 'dialogFailed':
      return { ...state, dialogError: action.error };
    case 'tableExported':
      return { ...state, exported: action.path };
    case 'dialogClosed':
      return { ...state, dialogError: '', exported: '', result: null };
  }
}

export interface BatchWorkshopProps {
  unlock: boolean;
  onBusy: (busy: boolean) => void;
  /** Whether the batch holds files or a client table, which another file taking the screen would drop. */
  onHeld?: (held: boolean) => void;
}

export function BatchWorkshop({ unlock, onBusy, onHeld }: BatchWorkshopProps) {
  const { t } = useTranslation('tools');
  const [state, dispatch] = useReducer(batchReducer, INITIAL_BATCH_STATE);
  const { files, busy, error, notice, warnings, result, dialogError, exported, pendingTable } = state;
  const { sharedPassword, protectKind, unlockKind, remember, filePasswords } = state;

  const clientMode = unlock ? unlockKind === 'clients' : protectKind === 'clients';
  const onTableError = useCallback((failure: unknown) => dispatch({ type: 'failed', error: errorText(failure) }), []);
  const table = useClientPasswordTable(clientMode, files, onTableError, unlock ? 'unlock' : 'protect');

  const reportBusy = useLatestCallback(onBusy);
  useEffect(() => reportBusy(busy), [busy, reportBusy]);
  useEffect(() => () => reportBusy(false), [reportBusy]);
  const held = files.length > 0 || table.preview !== null || pendingTable !== null;
  const reportHeld = useLatestCallback((value: boolean) => onHeld?.(value));
  useEffect(() => reportHeld(held), [held, reportHeld]);
  useEffect(() => () => reportHeld(false), [reportHeld]);

  const runner = useRunner();
  const run: Runner = (body) =>
    runner.run(
      {
        start: () => dispatch({ type: 'started' }),
        fail: (failure) => dispatch({ type: 'failed', error: errorText(failure) }),
        end: () => dispatch({ type: 'finished' }),
      },
      body,
    );

  const addFiles = async (paths?: string[]) => {
    dispatch({ type: 'feedbackCleared' });
    const found: string[] = [];
    let added: PdfInfo[];
    if (paths) {
      const tablePath = paths.find((path) => /\.(csv|txt)$/i.test(path)) ?? null;
      const ignored = paths.filter((path) => path !== tablePath && !/\.pdf$/i.test(path));
      if (ignored.length) found.push(warning('ignored', ignored.map(baseName)));
      added = [];
      const unreadable: string[] = [];
      for (const path of paths.filter((p) => /\.pdf$/i.test(p))) {
        try {
          added.push(await callCommand('inspect_pdf', { path }));
        } catch {
          unreadable.push(baseName(path));
        }
      }
      if (unreadable.length) found.push(warning('unreadable', unreadable));
      if (tablePath) dispatch({ type: 'tableDropped', path: tablePath, unlock });
    } else {
      added = await callCommand('choose_pdfs');
    }
    const merged = mergeBatch(files, added, unlock);
    const changed = merged.files.length !== files.length;
    dispatch({
      type: 'filesAdded',
      warnings: [...found, ...merged.warnings],
      files: changed ? merged.files : null,
      notice: changed ? tt('security.batch.loaded', { count: merged.files.length }) : '',
    });
  };

  const dragging = useDragDrop(
    isDesktop,
    (paths) => {
      if (runner.running.current || result) {
        dispatch({ type: 'informed', notice: tt('security.batch.drop.busy') });
        return;
      }
      void run(() => addFiles(paths));
    },
    () => dispatch({ type: 'failed', error: tt('security.batch.drop.unavailable') }),
  );

  const importTable = async (tablePath: string | null) => {
    dispatch({ type: 'importStarted' });
    const preview = await table.importTable(tablePath);
    if (!preview) return;
    const rows = deriveClientRows(preview, {}, unlock ? 'unlock' : 'protect');
    const pending = rows.filter((row) => !isReady(row)).length;
    const values = {
      table: preview.table ?? '',
      clients: tt('security.batch.clients', { count: preview.clients.filter((client) => !client.remembered).length }),
      count: rows.length - pending,
      pending,
    };
    dispatch({ type: 'informed', notice: tt(pending > 0 ? 'security.batch.imported' : 'security.batch.importedReady', values) });
  };

  // A dropped table waits for the PDFs, then imports without a dialog.
  const importPending = useLatestCallback((path: string) => void run(() => importTable(path)));
  useEffect(() => {
    if (pendingTable === null || busy) return;
    if (files.length === 0) {
      dispatch({ type: 'informed', notice: tt('security.batch.tableWaiting') });
      return;
    }
    dispatch({ type: 'pendingTableTaken' });
    if (clientMode) importPending(pendingTable);
  }, [pendingTable, files, clientMode, busy, importPending]);

  const firstUnlock = useRef(true);
  useEffect(() => {
    if (firstUnlock.current) {
      firstUnlock.current = false;
      return;
    }
    dispatch({ type: 'modeChanged' });
  }, [unlock]);

  const newBatch = async () => {
    dispatch({ type: 'newBatch' });
    try {
      await table.reset();
    } catch (failure) {
      dispatch({ type: 'failed', error: errorText(failure) });
    }
  };

  const notReady =
    (clientMode && !table.ready) ||
    (unlock && unlockKind === 'manual' && files.some((file) => !filePasswords[file.path])) ||
    (!unlock && protectKind === 'shared' && sharedPassword === '');

  const startText = busy
    ? t('security.footer.busy')
    : clientMode && files.length
      ? t(unlock ? 'security.clients.actionUnlock' : 'security.clients.action', { count: files.length })
      : t(unlock ? 'security.tools.batch_unlock.action' : 'security.tools.batch.action');

  const start = () =>
    runner.run(
      {
        start: () => dispatch({ type: 'batchStarted' }),
        fail: (failure) => dispatch({ type: 'batchEnded', result: { ok: false, unlock, message: errorText(failure) } }),
        end: () => dispatch({ type: 'finished' }),
      },
      async () => {
        let outputs: string[];
        if (unlock && clientMode) outputs = await table.unlockAll();
        else if (unlock) {
          outputs = await callCommand('batch_unlock', {
            items: files.map((file) => ({ path: file.path, password: filePasswords[file.path] ?? '' })),
          });
        } else if (clientMode) outputs = await table.protect();
        else {
          outputs = await callCommand('batch_protect', {
            paths: files.map((file) => file.path),
            password: sharedPassword,
            unique: protectKind === 'generated',
            remember,
          });
        }
        if (!outputs || outputs.length === 0) {
          dispatch({ type: 'informed', notice: i18n.t('common:feedback.cancelled') });
          return;
        }
        const first = outputs[0];
        const cut = Math.max(first.lastIndexOf('/'), first.lastIndexOf('\\'));
        dispatch({
          type: 'batchEnded',
          result: {
            ok: true,
            unlock,
            count: outputs.length,
            folder: displayPath(first) !== first ? tt('create.result.sharedFolder') : first.slice(0, Math.max(cut, 0)),
            vault: !unlock && (clientMode ? table.remember : remember),
            summary: !unlock && clientMode && table.summary,
            generated: !unlock && clientMode ? table.generatedClients : [],
          },
        });
      },
    );

  const tableName = table.preview?.table ?? null;
  const clientCount = (table.preview?.clients ?? []).filter((client) => !client.remembered).length;
  type Step = { id: 'files' | 'table' | 'check'; label: string; done: boolean; detail: string };
  const steps: Step[] = [
    {
      id: 'files',
      label: t('security.batch.steps.files'),
      done: files.length > 0,
      detail: files.length ? t('security.batch.detail.loaded', { count: files.length }) : '',
    },
  ];
  if (clientMode) {
    const clients = table.preview?.clients.length ?? 0;
    steps.push({
      id: 'table',
      label: t('security.batch.steps.table'),
      done: clients > 0,
      detail: tableName
        ? t('security.batch.detail.table', { table: tableName, count: clientCount })
        : clients > 0
          ? t('security.batch.detail.vault', { count: clients })
          : '',
    });
  }
  steps.push({
    id: 'check',
    label: t(unlock ? 'security.batch.steps.checkUnlock' : 'security.batch.steps.checkProtect'),
    done: files.length > 0 && !notReady,
    detail:
      clientMode && files.length && table.preview?.clients.length
        ? table.pending > 0
          ? t('security.batch.detail.pending', { count: table.pending })
          : t('security.batch.detail.ready')
        : '',
  });
  const current = steps.find((step) => !step.done)?.id ?? 'done';
  const hint =
    current === 'files'
      ? t('security.batch.hint.files')
      : current === 'table'
        ? t('security.batch.hint.table')
        : current === 'check'
          ? clientMode
            ? t('security.batch.hint.fix', { count: table.pending, action: startText })
            : t(unlock ? 'security.batch.hint.manual' : 'security.batch.hint.shared')
          : t('security.batch.hint.ready', { action: startText });

  const kinds = unlock
    ? UNLOCK_KINDS.map((value) => ({
        value,
        checked: unlockKind === value,
        choose: () => dispatch({ type: 'unlockKindChosen', kind: value }),
        label: t(`security.settings.unlockKind.${value}.label`),
        body: t(`security.settings.unlockKind.${value}.body`),
      }))
    : PROTECT_KINDS.map((value) => ({
        value,
        checked: protectKind === value,
        choose: () => dispatch({ type: 'protectKindChosen', kind: value }),
        label: t(`security.settings.kind.${value}.label`),
        body: t(`security.settings.kind.${value}.body`),
      }));
  const rowsCount = table.rows.length;
  const summaryLine =
    clientMode && rowsCount
      ? t(table.pending > 0 ? 'security.clients.footer' : 'security.clients.footerReady', {
          count: files.length,
          ready: rowsCount - table.pending,
          pending: table.pending,
        })
      : files.length
        ? t('security.footer.selected', { count: files.length })
        : t('security.footer.noFile');
  const banner = unlock ? 'security.tools.batch_unlock' : 'security.tools.batch';

  return (
    <section className="workshop security-workshop batch-workshop" aria-labelledby="batch-title" aria-busy={busy}>
      <div className="card batch-banner">
        {unlock ? <LockKeyholeOpen aria-hidden="true" size={24} /> : <Files aria-hidden="true" size={24} />}
        <div>
          <h2 id="batch-title">{t(`${banner}.title`)}</h2>
          <p>{t(`${banner}.blurb`)}</p>
        </div>
      </div>
      <div className="batch-guide">
        <ol className="batch-steps" aria-label={t('security.batch.steps.aria')}>
          {steps.map((step, index) => (
            <li
              key={step.id}
              className={['batch-step', step.done ? 'done' : '', current === step.id ? 'current' : ''].filter(Boolean).join(' ')}
              aria-current={current === step.id ? 'step' : undefined}
            >
              <span className="step">{step.done ? <Check aria-hidden="true" size={14} /> : index + 1}</span>
              <strong>{step.label}</strong>
              {step.detail ? <small>{step.detail}</small> : null}
            </li>
          ))}
        </ol>
        <p className="batch-hint">{hint}</p>
        {notice ? (
          <p className="status-line" role="status">
            {notice}
          </p>
        ) : null}
        {warnings.length ? (
          <ul className="batch-warnings" role="alert">
            {warnings.map((text) => (
              <li key={text}>{text}</li>
            ))}
          </ul>
        ) : null}
      </div>
      <div className="protect-columns">
        <div className={dragging ? 'batch-source dragging' : 'batch-source'} aria-label={t('security.batch.drop.aria')}>
          <h3>
            <span className="step">1</span> {t('security.source.stepBatch')}
          </h3>
          {dragging ? <div className="drop-overlay">{t('security.batch.drop.hover')}</div> : null}
          {files.length === 0 ? (
            <div className="batch-empty">
              <Upload aria-hidden="true" size={28} />
              <p>{t('security.batch.drop.idle')}</p>
            </div>
          ) : null}
          <ActionButton variant={current === 'files' ? 'primary' : 'secondary'} disabled={busy} onClick={() => void run(() => addFiles())}>
            {t(files.length ? 'security.batch.addMore' : 'security.source.chooseBatch')}
          </ActionButton>
          {clientMode ? (
            <ClientCheckTable table={table} files={files} busy={busy} run={run} />
          ) : (
            <ul className="batch-files">
              {files.map((file) => (
                <li key={file.path} className="batch-file">
                  <strong>{file.name}</strong>
                  <small>
                    {file.protected ? t('security.source.protectedFile') : t('security.source.pages', { count: file.pages ?? 0 })}
                  </small>
                </li>
              ))}
            </ul>
          )}
          <small>{t('security.source.preserved')}</small>
        </div>
        <div className="batch-settings">
          <h3>
            <span className="step">2</span> {t('security.settings.step')}
          </h3>
          <fieldset disabled={busy}>
            <legend>{t('security.settings.kindLegend')}</legend>
            {kinds.map(({ value, checked, choose, label, body }) => (
              <label key={value} className="kind-option">
                <input type="radio" name={unlock ? 'unlock-kind' : 'batch-kind'} checked={checked} onChange={choose} />
                <span>
                  <strong>
                    <span className="kind-label">{label}</span>
                    {value === 'clients' ? <em className="badge">{t('security.settings.kindNew')}</em> : null}
                  </strong>
                  <small>{body}</small>
                </span>
              </label>
            ))}
            {!unlock && protectKind === 'shared' ? (
              <PasswordField
                label={t('security.settings.sharedPassword')}
                value={sharedPassword}
                onChange={(value) => dispatch({ type: 'sharedPasswordTyped', value })}
                disabled={busy}
              />
            ) : null}
            {!unlock && protectKind === 'generated' ? <p>{t('security.settings.uniqueBody')}</p> : null}
            {!unlock && protectKind !== 'clients' ? (
              <label className="check-option">
                <input
                  type="checkbox"
                  checked={remember}
                  onChange={(event) => dispatch({ type: 'rememberSet', value: event.target.checked })}
                />
                <span>
                  {t('security.settings.vault')}
                  <small>{t('security.settings.vaultBody')}</small>
                </span>
              </label>
            ) : null}
            {unlock && unlockKind === 'manual' ? (
              <>
                <p>{t('security.settings.batchUnlockBody')}</p>
                {files.map((file) => (
                  <PasswordField
                    key={file.path}
                    label={t('security.settings.filePassword', { name: file.name })}
                    value={filePasswords[file.path] ?? ''}
                    onChange={(value) => dispatch({ type: 'filePasswordTyped', path: file.path, value })}
                    disabled={busy}
                  />
                ))}
              </>
            ) : null}
            {clientMode ? (
              <ClientTableSettings
                table={table}
                hasFiles={files.length > 0}
                busy={busy}
                run={run}
                onImport={() => void run(() => importTable(null))}
                onNotice={(key, path) => dispatch({ type: 'informed', notice: tt(key, { path: displayPath(path) }) })}
              />
            ) : null}
          </fieldset>
          <small>{t('security.settings.destination')}</small>
        </div>
      </div>
      <footer className="protect-footer">
        <div>
          <strong>{summaryLine}</strong>
          <small>{t('security.footer.localNote')}</small>
        </div>
        <div className="footer-actions">
          <ActionButton disabled={busy || !(files.length || table.preview || pendingTable)} onClick={() => void newBatch()}>
            {t('security.batch.clear')}
          </ActionButton>
          <ActionButton variant="primary" disabled={busy || files.length === 0 || notReady} onClick={() => void start()}>
            {unlock ? <LockKeyholeOpen aria-hidden="true" size={18} /> : <LockKeyhole aria-hidden="true" size={18} />}
            {startText}
          </ActionButton>
        </div>
      </footer>
      <ErrorToast message={error} onDismiss={() => dispatch({ type: 'errorDismissed' })} />
      {result ? (
        <BatchResultDialog
          result={result}
          error={dialogError}
          exported={exported}
          onExport={() => {
            dispatch({ type: 'dialogErrorCleared' });
            table.exportTable().then(
              (path) => {
                if (path) dispatch({ type: 'tableExported', path: displayPath(path) });
              },
              (failure) => dispatch({ type: 'dialogFailed', error: errorText(failure) }),
            );
          }}
          onNewBatch={() => void newBatch()}
          onReveal={() => {
            const folder = result.ok ? result.folder : '';
            callCommand('reveal_result').catch((failure) =>
              dispatch({ type: 'dialogFailed', error: errorText(revealFailure(failure, folder)) }),
            );
          }}
          onClose={() => {
            dispatch({ type: 'dialogClosed' });
          }}
        />
      ) : null}
    </section>
  );
}
