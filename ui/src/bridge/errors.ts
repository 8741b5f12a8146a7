import { i18n, type TextKey, type TextKeyUnder } from '../i18n';

// The back end's codes are open-ended: only those the table knows have a text.
const isKnownCode = (code: string): code is TextKey<'errors'> => i18n.exists(`errors:${code}`);

export function errorTextForCode(code: string, page?: number): string | undefined {
  // A part of the document that is no page (a form's own resources) has no number to name.
  if (code === 'UNREADABLE_PAGE' && page === undefined) return errorTextForCode('DAMAGED_PDF');
  return isKnownCode(code) ? i18n.t(`errors:${code}`, { page: page ?? '' }) : undefined;
}

type TextField = TextKeyUnder<'common', 'unsupportedText.fields'>;
const isTextField = (field: string): field is TextField => i18n.exists(`common:unsupportedText.fields.${field}`);

// A combining mark alone is shown on a dotted circle, and every character by its number too,
// so that an invisible or joining one can still be found.
const shownCharacter = (character: string) => (/^\p{M}$/u.test(character) ? `\u25CC${character}` : character);
const codePoint = (character: string) => `U+${character.codePointAt(0)!.toString(16).toUpperCase().padStart(4, '0')}`;

/** The sentence for a text refused for a character it holds, when the failure names it. */
function refusedText(code: string, record: Record<string, unknown>): string | undefined {
  if ((code !== 'DOCUMENT_TEXT' && code !== 'MARK_TEXT') || typeof record.character !== 'string' || !record.character) return undefined;
  const field = typeof record.field === 'string' && isTextField(record.field) ? record.field : 'text';
  return i18n.t(code === 'MARK_TEXT' ? 'common:unsupportedText.mark' : 'common:unsupportedText.document', {
    field: i18n.t(`common:unsupportedText.fields.${field}`),
    character: shownCharacter(record.character),
    codePoint: codePoint(record.character),
  });
}

// "PDF_TOO_LARGE" also answers a document that would cost far more to read than its size
// suggests, whatever its size: the back end then names that reason.
function tooComplexText(code: string, record: Record<string, unknown>): string | undefined {
  return code === 'PDF_TOO_LARGE' && record.reason === 'complex' ? i18n.t('common:tooComplex') : undefined;
}

export function errorText(failure: unknown): string {
  if (failure instanceof Error && failure.message) return failure.message;
  if (typeof failure === 'string' && failure) return failure;
  const record = typeof failure === 'object' && failure !== null ? (failure as Record<string, unknown>) : null;
  const code = record && typeof record.code === 'string' ? record.code : 'GENERIC';
  const page = record && typeof record.page === 'number' ? record.page : undefined;
  const text =
    (record && (refusedText(code, record) ?? tooComplexText(code, record))) ??
    errorTextForCode(code, page) ??
    errorTextForCode('GENERIC') ??
    '';
  const file = record && typeof record.file === 'string' ? record.file : '';
  return file ? `${text} ${i18n.t('common:feedback.file', { name: file })}` : text;
}
