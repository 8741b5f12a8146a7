import { createPortal } from 'react-dom';
import { useTranslation } from 'react-i18next';

export interface ErrorToastProps {
  message: string;
  onDismiss: () => void;
}

export function ErrorToast({ message, onDismiss }: ErrorToastProps) {
  const { t } = useTranslation('common');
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
