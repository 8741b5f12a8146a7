// A page that comes back after its process died picks up from the back end what the page
// before it was showing: the document command still at work, the outcome of one that ended
// meanwhile, and the password still waiting for its backup.
import { invokeCommand } from '../bridge/bridge';
import type { WorkflowProgress } from '../bridge/commands';
import type { ScreenId } from './screens';

export interface ResumedRun {
  command: string;
  /** What the command said of itself as it began (a folder run: its client, protection, test). */
  about: unknown;
  progress: WorkflowProgress | null;
}

export interface ResumedOutcome {
  command: string;
  about: unknown;
  ok: boolean;
  /** The reply the page that started it never received: a result, or a failure. */
  reply: unknown;
}

export interface ResumedHandoff {
  password: string;
  path: string;
  name: string;
  /** The client folder of a folder run; none for a single protection. */
  folder: string | null;
  remainingMs: number;
  saved: boolean;
}

export interface Session {
  running: ResumedRun | null;
  ended: ResumedOutcome | null;
  pending: ResumedHandoff | null;
}

export const NOTHING: Session = { running: null, ended: null, pending: null };

/** Asks the back end, waiting up to `waitMs` for the command at work to end. */
export type AskSession = (waitMs: number) => Promise<unknown>;
export const askSession: AskSession = (wait) => invokeCommand('resume_session', { wait });

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null;

/** The back end's answer as the screens use it; anything malformed reads as nothing. */
export function readSession(value: unknown): Session {
  if (!isObject(value)) return NOTHING;
  const { running, ended, pending } = value;
  const progress = isObject(running) && isObject(running.progress) ? (running.progress as unknown as WorkflowProgress) : null;
  return {
    running: isObject(running) && typeof running.command === 'string' ? { command: running.command, about: running.about, progress } : null,
    ended:
      isObject(ended) && typeof ended.command === 'string'
        ? { command: ended.command, about: ended.about, ok: ended.ok === true, reply: ended.reply }
        : null,
    pending:
      isObject(pending) && typeof pending.password === 'string' && typeof pending.path === 'string'
        ? {
            password: pending.password,
            path: pending.path,
            name: typeof pending.name === 'string' ? pending.name : '',
            folder: typeof pending.folder === 'string' ? pending.folder : null,
            remainingMs: typeof pending.remainingMs === 'number' ? pending.remainingMs : 0,
            saved: pending.saved === true,
          }
        : null,
  };
}

/** The commands whose run a page takes over, and the screen that shows each. */
const SCREENS: Record<string, ScreenId> = { protect_pdf: 'protect', unlock_pdf: 'unlock', run_workflow: 'automation' };

/** The screen that shows what the session holds, or none when it holds nothing to show. */
export function resumedScreen(session: Session): ScreenId | null {
  const command = session.running?.command ?? session.ended?.command;
  if (command) return SCREENS[command] ?? null;
  if (session.pending) return session.pending.folder ? 'automation' : 'protect';
  return null;
}

export type RestartNotice = 'viewRestarted' | 'viewRestartedRunning' | 'viewRestartedEnded' | 'viewRestartedBackup';

/** What the notice of the restart says happened to the run. */
export function restartNotice(session: Session): RestartNotice {
  if (resumedScreen(session) === null) return 'viewRestarted';
  if (session.running) return 'viewRestartedRunning';
  if (session.ended) return 'viewRestartedEnded';
  return 'viewRestartedBackup';
}

/**
 * Follows a command at work until it ends, handing on its progress; then the outcome and the
 * hand-off it left. An outcome is handed over once, so the first one seen is kept.
 */
export async function followRun(first: Session, ask: AskSession, onProgress: (progress: WorkflowProgress) => void): Promise<Session> {
  let session = first;
  let ended = first.ended;
  while (session.running) {
    if (session.running.progress) onProgress(session.running.progress);
    session = readSession(await ask(WAIT_MS));
    ended = session.ended ?? ended;
  }
  return { ...session, ended };
}

/** How long one question waits for the command at work to end. */
export const WAIT_MS = 5000;

/** The folder run's own account of itself. */
export interface FolderRunAbout {
  clientName: string;
  protect: boolean;
  test: boolean;
}

export function folderRunAbout(about: unknown): FolderRunAbout {
  const value = isObject(about) ? about : {};
  return {
    clientName: typeof value.clientName === 'string' ? value.clientName : '',
    protect: value.protect === true,
    test: value.test === true,
  };
}
