import { useEffect, useRef } from 'react';
import { useLatestCallback } from './useLatestCallback';

/** Opens a dialog element modally and gives the focus back when it goes. */
export function useModalDialog(onEscape: () => void) {
  const ref = useRef<HTMLDialogElement>(null);
  const escape = useLatestCallback(onEscape);
  useEffect(() => {
    const dialog = ref.current;
    const before = document.activeElement as HTMLElement | null;
    if (dialog && !dialog.open) {
      if (typeof dialog.showModal === 'function') dialog.showModal();
      else dialog.setAttribute('open', '');
    }
    return () => {
      if (dialog?.open && typeof dialog.close === 'function') dialog.close();
      before?.focus?.();
    };
  }, []);
  const onCancel = (event: { preventDefault(): void }) => {
    event.preventDefault();
    escape();
  };
  return { ref, onCancel };
}
