import { Eye, EyeOff, Undo2 } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { ActionButton } from '../../components/ActionButton';
import { ToolMenu } from '../../components/ToolMenu';
import { ToolNav } from '../../organize/ToolNav';
import { FOLDER_TOOLS, type FolderTool } from './operations';
import './tools.css';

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
        <ToolNav tools={FOLDER_TOOLS} current={tool} busy={busy} onTool={onTool} />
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
