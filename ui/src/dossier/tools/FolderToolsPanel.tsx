import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { PdfInfo } from '../../bridge/commands';
import { ActionButton } from '../../components/ActionButton';
import type { DocumentPlan } from '../model';
import {
  TURNS,
  deletePages,
  extractPages,
  mergeRequest,
  reorderPages,
  rotatePositions,
  splitRequest,
  type FolderTool,
  type Outcome,
  type SplitMode,
  type StageRequest,
} from './operations';
import './tools.css';

export interface FolderToolsPanelProps {
  tool: FolderTool;
  documents: readonly PdfInfo[];
  /** The selected document, or null when the list is empty. */
  selected: PdfInfo | null;
  /** The document's plan, or its default plan. */
  planOf: (info: PdfInfo) => DocumentPlan;
  /** Busy or not supported; a protected selection disables the panel too. */
  disabled: boolean;
  /** Extract, delete, reorder and rotate: the new plan of the selected document. */
  onPlan: (plan: DocumentPlan) => void;
  /** Merge and split: what to stage. */
  onStage: (request: StageRequest) => void;
  /** A check of the tool failed: the text to show as the screen's error. */
  onError: (text: string) => void;
  /** A merge or split is being staged. */
  staging?: boolean;
}

const PLACEHOLDERS: Record<FolderTool, string> = {
  merge: '',
  split: '1-3; 4-6',
  reorder: '3, 1, 2',
  extract: '1-3, 5',
  delete: '1-3, 5',
  rotate: '1-3, 5',
};

/** Starts afresh whenever the tool or the selected document changes. */
export function FolderToolsPanel(props: FolderToolsPanelProps) {
  return <ToolPanel key={`${props.tool}\n${props.selected?.path ?? ''}`} {...props} />;
}

function ToolPanel({ tool, documents, selected, planOf, disabled, onPlan, onStage, onError, staging = false }: FolderToolsPanelProps) {
  const { t } = useTranslation('app');
  const { t: tt } = useTranslation('tools');
  const [text, setText] = useState('');
  const [splitMode, setSplitMode] = useState<SplitMode>('each');
  const [turn, setTurn] = useState<number>(90);
  const [ticked, setTicked] = useState<ReadonlySet<string>>(new Set());

  const off = disabled || Boolean(selected?.protected);
  const tickedListed = documents.filter((info) => ticked.has(info.path)).length;
  const actionOff = off || !selected || (tool === 'merge' && tickedListed < 2);
  const typed = tool !== 'merge' && (tool !== 'split' || splitMode !== 'each');

  const run = () => {
    if (!selected) return;
    if (tool === 'merge') return finish(mergeRequest(documents, ticked, planOf), onStage);
    const plan = planOf(selected);
    if (tool === 'split') return finish(splitRequest(plan, splitMode, text), onStage);
    const outcome =
      tool === 'extract'
        ? extractPages(plan, text)
        : tool === 'delete'
          ? deletePages(plan, text)
          : tool === 'reorder'
            ? reorderPages(plan, text)
            : rotatePositions(plan, text, turn);
    finish(outcome, (next) => {
      setText('');
      onPlan(next);
    });
  };

  function finish<T>(outcome: Outcome<T>, then: (value: T) => void) {
    if (outcome.ok) then(outcome.value);
    else onError(outcome.error);
  }

  const toggle = (path: string, on: boolean) => {
    const next = new Set(ticked);
    if (on) next.add(path);
    else next.delete(path);
    setTicked(next);
  };

  return (
    <fieldset className="dossier-tool-actions" disabled={off}>
      <legend>{tt(`organize.tools.${tool}.title`)}</legend>
      <p>{tool === 'merge' ? tt('organize.lead.merge') : t(`folderTools.lead.${tool}`)}</p>
      {tool === 'merge' ? (
        <div className="dossier-merge-list">
          {documents.map((info) => (
            <label key={info.path} className="check">
              <input type="checkbox" checked={ticked.has(info.path)} onChange={(event) => toggle(info.path, event.target.checked)} />
              <span>{info.name}</span>
            </label>
          ))}
        </div>
      ) : (
        <>
          <strong>{selected ? selected.name : t('automation.needFiles')}</strong>
          {tool === 'split' ? (
            <label className="field">
              <span>{t('folderTools.splitMode')}</span>
              <select value={splitMode} onChange={(event) => setSplitMode(event.target.value as SplitMode)}>
                <option value="each">{t('folderTools.each')}</option>
                <option value="ranges">{t('folderTools.ranges')}</option>
              </select>
            </label>
          ) : null}
          {typed ? (
            <div className="field">
              <label>
                <span>{t(tool === 'split' ? 'folderTools.splitRanges' : 'folderTools.pages')}</span>
                <input value={text} placeholder={PLACEHOLDERS[tool]} onChange={(event) => setText(event.target.value)} />
              </label>
              <small>{t('folderTools.positions')}</small>
            </div>
          ) : null}
          {tool === 'rotate' ? (
            <label className="field">
              <span>{t('folderTools.angle')}</span>
              <select value={turn} onChange={(event) => setTurn(Number(event.target.value))}>
                {TURNS.map((angle) => (
                  <option key={angle} value={angle}>
                    {angle}°
                  </option>
                ))}
              </select>
            </label>
          ) : null}
        </>
      )}
      <ActionButton variant="primary" disabled={actionOff} onClick={run}>
        {tt(`organize.tools.${tool}.action`)}
      </ActionButton>
      {staging ? (
        <small className="dossier-tool-note" role="status">
          {t('folderTools.staging')}
        </small>
      ) : null}
    </fieldset>
  );
}
