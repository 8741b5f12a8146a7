import { useRef, useState, type MouseEvent, type ReactNode } from 'react';
import { ChevronDown, Expand, SlidersHorizontal } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { ActionButton } from './ActionButton';

export interface ToolMenuProps {
  title: string;
  children?: ReactNode;
  focused: boolean;
  onFocus: (focused: boolean) => void;
  canFocus: boolean;
  busy: boolean;
  collapseOnFocus?: boolean;
}

export function ToolMenu({ title, children, focused, onFocus, canFocus, busy, collapseOnFocus = false }: ToolMenuProps) {
  const { t } = useTranslation('tools');
  const [open, setOpen] = useState(true);
  const summaryRef = useRef<HTMLElement>(null);

  const onChoice = (event: MouseEvent<HTMLDivElement>) => {
    if (busy || !(event.target instanceof Element) || !event.target.closest('button')) return;
    setOpen(false);
    summaryRef.current?.focus();
    onFocus(false);
  };

  return (
    <div className="tool-menu">
      <details open={open} onToggle={(event) => setOpen(event.currentTarget.open)}>
        <summary ref={summaryRef}>
          <strong>{title}</strong>
          <small>{t('controls.change')}</small>
          <ChevronDown className={open ? 'chevron turned' : 'chevron'} aria-hidden="true" size={16} />
        </summary>
        <div className="tool-menu-choices" onClick={onChoice}>
          {children}
        </div>
      </details>
      <ActionButton
        aria-pressed={focused}
        disabled={busy || (!canFocus && !focused)}
        onClick={() => {
          if (!focused && collapseOnFocus) setOpen(false);
          onFocus(!focused);
        }}
      >
        {focused ? <SlidersHorizontal aria-hidden="true" size={16} /> : <Expand aria-hidden="true" size={16} />}
        <span>{t(focused ? 'controls.showSettings' : 'controls.expandPreview')}</span>
      </ActionButton>
    </div>
  );
}
