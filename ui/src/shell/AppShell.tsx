import { lazy, Suspense, useCallback, useEffect, useRef, useState } from 'react';
import { CircleHelp, TriangleAlert } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { invokeCommand, isDesktop, listenEvent, type PdfInfo } from '../bridge/bridge';
import { errorText } from '../bridge/errors';
import type { LibraryEntry } from '../bridge/commands';
import { BusyIndicator } from '../components/BusyIndicator';
import { useConfirm } from '../components/ConfirmDialog';
import { ErrorToast } from '../components/ErrorToast';
import { useLatestCallback } from '../hooks/useLatestCallback';
import { i18n, nativeTexts } from '../i18n';
import { loadPasswordPolicy, usePasswordPolicyReady } from '../protect/PasswordPolicy';
import { holdsUnsavedPassword, useProtectFlow, useProtectInputs } from '../protect/ProtectFlow';
import { ProtectWorkspace, type ProtectScope } from '../protect/ProtectWorkspace';
import { VaultPage } from '../vault/VaultPage';
import { OrganizeWorkbench } from '../organize/OrganizeWorkbench';
import { MarkingWorkshop } from '../marking/MarkingWorkshop';
import { ImagesToPdf } from '../images/ImagesToPdf';
import { LocalFiles } from '../files/LocalFiles';
import { DossierComposer } from '../dossier/composer/DossierComposer';
import { loadSettings, saveSettings, type Settings } from '../settings/settings';
import { AppSidebar } from './AppSidebar';
import { HelpCenter } from './HelpCenter';
import { HomeDashboard } from './HomeDashboard';
import { MobileBar } from './MobileBar';
import { SettingsPage } from './SettingsPage';
import { startScreen, type ScreenId } from './screens';
import { askSession as ask, readSession, restartNotice, resumedScreen, type RestartNotice, type Session } from './resume';

const PdfFillEditor = lazy(() => import('../fill/PdfFillEditor'));

const NARROW = '(max-width: 700px)';
const DARK = '(prefers-color-scheme: dark)';

function matches(query: string): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia(query).matches;
}

function isDocument(value: unknown): value is PdfInfo {
  return typeof value === 'object' && value !== null && typeof (value as PdfInfo).path === 'string';
}

const BUSY_RETRY_MS = 500;

const failureCode = (failed: unknown) => (typeof failed === 'object' && failed !== null ? (failed as { code?: unknown }).code : undefined);

// The back end cannot tell a path that never existed from one removed since it was handed over.
function openedErrorText(failed: unknown): string {
  if (failureCode(failed) !== 'NOT_FOUND') return errorText(failed);
  const file = (failed as { file?: unknown }).file;
  const text = i18n.t('app:opened.notFound');
  return typeof file === 'string' && file ? `${text} ${i18n.t('common:feedback.file', { name: file })}` : text;
}

// A dialog of the interface is open: a file taken now would change the screen behind it.
const modalOpen = () => document.querySelector('dialog[open], [aria-modal="true"]') !== null;

/**
 * Whether the program reloaded this page because its process ended: it then adds this mark to
 * the address. Read once as the page starts; the mark goes, so that a later reload is not news.
 */
export function takeRestartedMark(target: Window = window): boolean {
  if (!new URLSearchParams(target.location.search).has('restarted')) return false;
  target.history.replaceState(null, '', target.location.pathname);
  return true;
}

export interface AppShellProps {
  /** The page was reloaded after its process ended: the user is told once. */
  restarted?: boolean;
}

