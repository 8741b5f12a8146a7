import { useCallback, useEffect, useMemo, useReducer, useRef } from 'react';
import { documentCommands, isDesktop, listenEvent, type OperationResult, type PdfInfo, type Permissions } from '../bridge/bridge';
import type { LibraryEntry } from '../bridge/commands';
import { useDragDrop } from '../bridge/dragDrop';
import { errorText } from '../bridge/errors';
import { useCopiedMark } from '../hooks/useCopiedMark';
import { useRunner } from '../hooks/useRunner';
import { i18n, type TextKeyUnder } from '../i18n';
import type { Settings } from '../settings/settings';
import type { ScreenId } from '../shell/screens';
import { acceptablePassword, passwordScore } from './PasswordPolicy';
import { folderOf, revealFailure } from '../bridge/reveal';
import { followRun, type AskSession, type Session } from '../shell/resume';

export type PasswordMode = 'manual' | 'generated';

export interface SavedPrompt {
  name: string;
  backup: boolean;
}

export interface ProtectFlow extends ProtectState {
  dragging: boolean;
  copied: boolean;
  setPassword(value: string): void;
  setConfirmation(value: string): void;
  setAcknowledged(value: boolean): void;
  setPermissions(value: Permissions): void;
  setBackupRequested(value: boolean): void;
  /** `received`: what the library knows of a kept copy, so that it shows under the name it came with. */
  importPaths(paths: string[], received?: LibraryEntry['received']): Promise<void>;
  choose(): Promise<void>;
  generate(): Promise<void>;
  changeMode(mode: PasswordMode): Promise<void>;
  copy(): Promise<void>;
  submit(): Promise<void>;
  save(): void;
  discard(): Promise<void>;
  reveal(): Promise<void>;
  /** False when the user chose to keep a password still waiting for its backup. */
  reset(): Promise<boolean>;
  clearFields(): void;
  continueBackup(backup: boolean, inVault: boolean): Promise<void>;
  /** Takes over a protection or removal that a page whose process died had under way, or its result. */
  resume(session: Session, ask: AskSession): Promise<void>;
  dismissSaved(): void;
  dismissError(): void;
}

export const ALL_PERMISSIONS: Permissions = { print: true, copy: true, modify: true, annotate: true };
const tools = (key: TextKeyUnder<'tools', 'workflow'>, options?: Record<string, unknown>) => i18n.t(`tools:workflow.${key}`, options);
const vaultSaved = () => i18n.t('app:savedFolder.vaultSaved');

/** Sent by the back end once the save dialog of a protection or unlock has a name. */
export const DESTINATION_CHOSEN = 'destination-chosen';

/** How long the back end keeps a new password for saving (its hand-off). */
export const HANDOFF_MS = 300_000;
const isExpired = (failure: unknown) =>
  typeof failure === 'object' && failure !== null && (failure as { code?: unknown }).code === 'EXPIRED';

/** Everything the flow shows but the drag and the copied mark, which have hooks of their own. */
export interface ProtectState {
  file: LibraryEntry | null;
  password: string;
  confirmation: string;
  mode: PasswordMode;
  acknowledged: boolean;
  result: OperationResult | null;
  busy: boolean;
  busyText: string;
  message: string;
  error: string;
  saved: boolean;
  /** The back end's hand-off of the password is over: nothing can save it any more. */
  expired: boolean;
  savedPrompt: SavedPrompt | null;
  permissions: Permissions;
  backupRequested: boolean;
}

export const INITIAL_PROTECT_STATE: ProtectState = {
  file: null,
  password: '',
  confirmation: '',
  mode: 'manual',
  acknowledged: false,
  result: null,
  busy: false,
  busyText: '',
  message: '',
  error: '',
  saved: false,
  expired: false,
  savedPrompt: null,
  permissions: ALL_PERMISSIONS,
  backupRequested: true,
};

