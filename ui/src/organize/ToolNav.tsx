import { Combine, FileMinus, FileOutput, Gauge, ListOrdered, RotateCw, Scissors, type LucideIcon } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import type { Tool } from './workbench';
import './organize.css';

export const TOOL_ICONS: Record<Tool, LucideIcon> = {
  merge: Combine,
  split: Scissors,
  extract: FileOutput,
  delete: FileMinus,
  reorder: ListOrdered,
  rotate: RotateCw,
  compress: Gauge,
};

export interface ToolNavProps<T extends Tool> {
  tools: readonly T[];
  current: T;
  busy: boolean;
  onTool: (tool: T) => void;
}

/** The page tools' buttons, as the organise and prepare-a-folder screens show them. */
export function ToolNav<T extends Tool>({ tools, current, busy, onTool }: ToolNavProps<T>) {
  const { t } = useTranslation('tools');
  return (
    <nav className="org-tools" aria-label={t('organize.aria.tools')}>
      {tools.map((id) => {
        const Icon: LucideIcon = TOOL_ICONS[id];
        return (
          <button
            key={id}
            type="button"
            className={id === current ? 'org-tool is-active' : 'org-tool'}
            aria-pressed={id === current}
            disabled={busy}
            onClick={() => onTool(id)}
          >
            <Icon aria-hidden="true" size={20} />
            <strong>{t(`organize.tools.${id}.label`)}</strong>
            <small>{t(`organize.tools.${id}.description`)}</small>
          </button>
        );
      })}
    </nav>
  );
}
