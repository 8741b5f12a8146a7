import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import {
  documentCommands,
  isDesktop,
  listenEvent,
  type OperationResult,
  type PdfInfo,
  type Permissions,
} from '../bridge/bridge';
import { errorText } from '../bridge/errors';
import { i18n } from '../i18n';
import type { Settings } from '../settings/settings';
import type { ScreenId } from '../shell/screens';
import { acceptablePassword, passwordScore } from './PasswordPolicy';

export type PasswordMode = 'manual' | 'generated';

export interface SavedPrompt {
  name: string;
  backup: boolean;
}

export interface ProtectFlow {
  file: PdfInfo | null;
  password: string;
  confirmation: string;
  mode: PasswordMode;
  acknowledged: boolean;
  result: OperationResult | null;
  busy: boolean;
  busyText: string;
  message: string;
  error: string;
  dragging: boolean;
  saved: boolean;
  copied: boolean;
  savedPrompt: SavedPrompt | null;
  permissions: Permissions;
  backupRequested: boolean;
  setPassword(value: string): void;
  setConfirmation(value: string): void;
  setAcknowledged(value: boolean): void;
  setPermissions(value: Permissions): void;
  setBackupRequested(value: boolean): void;
  importPaths(paths: string[]): Promise<void>;
  choose(): Promise<void>;
  generate(): Promise<void>;
  changeMode(mode: PasswordMode): Promise<void>;
  copy(): Promise<void>;
  submit(): Promise<void>;
  save(): void;
  discard(): Promise<void>;
  reveal(): Promise<void>;
  reset(): Promise<void>;
  clearFields(): void;
  continueBackup(backup: boolean, inVault: boolean): Promise<void>;
  dismissSaved(): void;
  dismissError(): void;
}

export const ALL_PERMISSIONS: Permissions = { print: true, copy: true, modify: true, annotate: true };
const COPIED_MS = 2500;
const tools = (key: string, options?: Record<string, unknown>) => i18n.t(`tools:workflow.${key}`, options);
const vaultSaved = () => i18n.t('app:savedFolder.vaultSaved');

interface DragDrop {
  type: string;
  paths: string[];
}

function isDragDrop(value: unknown): value is DragDrop {
  if (typeof value !== 'object' || value === null) return false;
  const record = value as Record<string, unknown>;
  return (
    typeof record.type === 'string' &&
    Array.isArray(record.paths) &&
    record.paths.every((p) => typeof p === 'string')
  );
}