export type ProtectAction =
  | { type: 'passwordTyped'; value: string }
  | { type: 'confirmationTyped'; value: string }
  | { type: 'acknowledgedSet'; value: boolean }
  | { type: 'permissionsSet'; value: Permissions }
  | { type: 'backupRequestedSet'; value: boolean }
  | { type: 'started'; text: string }
  | { type: 'busyTextSet'; text: string }
  | { type: 'failed'; error: string }
  | { type: 'finished' }
  | { type: 'informed'; message: string }
  | { type: 'errorDismissed' }
  | { type: 'fieldsCleared' }
  | { type: 'fileDropped' }
  | { type: 'fileInspected'; file: LibraryEntry }
  | { type: 'fileChosen'; file: PdfInfo }
  | { type: 'passwordGenerated'; password: string }
  | { type: 'written'; result: OperationResult; prompt: SavedPrompt | null }
  | { type: 'resumed'; result: OperationResult; password: string; prompt: SavedPrompt | null }
  | { type: 'promptOpened'; prompt: SavedPrompt }
  | { type: 'promptClosed' }
  | { type: 'passwordKept' }
  | { type: 'expired' }
  | { type: 'reset' };

// The form as a new file finds it; the permissions and the backup choice stay.
const clearedFields = {
  password: '',
  confirmation: '',
  error: '',
  message: '',
  acknowledged: false,
  mode: 'manual',
} as const satisfies Partial<ProtectState>;

export function protectReducer(state: ProtectState, action: ProtectAction): ProtectState {
  switch (action.type) {
    case 'passwordTyped':
      return { ...state, password: action.value };
    case 'confirmationTyped':
      return { ...state, confirmation: action.value };
    case 'acknowledgedSet':
      return { ...state, acknowledged: action.value };
    case 'permissionsSet':
      return { ...state, permissions: action.value };
    case 'backupRequestedSet':
      return { ...state, backupRequested: action.value };
    case 'started':
      return { ...state, busy: true, busyText: action.text, error: '', message: '' };
    case 'busyTextSet':
      return state.busy ? { ...state, busyText: action.text } : state;
    case 'failed':
      return { ...state, error: action.error };
    case 'finished':
      return { ...state, busy: false, busyText: '' };
    case 'informed':
      return { ...state, message: action.message };
    case 'errorDismissed':
      return { ...state, error: '' };
    case 'fieldsCleared':
      return { ...state, ...clearedFields };
    case 'fileDropped':
      return { ...state, ...clearedFields, file: null, result: null };
    case 'fileInspected':
      return { ...state, file: action.file };
    case 'fileChosen':
      return { ...state, ...clearedFields, file: action.file, result: null, saved: false, expired: false };
    case 'passwordGenerated':
      return { ...state, mode: 'generated', password: action.password, confirmation: action.password, acknowledged: false };
    case 'written':
      return {
        ...state,
        ...clearedFields,
        result: action.result,
        saved: false,
        expired: false,
        savedPrompt: action.prompt ?? state.savedPrompt,
      };
    case 'resumed':
      // The page that showed the password is gone: the result shows it until the flow is reset.
      return {
        ...state,
        ...clearedFields,
        password: action.password,
        confirmation: action.password,
        mode: action.password ? 'generated' : 'manual',
        acknowledged: Boolean(action.password),
        result: action.result,
        saved: false,
        expired: false,
        savedPrompt: action.prompt,
      };
    case 'promptOpened':
      return { ...state, savedPrompt: action.prompt };
    case 'promptClosed':
      return { ...state, savedPrompt: null };
    case 'passwordKept':
      // A password a resumed result showed goes with the hand-off.
      return { ...state, saved: true, ...(state.result ? { password: '', confirmation: '' } : {}) };
    case 'expired':
      // The dialog goes too: each of its buttons would only meet "EXPIRED".
      return state.result?.hasPassword && !state.saved
        ? { ...state, expired: true, savedPrompt: null, password: '', confirmation: '' }
        : state;
    case 'reset':
      return { ...state, ...clearedFields, file: null, savedPrompt: null, result: null, saved: false, expired: false };
  }
}

/**
 * `confirmDrop` asks before a reset drops the password of a written file that still waits for
 * its backup; it resolves true when the user lets it go.
 */
