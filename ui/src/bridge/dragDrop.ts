import { useEffect, useState } from 'react';
import { useLatestCallback } from '../hooks/useLatestCallback';
import { listenEvent } from './bridge';

/** The desktop window's drag events: enter, over, leave and drop, with the local paths. */
export const DRAG_DROP_EVENT = 'drag-drop';

export interface DragDrop {
  type: string;
  paths: string[];
}

export function isDragDrop(value: unknown): value is DragDrop {
  if (typeof value !== 'object' || value === null) return false;
  const record = value as Record<string, unknown>;
  return typeof record.type === 'string' && Array.isArray(record.paths) && record.paths.every((p) => typeof p === 'string');
}

/**
 * Follows the window's drags while `enabled`: answers whether files hover the window, and
 * hands the paths of a drop to the latest `onDrop`. `onUnavailable` reports a subscription
 * that cannot be made.
 */
export function useDragDrop(enabled: boolean, onDrop: (paths: string[]) => void, onUnavailable: () => void): boolean {
  const [dragging, setDragging] = useState(false);
  const dropped = useLatestCallback(onDrop);
  const unavailable = useLatestCallback(onUnavailable);

  useEffect(() => {
    if (!enabled) return;
    let unsubscribe: (() => void) | null = null;
    try {
      unsubscribe = listenEvent(DRAG_DROP_EVENT, (payload) => {
        if (!isDragDrop(payload)) return;
        setDragging(payload.type === 'enter' || payload.type === 'over');
        if (payload.type === 'drop') dropped(payload.paths);
      });
    } catch {
      unavailable();
    }
    return () => {
      unsubscribe?.();
      setDragging(false);
    };
  }, [enabled, dropped, unavailable]);

  return dragging;
}
