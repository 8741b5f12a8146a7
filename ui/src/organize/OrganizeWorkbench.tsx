import { lazy, Suspense, useEffect, useMemo, useReducer, useRef, type DragEvent } from 'react';
import { ArrowDown, ArrowUp, Files, FolderOpen, Plus, Trash2 } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { invokeCommand, type PdfInfo } from '../bridge/bridge';
import type { TargetResult, ToolResult } from '../bridge/commands';
import { useDragDrop } from '../bridge/dragDrop';
import { errorText } from '../bridge/errors';
import { revealWritten } from '../bridge/reveal';
import { displayPath } from '../batch/displayPath';
import { ActionButton } from '../components/ActionButton';
import { ErrorToast } from '../components/ErrorToast';
import { ToolMenu } from '../components/ToolMenu';
import { useLatestCallback } from '../hooks/useLatestCallback';
import { useRunner } from '../hooks/useRunner';
import { formatNumber, formatSize } from '../format';
import type { SelectionMode } from '../preview/PageSelection';
import {
  INITIAL_WORKBENCH,
  MAX_REORDER_PAGES,
  TOOLS,
  derive,
  workbenchReducer,
  type Quality,
  type SplitMode,
  type Tool,
} from './workbench';
import { TOOL_ICONS, ToolNav } from './ToolNav';
import './organize.css';

const PdfPreview = lazy(() => import('../preview').then((module) => ({ default: module.PdfPreview })));

const MODES: SelectionMode[] = ['all', 'odd', 'even', 'custom'];
const MODE_KEYS = { all: 'selectionAll', odd: 'selectionOdd', even: 'selectionEven', custom: 'selectionCustom' } as const;
const QUALITIES = { lossless: 'qualityLossless', balanced: 'qualityBalanced', maximum: 'qualityMaximum' } as const;
const PAGES_LABEL = { delete: 'pagesDelete', rotate: 'pagesRotate', extract: 'pagesExtract' } as const;

const isTarget = (result: ToolResult | TargetResult): result is TargetResult => 'targetMet' in result;

export interface OrganizeWorkbenchProps {
  onBusy: (busy: boolean) => void;
}