export function useProtectFlow(
  screen: ScreenId,
  settings: Settings,
  dropsEnabled: boolean,
  confirmDrop?: () => Promise<boolean>,
): ProtectFlow {
  const [state, dispatch] = useReducer(protectReducer, INITIAL_PROTECT_STATE);
  const { copied, mark: markCopied, clear: clearCopied } = useCopiedMark(false);
  const runner = useRunner();
  // When the back end drops the password of the last protection.
  const handoffEnds = useRef(0);

  const run = (text: string, body: () => Promise<unknown>) =>
    runner.run(
      {
        start: () => dispatch({ type: 'started', text }),
        fail: (failure) => dispatch({ type: 'failed', error: errorText(failure) }),
        end: () => dispatch({ type: 'finished' }),
      },
      body,
    );

  // Any change of the password takes the copied mark away.
  const setPassword = (value: string) => {
    dispatch({ type: 'passwordTyped', value });
    clearCopied();
  };

  const clearFields = () => {
    dispatch({ type: 'fieldsCleared' });
    clearCopied();
  };

  const importPaths = async (paths: string[], received?: LibraryEntry['received']) => {
    if (runner.running.current) return;
    if (paths.length !== 1) {
      dispatch({ type: 'failed', error: tools('singleFile') });
      return;
    }
    await run(tools('inspecting'), async () => {
      dispatch({ type: 'fileDropped' });
      clearCopied();
      await documentCommands.discard();
      const inspected = await documentCommands.inspect(paths[0]);
      dispatch({ type: 'fileInspected', file: received ? { ...inspected, received } : inspected });
    });
  };

  const choose = () =>
    run(tools('choosing'), async () => {
      const chosen = await documentCommands.choose();
      if (!chosen) return;
      await documentCommands.discard();
      dispatch({ type: 'fileChosen', file: chosen });
      clearCopied();
    });

  const generate = () =>
    run(tools('generating'), async () => {
      const generated = await documentCommands.generate(settings.length);
      dispatch({ type: 'passwordGenerated', password: generated });
      clearCopied();
    });

  const changeMode = async (next: PasswordMode) => {
    if (next === 'generated') return generate();
    clearFields();
  };

  const copy = () =>
    run(tools('copying'), async () => {
      const seconds = settings.clipboardSeconds;
      await documentCommands.copy(state.password, seconds);
      markCopied(true);
      dispatch({ type: 'informed', message: seconds > 0 ? tools('copiedTimed', { count: seconds }) : tools('copied') });
    });

  const submit = async () => {
    const { file, password, confirmation, mode, acknowledged, permissions, backupRequested } = state;
    if (!file) return;
    const unlocking = screen === 'unlock';
    // No busy text while the save dialog waits for a name: the back end says when it has one.
    await run('', async () => {
      const writing = () => dispatch({ type: 'busyTextSet', text: tools(unlocking ? 'unlocking' : 'protecting') });
      let stop = () => {};
      try {
        stop = listenEvent(DESTINATION_CHOSEN, writing);
      } catch {
        writing(); // without events, the text shows from the start as before
      }
      let answer: OperationResult | null;
      try {
        answer = unlocking
          ? await documentCommands.unlock(file.path, password)
          : await documentCommands.protect(file.path, password, confirmation, mode === 'generated', acknowledged, permissions);
      } finally {
        stop();
      }
      if (!answer) {
        dispatch({ type: 'informed', message: tools('cancelled') });
        return;
      }
      handoffEnds.current = Date.now() + HANDOFF_MS;
      dispatch({ type: 'written', result: answer, prompt: unlocking ? null : { name: answer.name, backup: backupRequested } });
      clearCopied();
    });
  };

  const continueBackup = async (backup: boolean, inVault: boolean) => {
    dispatch({ type: 'promptClosed' });
    if (!backup) {
      dispatch({ type: 'informed', message: vaultSaved() });
      return;
    }
    await run(tools('savingPassword'), async () => {
      let path: string | null;
      try {
        path = await documentCommands.savePassword();
      } catch (failure) {
        if (inVault) dispatch({ type: 'informed', message: vaultSaved() });
        if (isExpired(failure)) dispatch({ type: 'expired' });
        throw failure;
      }
      if (path) dispatch({ type: 'passwordKept' });
      const text = path ? tools('passwordSaved', { path }) : tools('passwordNotSaved');
      dispatch({ type: 'informed', message: inVault ? `${text} ${vaultSaved()}` : text });
    });
  };

  const resume = (first: Session, ask: AskSession) => {
    const unlocking = (first.running ?? first.ended)?.command === 'unlock_pdf';
    return run(tools(unlocking ? 'unlocking' : 'protecting'), async () => {
      const { ended, pending } = await followRun(first, ask, () => {});
      if (ended && !ended.ok) throw ended.reply;
      if (ended && !ended.reply) {
        dispatch({ type: 'informed', message: tools('cancelled') });
        return;
      }
      const result = ended ? (ended.reply as OperationResult) : pending && { path: pending.path, name: pending.name, hasPassword: true };
      if (!result) return;
      const held = result.hasPassword && pending?.path === result.path ? pending : null;
      // Without its hand-off the password is gone: the screen says so at once.
      handoffEnds.current = Date.now() + (held?.remainingMs ?? 0);
      const prompt = ended && !unlocking ? { name: result.name, backup: state.backupRequested } : null;
      dispatch({ type: 'resumed', result, password: held?.password ?? '', prompt });
      clearCopied();
    });
  };

  const dismissSaved = () => {
    if (state.savedPrompt?.backup) dispatch({ type: 'informed', message: tools('passwordNotSaved') });
    dispatch({ type: 'promptClosed' });
  };

  const save = () => {
    if (state.result) dispatch({ type: 'promptOpened', prompt: { name: state.result.name, backup: true } });
  };

  const discard = () =>
    run(tools('clearingPassword'), async () => {
      await documentCommands.discard();
      dispatch({ type: 'passwordKept' });
    });

  const reveal = () =>
    run(tools('revealing'), () =>
      documentCommands.reveal().catch((failure: unknown) => {
        throw revealFailure(failure, state.result ? folderOf(state.result.path) : '');
      }),
    );

  const reset = async () => {
    if (waitsForBackup(state) && confirmDrop && !(await confirmDrop())) return false;
    await run(tools('resetting'), async () => {
      await documentCommands.discard();
      dispatch({ type: 'reset' });
      clearCopied();
    });
    return true;
  };

  // Once the hand-off is over the screen says so and offers nothing that could only fail; the
  // back end is told as well, so the screen never claims more than is true.
  const pending = waitsForBackup(state);
  useEffect(() => {
    if (!pending) return;
    const timer = setTimeout(
      () => {
        dispatch({ type: 'expired' });
        documentCommands.discard().catch(() => {});
      },
      Math.max(0, handoffEnds.current - Date.now()),
    );
    return () => clearTimeout(timer);
  }, [pending, state.result]);

  const listening = isDesktop && dropsEnabled && (screen === 'protect' || screen === 'unlock') && !state.result;
  const dragging = useDragDrop(
    listening,
    (paths) => void importPaths(paths),
    () => dispatch({ type: 'failed', error: tools('dropUnavailable') }),
  );

  return {
    ...state,
    dragging,
    copied,
    setPassword,
    setConfirmation: (value) => dispatch({ type: 'confirmationTyped', value }),
    setAcknowledged: (value) => dispatch({ type: 'acknowledgedSet', value }),
    setPermissions: (value) => dispatch({ type: 'permissionsSet', value }),
    setBackupRequested: (value) => dispatch({ type: 'backupRequestedSet', value }),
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
    resume,
    dismissSaved,
    dismissError: useCallback(() => dispatch({ type: 'errorDismissed' }), []),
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

/** A written file whose password can still be backed up and has not been kept. */
const waitsForBackup = (state: ProtectState) => Boolean(state.result?.hasPassword) && !state.saved && !state.expired;

/** A protection result whose password the user has not kept yet. */
export const holdsUnsavedPassword = (flow: ProtectFlow) =>
  flow.savedPrompt !== null || (flow.result !== null && flow.result.hasPassword && !flow.saved && !flow.expired);
