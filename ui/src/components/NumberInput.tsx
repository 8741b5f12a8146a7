import { useEffect, useRef, useState, type InputHTMLAttributes } from 'react';
import { useTranslation } from 'react-i18next';

export interface NumberRange {
  min: number;
  max: number;
  /** Whole numbers only; otherwise a "." or a "," starts the decimals. */
  integer?: boolean;
}

/**
 * The number a typed text stands for, not yet clamped; null when the text is no number. Every
 * screen reads its numbers here. A "," is a decimal point as a "." is, whatever the language,
 * but in English "1,500" reads as fifteen hundred: a comma followed by exactly three digits is
 * refused there rather than taken for 1.5.
 */
export function typedNumber(text: string, language: string, integer = false): number | null {
  const trimmed = text.trim();
  if (language.toLowerCase().startsWith('en') && /,\d{3}(?!\d)/.test(trimmed)) return null;
  const typed = trimmed.replace(',', '.');
  const pattern = integer ? /^[-+]?\d+$/ : /^[-+]?(\d+\.?\d*|\.\d+)$/;
  return pattern.test(typed) ? Number(typed) : null;
}

export const clamped = (value: number, { min, max }: NumberRange) => Math.min(max, Math.max(min, value));

export const inRange = (value: number, { min, max }: NumberRange) => Number.isFinite(value) && value >= min && value <= max;

/** A number as the field shows it: the interface's decimal mark, no grouping, empty for NaN. */
export function shownNumber(value: number, language: string): string {
  if (!Number.isFinite(value)) return '';
  const mark = new Intl.NumberFormat(language).formatToParts(0.5).find((part) => part.type === 'decimal')?.value ?? '.';
  return String(value).replace('.', mark);
}

/** What a field's text gives: the number typed, the empty value for an emptied field, else NaN. */
const reading = (text: string, language: string, integer: boolean, emptyValue?: number) =>
  typedNumber(text, language, integer) ?? (text.trim() === '' && emptyValue !== undefined ? emptyValue : NaN);

export interface NumberInputProps
  extends NumberRange, Omit<InputHTMLAttributes<HTMLInputElement>, 'value' | 'onChange' | 'min' | 'max' | 'type' | 'inputMode'> {
  value: number;
  /** What an emptied field gives; without it, the field goes back to its value (or, refusing, gives NaN). */
  emptyValue?: number;
  /**
   * Out-of-range numbers are handed on as typed, and text that is no number as NaN, with the
   * text left in the field, for the caller to refuse; without it they are clamped or undone.
   */
  refuse?: boolean;
  /**
   * The text of the entry refused as no number, as `onCommit` handed it: the field shows it
   * again when it is drawn anew (a panel folded and unfolded), not an empty field.
   */
  refusedText?: string;
  /** `refusedText`: the text typed, when it is no number and refused (the value then NaN). */
  onCommit(value: number, refusedText?: string): void;
}

/**
 * A number field that keeps what is typed, a lone "-" or an emptied field included, and only
 * reads it when the field is left or Enter is pressed: reading on every key turns "14" into
 * 64 and "-45" into 45. The text is read as `typedNumber` reads it.
 */
export function NumberInput({
  value,
  min,
  max,
  integer = false,
  emptyValue,
  refuse = false,
  refusedText,
  onCommit,
  onBlur,
  onKeyDown,
  ...rest
}: NumberInputProps) {
  const { i18n } = useTranslation();
  const { language } = i18n;
  const range = { min, max };
  const shown = (number: number) => (Number.isNaN(number) && refusedText !== undefined ? refusedText : shownNumber(number, language));
  const [draft, setDraft] = useState(() => shown(value));
  // Only a draft the user changed is read: a field drawn anew around a refused value reads
  // as nothing, and leaving it untouched must not turn the refusal into a value.
  const edited = useRef(false);
  // A value set from elsewhere (undo, another control) replaces the draft; the one just typed stays as written.
  useEffect(
    () =>
      setDraft((current) => {
        if (Object.is(reading(current, language, integer, emptyValue), value)) return current;
        edited.current = false;
        return shownNumber(value, language);
      }),
    [value, integer, emptyValue, language],
  );

  const hand = (next: number, text?: string) => {
    if (!Object.is(next, value) || (Number.isNaN(next) && text !== refusedText)) onCommit(next, text);
  };
  const commit = (next: number) => {
    setDraft(shown(next));
    hand(next);
  };

  const apply = () => {
    if (!edited.current) return;
    edited.current = false;
    const typed = typedNumber(draft, language, integer);
    if (typed !== null) {
      if (!refuse || inRange(typed, range)) commit(refuse ? typed : clamped(typed, range));
      else hand(typed);
    } else if (draft.trim() === '' && emptyValue !== undefined) commit(emptyValue);
    else if (refuse) hand(NaN, draft);
    else setDraft(shown(value));
  };

  return (
    <input
      {...rest}
      type="text"
      inputMode={integer && min >= 0 ? 'numeric' : 'decimal'}
      autoComplete="off"
      value={draft}
      onChange={(event) => {
        edited.current = true;
        setDraft(event.target.value);
      }}
      onBlur={(event) => {
        apply();
        onBlur?.(event);
      }}
      onKeyDown={(event) => {
        onKeyDown?.(event);
        if (event.key === 'Enter') {
          event.preventDefault();
          apply();
        } else if (event.key === 'Escape') {
          edited.current = false;
          setDraft(shown(value));
        } else if (event.key === 'ArrowUp' || event.key === 'ArrowDown') {
          event.preventDefault();
          const typed = reading(draft, language, integer, emptyValue);
          const from = Number.isFinite(typed) ? typed : Number.isFinite(value) ? value : min;
          commit(clamped(from + (event.key === 'ArrowUp' ? 1 : -1), range));
        }
      }}
    />
  );
}
