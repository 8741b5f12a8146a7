import { useCallback, useRef } from 'react';

/**
 * A function of stable identity that calls the latest `callback`: an effect can depend on it
 * without running again each time the caller renders.
 */
export function useLatestCallback<A extends unknown[], R>(callback: (...args: A) => R): (...args: A) => R {
  const latest = useRef(callback);
  latest.current = callback;
  return useCallback((...args: A) => latest.current(...args), []);
}
