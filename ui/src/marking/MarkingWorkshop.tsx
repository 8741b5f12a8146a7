import { lazy, Suspense, useEffect, useMemo, useReducer } from 'react';
import { Eraser, Hash, Stamp, type LucideIcon } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { invokeCommand } from '../bridge/bridge';
import { pageTextFailure } from '../pageText';
import { errorText } from '../bridge/errors';
import { displayPath } from '../batch/displayPath';
import { ActionButton } from '../components/ActionButton';
import { ErrorToast } from '../components/ErrorToast';
import { NumberInput } from '../components/NumberInput';
import { ToolMenu } from '../components/ToolMenu';
import { useLatestCallback } from '../hooks/useLatestCallback';
import { useRunner } from '../hooks/useRunner';
import {
  MARK_MODES,
  MARK_RANGES,
  MAX_MARK_TEXT,
  initialMarking,
  markProblem,
  markProblems,
  markRequest,
  markingReducer,
  type MarkMode,
  type MarkNumber,
  type Position,
} from './marking';
import './marking.css';

const PdfPreview = lazy(() => import('../preview').then((module) => ({ default: module.PdfPreview })));

const ICONS: Record<MarkMode, LucideIcon> = { metadata: Eraser, watermark: Stamp, page_numbers: Hash };
const POSITIONS = { top: 'positionTop', center: 'positionCenter', bottom: 'positionBottom' } as const;

export interface MarkingWorkshopProps {
  onBusy: (busy: boolean) => void;
}