export function useProtectFlow(screen: ScreenId, settings: Settings, dropsEnabled: boolean): ProtectFlow {
  const [file, setFile] = useState<PdfInfo | null>(null);
  const [password, setPasswordState] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [mode, setMode] = useState<PasswordMode>('manual');
  const [acknowledged, setAcknowledged] = useState(false);
  const [result, setResult] = useState<OperationResult | null>(null);
  const [busy, setBusy] = useState(false);
  const [busyText, setBusyText] = useState('');
  const [message, setMessage] = useState('');
  const [error, setError] = useState('');
  const [dragging, setDragging] = useState(false);
  const [saved, setSaved] = useState(false);
  const [copied, setCopied] = useState(false);
  const [savedPrompt, setSavedPrompt] = useState<SavedPrompt | null>(null);
  const [permissions, setPermissions] = useState<Permissions>(ALL_PERMISSIONS);
  const [backupRequested, setBackupRequested] = useState(true);
  // Set and read synchronously, so two clicks in one frame start one operation.
  const guard = useRef(false);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const clearCopied = () => {
    if (copiedTimer.current) clearTimeout(copiedTimer.current);
    copiedTimer.current = null;
    setCopied(false);
  };
  useEffect(() => () => clearCopied(), []);

  const setPassword = (value: string) => {
    setPasswordState(value);
    clearCopied();
  };

  const run = async (text: string, body: () => Promise<void>) => {
    if (guard.current) return;
    guard.current = true;
    setBusy(true);
    setBusyText(text);
    setError('');
    setMessage('');
    try {
      await body();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      guard.current = false;
      setBusy(false);
      setBusyText('');
    }
  };

  const clearFields = () => {
    setPassword('');
    setConfirmation('');
    setError('');
    setMessage('');
    setAcknowledged(false);
    setMode('manual');
  };

  const importPaths = async (paths: string[]) => {
    if (guard.current) return;
    if (paths.length !== 1) {
      setError(tools('singleFile'));
      return;
    }
    await run(tools('inspecting'), async () => {
      setFile(null);
      clearFields();
      setResult(null);
      await documentCommands.discard();
      setFile(await documentCommands.inspect(paths[0]));
    });
  };

  const choose = () =>
    run(tools('choosing'), async () => {
      const chosen = await documentCommands.choose();
      if (!chosen) return;
      await documentCommands.discard();
      setFile(chosen);
      clearFields();
      setResult(null);
      setSaved(false);
    });

  const generate = () =>
    run(tools('generating'), async () => {
      const generated = await documentCommands.generate(settings.length);
      setMode('generated');
      setPassword(generated);
      setConfirmation(generated);
      setAcknowledged(false);
    });

  const changeMode = async (next: PasswordMode) => {
    if (next === 'generated') return generate();
    clearFields();
    setMessage('');
  };

  const copy = () =>
    run(tools('copying'), async () => {
      const seconds = settings.clipboardSeconds;
      await documentCommands.copy(password, seconds);
      clearCopied();
      setCopied(true);
      copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
      setMessage(seconds > 0 ? tools('copiedTimed', { count: seconds }) : tools('copied'));
    });

  const submit = async () => {
    if (!file) return;
    const unlocking = screen === 'unlock';
    await run(tools(unlocking ? 'unlocking' : 'protecting'), async () => {
      const answer = unlocking
        ? await documentCommands.unlock(file.path, password)
        : await documentCommands.protect(file.path, password, confirmation, mode === 'generated', acknowledged, permissions);
      if (!answer) {
        setMessage(tools('cancelled'));
        return;
      }
      clearFields();
      setResult(answer);
      setSaved(false);
      if (!unlocking) setSavedPrompt({ name: answer.name, backup: backupRequested });
    });
  };

  const continueBackup = async (backup: boolean, inVault: boolean) => {
    setSavedPrompt(null);
    if (!backup) {
      setMessage(vaultSaved());
      return;
    }
    await run(tools('savingPassword'), async () => {
      let path: string | null;
      try {
        path = await documentCommands.savePassword();
      } catch (failure) {
        if (inVault) setMessage(vaultSaved());
        throw failure;
      }
      if (path) setSaved(true);
      const text = tools(path ? 'passwordSaved' : 'passwordNotSaved');
      setMessage(inVault ? `${text} ${vaultSaved()}` : text);
    });
  };

  const dismissSaved = () => {
    if (savedPrompt?.backup) setMessage(tools('passwordNotSaved'));
    setSavedPrompt(null);
  };

  const save = () => {
    if (result) setSavedPrompt({ name: result.name, backup: true });
  };

  const discard = () =>
    run(tools('clearingPassword'), async () => {
      await documentCommands.discard();
      setSaved(true);
    });

  const reveal = () => run(tools('revealing'), () => documentCommands.reveal());

  const reset = () =>
    run(tools('resetting'), async () => {
      await documentCommands.discard();
      clearFields();
      setFile(null);
      setSavedPrompt(null);
      setResult(null);
      setSaved(false);
      setError('');
      setMessage('');
    });

  // The drop listener always calls the latest importPaths.
  const importRef = useRef(importPaths);
  importRef.current = importPaths;

  const listening = isDesktop && dropsEnabled && (screen === 'protect' || screen === 'unlock') && !result;
  useEffect(() => {
    if (!listening) return;
    let unsubscribe: (() => void) | null = null;
    try {
      unsubscribe = listenEvent('drag-drop', (payload) => {
        if (!isDragDrop(payload)) return;
        setDragging(payload.type === 'enter' || payload.type === 'over');
        if (payload.type === 'drop') void importRef.current(payload.paths);
      });
    } catch {
      setError(tools('dropUnavailable'));
    }
    return () => {
      unsubscribe?.();
      setDragging(false);
    };
  }, [listening]);

  return {
    file,
    password,
    confirmation,
    mode,
    acknowledged,
    result,
    busy,
    busyText,
    message,
    error,
    dragging,
    saved,
    copied,
    savedPrompt,
    permissions,
    backupRequested,
    setPassword,
    setConfirmation,
    setAcknowledged,
    setPermissions,
    setBackupRequested,
    importPaths,
    choose,
    generate,
    changeMode,
    copy,
    submit,
    save,
    discard,
    reveal,
    reset,
    clearFields,
    continueBackup,
    dismissSaved,
    dismissError: useCallback(() => setError(''), []),
  };
}

export interface ProtectInputs {
  score: number;
  mismatch: boolean;
  canSubmit: boolean;
}

/** What the shell hands to the protection screen; the score follows the password only. */
export function useProtectInputs(flow: ProtectFlow, screen: ScreenId, policyReady: boolean): ProtectInputs {
  const score = useMemo(() => (policyReady ? passwordScore(flow.password) : 0), [flow.password, policyReady]);
  const unlock = screen === 'unlock';
  const mismatch = Boolean(flow.file) && (unlock ? !flow.file!.protected : flow.file!.protected);
  let canSubmit = isDesktop && !flow.busy && Boolean(flow.file) && !mismatch;
  if (unlock) canSubmit &&= flow.password !== '';
  else
    canSubmit &&=
      policyReady &&
      acceptablePassword(flow.password, score) &&
      flow.password === flow.confirmation &&
      (flow.mode === 'manual' || flow.acknowledged);
  return { score, mismatch, canSubmit };
}

/** A protection result whose password the user has not kept yet. */
export const holdsUnsavedPassword = (flow: ProtectFlow) =>
  flow.savedPrompt !== null || (flow.result !== null && flow.result.hasPassword && !flow.saved);
