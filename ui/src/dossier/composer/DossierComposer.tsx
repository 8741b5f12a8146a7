import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { ArrowDown, ArrowUp, FolderPlus, Plus, ShieldCheck, Trash2 } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { callCommand, invokeCommand, isDesktop, listenEvent, type PdfInfo } from '../../bridge/bridge';
import type { DocumentPlan, DossierOptions, WorkflowProgress, WorkflowReport } from '../../bridge/commands';
import { useDragDrop } from '../../bridge/dragDrop';
import { errorText } from '../../bridge/errors';
import { revealWritten } from '../../bridge/reveal';
import { ActionButton } from '../../components/ActionButton';
import { useConfirm } from '../../components/ConfirmDialog';
import { ErrorToast } from '../../components/ErrorToast';
import { useCopiedMark } from '../../hooks/useCopiedMark';
import { useLatestCallback } from '../../hooks/useLatestCallback';
import { acceptablePassword, passwordScore, usePasswordPolicyReady } from '../../protect/PasswordPolicy';
import { HANDOFF_MS } from '../../protect/ProtectFlow';
import { SavedDialog } from '../../protect/SavedDialog';
import {
  auditDossier,
  comesFromMasked,
  defaultDossierOptions,
  defaultPlan,
  DossierToolBar,
  failure,
  FolderToolsPanel,
  isFailure,
  issueLine,
  overLimit,
  PageEditor,
  prepareLogo,
  rasterizeRedactions,
  stageDocuments,
  useFolderUndo,
  type AuditIssue,
  type FolderState,
  type FolderTool,
  type StageRequest,
} from '..';
import { FolderOptions } from './FolderOptions';
import { ProgressPanel, RunReport } from './RunReport';
import {
  MAX_DOCUMENTS,
  PASSWORD_LENGTH,
  baseName,
  blocker as findBlocker,
  clientName,
  copySeconds,
  defaultRecipe,
  folderOf,
  mergeDocuments,
  orderChanged,
  recipeToSend,
  runOutcome,
  runSources,
  WORKFLOW_PROGRESS,
  isProgress,
  type OcrState,
  type RunKind,
  type ScreenRecipe,
} from './recipe';
import { unprintableText } from './texts';
import { askSession, folderRunAbout, followRun, type Session } from '../../shell/resume';
import './composer.css';

const PdfPreview = lazy(() => import('../../preview').then((module) => ({ default: module.PdfPreview })));

const SUPPORTED_PLATFORMS = ['windows', 'macos', 'linux', 'android', 'ios'];
const MAX_ISSUES = 200;

export interface DossierComposerProps {
  onBusy: (busy: boolean) => void;
  /** Whether the run's password still waits for its backup, which leaving the screen would lose. */
  onBackupPending?: (pending: boolean) => void;
  /** The user's delay before a copied password is cleared, 0 for never. */
  clipboardSeconds: number;
  /** What a page whose process died had under way here, to be taken over as the screen starts. */
  resume?: Session | null;
  /** The run taken over has ended and is shown. */
  onResumed?: () => void;
}

/** The screen; "prepare a new folder" starts it afresh from its defaults. */
export function DossierComposer(props: DossierComposerProps) {
  const [generation, setGeneration] = useState(0);
  const renew = useCallback(() => setGeneration((n) => n + 1), []);
  return <Composer key={generation} {...props} onRenew={renew} />;
}

interface Saved {
  name: string;
  /** The client folder the run created. */
  folder: string;
  backup: boolean;
  hasPassword: boolean;
}

declare global {
  interface Window {
    /** Asked by the program before its window closes while a run writes the folder. */
    quorvaneConfirmEnd?: () => boolean;
  }
}

const cancelledByUser = (failed: unknown) => isFailure(failed, 'CANCELLED');

