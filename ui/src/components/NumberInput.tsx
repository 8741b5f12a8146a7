import { useEffect, useState, type InputHTMLAttributes } from 'react';

export interface NumberRange {
  min: number;
  max: number;
  /** Whole numbers only; otherwise a "." or a "," starts the decimals. */
  integer?: boolean;
}

/** The number a typed text stands for, not yet clamped; null when the text is no number. */
export function typedNumber(text: string, integer = false): number | null {
  const typed = text.trim().replace(',', '.');
  const pattern = integer ? /^[-+]?\d+$/ : /^[-+]?(\d+\.?\d*|\.\d+)$/;
  return pattern.test(typed) ? Number(typed) : null;
}

export const clamped = (value: number, { min, max }: NumberRange) => Math.min(max, Math.max(min, value));

export interface NumberInputProps
  extends NumberRange, Omit<InputHTMLAttributes<HTMLInputElement>, 'value' | 'onChange' | 'min' | 'max' | 'type' | 'inputMode'> {
  value: number;
  /** What an emptied field gives; without it, the field goes back to its value. */
  emptyValue?: number;
  onCommit(value: number): void;
}

/**
 * A number field that keeps what is typed, a lone "-" or an emptied field included, and only
 * clamps it when the field is left or Enter is pressed: clamping on every key turns "14" into
 * 64 and "-45" into 45.
 */
export function NumberInput({ value, min, max, integer = false, emptyValue, onCommit, onBlur, onKeyDown, ...rest }: NumberInputProps) {
  const range = { min, max };
  const [draft, setDraft] = useState(String(value));
  // A value set from elsewhere (undo, another control) replaces the draft; the one just typed stays as written.
  useEffect(() => setDraft((current) => (typedNumber(current, integer) === value ? current : String(value))), [value, integer]);

  const commit = (next: number) => {
    setDraft(draft.includes(',') ? String(next).replace('.', ',') : String(next));
    if (next !== value) onCommit(next);
  };

  const apply = () => {
    const typed = typedNumber(draft, integer);
    if (typed !== null) commit(clamped(typed, range));
    else if (draft.trim() === '' && emptyValue !== undefined) commit(emptyValue);
    else setDraft(String(value));
  };

  return (
    <input
      {...rest}
      type="text"
      inputMode={integer && min >= 0 ? 'numeric' : 'decimal'}
      autoComplete="off"
      value={draft}
      onChange={(event) => setDraft(event.target.value)}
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
          setDraft(String(value));
        } else if (event.key === 'ArrowUp' || event.key === 'ArrowDown') {
          event.preventDefault();
          const from = typedNumber(draft, integer) ?? value;
          commit(clamped(from + (event.key === 'ArrowUp' ? 1 : -1), range));
        }
      }}
    />
  );
}
