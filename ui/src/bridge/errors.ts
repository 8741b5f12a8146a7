import { i18n } from '../i18n';

export function errorTextForCode(code: string): string | undefined {
  const key = `errors:${code}`;
  return i18n.exists(key) ? i18n.t(key) : undefined;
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