function Composer({
  onBusy,
  onBackupPending,
  clipboardSeconds,
  resume,
  onResumed,
  onRenew,
}: DossierComposerProps & { onRenew: () => void }) {
  const { t, i18n } = useTranslation('app');
  const [platform, setPlatform] = useState('');
  const [ocr, setOcr] = useState<OcrState | null>(null);
  const [documents, setDocuments] = useState<PdfInfo[]>([]);
  const [plans, setPlans] = useState<Record<string, DocumentPlan>>({});
  const [fromMasked, setFromMasked] = useState<string[]>([]);
  const [selectedPath, setSelectedPath] = useState<string>();
  const [recipe, setRecipe] = useState<ScreenRecipe>(defaultRecipe);
  const [options, setOptions] = useState<DossierOptions>(defaultDossierOptions);
  const [name, setName] = useState('');
  const [password, setPassword] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const copiedMark = useCopiedMark(false);
  const [offerBackup, setOfferBackup] = useState(true);
  const [backupPending, setBackupPending] = useState(false);
  const [backupExpired, setBackupExpired] = useState(false);
  // When the back end forgets the run's password (its hand-off ends): each run's own moment.
  const [handoffEnds, setHandoffEnds] = useState(0);
  const [staging, setStaging] = useState(false);
  const previewRef = useRef<HTMLDivElement>(null);
  const [previewAsked, setPreviewAsked] = useState(0);
  const [busy, setBusy] = useState(false);
  const importing = useRef(false);
  const running = useRef(false);
  const cancelRequested = useRef(false);
  const [cancelling, setCancelling] = useState(false);
  // A run shows its panel from the start, the folder dialog included; other work only with progress.
  const [runShown, setRunShown] = useState(false);
  const [progress, setProgress] = useState<WorkflowProgress | null>(null);
  const [error, setError] = useState('');
  const [notice, setNotice] = useState('');
  const [shown, setShown] = useState<string>();
  const [report, setReport] = useState<{ report: WorkflowReport; protected: boolean } | null>(null);
  const [saved, setSaved] = useState<Saved | null>(null);
  const [audit, setAudit] = useState<AuditIssue[] | null>(null);
  const [editing, setEditing] = useState(false);
  const [tool, setTool] = useState<FolderTool>('merge');
  const [focused, setFocused] = useState(false);
  const [previewHidden, setPreviewHidden] = useState(false);
  const folderUndo = useFolderUndo();
  const policyReady = usePasswordPolicyReady();
  const { confirm, dialog: question } = useConfirm();

  const busyReport = useLatestCallback(onBusy);
  useEffect(() => busyReport(busy), [busy, busyReport]);
  useEffect(() => () => busyReport(false), [busyReport]);
  const pendingReport = useLatestCallback((pending: boolean) => onBackupPending?.(pending));
  useEffect(() => pendingReport(backupPending), [backupPending, pendingReport]);
  useEffect(() => () => pendingReport(false), [pendingReport]);

  const supported = isDesktop && SUPPORTED_PLATFORMS.includes(platform);
  const selected = documents.find((doc) => doc.path === selectedPath) ?? documents[0];
  const planOf = useCallback((doc: PdfInfo) => plans[doc.path] ?? defaultPlan(doc), [plans]);
  const names = useMemo(() => new Map(documents.map((doc) => [doc.path, doc.name])), [documents]);

  const askOcr = useCallback(() => {
    setOcr(null);
    invokeCommand('ocr_status').then(
      (status) => setOcr({ available: Boolean(status?.available), languages: Array.isArray(status?.languages) ? status.languages : [] }),
      () => setOcr({ available: false, languages: [] }),
    );
  }, []);

  useEffect(() => {
    if (!isDesktop) return;
    invokeCommand('app_platform').then(
      (answer) => setPlatform(typeof answer === 'string' ? answer : ''),
      (failed) => setError(errorText(failed)),
    );
    askOcr();
  }, [askOcr]);

  const score = recipe.protect && policyReady ? passwordScore(password) : 0;
  const passwordOk = acceptablePassword(password, score);
  const blocker = findBlocker({
    supported,
    documents,
    name,
    recipe,
    options,
    ocr,
    passwordAcceptable: passwordOk,
    password,
    confirmation,
  });

  const clearOutcome = () => {
    setError('');
    setNotice('');
  };

  /** Runs one awaited step under the busy flag; a second one while busy does nothing. */
  const withBusy = async (body: () => Promise<void>) => {
    if (busy) return;
    setBusy(true);
    try {
      await body();
    } catch (failed) {
      setError(errorText(failed));
    } finally {
      setBusy(false);
    }
  };

  // Adding documents, from the button or from a drop.
  const addDocuments = async (dropped?: string[]) => {
    if (busy || importing.current || !supported || documents.length >= MAX_DOCUMENTS) return;
    importing.current = true;
    setBusy(true);
    setError('');
    setNotice('');
    try {
      const room = MAX_DOCUMENTS - documents.length;
      const answered: PdfInfo[] = [];
      if (dropped) {
        const listed = new Set(documents.map((doc) => doc.path));
        const fresh = [...new Set(dropped)].filter((path) => !listed.has(path));
        const pdfs = fresh.filter((path) => path.toLowerCase().endsWith('.pdf'));
        if (pdfs.length < fresh.length) setError(t('automation.pdfOnly'));
        for (const path of pdfs.slice(0, room)) {
          try {
            answered.push(await invokeCommand('inspect_pdf', { path }));
          } catch (failed) {
            setError(errorText(failed));
          }
        }
      } else {
        answered.push(...((await invokeCommand('choose_pdfs')) ?? []));
      }
      setAudit(null);
      const merged = mergeDocuments(documents, answered);
      setDocuments(merged.documents);
      setNotice(merged.added ? t('automation.imported', { count: Math.min(merged.added, room) }) : t('automation.noImport'));
      if (answered.length) setShown(undefined);
    } catch (failed) {
      setError(errorText(failed));
    } finally {
      importing.current = false;
      setBusy(false);
    }
  };

  const onDrop = useLatestCallback((paths: string[]) => {
    if (!busy && !importing.current && documents.length < MAX_DOCUMENTS) void addDocuments(paths);
  });
  const dragging = useDragDrop(supported, onDrop, () => {}) && !busy && documents.length < MAX_DOCUMENTS;

  const move = (index: number, by: -1 | 1) => {
    const next = [...documents];
    [next[index], next[index + by]] = [next[index + by], next[index]];
    setDocuments(next);
    setNotice(t('automation.reordered'));
    setShown(undefined);
  };

  const remove = (path: string) => {
    setDocuments(documents.filter((doc) => doc.path !== path));
    setError('');
    setNotice(t('automation.removed'));
    setAudit(null);
    setShown(undefined);
  };

  /** Every tool and the label fields hand a changed plan in here. */
  const replacePlan = (plan: DocumentPlan) => {
    const doc = documents.find((entry) => entry.path === plan.path);
    const before = plans[plan.path] ?? (doc ? defaultPlan(doc) : undefined);
    setPlans((current) => ({ ...current, [plan.path]: plan }));
    if (before && orderChanged(before, plan)) setEditing(true);
    setAudit(null);
    setNotice('');
    setShown(undefined);
    setError('');
  };

  const changeRecipe = (change: Partial<ScreenRecipe>) => {
    setRecipe((current) => ({ ...current, ...change }));
    clearOutcome();
    setShown(undefined);
  };
  const changeOptions = (change: Partial<DossierOptions>) => {
    setOptions((current) => ({ ...current, ...change }));
    clearOutcome();
    setShown(undefined);
  };
  const changePassword = (next: string, nextConfirmation: string) => {
    if (next !== password) copiedMark.clear();
    setPassword(next);
    setConfirmation(nextConfirmation);
    setError('');
  };

  const pickLogo = (file: File) =>
    withBusy(async () => {
      clearOutcome();
      const logo = await prepareLogo(file);
      changeOptions({ logo });
    });

  /**
   * A new password or run would replace the one still waiting for its backup: asked first. On
   * yes the back end forgets it at once, as the run would before it writes.
   */
  const mayReplaceBackup = async (question: 'leaveBackup.generateQuestion' | 'leaveBackup.runQuestion') => {
    if (!backupPending) return true;
    const labels = { title: t('leaveBackup.title'), stay: t('leaveBackup.stay'), leave: t('leaveBackup.goOn') };
    if (!(await confirm(t(question), labels))) return false;
    setBackupPending(false);
    setSaved((current) => (current?.hasPassword ? null : current));
    await invokeCommand('discard_password').catch(() => {});
    return true;
  };

  const generate = async () => {
    if (busy || !(await mayReplaceBackup('leaveBackup.generateQuestion'))) return;
    await withBusy(async () => {
      clearOutcome();
      const generated = await callCommand('generate_password', { length: PASSWORD_LENGTH });
      copiedMark.clear();
      setPassword(generated);
      setConfirmation(generated);
      setNotice(t('dossier.generated'));
    });
  };

  const copy = () =>
    withBusy(async () => {
      if (!password) return;
      clearOutcome();
      await callCommand('copy_password', { password, seconds: copySeconds(clipboardSeconds) });
      copiedMark.mark(true);
      setNotice(t('dossier.copied'));
    });

  const stage = async (request: StageRequest) => {
    if (busy) return;
    if (overLimit(documents, request)) {
      setError(t('folderTools.limit'));
      return;
    }
    setBusy(true);
    setStaging(true);
    clearOutcome();
    cancelRequested.current = false;
    setCancelling(false);
    setProgress({ index: 0, total: request.batches.length, stage: 'prepare' });
    try {
      const before: FolderState = { documents, plans, merge: recipe.merge, fromMasked };
      const staged = await stageDocuments(
        before,
        request,
        recipeToSend(recipe, options, name, i18n.language),
        () => cancelRequested.current,
      );
      folderUndo.remember(before);
      setDocuments(staged.state.documents);
      setPlans(staged.state.plans);
      setFromMasked(staged.state.fromMasked);
      setRecipe((current) => ({ ...current, merge: staged.state.merge }));
      setSelectedPath(staged.selected);
      setShown(undefined);
      setReport(null);
      setAudit(null);
      setEditing(true);
      setNotice(t('folderTools.applied'));
    } catch (failed) {
      setError(errorText(failed));
    } finally {
      setBusy(false);
      setStaging(false);
      setProgress(null);
      setCancelling(false);
    }
  };

  const undoStaging = () => {
    if (busy) return;
    const restored = folderUndo.undo();
    if (!restored) return;
    setDocuments(restored.state.documents);
    setPlans(restored.state.plans);
    setFromMasked(restored.state.fromMasked);
    setRecipe((current) => ({ ...current, merge: restored.state.merge }));
    setSelectedPath(restored.selected);
    setShown(undefined);
    clearOutcome();
    setNotice(t('folderTools.undone'));
  };

  const run = async (kind: RunKind) => {
    if (busy || running.current) return;
    if (blocker) {
      setError(t(blocker));
      return;
    }
    const sources = runSources(kind, documents, selected?.path, report?.report ?? null, recipe.merge);
    if (!sources.length) {
      setNotice(t('automation.nothingToRetry'));
      return;
    }
    const printed = documents.filter((doc) => sources.includes(doc.path)).map((info) => ({ info, plan: planOf(info) }));
    const unprintable = unprintableText({ recipe, options, name, documents: printed });
    if (unprintable) {
      clearOutcome();
      setError(errorText(unprintable));
      return;
    }
    const test = kind === 'test';
    const protect = recipe.protect;
    if (!(await mayReplaceBackup('leaveBackup.runQuestion'))) return;
    running.current = true;
    setBusy(true);
    setRunShown(true);
    cancelRequested.current = false;
    setCancelling(false);
    setReport(null);
    setBackupExpired(false);
    clearOutcome();
    setProgress(null);
    setShown(undefined);
    let unlisten: (() => void) | null = null;
    try {
      const byPath = new Map(documents.map((doc) => [doc.path, doc]));
      const sent: DocumentPlan[] = [];
      for (const [index, path] of sources.entries()) {
        setProgress({ index: index + 1, total: sources.length, stage: 'prepare' });
        const doc = byPath.get(path)!;
        sent.push(await rasterizeRedactions(planOf(doc), () => cancelRequested.current));
        if (cancelRequested.current) throw failure('CANCELLED');
      }
      // The destination dialog comes next: the preparation's last step is no longer news.
      setProgress(null);
      unlisten = listenEvent(WORKFLOW_PROGRESS, (payload) => {
        if (isProgress(payload)) setProgress(payload);
      });
      const reply = await invokeCommand('run_workflow', {
        paths: sources,
        recipe: recipeToSend(recipe, options, name, i18n.language, sent),
        clientName: clientName(name),
        password: protect ? password : '',
        test,
      });
      showReply(reply, { protect, test, name: name.trim(), handoffMs: HANDOFF_MS });
    } catch (failed) {
      if (cancelledByUser(failed)) setNotice(t('automation.cancelled'));
      else setError(errorText(failed));
    } finally {
      unlisten?.();
      running.current = false;
      setBusy(false);
      setRunShown(false);
      setProgress(null);
    }
  };

  /** A run's reply as the screen shows it: the report, its outcome and the backup offer. */
  const showReply = (reply: WorkflowReport | null, run: { protect: boolean; test: boolean; name: string; handoffMs: number }) => {
    if (!reply) {
      setNotice(t('automation.destinationCancelled'));
      return;
    }
    const { protect, test } = run;
    setReport({ report: reply, protected: protect });
    const outcome = runOutcome(reply, test);
    if (outcome.notice) setNotice(t(outcome.notice));
    if (outcome.error) setError(t(outcome.error));
    const first = reply.items.find((item) => item.path);
    if (first?.path && !protect) setShown(first.path);
    setHandoffEnds(Date.now() + run.handoffMs);
    setBackupPending(Boolean(first) && protect);
    if (first?.path && !reply.cancelled && !test && !reply.items.some((item) => item.error)) {
      setSaved({ name: run.name, folder: folderOf(first.path), backup: protect && offerBackup, hasPassword: protect });
    }
  };

  // A run that a page whose process died had under way, or its outcome: followed and shown here
  // as that page would have, its password in the fields it was typed in.
  const resumeTaken = useRef(false);
  const resumeRun = useLatestCallback(async (first: Session) => {
    running.current = true;
    setBusy(true);
    setRunShown(Boolean(first.running));
    setProgress(first.running?.progress ?? null);
    const about = folderRunAbout((first.running ?? first.ended)?.about);
    if (about.clientName) setName(about.clientName);
    const unlisten = listenEvent(WORKFLOW_PROGRESS, (payload) => {
      if (isProgress(payload)) setProgress(payload);
    });
    try {
      const { ended, pending } = await followRun(first, askSession, setProgress);
      const held = pending?.folder ? pending : null;
      if (held) {
        setRecipe((current) => ({ ...current, protect: true }));
        setPassword(held.password);
        setConfirmation(held.password);
      }
      const run = { protect: about.protect || Boolean(held), test: about.test, name: about.clientName, handoffMs: held?.remainingMs ?? 0 };
      if (ended && !ended.ok) throw ended.reply;
      if (ended) showReply(ended.reply as WorkflowReport | null, run);
      else if (held) {
        // Its report was shown before: what is left of it is the backup.
        setHandoffEnds(Date.now() + held.remainingMs);
        setBackupPending(true);
        const folder = folderOf(held.path);
        setSaved({ name: about.clientName || folder, folder, backup: true, hasPassword: true });
      }
    } catch (failed) {
      if (cancelledByUser(failed)) setNotice(t('automation.cancelled'));
      else setError(errorText(failed));
    } finally {
      unlisten();
      running.current = false;
      setBusy(false);
      setRunShown(false);
      setProgress(null);
      onResumed?.();
    }
  });
  useEffect(() => {
    if (!resume || resumeTaken.current) return;
    resumeTaken.current = true;
    void resumeRun(resume);
  }, [resume, resumeRun]);

  const cancel = () => {
    cancelRequested.current = true;
    setCancelling(true);
    invokeCommand('cancel_workflow').catch((failed) => setError(errorText(failed)));
  };

  // Once the back end has forgotten the password, the screen says so and offers nothing that
  // could only fail with "EXPIRED".
  const handoffOver = useCallback(() => {
    setBackupPending(false);
    setBackupExpired(true);
    setSaved((current) => (current?.hasPassword ? null : current));
  }, []);
  useEffect(() => {
    if (!backupPending) return;
    const timer = setTimeout(
      () => {
        handoffOver();
        invokeCommand('discard_password').catch(() => {});
      },
      Math.max(0, handoffEnds - Date.now()),
    );
    return () => clearTimeout(timer);
  }, [backupPending, handoffEnds, handoffOver]);

  const saveBackup = async (vaultAddition: boolean) => {
    setBusy(true);
    const vault = vaultAddition ? ` ${t('savedFolder.vaultSaved')}` : '';
    try {
      const path = await callCommand('save_password');
      if (path) {
        setBackupPending(false);
        setNotice(t('dossier.backupSaved') + vault);
      } else {
        setNotice(t('dossier.backupSkipped') + vault);
      }
    } catch (failed) {
      setNotice(t('dossier.backupSkipped') + vault);
      setError(errorText(failed));
      if (isFailure(failed, 'EXPIRED')) handoffOver();
    } finally {
      setBusy(false);
    }
  };

  const savedContinue = async (backup: boolean, inVault: boolean) => {
    setSaved(null);
    clearOutcome();
    if (!backup) {
      if (inVault) setNotice(t('savedFolder.vaultSaved'));
      return;
    }
    await saveBackup(inVault);
  };

  const savedClose = () => {
    const offered = saved?.backup;
    setSaved(null);
    if (offered) setNotice(t('dossier.backupSkipped'));
  };

  const runAudit = () => {
    if (busy || !documents.length) return;
    cancelRequested.current = false;
    return withBusy(async () => {
      clearOutcome();
      setAudit(null);
      setProgress({ index: 0, total: documents.length, stage: 'audit' });
      try {
        const issues = await auditDossier(
          documents,
          plans,
          () => cancelRequested.current,
          (done, total) => setProgress({ index: done, total, stage: 'audit' }),
        );
        setAudit(issues);
        setNotice(issues.length ? t('dossier.auditIssues', { count: issues.length }) : t('dossier.auditClear'));
      } catch (failed) {
        // A cancel the user asked for is no failure.
        if (!cancelledByUser(failed)) throw failed;
        setNotice(t('dossier.auditCancelled'));
      } finally {
        setProgress(null);
        setCancelling(false);
      }
    });
  };

  // The program asks here, in the interface's language, before its window closes during a run;
  // on yes the run is cancelled as the Cancel button does, and the program waits for its end.
  const confirmEnd = useLatestCallback(() => {
    if (!running.current) return true;
    const yes = window.confirm(t('dossier.confirmQuit'));
    if (yes) cancel();
    return yes;
  });
  useEffect(() => {
    const ask = () => confirmEnd();
    window.quorvaneConfirmEnd = ask;
    return () => {
      if (window.quorvaneConfirmEnd === ask) delete window.quorvaneConfirmEnd;
    };
  }, [confirmEnd]);

  // The report's preview is far below the column it fills: bring that column into view.
  useEffect(() => {
    if (previewAsked) previewRef.current?.scrollIntoView?.({ block: 'start' });
  }, [previewAsked]);
  const previewResult = (path: string) => {
    setShown(path);
    setPreviewHidden(false);
    setPreviewAsked((n) => n + 1);
  };

  const newFolder = async () => {
    // A fresh screen would drop the offer of the pending backup.
    const labels = { title: t('leaveBackup.title'), stay: t('leaveBackup.stay'), leave: t('leaveBackup.newFolder') };
    if (backupPending && !(await confirm(t('leaveBackup.newFolderQuestion'), labels))) return;
    await withBusy(async () => {
      await invokeCommand('reset_dossier');
      window.scrollTo?.(0, 0);
      onRenew();
    });
  };

  const reveal = () =>
    withBusy(async () => {
      clearOutcome();
      await revealWritten(report?.report.items.find((item) => item.path)?.path ?? '');
    });

  const inFocus = focused && Boolean(selected);
  // Whatever page carries the mask, kept, removed or split off.
  const redacted = documents.some((doc) => comesFromMasked({ plans, fromMasked }, doc.path));
  const shownName = shown ? baseName(shown) : (selected?.name ?? 'PDF');

  const preview = (path: string) => (
    <Suspense fallback={<p className="preview-loading">{t('automation.loading')}</p>}>
      <PdfPreview key={path} path={path} name={baseName(path) || shownName} disabled={busy} />
    </Suspense>
  );

  const previewColumn = (
    <div className="auto-preview" ref={previewRef}>
      <div className="auto-column-head">
        <h3>{t(shown ? 'automation.result' : 'automation.original')}</h3>
        {shown ? (
          <ActionButton variant="quiet" onClick={() => setShown(undefined)}>
            {t('automation.original')}
          </ActionButton>
        ) : selected && !selected.protected ? (
          <ActionButton variant="quiet" aria-pressed={editing} onClick={() => setEditing(!editing)}>
            {t(editing ? 'dossier.readMode' : 'dossier.editPages')}
          </ActionButton>
        ) : null}
      </div>
      {!inFocus ? (
        <FolderToolsPanel
          key={`${tool}:${selected?.path ?? ''}`}
          tool={tool}
          documents={documents}
          selected={selected ?? null}
          planOf={planOf}
          disabled={busy || !supported}
          onPlan={(plan) => {
            replacePlan(plan);
            setEditing(true);
            setNotice(t('folderTools.applied'));
          }}
          onStage={(request) => void stage(request)}
          staging={staging}
          onError={setError}
        />
      ) : null}
      {previewHidden ? null : shown ? (
        preview(shown)
      ) : !selected ? (
        <p className="auto-empty">{t('automation.empty')}</p>
      ) : selected.protected ? (
        <p className="auto-empty">{t('automation.lockedHint')}</p>
      ) : editing ? (
        <PageEditor path={selected.path} plan={planOf(selected)} busy={busy} onPlan={replacePlan} onError={setError} />
      ) : (
        preview(selected.path)
      )}
    </div>
  );

  const documentsColumn = (
    <div className={dragging ? 'auto-documents is-dragging' : 'auto-documents'}>
      <h3>
        {t('automation.documents')} ({documents.length}/{MAX_DOCUMENTS})
      </h3>
      <p className="auto-drop">{t(dragging ? 'automation.dropNow' : 'automation.dropHint')}</p>
      <ActionButton disabled={busy || !supported || documents.length >= MAX_DOCUMENTS} onClick={() => void addDocuments()}>
        <Plus aria-hidden="true" size={16} /> {t('automation.add')}
      </ActionButton>
      <ol className="auto-list">
        {documents.map((doc, index) => {
          const plan = planOf(doc);
          const isSelected = doc.path === selected?.path;
          return (
            <li key={doc.path} className={isSelected ? 'auto-doc is-selected' : 'auto-doc'}>
              <button
                type="button"
                className="auto-doc-select"
                aria-pressed={isSelected}
                onClick={() => {
                  setSelectedPath(doc.path);
                  setShown(undefined);
                }}
              >
                <strong>{doc.name}</strong>
                <small>{doc.protected ? t('automation.locked') : t('dossier.keptPages', { count: plan.order.length })}</small>
              </button>
              <details className="auto-doc-label">
                <summary>{t('dossier.labelDocument')}</summary>
                <label className="field">
                  <span>{t('dossier.tocLabel')}</span>
                  <input
                    value={plan.title}
                    maxLength={120}
                    disabled={busy}
                    onChange={(event) => replacePlan({ ...plan, title: event.target.value })}
                  />
                </label>
                <label className="field">
                  <span>{t('dossier.category')}</span>
                  <input
                    value={plan.category}
                    maxLength={80}
                    disabled={busy}
                    onChange={(event) => replacePlan({ ...plan, category: event.target.value })}
                  />
                </label>
              </details>
              <div className="auto-doc-actions">
                <button
                  type="button"
                  className="button quiet"
                  aria-label={`${t('automation.up')} · ${doc.name}`}
                  disabled={busy || index === 0}
                  onClick={() => move(index, -1)}
                >
                  <ArrowUp aria-hidden="true" size={16} />
                </button>
                <button
                  type="button"
                  className="button quiet"
                  aria-label={`${t('automation.down')} · ${doc.name}`}
                  disabled={busy || index === documents.length - 1}
                  onClick={() => move(index, 1)}
                >
                  <ArrowDown aria-hidden="true" size={16} />
                </button>
                <button
                  type="button"
                  className="button quiet"
                  aria-label={`${t('automation.remove')} · ${doc.name}`}
                  disabled={busy}
                  onClick={() => remove(doc.path)}
                >
                  <Trash2 aria-hidden="true" size={16} />
                </button>
              </div>
            </li>
          );
        })}
      </ol>
      <small>{t('automation.originals')}</small>
    </div>
  );

  return (
    <section className="automation">
      <DossierToolBar
        tool={tool}
        onTool={(next) => {
          setTool(next);
          setShown(undefined);
          setError('');
        }}
        focused={focused && Boolean(selected)}
        onFocus={(next) => {
          setFocused(next);
          setPreviewHidden(false);
        }}
        canFocus={Boolean(selected)}
        previewShown={!previewHidden}
        onTogglePreview={() => {
          setPreviewHidden(!previewHidden);
          setFocused(false);
        }}
        canUndo={Boolean(folderUndo.snapshot)}
        onUndo={undoStaging}
        busy={busy}
      />
      {!inFocus ? (
        <div className="auto-heading">
          <div>
            <h2>{t('automation.heading')}</h2>
            <p>{t('automation.intro')}</p>
          </div>
          <span className="badge">
            <ShieldCheck aria-hidden="true" size={14} /> {t('automation.local')}
          </span>
        </div>
      ) : null}
      {!supported ? (
        <p className="notice warning" role="note">
          {t('automation.desktop')}
        </p>
      ) : null}
      <ErrorToast message={error} onDismiss={() => setError('')} />

      <div className={inFocus ? 'auto-layout is-focused' : 'auto-layout'}>
        {!inFocus ? documentsColumn : null}
        {previewColumn}
        {!inFocus ? (
          <FolderOptions
            busy={busy}
            name={name}
            onName={(next) => {
              setName(next);
              setError('');
            }}
            recipe={recipe}
            onRecipe={changeRecipe}
            options={options}
            onOptions={changeOptions}
            ocr={ocr}
            onOcrRefresh={askOcr}
            onLogo={(file) => void pickLogo(file)}
            password={password}
            confirmation={confirmation}
            onPassword={changePassword}
            passwordProblem={Boolean(password) && !passwordOk}
            copied={copiedMark.copied}
            onGenerate={() => void generate()}
            onCopy={() => void copy()}
            offerBackup={offerBackup}
            onOfferBackup={setOfferBackup}
          />
        ) : null}
      </div>

      <div className="auto-check">
        <ActionButton disabled={busy || !documents.length || !supported} onClick={() => void runAudit()}>
          {t('dossier.audit')}
        </ActionButton>
        <small>{t('dossier.auditHint')}</small>
        {audit ? (
          <>
            <p className="auto-check-result">
              {audit.length ? t('dossier.auditIssues', { count: audit.length }) : t('dossier.auditClear')}
            </p>
            <ul className="auto-issues">
              {audit.slice(0, MAX_ISSUES).map((issue, index) => (
                <li key={index}>{issueLine(issue, (path) => names.get(path) ?? baseName(path))}</li>
              ))}
            </ul>
            {audit.length > MAX_ISSUES ? <p>{t('dossier.moreIssues', { count: audit.length - MAX_ISSUES })}</p> : null}
          </>
        ) : null}
        {redacted ? (
          <p className="notice warning" role="note">
            {t('dossier.redactionWarning')}
          </p>
        ) : null}
      </div>

      <footer className="auto-footer">
        <div>
          {blocker ? (
            <p id="auto-blocker" className="auto-blocker">
              {t(blocker)}
            </p>
          ) : null}
          <p>{t(recipe.merge ? 'automation.summaryMerge' : 'automation.summarySeparate')}</p>
          <small>{t('automation.destination')}</small>
        </div>
        <div className="auto-footer-actions">
          <ActionButton
            disabled={busy || !supported}
            aria-describedby={blocker ? 'auto-blocker' : undefined}
            onClick={() => void run('test')}
          >
            {t('automation.test')}
          </ActionButton>
          <ActionButton
            variant="primary"
            disabled={busy || !supported}
            aria-describedby={blocker ? 'auto-blocker' : undefined}
            onClick={() => void run('run')}
          >
            {t('automation.run')}
          </ActionButton>
        </div>
      </footer>

      {busy && (runShown || progress) ? <ProgressPanel progress={progress} cancelling={cancelling} onCancel={cancel} /> : null}
      {notice ? (
        <p className="status-line auto-notice" role="status">
          {notice}
        </p>
      ) : null}
      {report ? (
        <RunReport
          report={report.report}
          protectedRun={report.protected}
          names={names}
          busy={busy}
          backupPending={backupPending}
          backupExpired={backupExpired}
          retryBlocked={Boolean(blocker)}
          onBackup={() => void saveBackup(false)}
          onPreview={previewResult}
          onReveal={() => void reveal()}
          onRetry={() => void run('retry')}
        />
      ) : null}
      <ActionButton className="auto-new-folder" disabled={busy} onClick={() => void newFolder()}>
        <FolderPlus aria-hidden="true" size={16} /> {t('dossier.newFolder')}
      </ActionButton>
      {saved ? (
        <SavedDialog
          name={saved.name}
          folder={saved.folder}
          backup={saved.backup}
          hasPassword={saved.hasPassword}
          kind="folder"
          onContinue={savedContinue}
          onClose={savedClose}
        />
      ) : null}
      {question}
    </section>
  );
}

export default DossierComposer;
