import { lazy, Suspense, useCallback, useEffect, useRef, useState } from 'react';
import { CircleHelp, TriangleAlert } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { invokeCommand, isDesktop, listenEvent, type PdfInfo } from '../bridge/bridge';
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

const PdfFillEditor = lazy(() => import('../fill/PdfFillEditor'));

const NARROW = '(max-width: 700px)';
const DARK = '(prefers-color-scheme: dark)';

function matches(query: string): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia(query).matches;
}

function isDocument(value: unknown): value is PdfInfo {
  return typeof value === 'object' && value !== null && typeof (value as PdfInfo).path === 'string';
}

export function AppShell() {
  const { t } = useTranslation('app');
  const [settings, setSettings] = useState<Settings>(() => loadSettings());
  const [screen, setScreen] = useState<ScreenId>(() => startScreen(matches(NARROW)));
  const [helpOpen, setHelpOpen] = useState(false);
  // Reported by the tool screens (onBusy, onDirty) once they are mounted here.
  const [toolBusy, setToolBusy] = useState(false);
  const [editorDirty, setEditorDirty] = useState(false);
  // The document another screen hands to the form-fill editor; only that visit opens it.
  const [fillPath, setFillPath] = useState<string>();
  const [scope, setScope] = useState<ProtectScope>('single');
  const flow = useProtectFlow(screen, settings, scope === 'single');
  const policyReady = usePasswordPolicyReady();
  const { score, mismatch, canSubmit } = useProtectInputs(flow, screen, policyReady);
  const navigating = useRef(false);
  const { confirm, dialog } = useConfirm();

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
  // way, a password not yet kept, an open dialog or unsaved edits in the editor.
  const mustWait = busy || holdsUnsavedPassword(flow) || helpOpen || editorDirty;
  const waitRef = useRef(mustWait);
  waitRef.current = mustWait;
  const importOpened = useLatestCallback(flow.importPaths);

  // Set when a request was held back, so that it is made once nothing holds it any more.
  const heldBack = useRef(true);

  const takeOpened = useCallback(() => {
    if (waitRef.current || document.querySelector('dialog[open], [aria-modal="true"]')) {
      heldBack.current = true;
      return;
    }
    heldBack.current = false;
    invokeCommand('take_opened_pdf').then(
      (reply) => {
        if (!isDocument(reply)) return;
        setScope('single');
        setScreen('protect');
        void importOpened([reply.path], reply.received);
      },
      () => {},
    );
  }, [importOpened]);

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

  const navigate = useCallback(
    async (target: ScreenId) => {
      if (busy || navigating.current || target === screen) return;
      navigating.current = true;
      try {
        if (editorDirty && !(await confirm(t('shell.confirmLeave')))) return;
        // Drops a password the back end still holds; a failure shows in the flow's toast.
        await flow.reset();
      } finally {
        navigating.current = false;
      }
      setScope('single');
      if (target !== 'fill_pdf') setFillPath(undefined);
      setScreen(target);
    },
    [busy, editorDirty, screen, t, flow, confirm],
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
      if (flow.result) await flow.reset();
      else flow.clearFields();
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
          />
        );
      case 'fill_pdf':
        return (
          <Suspense fallback={<p className="preview-loading">{t('shell.editorLoading')}</p>}>
            <PdfFillEditor initialPath={fillPath} onBusy={setToolBusy} onDirty={setEditorDirty} />
          </Suspense>
        );
      case 'automation':
        return <DossierComposer onBusy={setToolBusy} clipboardSeconds={settings.clipboardSeconds} />;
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
        {renderScreen()}
        {flow.busy ? <BusyIndicator text={flow.busyText} /> : null}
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