export function AppShell({ restarted: reloaded = false }: AppShellProps) {
  const { t } = useTranslation('app');
  const { t: tc } = useTranslation('common');
  const [settings, setSettings] = useState<Settings>(() => loadSettings());
  const [screen, setScreen] = useState<ScreenId>(() => startScreen(matches(NARROW)));
  const [helpOpen, setHelpOpen] = useState(false);
  // Reported by the tool screens (onBusy, onDirty) once they are mounted here.
  const [toolBusy, setToolBusy] = useState(false);
  const [editorDirty, setEditorDirty] = useState(false);
  const [backupPending, setBackupPending] = useState(false);
  const [openedError, setOpenedError] = useState('');
  const [restarted, setRestarted] = useState<RestartNotice | null>(reloaded ? 'viewRestarted' : null);
  // While the back end is asked what the page before this one had under way, nothing else is taken.
  const [resuming, setResuming] = useState(reloaded && isDesktop);
  // A folder run (or its outcome) handed to the folder screen, which takes it as it starts.
  const [folderSession, setFolderSession] = useState<Session | null>(null);
  // The document another screen hands to the form-fill editor; only that visit opens it.
  const [fillPath, setFillPath] = useState<string>();
  const [scope, setScope] = useState<ProtectScope>('single');
  // Files chosen or a client table imported on the batch tab: work a handed-over file would end.
  const [batchHeld, setBatchHeld] = useState(false);
  const { confirm, dialog } = useConfirm();
  const confirmDrop = useLatestCallback(() =>
    confirm(t('leaveBackup.pdfQuestion'), { title: t('leaveBackup.title'), stay: t('leaveBackup.stay'), leave: t('leaveBackup.leave') }),
  );
  const flow = useProtectFlow(screen, settings, scope === 'single', confirmDrop);
  const policyReady = usePasswordPolicyReady();
  const { score, mismatch, canSubmit } = useProtectInputs(flow, screen, policyReady);
  const navigating = useRef(false);
  // The same as state: a file held back while the user changes screens follows once the
  // new screen is there, so that the click lands where it was aimed.
  const [leaving, setLeaving] = useState(false);

  // The estimator's chunk loads at start, beside the first screen.
  useEffect(() => {
    loadPasswordPolicy().catch(() => {});
  }, []);

  // Settings: persisted, applied to the texts, the back end and the theme on every change.
  useEffect(() => {
    saveSettings(settings);
    void i18n.changeLanguage(settings.locale);
    document.documentElement.lang = settings.locale;
    if (isDesktop) {
      invokeCommand('set_locale', { locale: settings.locale, dialogs: nativeTexts(settings.locale) }).catch(() => {});
    }
    const root = document.documentElement;
    if (settings.theme !== 'system') {
      root.dataset.theme = settings.theme;
      return;
    }
    const query = typeof window.matchMedia === 'function' ? window.matchMedia(DARK) : null;
    const apply = () => {
      root.dataset.theme = query?.matches ? 'dark' : 'light';
    };
    apply();
    query?.addEventListener('change', apply);
    return () => query?.removeEventListener('change', apply);
  }, [settings]);

  const busy = flow.busy || toolBusy;
  // An opened file stays queued while taking it could lose work: an operation under
  // way, a password not yet kept or backed up, an open dialog or unsaved edits in the editor.
  const mustWait = busy || resuming || leaving || holdsUnsavedPassword(flow) || backupPending || helpOpen || editorDirty || batchHeld;
  const waitRef = useRef(mustWait);
  waitRef.current = mustWait;
  const importOpened = useLatestCallback(flow.importPaths);

  // Set when a request was held back, so that it is made once nothing holds it any more.
  const heldBack = useRef(true);
  // One request at a time: the queue gives one file per request. A request asked for
  // meanwhile is made once the one under way is answered.
  const taking = useRef(false);
  const askedMeanwhile = useRef(false);
  // Watches for the last open dialog to close while a request is held back for it.
  const dialogWatch = useRef<MutationObserver | null>(null);
  useEffect(() => () => dialogWatch.current?.disconnect(), []);
  // While the back end is busy with work the interface does not follow (a preview, another
  // screen's command), the file is asked for again shortly, not at the user's next click.
  const busyRetry = useRef<ReturnType<typeof setTimeout>>();
  useEffect(() => () => clearTimeout(busyRetry.current), []);
  const takeAgain = useLatestCallback((): void => takeOpened());
  const watchDialogs = useLatestCallback(() => {
    if (dialogWatch.current) return;
    const watch = new MutationObserver(() => {
      if (modalOpen()) return;
      watch.disconnect();
      dialogWatch.current = null;
      if (heldBack.current) takeAgain();
    });
    watch.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['open', 'aria-modal'] });
    dialogWatch.current = watch;
  });

  const takeOpened = useCallback(() => {
    if (taking.current) {
      askedMeanwhile.current = true;
      return;
    }
    if (waitRef.current || navigating.current || modalOpen()) {
      heldBack.current = true;
      if (modalOpen()) watchDialogs();
      return;
    }
    heldBack.current = false;
    askedMeanwhile.current = false;
    taking.current = true;
    // After a file the next queued one is asked for. After a failure the queue waits for the
    // next occasion: a failure before the file is taken (no documents folder) would repeat
    // at once. After "BUSY" it waits until what holds the back end lets go.
    let next = false;
    invokeCommand('take_opened_pdf')
      .then(
        async (reply) => {
          if (!isDocument(reply)) return;
          next = true;
          setOpenedError('');
          setScope('single');
          setScreen('protect');
          await importOpened([reply.path], reply.received);
        },
        (failed) => {
          const code = failureCode(failed);
          if (code === 'BUSY') {
            heldBack.current = true;
            clearTimeout(busyRetry.current);
            busyRetry.current = setTimeout(takeAgain, BUSY_RETRY_MS);
          }
          if (code === 'BUSY' || code === 'NOT_DESKTOP') return;
          // The user hears why the file was not taken.
          setOpenedError(openedErrorText(failed));
        },
      )
      .finally(() => {
        taking.current = false;
        if (next || askedMeanwhile.current) takeAgain();
      });
  }, [importOpened, watchDialogs, takeAgain]);

  // Asked for at start, on every focus, when the program hands a file over, and after a
  // held-back request once nothing holds it.
  useEffect(() => {
    if (!mustWait && heldBack.current) takeOpened();
  }, [mustWait, takeOpened]);
  useEffect(() => {
    window.addEventListener('focus', takeOpened);
    let stop = () => {};
    try {
      stop = listenEvent('opened-files', takeOpened);
    } catch {
      // Without the event, the next focus still brings the file.
    }
    return () => {
      window.removeEventListener('focus', takeOpened);
      stop();
    };
  }, [takeOpened]);

  // After a restart: what the page before had under way comes back on its own screen.
  const resumeFlow = useLatestCallback(flow.resume);
  const asked = useRef(false);
  // The notice then says that the run it spoke of has ended.
  const resumedRunEnded = useCallback(
    () => setRestarted((notice) => (notice === 'viewRestartedRunning' ? 'viewRestartedEnded' : notice)),
    [],
  );
  useEffect(() => {
    if (!reloaded || !isDesktop || asked.current) return;
    asked.current = true;
    let folder = false;
    ask(0)
      .then(async (answer) => {
        const session = readSession(answer);
        const target = resumedScreen(session);
        setRestarted(restartNotice(session));
        if (!target) return;
        setScope('single');
        setScreen(target);
        // The folder screen takes it over as it starts, and says when it is done with it.
        if ((folder = target === 'automation')) return setFolderSession(session);
        setResuming(false);
        await resumeFlow(session, ask);
        resumedRunEnded();
      })
      .catch(() => {})
      .finally(() => folder || setResuming(false));
  }, [reloaded, resumeFlow, resumedRunEnded]);
  const folderResumed = useCallback(() => {
    setFolderSession(null);
    setResuming(false);
    resumedRunEnded();
  }, [resumedRunEnded]);

  const navigate = useCallback(
    async (target: ScreenId) => {
      if (busy || navigating.current || target === screen) return;
      navigating.current = true;
      setLeaving(true);
      try {
        if (editorDirty && !(await confirm(t('shell.confirmLeave')))) return;
        const labels = { title: t('leaveBackup.title'), stay: t('leaveBackup.stay'), leave: t('leaveBackup.leave') };
        if (backupPending && !(await confirm(t('leaveBackup.question'), labels))) return;
        // Drops a password the back end still holds, once the user let a pending backup go; a
        // failure shows in the flow's toast.
        if (!(await flow.reset())) return;
      } finally {
        navigating.current = false;
        setLeaving(false);
      }
      setScope('single');
      setOpenedError('');
      if (target !== 'fill_pdf') setFillPath(undefined);
      // The folder screen says so itself when it goes, but only once its effects are cleaned
      // up: a click on the next screen before then would ask again.
      if (screen === 'automation') setBackupPending(false);
      setScreen(target);
    },
    [busy, editorDirty, backupPending, screen, t, flow, confirm],
  );

  const fillDocument = useCallback(
    async (path: string) => {
      if (busy || navigating.current) return;
      setFillPath(path);
      await navigate('fill_pdf');
    },
    [busy, navigate],
  );

  // A document made or kept by another screen goes to the protection screen, imported there.
  const protectPath = useCallback(
    async (path: string, received?: LibraryEntry['received']) => {
      if (busy || navigating.current) return;
      await navigate('protect');
      void importOpened([path], received);
    },
    [busy, navigate, importOpened],
  );

  const switchProtectMode = useCallback(
    async (target: 'protect' | 'unlock') => {
      if (flow.busy || target === screen) return;
      if (flow.result) {
        if (!(await flow.reset())) return;
      } else flow.clearFields();
      setScreen(target);
    },
    [flow, screen],
  );

  const renderScreen = () => {
    switch (screen) {
      case 'settings':
        return <SettingsPage settings={settings} onChange={setSettings} />;
      case 'protect':
      case 'unlock':
        return (
          <ProtectWorkspace
            flow={flow}
            unlock={screen === 'unlock'}
            score={score}
            mismatch={mismatch}
            canSubmit={canSubmit}
            onMode={(target) => void switchProtectMode(target)}
            scope={scope}
            onScope={setScope}
            onBatchBusy={setToolBusy}
            onBatchHeld={setBatchHeld}
          />
        );
      case 'fill_pdf':
        return (
          <Suspense fallback={<p className="preview-loading">{t('shell.editorLoading')}</p>}>
            <PdfFillEditor initialPath={fillPath} onBusy={setToolBusy} onDirty={setEditorDirty} />
          </Suspense>
        );
      case 'automation':
        return (
          <DossierComposer
            onBusy={setToolBusy}
            onBackupPending={setBackupPending}
            clipboardSeconds={settings.clipboardSeconds}
            resume={folderSession}
            onResumed={folderResumed}
          />
        );
      case 'tools':
        return <VaultPage onBusy={setToolBusy} length={settings.length} clipboardSeconds={settings.clipboardSeconds} />;
      case 'organize':
        return <OrganizeWorkbench onBusy={setToolBusy} />;
      case 'security_tools':
        return <MarkingWorkshop onBusy={setToolBusy} />;
      case 'create_pdf':
        return <ImagesToPdf onBusy={setToolBusy} onFill={(path) => void fillDocument(path)} onProtect={(path) => void protectPath(path)} />;
      case 'files':
        return <LocalFiles onProtect={(path, received) => void protectPath(path, received)} onScan={() => void navigate('create_pdf')} />;
      default:
        return <HomeDashboard onNavigate={navigate} busy={busy} />;
    }
  };

  return (
    <div className="app">
      <AppSidebar screen={screen} onNavigate={navigate} busy={busy} />
      <main className="main">
        <header className="page-heading">
          <div>
            <h1>{t(`titles.${screen}`)}</h1>
            <p>{t(`subtitles.${screen}`)}</p>
          </div>
          <button type="button" className="button quiet help-button" onClick={() => setHelpOpen(true)}>
            <CircleHelp aria-hidden="true" size={18} />
            <span className="help-label">{t('shell.help')}</span>
          </button>
        </header>
        {!isDesktop ? (
          <p className="notice warning" role="note">
            <TriangleAlert aria-hidden="true" size={18} />
            <span>{t('shell.webPreview')}</span>
          </p>
        ) : null}
        {restarted ? (
          <p className="notice warning view-restarted" role="status">
            <TriangleAlert aria-hidden="true" size={18} />
            <span>{t(restarted)}</span>
            <button type="button" className="button quiet" aria-label={tc('feedback.dismiss')} onClick={() => setRestarted(null)}>
              ×
            </button>
          </p>
        ) : null}
        {renderScreen()}
        {flow.busy && flow.busyText ? <BusyIndicator text={flow.busyText} /> : null}
        {/* Only the latest of these and of the screen's own shows: see ErrorToast. */}
        <ErrorToast message={openedError} onDismiss={() => setOpenedError('')} />
        <ErrorToast message={flow.error} onDismiss={flow.dismissError} />
        {flow.message ? (
          <p className="status-line flow-message" role="status">
            {flow.message}
          </p>
        ) : null}
      </main>
      <MobileBar screen={screen} onNavigate={navigate} busy={busy} />
      {helpOpen ? <HelpCenter onClose={() => setHelpOpen(false)} /> : null}
      {dialog}
    </div>
  );
}
