import { useEffect, useRef } from 'react';
import { createPortal } from 'react-dom';
import { useTranslation } from 'react-i18next';
import { useLatestCallback } from '../hooks/useLatestCallback';

export interface ErrorToastProps {
  message: string;
  onDismiss: () => void;
}

// The toasts showing a message, each with the moment its message came. The shell's and the
// screen's toasts share one corner: a newer message ends the older ones, so an old error never
// hides the one the user's last action caused.
const shown = new Map<symbol, { since: number; dismiss: () => void }>();
let lastShown = 0;

export function ErrorToast({ message, onDismiss }: ErrorToastProps) {
  const { t } = useTranslation('common');
  const id = useRef(Symbol('toast')).current;
  const dismiss = useLatestCallback(onDismiss);
  useEffect(() => {
    if (!message) return;
    const since = ++lastShown;
    const older = [...shown.values()].filter((other) => other.since < since);
    shown.set(id, { since, dismiss });
    older.forEach((other) => other.dismiss());
    return () => {
      if (shown.get(id)?.since === since) shown.delete(id);
    };
  }, [message, id, dismiss]);
  if (!message) return null;
  // Outside the screen's markup so that no container clips or hides it.
  return createPortal(
    <div className="error-toast" role="alert" aria-atomic="true">
      <div className="error-toast-text">
        <strong>{t('feedback.failed')}</strong>
        <p>{message}</p>
      </div>
      <button type="button" className="error-toast-close" aria-label={t('feedback.dismiss')} onClick={onDismiss}>
        ×
      </button>
    </div>,
    document.body,
  );
}
