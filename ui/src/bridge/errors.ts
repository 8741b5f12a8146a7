import { i18n, type TextKey } from '../i18n';

// The back end's codes are open-ended: only those the table knows have a text.
const isKnownCode = (code: string): code is TextKey<'errors'> => i18n.exists(`errors:${code}`);

export function errorTextForCode(code: string): string | undefined {
  return isKnownCode(code) ? i18n.t(`errors:${code}`) : undefined;
}

export function errorText(failure: unknown): string {
  if (failure instanceof Error && failure.message) return failure.message;
  if (typeof failure === 'string' && failure) return failure;
  const record = typeof failure === 'object' && failure !== null ? (failure as Record<string, unknown>) : null;
  const code = record && typeof record.code === 'string' ? record.code : 'GENERIC';
  const text = errorTextForCode(code) ?? errorTextForCode('GENERIC') ?? '';
  const file = record && typeof record.file === 'string' ? record.file : '';
  return file ? `${text} ${i18n.t('common:feedback.file', { name: file })}` : text;
}
