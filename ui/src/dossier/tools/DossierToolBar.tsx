import { Combine, Eye, EyeOff, FileMinus, FileOutput, ListOrdered, RotateCw, Scissors, Undo2, type LucideIcon } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { ActionButton } from '../../components/ActionButton';
import { ToolMenu } from '../../components/ToolMenu';
import { FOLDER_TOOLS, type FolderTool } from './operations';
// The tool buttons look as on the organise screen.
import '../../organize/organize.css';
import './tools.css';

const ICONS: Record<FolderTool, LucideIcon> = {
  merge: Combine,
  split: Scissors,
  extract: FileOutput,
  delete: FileMinus,
  reorder: ListOrdered,
  rotate: RotateCw,
};

export interface DossierToolBarProps {
  tool: FolderTool;
  /** The screen makes it current and clears its shown result and error. */
  onTool: (tool: FolderTool) => void;
  focused: boolean;
  /** The screen also shows the preview again. */
  onFocus: (focused: boolean) => void;
  /** Focus mode needs a selected document. */
  canFocus: boolean;
  previewShown: boolean;
  /** The screen flips the preview and leaves focus mode. */
  onTogglePreview: () => void;
  /** Shown only while an undo snapshot exists. */
  canUndo: boolean;
  onUndo: () => void;
  busy: boolean;
}

export function DossierToolBar(props: DossierToolBarProps) {
  const { tool, onTool, focused, onFocus, canFocus, previewShown, onTogglePreview, canUndo, onUndo, busy } = props;
  const { t } = useTranslation('app');
  const { t: tt } = useTranslation('tools');
  return (
    <div className="dossier-tool-bar">
      <ToolMenu
        title={tt(`organize.tools.${tool}.label`)}
        focused={focused}
        onFocus={onFocus}
        canFocus={canFocus}
        busy={busy}
        collapseOnFocus
      >
        <nav className="org-tools" aria-label={tt('organize.aria.tools')}>
          {FOLDER_TOOLS.map((id) => {
            const Icon = ICONS[id];
            return (
              <button
                key={id}
                type="button"
                className={id === tool ? 'org-tool is-active' : 'org-tool'}
                aria-pressed={id === tool}
                disabled={busy}
                onClick={() => onTool(id)}
              >
                <Icon aria-hidden="true" size={20} />
                <strong>{tt(`organize.tools.${id}.label`)}</strong>
                <small>{tt(`organize.tools.${id}.description`)}</small>
              </button>
            );
          })}
        </nav>
      </ToolMenu>
      <div className="dossier-tool-bar-actions">
        <ActionButton aria-expanded={previewShown} disabled={busy} onClick={onTogglePreview}>
          {previewShown ? <EyeOff aria-hidden="true" size={16} /> : <Eye aria-hidden="true" size={16} />}
          <span>{t(previewShown ? 'folderTools.hidePreview' : 'folderTools.showPreview')}</span>
        </ActionButton>
        {canUndo ? (
          <ActionButton disabled={busy} onClick={onUndo}>
            <Undo2 aria-hidden="true" size={16} />
            <span>{t('folderTools.undo')}</span>
          </ActionButton>
        ) : null}
      </div>
    </div>
  );
}
