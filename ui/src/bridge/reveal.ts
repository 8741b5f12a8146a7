import { i18n } from '../i18n';
import { invokeCommand } from './bridge';

/** The folder that holds a written file: the path without its last "/" or "\" segment. */
export function folderOf(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return cut > 0 ? path.slice(0, cut) : path;
}

/**
 * `reveal_result` answers "ACCESS" when no file manager could be started: that is no
 * permission problem, so the text says what happened and names the folder.
 */
export function revealFailure(failure: unknown, folder: string): unknown {
  const code = typeof failure === 'object' && failure !== null ? (failure as { code?: unknown }).code : undefined;
  if (code !== 'ACCESS' || !folder) return failure;
  return new Error(i18n.t('tools:workflow.noFileManager', { folder }));
}

/** Shows the last written file in the file manager; `written` is that file, for the failure's text. */
export async function revealWritten(written: string): Promise<void> {
  try {
    await invokeCommand('reveal_result');
  } catch (failure) {
    throw revealFailure(failure, written ? folderOf(written) : '');
  }
}
