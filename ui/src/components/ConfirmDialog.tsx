import { useCallback, useEffect, useId, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { useModalDialog } from '../hooks/useModalDialog';
import { ActionButton } from './ActionButton';

/** The dialog's own words when the question is not about unsaved edits. */
export interface ConfirmLabels {
  title: string;
  stay: string;
  leave: string;
}

interface ConfirmDialogProps {
  question: string;
  labels?: ConfirmLabels;
  onAnswer(leave: boolean): void;
}

/** The question before unsaved edits are dropped, in our own dialog: the web view's own is titled with the page's address. */
function ConfirmDialog({ question, labels, onAnswer }: ConfirmDialogProps) {
  const { t } = useTranslation('app');
  const title = useId();
  const { ref, onCancel } = useModalDialog(() => onAnswer(false));
  return (
    <dialog ref={ref} className="folder-saved-dialog" aria-labelledby={title} onCancel={onCancel}>
      <h2 id={title}>{labels?.title ?? t('unsaved.title')}</h2>
      <p>{question}</p>
      <div className="dialog-actions">
        <ActionButton autoFocus onClick={() => onAnswer(false)}>
          {labels?.stay ?? t('unsaved.stay')}
        </ActionButton>
        <ActionButton variant="danger" onClick={() => onAnswer(true)}>
          {labels?.leave ?? t('unsaved.leave')}
        </ActionButton>
      </div>
    </dialog>
  );
}

/**
 * Asks whether unsaved edits may be dropped: `confirm` resolves true when the user leaves
 * them, false when the user stays; `dialog` is to be rendered by the caller.
 */
export function useConfirm(): { confirm(question: string, labels?: ConfirmLabels): Promise<boolean>; dialog: ReactNode } {
  const [asked, setAsked] = useState<{ question: string; labels?: ConfirmLabels; answer(leave: boolean): void } | null>(null);
  const pending = useRef<((leave: boolean) => void) | null>(null);
  // A question left open when the screen goes is answered "stay".
  useEffect(() => () => pending.current?.(false), []);
  const confirm = useCallback(
    (question: string, labels?: ConfirmLabels) =>
      new Promise<boolean>((resolve) => {
        pending.current?.(false);
        const answer = (leave: boolean) => {
          if (pending.current !== answer) return;
          pending.current = null;
          setAsked(null);
          resolve(leave);
        };
        pending.current = answer;
        setAsked({ question, labels, answer });
      }),
    [],
  );
  const dialog = asked ? <ConfirmDialog question={asked.question} labels={asked.labels} onAnswer={asked.answer} /> : null;
  return { confirm, dialog };
}
