import { useCallback, useEffect, useRef, useState } from 'react';
import { Check, Files, LockKeyhole, LockKeyholeOpen, Upload } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { callCommand, isDesktop, listenEvent, type PdfInfo } from '../bridge/bridge';
import { errorText } from '../bridge/errors';
import { ActionButton } from '../components/ActionButton';
import { ErrorToast } from '../components/ErrorToast';
import { PasswordField } from '../components/PasswordField';
import { i18n } from '../i18n';
import { BatchResultDialog, type BatchResult } from './BatchResultDialog';
import { ClientCheckTable } from './ClientCheckTable';
import { deriveClientRows, isReady, useClientPasswordTable } from './ClientPasswordTable';
import { ClientTableSettings } from './ClientTableSettings';
import { displayPath } from './displayPath';

export const MAX_BATCH = 200;
const MAX_NAMES = 5;
const PROTECT_KINDS = ['shared', 'generated', 'clients'] as const;
const UNLOCK_KINDS = ['clients', 'manual'] as const;
type ProtectKind = (typeof PROTECT_KINDS)[number];
type UnlockKind = (typeof UNLOCK_KINDS)[number];

const tt = (key: string, options?: Record<string, unknown>) => i18n.t(`tools:${key}`, options);
export const baseName = (path: string) => path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);

export function nameList(names: string[]): string {
  const shown = names.slice(0, MAX_NAMES).join(', ');
  const more = names.length - MAX_NAMES;
  return more > 0 ? `${shown} ${tt('security.batch.warn.more', { count: more })}` : shown;
}

const warning = (key: string, names: string[]) => tt(`security.batch.warn.${key}`, { count: names.length, names: nameList(names) });

