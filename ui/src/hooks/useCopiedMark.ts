import { useCallback, useEffect, useRef, useState } from 'react';

export const COPIED_MS = 2500;

/**
 * The "copied" mark of a button: shown after a copy, gone by itself after a moment.
 * `idle` is its value while nothing is shown; `mark` also restarts the delay.
 */
export function useCopiedMark<T>(idle: T) {
  const [copied, setCopied] = useState<T>(idle);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const clear = useCallback(() => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    setCopied(idle);
  }, [idle]);

  const mark = useCallback(
    (value: T) => {
      clear();
      setCopied(value);
      timer.current = setTimeout(() => setCopied(idle), COPIED_MS);
    },
    [clear, idle],
  );

  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );

  return { copied, mark, clear };
}
