import { useCallback, useRef } from 'react';

/** What a screen does around one operation. */
export interface RunHooks {
  /** Marks the screen busy and clears the last outcome. */
  start(): void;
  /** Shows what the operation threw. */
  fail(failure: unknown): void;
  /** Ends the busy state, whatever happened. */
  end(): void;
}

/**
 * One operation at a time. `running` is set and read synchronously, so two clicks in one
 * frame start one operation; a call made while one runs does nothing.
 */
export function useRunner() {
  const running = useRef(false);
  const run = useCallback(async (hooks: RunHooks, body: () => Promise<unknown>) => {
    if (running.current) return;
    running.current = true;
    hooks.start();
    try {
      await body();
    } catch (failure) {
      hooks.fail(failure);
    } finally {
      running.current = false;
      hooks.end();
    }
  }, []);
  return { running, run };
}
