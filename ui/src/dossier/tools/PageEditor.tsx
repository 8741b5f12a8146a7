import { useEffect, useState, type PointerEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { errorText } from '../../bridge/errors';
import { ActionButton } from '../../components/ActionButton';
import { useLatestCallback } from '../../hooks/useLatestCallback';
import { PageCanvas } from '../../preview/PageCanvas';
import {
  anyMasks,
  failure,
  loadPreview,
  masksOf,
  plannedTurn,
  turnPages,
  withoutCopy,
  type DocumentPlan,
  type LoadedSource,
  type MaskRect,
} from '../model';
import { THUMBNAILS_PER_PAGE, boxPoint, currentPage, dragRect, keepsRect, swapped, thumbnailPage, type Point } from './editor';
import './tools.css';

export interface PageEditorProps {
  /** An unprotected source; a new path starts a new editor. */
  path: string;
  plan: DocumentPlan;
  busy: boolean;
  /** Every change: the new plan, with `viewDigest` the digest of the bytes shown. */
  onPlan: (plan: DocumentPlan) => void;
  /** A load failure, or a source changed under its rectangles: the screen's error text. */
  onError: (text: string) => void;
  /** For the tests: how the source is opened. */
  load?: (path: string) => Promise<LoadedSource>;
}

const PAGE_WIDTH = 640;
const THUMB_WIDTH = 115;

export function PageEditor(props: PageEditorProps) {
  return <Editor key={props.path} {...props} />;
}

const percent = (fraction: number) => `${fraction * 100}%`;

function MaskBox({ rect, drawing = false }: { rect: MaskRect; drawing?: boolean }) {
  return (
    <span
      className={drawing ? 'dossier-mask is-drawing' : 'dossier-mask'}
      style={{ left: percent(rect.x), top: percent(rect.y), width: percent(rect.width), height: percent(rect.height) }}
    />
  );
}

function Editor({ path, plan, busy, onPlan, onError, load = loadPreview }: PageEditorProps) {
  const { t } = useTranslation('app');
  const [source, setSource] = useState<LoadedSource | null>(null);
  const [locked, setLocked] = useState(false);
  const [chosen, setChosen] = useState(plan.order[0] ?? 1);
  const [chosenThumbs, setChosenThumbs] = useState(0);
  const [masking, setMasking] = useState(false);
  const [start, setStart] = useState<Point | null>(null);
  const [draft, setDraft] = useState<MaskRect | null>(null);

  // Read when the load ends, not a reason to load again.
  const loaded = useLatestCallback((opened: LoadedSource) => {
    if (plan.viewDigest && anyMasks(plan.masks) && opened.digest !== plan.viewDigest) {
      // The rectangles were drawn on other bytes: they cannot be trusted on these.
      setLocked(true);
      onError(errorText(failure('CHANGED')));
    }
    setSource(opened);
  });
  const failed = useLatestCallback((error: unknown) => onError(errorText(error)));
  const opener = useLatestCallback(load);

  useEffect(() => {
    let live = true;
    let opened: LoadedSource | null = null;
    opener(path).then(
      (result) => {
        if (!live) {
          result.release();
          return;
        }
        opened = result;
        loaded(result);
      },
      (error: unknown) => {
        if (live) failed(error);
      },
    );
    return () => {
      live = false;
      opened?.release();
    };
  }, [path, opener, loaded, failed]);

  const order = plan.order;
  const current = currentPage(order, chosen);
  const position = order.indexOf(current);
  const rects = masksOf(plan, current);
  // Editing waits for the source: a change must record the digest of what was shown.
  const off = busy || locked || !source;
  const thumbs = thumbnailPage(order.length, chosenThumbs);
  const thumbCount = Math.ceil(order.length / THUMBNAILS_PER_PAGE);

  const change = (next: DocumentPlan) => {
    if (!source) return;
    onPlan({ ...withoutCopy(next), viewDigest: source.digest });
  };
  const withOrder = (next: number[] | null) => {
    if (next) change({ ...plan, order: next });
  };
  const setRects = (page: number, list: MaskRect[]) => {
    const masks = { ...plan.masks };
    if (list.length) masks[String(page)] = list;
    else delete masks[String(page)];
    change({ ...plan, masks });
  };
  const reset = () => {
    if (!source) return;
    setLocked(false);
    change({ ...plan, order: Array.from({ length: source.doc.numPages }, (_, index) => index + 1), rotations: {}, masks: {} });
  };

  const drawing = masking && !off;
  const pointAt = (event: PointerEvent<HTMLDivElement>) =>
    boxPoint(event.clientX, event.clientY, event.currentTarget.getBoundingClientRect());
  const onPointerDown = (event: PointerEvent<HTMLDivElement>) => {
    if (!drawing) return;
    event.preventDefault();
    try {
      event.currentTarget.setPointerCapture(event.pointerId);
    } catch {
      // Capture is a comfort; drawing works without it.
    }
    setStart(pointAt(event));
    setDraft(null);
  };
  const onPointerMove = (event: PointerEvent<HTMLDivElement>) => {
    if (drawing && start) setDraft(dragRect(start, pointAt(event)));
  };
  const onPointerUp = (event: PointerEvent<HTMLDivElement>) => {
    if (drawing && start) {
      const rect = dragRect(start, pointAt(event));
      if (keepsRect(rect)) setRects(current, [...rects, rect]);
    }
    setStart(null);
    setDraft(null);
  };
  const onPointerCancel = () => {
    setStart(null);
    setDraft(null);
  };

  const shown = order.slice(thumbs * THUMBNAILS_PER_PAGE, (thumbs + 1) * THUMBNAILS_PER_PAGE);

  return (
    <div className="page-editor">
      <div className="page-editor-toolbar">
        <ActionButton disabled={off || position <= 0} onClick={() => setChosen(order[position - 1])}>
          {t('dossier.previous')}
        </ActionButton>
        <ActionButton disabled={off || position >= order.length - 1} onClick={() => setChosen(order[position + 1])}>
          {t('dossier.next')}
        </ActionButton>
        <span className="page-editor-position">
          {t('dossier.page', { page: current })} · {position + 1}/{order.length}
        </span>
        <ActionButton disabled={off} onClick={() => change(turnPages(plan, [current], 90))}>
          {t('dossier.rotate')}
        </ActionButton>
        <ActionButton aria-pressed={masking} disabled={off} onClick={() => setMasking(!masking)}>
          {t('dossier.mask')}
        </ActionButton>
        <ActionButton disabled={off || !rects.length} onClick={() => setRects(current, rects.slice(0, -1))}>
          {t('dossier.undoMask')}
        </ActionButton>
      </div>
      {masking ? <p className="page-editor-hint">{t('dossier.maskHint')}</p> : null}
      {source ? (
        <div
          className={drawing ? 'page-editor-page is-masking' : 'page-editor-page'}
          onPointerDown={onPointerDown}
          onPointerMove={onPointerMove}
          onPointerUp={onPointerUp}
          onPointerCancel={onPointerCancel}
        >
          <PageCanvas doc={source.doc} number={current} width={PAGE_WIDTH} rotation={plannedTurn(plan, current)} />
          {rects.map((rect, index) => (
            <MaskBox key={index} rect={rect} />
          ))}
          {draft ? <MaskBox rect={draft} drawing /> : null}
        </div>
      ) : (
        <p className="page-editor-loading">{t('automation.loading')}</p>
      )}
      <ol className="page-editor-thumbs">
        {shown.map((page, index) => {
          const at = thumbs * THUMBNAILS_PER_PAGE + index;
          const marked = masksOf(plan, page).length > 0;
          return (
            <li key={page} className={page === current ? 'page-editor-thumb is-current' : 'page-editor-thumb'}>
              <button
                type="button"
                aria-label={t('dossier.openPage', { page })}
                aria-current={page === current ? 'true' : undefined}
                disabled={off}
                onClick={() => setChosen(page)}
              >
                {source ? <PageCanvas doc={source.doc} number={page} width={THUMB_WIDTH} rotation={plannedTurn(plan, page)} /> : null}
                <span>
                  {t('dossier.page', { page })}
                  {marked ? ' ▰' : ''}
                </span>
              </button>
              <div className="page-editor-thumb-actions">
                <ActionButton
                  variant="quiet"
                  aria-label={t('dossier.moveBefore', { page })}
                  disabled={off || at === 0}
                  onClick={() => withOrder(swapped(order, at, -1))}
                >
                  ←
                </ActionButton>
                <ActionButton
                  variant="quiet"
                  aria-label={t('dossier.moveAfter', { page })}
                  disabled={off || at === order.length - 1}
                  onClick={() => withOrder(swapped(order, at, 1))}
                >
                  →
                </ActionButton>
                <ActionButton
                  variant="quiet"
                  aria-label={t('dossier.removePage', { page })}
                  disabled={off || order.length <= 1}
                  onClick={() => withOrder(order.filter((kept) => kept !== page))}
                >
                  ×
                </ActionButton>
              </div>
            </li>
          );
        })}
      </ol>
      {order.length > THUMBNAILS_PER_PAGE ? (
        <div className="page-editor-pagination">
          <ActionButton disabled={thumbs === 0} onClick={() => setChosenThumbs(thumbs - 1)}>
            {t('dossier.previous')}
          </ActionButton>
          <span>
            {thumbs + 1} / {thumbCount}
          </span>
          <ActionButton disabled={thumbs >= thumbCount - 1} onClick={() => setChosenThumbs(thumbs + 1)}>
            {t('dossier.next')}
          </ActionButton>
        </div>
      ) : null}
      <ActionButton disabled={!source || busy} onClick={reset}>
        {t('dossier.resetPages')}
      </ActionButton>
    </div>
  );
}