export function OrganizeWorkbench({ onBusy }: OrganizeWorkbenchProps) {
  const { t, i18n } = useTranslation('tools');
  const [state, dispatch] = useReducer(workbenchReducer, INITIAL_WORKBENCH);
  const { run } = useRunner();
  const view = useMemo(() => derive(state, i18n.language), [state, i18n.language]);
  const { active, total, validation } = view;
  const { busy, tool, documents } = state;
  const busyReport = useLatestCallback(onBusy);

  useEffect(() => busyReport(busy), [busy, busyReport]);
  useEffect(() => () => busyReport(false), [busyReport]);

  // The outcome appears below the card, often out of sight: bring it into view.
  const outcome = useRef<HTMLDivElement>(null);
  const shownOutcome = state.result ?? (state.splitOutputs.length ? state.splitOutputs : state.status);
  useEffect(() => {
    if (shownOutcome) outcome.current?.scrollIntoView?.({ block: 'nearest', behavior: 'smooth' });
  }, [shownOutcome]);

  // A new document or a changed page count starts from the document's own order.
  useEffect(() => dispatch({ type: 'orderReset', total }), [active?.path, total]);

  const hooks = {
    start: () => dispatch({ type: 'started' }),
    fail: (failure: unknown) => dispatch({ type: 'failed', error: errorText(failure) }),
    end: () => dispatch({ type: 'finished' }),
  };

  const addDocuments = (paths?: string[]) =>
    run(hooks, async () => {
      const added: PdfInfo[] = [];
      if (paths) {
        for (const path of paths) added.push(await invokeCommand('inspect_pdf', { path }));
      } else {
        added.push(...(await invokeCommand('choose_pdfs')));
      }
      if (!added.length) return;
      if (added.some((doc) => doc.protected)) throw new Error(t('organize.error.protectedFiles'));
      dispatch({ type: 'documentsAdded', documents: added });
    });

  const dropped = useLatestCallback((paths: string[]) => {
    if (!busy) void addDocuments(paths);
  });
  useDragDrop(true, dropped, () => {});

  const runTool = () => {
    if (busy || !active || validation) return;
    return run(hooks, async () => {
      dispatch({ type: 'toolStarted' });
      if (tool === 'compress' && state.targetOn) {
        const reply = await invokeCommand('compress_target', {
          path: active.path,
          targetBytes: view.targetBytes,
          quality: state.quality,
        });
        if (reply) dispatch({ type: 'resultShown', result: reply });
        else dispatch({ type: 'cancelled' });
        return;
      }
      if (tool === 'split') {
        const paths = await invokeCommand('split_pdf', { path: active.path, ranges: view.groups });
        if (paths.length) dispatch({ type: 'splitDone', paths });
        else dispatch({ type: 'cancelled' });
        return;
      }
      const pages = tool === 'reorder' ? state.order.join(',') : view.selecting ? view.selected.join(',') : '';
      const reply = await invokeCommand('organize_pdf', {
        request: {
          tool,
          inputs: tool === 'merge' ? documents.map((doc) => doc.path) : [active.path],
          pages,
          angle: state.angle,
          quality: state.quality,
        },
      });
      if (reply) dispatch({ type: 'resultShown', result: reply });
      else dispatch({ type: 'cancelled' });
    });
  };

  const reveal = () =>
    run({ start: () => {}, fail: hooks.fail, end: () => {} }, () => revealWritten(state.result?.path ?? state.splitOutputs[0] ?? ''));

  const chooseTool = (next: Tool) => {
    if (!busy) dispatch({ type: 'toolChosen', tool: next });
  };

  const Icon = TOOL_ICONS[tool];
  const focused = state.focused && Boolean(active);
  const result = state.result;
  const previewPath = active && tool === 'compress' && state.showCompressed && result ? result.path : (active?.path ?? '');
  const reorderable = tool === 'reorder' && total <= MAX_REORDER_PAGES;
  const mergeView = tool === 'merge';

  const onDocumentDrop = (event: DragEvent, to: number) => {
    event.preventDefault();
    const from = Number(event.dataTransfer.getData('text/plain'));
    if (!busy && Number.isInteger(from)) dispatch({ type: 'documentMoved', from, to });
  };

  const sourceColumn = (
    <div className="org-source">
      {!focused ? (
        <h3>
          <span className="step">1</span> {t('organize.source.step')}
        </h3>
      ) : null}
      {!documents.length ? (
        <div className="org-empty">
          <Files aria-hidden="true" size={28} />
          <strong>{t('organize.source.emptyTitle')}</strong>
          <p>{t('organize.source.emptyBody')}</p>
          <ActionButton variant="primary" disabled={busy} onClick={() => void addDocuments()}>
            <Plus aria-hidden="true" size={16} /> {t('organize.source.add')}
          </ActionButton>
          <small>{t('organize.source.emptyNote')}</small>
        </div>
      ) : (
        <>
          {!focused ? (
            <>
              <div className="org-source-bar">
                <ActionButton disabled={busy} onClick={() => void addDocuments()}>
                  <Plus aria-hidden="true" size={16} /> {t('organize.source.add')}
                </ActionButton>
                <span>{t('organize.source.added', { count: documents.length })}</span>
              </div>
              <p className="org-hint">{t(mergeView ? 'organize.source.hintMerge' : 'organize.source.hintOther')}</p>
              <ol className="org-documents">
                {documents.map((doc, index) => {
                  const selected = !mergeView && doc.path === active?.path;
                  return (
                    <li
                      key={doc.path}
                      className={selected ? 'org-document is-selected' : 'org-document'}
                      draggable={mergeView && !busy}
                      onDragStart={mergeView ? (event) => event.dataTransfer.setData('text/plain', String(index)) : undefined}
                      onDragOver={mergeView ? (event) => event.preventDefault() : undefined}
                      onDrop={mergeView ? (event) => onDocumentDrop(event, index) : undefined}
                    >
                      {mergeView ? (
                        <span className="org-number">{index + 1}</span>
                      ) : (
                        <input
                          type="radio"
                          name="org-active"
                          aria-label={`${t('organize.source.process')} · ${doc.name}`}
                          checked={selected}
                          disabled={busy}
                          onChange={() => dispatch({ type: 'activeChosen', path: doc.path, keepRange: false })}
                        />
                      )}
                      <div className="org-document-text">
                        <strong>{doc.name}</strong>
                        <small>{t('organize.source.fileSummary', { count: doc.pages ?? 0, size: formatSize(doc.size) })}</small>
                      </div>
                      {mergeView ? (
                        <>
                          <button
                            type="button"
                            className="button quiet"
                            aria-label={`${t('organize.source.moveUp')} · ${doc.name}`}
                            disabled={busy || index === 0}
                            onClick={() => dispatch({ type: 'documentMoved', from: index, to: index - 1 })}
                          >
                            <ArrowUp aria-hidden="true" size={16} />
                          </button>
                          <button
                            type="button"
                            className="button quiet"
                            aria-label={`${t('organize.source.moveDown')} · ${doc.name}`}
                            disabled={busy || index === documents.length - 1}
                            onClick={() => dispatch({ type: 'documentMoved', from: index, to: index + 1 })}
                          >
                            <ArrowDown aria-hidden="true" size={16} />
                          </button>
                        </>
                      ) : null}
                      <button
                        type="button"
                        className="button quiet"
                        aria-label={`${t('organize.source.remove')} · ${doc.name}`}
                        disabled={busy}
                        onClick={() => dispatch({ type: 'documentRemoved', path: doc.path })}
                      >
                        <Trash2 aria-hidden="true" size={16} />
                      </button>
                    </li>
                  );
                })}
              </ol>
              {mergeView ? (
                <p className="org-merge-line">
                  {t('organize.source.mergeFrom', { count: documents.length })} → {t('organize.source.mergeTo', { count: view.pageTotal })}
                </p>
              ) : null}
            </>
          ) : null}
          {mergeView && documents.length > 1 ? (
            <label className="field org-picker">
              <span>{t('organize.source.previewPicker')}</span>
              <select
                value={active?.path}
                onChange={(event) => dispatch({ type: 'activeChosen', path: event.target.value, keepRange: true })}
              >
                {documents.map((doc) => (
                  <option key={doc.path} value={doc.path}>
                    {doc.name}
                  </option>
                ))}
              </select>
            </label>
          ) : null}
          {active ? (
            <Suspense fallback={<p className="preview-loading">{t('organize.source.previewLoading')}</p>}>
              <PdfPreview
                key={active.path}
                path={previewPath}
                name={active.name}
                disabled={busy}
                order={tool === 'reorder' ? state.order : undefined}
                onMove={reorderable ? (from, to) => !busy && dispatch({ type: 'pageMoved', from, to }) : undefined}
                selected={view.selecting ? view.selected : undefined}
                onSelection={view.selecting ? (pages) => !busy && dispatch({ type: 'pagesTicked', pages }) : undefined}
                rotation={tool === 'rotate' ? state.angle : 0}
              />
            </Suspense>
          ) : null}
          {!focused ? <p className="org-note">{t('organize.source.preserved')}</p> : null}
        </>
      )}
    </div>
  );

  // Beside the field too: the alert below the card may be out of sight.
  const fieldError = validation ? <small className="org-field-error">{validation}</small> : null;

  const settings = (
    <div className="org-settings">
      <h3>
        <span className="step">2</span> {t('organize.settings.step')}
      </h3>
      <fieldset disabled={busy || !documents.length}>
        {tool === 'merge' ? (
          <div className="org-explain">
            <strong>{t('organize.settings.mergeTitle')}</strong>
            <p>{t('organize.settings.mergeBody')}</p>
            <small>{t('organize.settings.mergeNote')}</small>
          </div>
        ) : null}
        {view.selecting ? (
          <>
            <label className="field">
              <span>{t(`organize.settings.${PAGES_LABEL[tool as keyof typeof PAGES_LABEL]}`)}</span>
              <select
                value={state.selectionMode}
                onChange={(event) => dispatch({ type: 'selectionModeSet', mode: event.target.value as SelectionMode })}
              >
                {MODES.map((mode) => (
                  <option key={mode} value={mode}>
                    {t(`organize.settings.${MODE_KEYS[mode]}`)}
                  </option>
                ))}
              </select>
            </label>
            {state.selectionMode === 'custom' ? (
              <div className="field">
                <label>
                  <span>{t('organize.settings.rangeLabel')}</span>
                  <input
                    value={state.range}
                    placeholder={t('organize.settings.rangePlaceholder')}
                    aria-invalid={validation ? true : undefined}
                    onChange={(event) => dispatch({ type: 'rangeTyped', text: event.target.value })}
                  />
                </label>
                <small>{t('organize.settings.rangeHelp')}</small>
                {fieldError}
              </div>
            ) : null}
            <p className="org-live" aria-live="polite">
              {view.selectionError
                ? t('organize.settings.selectionIncomplete')
                : t('organize.settings.selectionCount', { count: view.selected.length, total })}
            </p>
          </>
        ) : null}
        {tool === 'rotate' ? (
          <label className="field">
            <span>{t('organize.settings.angleLabel')}</span>
            <select value={state.angle} onChange={(event) => dispatch({ type: 'angleSet', angle: Number(event.target.value) })}>
              <option value={90}>{t('organize.settings.angle90')}</option>
              <option value={180}>{t('organize.settings.angle180')}</option>
              <option value={270}>{t('organize.settings.angle270')}</option>
            </select>
          </label>
        ) : null}
        {tool === 'split' ? (
          <>
            <label className="field">
              <span>{t('organize.settings.splitLabel')}</span>
              <select
                value={state.splitMode}
                onChange={(event) => dispatch({ type: 'splitModeSet', mode: event.target.value as SplitMode })}
              >
                <option value="each">{t('organize.settings.splitEach')}</option>
                <option value="ranges">{t('organize.settings.splitRanges')}</option>
              </select>
            </label>
            {state.splitMode === 'ranges' ? (
              <div className="field">
                <label>
                  <span>{t('organize.settings.groupsLabel')}</span>
                  <input
                    value={state.range}
                    placeholder={t('organize.settings.groupsPlaceholder')}
                    aria-invalid={validation ? true : undefined}
                    onChange={(event) => dispatch({ type: 'rangeTyped', text: event.target.value })}
                  />
                </label>
                <small>{t('organize.settings.groupsHelp')}</small>
                {fieldError}
              </div>
            ) : null}
            <small>{t('organize.settings.splitNote')}</small>
          </>
        ) : null}
        {tool === 'compress' ? (
          <>
            <label className="check-option">
              <input
                type="checkbox"
                checked={state.targetOn}
                onChange={(event) => dispatch({ type: 'targetSwitched', on: event.target.checked })}
              />
              <span>{t('organize.target.enable')}</span>
            </label>
            {state.targetOn ? (
              <div className="field">
                <label>
                  <span>{t('organize.target.label')}</span>
                  <input
                    inputMode="decimal"
                    value={state.targetText}
                    aria-invalid={validation ? true : undefined}
                    onChange={(event) => dispatch({ type: 'targetTyped', text: event.target.value })}
                  />
                </label>
                <small>{t('organize.target.help')}</small>
                {fieldError}
              </div>
            ) : null}
            <label className="field">
              <span>{t('organize.settings.qualityLabel')}</span>
              <select value={state.quality} onChange={(event) => dispatch({ type: 'qualitySet', quality: event.target.value as Quality })}>
                {(Object.keys(QUALITIES) as Quality[]).map((quality) => (
                  <option key={quality} value={quality}>
                    {t(`organize.settings.${QUALITIES[quality]}`)}
                  </option>
                ))}
              </select>
            </label>
            <small>
              {t(state.quality === 'lossless' ? 'organize.settings.qualityNoteLossless' : 'organize.settings.qualityNoteLossy')}
            </small>
            <small>{t('organize.settings.qualityHelp')}</small>
          </>
        ) : null}
        {tool === 'reorder' ? (
          <div className="org-explain">
            <strong>{t('organize.settings.reorderTitle')}</strong>
            <p>{t('organize.settings.reorderBody')}</p>
            <ActionButton onClick={() => dispatch({ type: 'orderReset', total })}>{t('organize.settings.reorderReset')}</ActionButton>
          </div>
        ) : null}
      </fieldset>
      <div className="org-destination">
        <h3>
          <span className="step">3</span> {t('organize.destination.step')}
        </h3>
        <p>
          {documents.length && !validation ? t('organize.destination.outputs', { count: view.outputs }) : t('organize.destination.single')}
        </p>
        <small>{t(tool === 'split' ? 'organize.destination.splitBody' : 'organize.destination.saveBody')}</small>
      </div>
    </div>
  );

  const footerTitle = !documents.length
    ? t('organize.footer.noFile')
    : validation
      ? t('organize.footer.invalid')
      : tool === 'merge'
        ? t('organize.footer.mergeReady', { count: view.pageTotal })
        : (active?.name ?? '');
  const footerNote =
    tool === 'delete' && documents.length && !validation
      ? t('organize.footer.kept', { count: total - view.selected.length })
      : t('organize.footer.localNote');

  // The back end keeps the source's bytes when compressing saves nothing.
  const compressionText = (value: ToolResult) =>
    value.originalSize === 0
      ? t('organize.result.compressionUnknown')
      : value.finalSize >= value.originalSize
        ? t('organize.result.compressionKept')
        : t('organize.result.compression', {
            percent: formatNumber((1 - value.finalSize / value.originalSize) * 100, {
              minimumFractionDigits: 1,
              maximumFractionDigits: 1,
            }),
          });

  return (
    <section
      className={focused ? 'pdf-workbench preview-focus' : 'pdf-workbench'}
      aria-label={t('organize.aria.workbench')}
      aria-busy={busy}
    >
      <ToolMenu
        title={t(`organize.tools.${tool}.label`)}
        focused={focused}
        onFocus={(value) => dispatch({ type: 'focusSet', focused: value })}
        canFocus={Boolean(active)}
        busy={busy}
      >
        <ToolNav tools={TOOLS} current={tool} busy={busy} onTool={chooseTool} />
      </ToolMenu>
      <div className="card org-card">
        {!focused ? (
          <header className="protect-heading">
            <Icon aria-hidden="true" size={24} />
            <div>
              <h2>{t(`organize.tools.${tool}.title`)}</h2>
              <p>{t(tool === 'merge' ? 'organize.lead.merge' : 'organize.lead.other')}</p>
            </div>
            <span className="badge">{t('organize.local')}</span>
          </header>
        ) : null}
        <div className="org-columns">
          {sourceColumn}
          {!focused ? settings : null}
        </div>
        <footer className="protect-footer">
          <div>
            <strong>{footerTitle}</strong>
            <small>{footerNote}</small>
          </div>
          <ActionButton variant="primary" disabled={busy || !documents.length || Boolean(validation)} onClick={() => void runTool()}>
            {t(busy ? 'organize.footer.busy' : `organize.tools.${tool}.action`)}
          </ActionButton>
        </footer>
      </div>
      <div ref={outcome} className="org-outcome">
        {validation && documents.length ? (
          <p className="notice warning org-validation" role="alert">
            {validation}
          </p>
        ) : null}
        {state.status ? (
          <p className="status-line" role="status">
            {state.status}
          </p>
        ) : null}
        <ErrorToast message={state.error} onDismiss={() => dispatch({ type: 'errorDismissed' })} />
        {result ? (
          <div className="card org-result">
            <h3>{t('organize.result.title')}</h3>
            <p className="org-result-summary">{t('organize.result.summary', { count: result.pages, path: displayPath(result.path) })}</p>
            {isTarget(result) ? (
              <p className={result.targetMet ? 'status-line' : 'notice warning'} role={result.targetMet ? 'status' : 'alert'}>
                {t(result.targetMet ? 'organize.target.met' : 'organize.target.missed', {
                  target: formatSize(result.targetBytes),
                  final: formatSize(result.finalSize),
                })}
              </p>
            ) : null}
            {tool === 'compress' ? <p>{compressionText(result)}</p> : null}
            <div className="footer-actions">
              {tool === 'compress' ? (
                <ActionButton onClick={() => dispatch({ type: 'compressedShown', shown: !state.showCompressed })}>
                  {t(state.showCompressed ? 'organize.target.original' : 'organize.target.preview')}
                </ActionButton>
              ) : null}
              <ActionButton onClick={() => void reveal()}>
                <FolderOpen aria-hidden="true" size={16} /> {t('organize.result.reveal')}
              </ActionButton>
            </div>
          </div>
        ) : null}
        {state.splitOutputs.length ? (
          <div className="card org-result">
            <h3>{t('organize.result.outputs', { count: state.splitOutputs.length })}</h3>
            <ul className="org-outputs">
              {state.splitOutputs.map((path) => (
                <li key={path}>{displayPath(path)}</li>
              ))}
            </ul>
          </div>
        ) : null}
      </div>
    </section>
  );
}