export function MarkingWorkshop({ onBusy }: MarkingWorkshopProps) {
  const { t } = useTranslation('tools');
  const [state, dispatch] = useReducer(markingReducer, undefined, initialMarking);
  const { run } = useRunner();
  const { mode, source, busy, metadata } = state;
  const report = useLatestCallback(onBusy);
  useEffect(() => report(busy), [busy, report]);
  useEffect(() => () => report(false), [report]);

  const request = useMemo(() => markRequest(state), [state]);
  const problems = markProblems(state);
  const problem = markProblem(state);
  const marking = mode !== 'metadata';
  const focused = state.focused && Boolean(source);

  const hooks = {
    start: () => dispatch({ type: 'started' }),
    fail: (failure: unknown) => dispatch({ type: 'failed', error: errorText(failure) }),
    end: () => dispatch({ type: 'finished' }),
  };

  const chooseSource = () =>
    run(hooks, async () => {
      const files = await invokeCommand('choose_pdfs');
      if (!files.length) return;
      if (files.length > 1) throw new Error(t('security.error.singleOnly'));
      if (files[0].protected) throw new Error(t('security.error.unlockFirst'));
      dispatch({ type: 'sourceChosen', source: files[0] });
      if (mode === 'metadata') dispatch({ type: 'metadataRead', metadata: await invokeCommand('pdf_metadata', { path: files[0].path }) });
    });

  const apply = () => {
    if (!request) return;
    return run(hooks, async () => {
      if (problem) throw new Error(problem);
      // Refused here rather than after the save dialog, as the back end would refuse it.
      const unprintable = marking ? pageTextFailure('MARK_TEXT', [{ field: 'text', text: request.text }]) : null;
      if (unprintable) throw unprintable;
      const reply = await invokeCommand('mark_pdf', { request });
      if (!reply) dispatch({ type: 'told', message: t('feedback.cancelled', { ns: 'common' }) });
      else
        dispatch({
          type: 'told',
          message: t(mode === 'metadata' ? 'security.result.copyMetadata' : 'security.result.copy', { path: displayPath(reply.path) }),
        });
    });
  };

  const chooseMode = (next: MarkMode) => {
    if (!busy) dispatch({ type: 'modeChosen', mode: next });
  };
  const set = (settings: Parameters<typeof markingReducer>[1] & { type: 'settingChanged' }) => dispatch(settings);
  const opacity = (value: number) => set({ type: 'settingChanged', settings: { opacity: value } });
  const numberField = (key: MarkNumber, label: string) => (
    <div className="field">
      <label>
        <span>{label}</span>
        <NumberInput
          {...MARK_RANGES[key]}
          refuse
          value={state[key]}
          refusedText={state.refused[key]}
          aria-invalid={problems[key] ? true : undefined}
          onCommit={(value, refused) => dispatch({ type: 'numberTyped', key, value, refused })}
        />
      </label>
      {problems[key] ? <p className="field-error">{problems[key]}</p> : null}
    </div>
  );

  const Icon = ICONS[mode];
  return (
    <section
      className={focused ? 'workshop security-workshop preview-focus' : 'workshop security-workshop'}
      aria-label={t('security.aria.workshop')}
    >
      <ToolMenu
        title={t(`security.tools.${mode}.label`)}
        focused={focused}
        onFocus={(value) => dispatch({ type: 'focusSet', focused: value })}
        canFocus={Boolean(source)}
        busy={busy}
      >
        <nav className="mark-tools" aria-label={t('security.aria.tools')}>
          {MARK_MODES.map((id) => {
            const ModeIcon = ICONS[id];
            return (
              <button
                key={id}
                type="button"
                className={id === mode ? 'org-tool is-active' : 'org-tool'}
                aria-pressed={id === mode}
                disabled={busy}
                onClick={() => chooseMode(id)}
              >
                <ModeIcon aria-hidden="true" size={20} />
                <strong>{t(`security.tools.${id}.label`)}</strong>
                <small>{t(`security.tools.${id}.description`)}</small>
              </button>
            );
          })}
        </nav>
      </ToolMenu>
      <div className="card mark-card">
        {!focused ? (
          <header className="protect-heading">
            <Icon aria-hidden="true" size={24} />
            <div>
              <h2>{t(`security.tools.${mode}.title`)}</h2>
              <p>{t(`security.tools.${mode}.blurb`)}</p>
            </div>
          </header>
        ) : null}
        <div className="mark-columns">
          <div className="mark-source">
            {!focused ? (
              <h3>
                <span className="step">1</span> {t('security.source.stepSingle')}
              </h3>
            ) : null}
            {!source ? <p className="mark-empty">{t('security.source.emptySingle')}</p> : null}
            {!focused ? (
              <div className="mark-source-bar">
                <ActionButton variant={source ? 'secondary' : 'primary'} disabled={busy} onClick={() => void chooseSource()}>
                  {t(source ? 'security.source.change' : 'security.source.chooseSingle')}
                </ActionButton>
                {source ? (
                  <span>
                    <strong>{source.name}</strong> · {t('security.source.pages', { count: source.pages ?? 0 })}
                  </span>
                ) : null}
              </div>
            ) : null}
            {source ? (
              <Suspense fallback={<p className="preview-loading">{t('security.source.previewLoading')}</p>}>
                <PdfPreview
                  key={source.path}
                  path={source.path}
                  name={source.name}
                  disabled={busy || problem !== null}
                  mark={marking && request ? request : undefined}
                />
              </Suspense>
            ) : null}
            {mode === 'metadata' && metadata ? (
              <div className="mark-metadata">
                <p>{t('security.metadata.found')}</p>
                <ul>
                  {Object.entries(metadata.info).map(([name, text]) => (
                    <li key={name}>
                      {t('security.metadata.entry', { name })} {text}
                    </li>
                  ))}
                </ul>
                <p>{t('security.metadata.streams', { count: metadata.xmp_streams })}</p>
                <small>{t('security.metadata.scope')}</small>
              </div>
            ) : null}
            {!focused ? <p className="mark-note">{t('security.source.preserved')}</p> : null}
          </div>
          {!focused ? (
            <div className="mark-settings">
              <h3>
                <span className="step">2</span> {t('security.settings.step')}
              </h3>
              <fieldset disabled={busy}>
                {!marking ? (
                  <div className="mark-explain">
                    <strong>{t('security.settings.metadataTitle')}</strong>
                    <p>{t('security.settings.metadataBody')}</p>
                    <small>{t('security.settings.metadataNote')}</small>
                  </div>
                ) : (
                  <>
                    <label className="field">
                      <span>{t(mode === 'page_numbers' ? 'security.settings.format' : 'security.settings.text')}</span>
                      <input
                        value={state.text}
                        maxLength={MAX_MARK_TEXT}
                        aria-invalid={problems.text ? true : undefined}
                        onChange={(event) => set({ type: 'settingChanged', settings: { text: event.target.value } })}
                      />
                    </label>
                    {problems.text ? <p className="field-error">{problems.text}</p> : null}
                    <div className="field">
                      <label>
                        <span>{t('security.settings.pages')}</span>
                        <input
                          value={state.pages}
                          placeholder="1-3,5"
                          aria-invalid={problems.pages ? true : undefined}
                          onChange={(event) => set({ type: 'settingChanged', settings: { pages: event.target.value } })}
                        />
                      </label>
                      {problems.pages ? <p className="field-error">{problems.pages}</p> : null}
                    </div>
                    <label className="field">
                      <span>{t('security.settings.position')}</span>
                      <select
                        value={state.position}
                        onChange={(event) => set({ type: 'settingChanged', settings: { position: event.target.value as Position } })}
                      >
                        {(Object.keys(POSITIONS) as Position[]).map((position) => (
                          <option key={position} value={position}>
                            {t(`security.settings.${POSITIONS[position]}`)}
                          </option>
                        ))}
                      </select>
                    </label>
                    <div className="mark-numbers">
                      {numberField('size', t('security.settings.size'))}
                      {numberField('rotation', t('security.settings.rotation'))}
                    </div>
                    <label className="field">
                      <span>{t('security.settings.opacity')}</span>
                      <input
                        type="range"
                        min={0.05}
                        max={1}
                        step={0.05}
                        value={state.opacity}
                        onChange={(event) => opacity(Number(event.target.value))}
                      />
                    </label>
                    {mode === 'page_numbers' ? numberField('start', t('security.settings.start')) : null}
                    <small>{t('security.settings.markNote')}</small>
                  </>
                )}
                <small>{t('security.settings.destinationSingle')}</small>
              </fieldset>
            </div>
          ) : null}
        </div>
        <footer className="protect-footer">
          <div>
            <strong>{source ? t('security.footer.selected', { count: 1 }) : t('security.footer.noFile')}</strong>
            <small>{t('security.footer.localNote')}</small>
          </div>
          <ActionButton variant="primary" disabled={busy || !source} onClick={() => void apply()}>
            {t(busy ? 'security.footer.busy' : `security.tools.${mode}.action`)}
          </ActionButton>
        </footer>
      </div>
      <ErrorToast message={state.error} onDismiss={() => dispatch({ type: 'errorDismissed' })} />
      {state.message ? (
        <p className="status-line mark-result" role="status">
          {state.message}
        </p>
      ) : null}
    </section>
  );
}