/** Folds new documents into the batch: mode filter, no repeats, the 200 limit. */
export function mergeBatch(current: PdfInfo[], added: PdfInfo[], unlock: boolean) {
  const warnings: string[] = [];
  const unsuited = added.filter((file) => file.protected !== unlock);
  if (unsuited.length) warnings.push(warning(unlock ? 'notProtected' : 'alreadyProtected', unsuited.map((f) => f.name)));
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

interface DragDrop {
  type: string;
  paths: string[];
}
const isDragDrop = (value: unknown): value is DragDrop =>
  typeof value === 'object' &&
  value !== null &&
  typeof (value as DragDrop).type === 'string' &&
  Array.isArray((value as DragDrop).paths);

export interface BatchWorkshopProps {
  unlock: boolean;
  onBusy: (busy: boolean) => void;
}

export function BatchWorkshop({ unlock, onBusy }: BatchWorkshopProps) {
  const { t } = useTranslation('tools');
  const [files, setFiles] = useState<PdfInfo[]>([]);
  const [busy, setBusy] = useState(false);
  const [dragging, setDragging] = useState(false);
  const [error, setError] = useState('');
  const [notice, setNotice] = useState('');
  const [warnings, setWarnings] = useState<string[]>([]);
  const [result, setResult] = useState<BatchResult | null>(null);
  const [dialogError, setDialogError] = useState('');
  const [exported, setExported] = useState('');
  const [pendingTable, setPendingTable] = useState<string | null>(null);
  const [sharedPassword, setSharedPassword] = useState('');
  const [protectKind, setProtectKind] = useState<ProtectKind>('clients');
  const [unlockKind, setUnlockKind] = useState<UnlockKind>('clients');
  const [remember, setRemember] = useState(false);
  const [filePasswords, setFilePasswords] = useState<Record<string, string>>({});

  const clientMode = unlock ? unlockKind === 'clients' : protectKind === 'clients';
  const onTableError = useCallback((failure: unknown) => setError(errorText(failure)), []);
  const table = useClientPasswordTable(clientMode, files, onTableError, unlock ? 'unlock' : 'protect');

  const busyRef = useRef(false);
  const setBusyBoth = (value: boolean) => {
    busyRef.current = value;
    setBusy(value);
  };
  const onBusyRef = useRef(onBusy);
  onBusyRef.current = onBusy;
  useEffect(() => onBusyRef.current(busy), [busy]);
  useEffect(() => () => onBusyRef.current(false), []);

  const run = async (body: () => Promise<void>) => {
    if (busyRef.current) return;
    setBusyBoth(true);
    setError('');
    try {
      await body();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusyBoth(false);
    }
  };

  const addFiles = async (paths?: string[]) => {
    setError('');
    setNotice('');
    setWarnings([]);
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
          added.push(await callCommand<PdfInfo>('inspect_pdf', { path }));
        } catch {
          unreadable.push(baseName(path));
        }
      }
      if (unreadable.length) found.push(warning('unreadable', unreadable));
      if (tablePath) {
        if (unlock) setUnlockKind('clients');
        else setProtectKind('clients');
        setPendingTable(tablePath);
      }
    } else {
      added = await callCommand<PdfInfo[]>('choose_pdfs');
    }
    const merged = mergeBatch(files, added, unlock);
    setWarnings([...found, ...merged.warnings]);
    if (merged.files.length !== files.length) {
      setFiles(merged.files);
      setNotice(tt('security.batch.loaded', { count: merged.files.length }));
    }
  };

  const resultRef = useRef(result);
  resultRef.current = result;
  const dropRef = useRef<(paths: string[]) => void>(() => {});
  dropRef.current = (paths) => {
    if (busyRef.current || resultRef.current) {
      setNotice(tt('security.batch.drop.busy'));
      return;
    }
    void run(() => addFiles(paths));
  };

  useEffect(() => {
    if (!isDesktop) return;
    let unsubscribe: (() => void) | null = null;
    try {
      unsubscribe = listenEvent('drag-drop', (payload) => {
        if (!isDragDrop(payload)) return;
        setDragging(payload.type === 'enter' || payload.type === 'over');
        if (payload.type === 'drop') dropRef.current(payload.paths.filter((p) => typeof p === 'string'));
      });
    } catch {
      setError(tt('security.batch.drop.unavailable'));
    }
    return () => unsubscribe?.();
  }, []);

  const importTable = async (tablePath: string | null) => {
    setError('');
    setNotice('');
    const preview = await table.importTable(tablePath);
    if (!preview) return;
    const rows = deriveClientRows(preview, {}, unlock ? 'unlock' : 'protect');
    const pending = rows.filter((row) => !isReady(row)).length;
    const values = {
      table: preview.table ?? '',
      clients: preview.clients.filter((client) => !client.remembered).length,
      count: rows.length - pending,
      pending,
    };
    setNotice(tt(pending > 0 ? 'security.batch.imported' : 'security.batch.importedReady', values));
  };

  // A dropped table waits for the PDFs, then imports without a dialog.
  useEffect(() => {
    if (pendingTable === null || busy) return;
    if (files.length === 0) {
      setNotice(tt('security.batch.tableWaiting'));
      return;
    }
    if (!clientMode) {
      setPendingTable(null);
      return;
    }
    const path = pendingTable;
    setPendingTable(null);
    void run(() => importTable(path));
  }, [pendingTable, files, clientMode, busy]);

  const clearState = () => {
    setFiles([]);
    setFilePasswords({});
    setSharedPassword('');
    setPendingTable(null);
    setError('');
    setNotice('');
    setWarnings([]);
  };

  const firstUnlock = useRef(true);
  useEffect(() => {
    if (firstUnlock.current) {
      firstUnlock.current = false;
      return;
    }
    clearState();
    setResult(null);
  }, [unlock]);

  const newBatch = async () => {
    setResult(null);
    setDialogError('');
    setExported('');
    clearState();
    setRemember(false);
    try {
      await table.reset();
    } catch (failure) {
      setError(errorText(failure));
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

  const start = async () => {
    if (busyRef.current) return;
    setBusyBoth(true);
    setError('');
    setNotice('');
    setWarnings([]);
    try {
      let outputs: string[];
      if (unlock && clientMode) outputs = await table.unlockAll();
      else if (unlock) {
        outputs = await callCommand<string[]>('batch_unlock', {
          items: files.map((file) => ({ path: file.path, password: filePasswords[file.path] ?? '' })),
        });
      } else if (clientMode) outputs = await table.protect();
      else {
        outputs = await callCommand<string[]>('batch_protect', {
          paths: files.map((file) => file.path),
          password: sharedPassword,
          unique: protectKind === 'generated',
          remember,
        });
      }
      if (!outputs || outputs.length === 0) {
        setNotice(i18n.t('common:feedback.cancelled'));
        return;
      }
      const first = outputs[0];
      const cut = Math.max(first.lastIndexOf('/'), first.lastIndexOf('\\'));
      setResult({
        ok: true,
        unlock,
        count: outputs.length,
        folder: displayPath(first) !== first ? tt('create.result.sharedFolder') : first.slice(0, Math.max(cut, 0)),
        vault: !unlock && (clientMode ? table.remember : remember),
        summary: !unlock && clientMode && table.summary,
        generated: !unlock && clientMode ? table.generatedClients : [],
      });
    } catch (failure) {
      setResult({ ok: false, unlock, message: errorText(failure) });
    } finally {
      setBusyBoth(false);
    }
  };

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

  const kinds = unlock ? UNLOCK_KINDS : PROTECT_KINDS;
  const kind = unlock ? unlockKind : protectKind;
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
            {kinds.map((value) => (
              <label key={value} className="kind-option">
                <input
                  type="radio"
                  name={unlock ? 'unlock-kind' : 'batch-kind'}
                  checked={kind === value}
                  onChange={() => (unlock ? setUnlockKind(value as UnlockKind) : setProtectKind(value as ProtectKind))}
                />
                <span>
                  <strong>
                    {t(`security.settings.${unlock ? 'unlockKind' : 'kind'}.${value}.label`)}
                    {value === 'clients' ? <em className="badge">{t('security.settings.kindNew')}</em> : null}
                  </strong>
                  <small>{t(`security.settings.${unlock ? 'unlockKind' : 'kind'}.${value}.body`)}</small>
                </span>
              </label>
            ))}
            {!unlock && protectKind === 'shared' ? (
              <PasswordField label={t('security.settings.sharedPassword')} value={sharedPassword} onChange={setSharedPassword} disabled={busy} />
            ) : null}
            {!unlock && protectKind === 'generated' ? <p>{t('security.settings.uniqueBody')}</p> : null}
            {!unlock && protectKind !== 'clients' ? (
              <label className="check-option">
                <input type="checkbox" checked={remember} onChange={(event) => setRemember(event.target.checked)} />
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
                    onChange={(value) => setFilePasswords((current) => ({ ...current, [file.path]: value }))}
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
                onNotice={(key, path) => setNotice(tt(key, { path: displayPath(path) }))}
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
      <ErrorToast message={error} onDismiss={() => setError('')} />
      {result ? (
        <BatchResultDialog
          result={result}
          error={dialogError}
          exported={exported}
          onExport={() => {
            setDialogError('');
            table.exportTable().then(
              (path) => {
                if (path) setExported(displayPath(path));
              },
              (failure) => setDialogError(errorText(failure)),
            );
          }}
          onNewBatch={() => void newBatch()}
          onReveal={() => {
            callCommand('reveal_result').catch((failure) => setDialogError(errorText(failure)));
          }}
          onClose={() => {
            setDialogError('');
            setExported('');
            setResult(null);
          }}
        />
      ) : null}
    </section>
  );
}
