import { useEffect, useLayoutEffect, useMemo, useRef, useState, type DragEvent } from 'react';
import { ArrowDown, ArrowUp, ChevronLeft, ChevronRight, ZoomIn, ZoomOut } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import type { PDFDocumentProxy } from 'pdfjs-dist/legacy/build/pdf.mjs';
import { invokeCommand } from '../bridge/bridge';
import type { MarkRequest } from '../bridge/commands';
import { errorText } from '../bridge/errors';
import { formatNumber } from '../format';
import { PageCanvas } from './PageCanvas';
import { PageNumberField } from './PageNumberField';
import { decodeBase64, openDocument } from './renderer';

export interface PdfPreviewProps {
  path: string;
  name?: string;
  disabled?: boolean;
  order?: number[];
  selected?: number[];
  onSelection?: (pages: number[]) => void;
  onMove?: (from: number, to: number) => void;
  rotation?: number;
  mark?: MarkRequest;
}

const THUMBS = 12;
const THUMB_WIDTH = 120;
const LARGE_WIDTH = 760;

export function clampPage(value: string | number, count: number): number {
  const n = Math.trunc(Number(value));
  if (!Number.isFinite(n) || n < 1) return 1;
  return Math.min(n, Math.max(1, count));
}

export function PdfPreview({
  path,
  name,
  disabled = false,
  order,
  selected = [],
  onSelection,
  onMove,
  rotation = 0,
  mark,
}: PdfPreviewProps) {
  const { t } = useTranslation('tools');
  const panelRef = useRef<HTMLElement>(null);
  const [source, setSource] = useState('');
  const [doc, setDoc] = useState<PDFDocumentProxy | null>(null);
  const [error, setError] = useState('');
  const [page, setPage] = useState(1);
  const [thumbPage, setThumbPage] = useState(0);
  const [zoom, setZoom] = useState(1);
  const [marked, setMarked] = useState<{ key: string; text: string } | null>(null);
  const [rendering, setRendering] = useState(false);
  const [dragged, setDragged] = useState<number | null>(null);
  const [panelWidth, setPanelWidth] = useState(480);
  // The document whose large page has been drawn: its thumbnails wait for that first.
  const [firstDrawn, setFirstDrawn] = useState<PDFDocumentProxy | null>(null);
  // Texts are looked up when a result arrives; a change of language sends nothing again.
  const tRef = useRef(t);
  tRef.current = t;

  const markKey = mark === undefined || mark === null ? '' : JSON.stringify(mark);
  const markKeyRef = useRef(markKey);
  markKeyRef.current = markKey;
  const showMarked = marked !== null && markKey !== '' && marked.key === markKey;
  const shown = showMarked ? marked.text : source;

  // Measured before the first paint, so the first page is not drawn at a guessed width and
  // then again at the real one. Whole pixels, so both ways of measuring agree.
  useLayoutEffect(() => {
    const panel = panelRef.current;
    if (!panel) return;
    const style = getComputedStyle(panel);
    const width = panel.clientWidth - (parseFloat(style.paddingLeft) || 0) - (parseFloat(style.paddingRight) || 0);
    if (width > 0) setPanelWidth(Math.floor(width));
  }, []);

  useEffect(() => {
    const panel = panelRef.current;
    if (!panel || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver((entries) => {
      const width = entries[0]?.contentRect.width;
      if (width) setPanelWidth(Math.floor(width));
    });
    observer.observe(panel);
    return () => observer.disconnect();
  }, []);

  // Layout effects: the request leaves, and the bytes go to the renderer, in the same turn as
  // the render that brought them, not after a paint.
  useLayoutEffect(() => {
    let live = true;
    setSource('');
    setMarked(null);
    setError('');
    setPage(1);
    setThumbPage(0);
    invokeCommand('preview_pdf', { path, request: null }).then(
      (text) => {
        if (!live) return;
        if (!text) setError(tRef.current('preview.unavailable'));
        else setSource(text);
      },
      (failure) => {
        if (live) setError(errorText(failure));
      },
    );
    return () => {
      live = false;
    };
  }, [path]);

  useLayoutEffect(() => {
    setDoc(null);
    if (!shown) return;
    let live = true;
    let destroy: (() => void) | null = null;
    let opened: PDFDocumentProxy | null = null;
    (async () => {
      const task = await openDocument(decodeBase64(shown));
      destroy = () => void task.destroy();
      if (!live) {
        destroy();
        return;
      }
      task.onPassword = () => {
        if (live) setError(tRef.current('preview.locked'));
        void task.destroy();
      };
      opened = await task.promise;
      if (!live) return;
      setDoc(opened);
      setPage((current) => clampPage(current, opened!.numPages));
    })().catch((failure: unknown) => {
      if (live) setError((current) => current || errorText(failure));
    });
    return () => {
      live = false;
      destroy?.();
    };
  }, [shown]);

  const count = doc?.numPages ?? 0;
  const pages = useMemo(() => (order && order.length ? order : Array.from({ length: count }, (_, i) => i + 1)), [order, count]);
  const thumbCount = Math.ceil(pages.length / THUMBS);
  const thumbShown = Math.min(thumbPage, Math.max(0, thumbCount - 1));
  const visible = pages.slice(thumbShown * THUMBS, thumbShown * THUMBS + THUMBS);
  const usable = Math.max(150, panelWidth - 28);
  const turnFor = (n: number) => (selected.includes(n) ? rotation : 0);

  const renderMarked = () => {
    if (rendering || !mark) return;
    const key = markKeyRef.current;
    setRendering(true);
    setError('');
    invokeCommand('preview_pdf', { path, request: mark })
      .then(
        (text) => {
          if (markKeyRef.current === key && text) setMarked({ key, text });
        },
        (failure) => {
          if (markKeyRef.current === key) setError(errorText(failure));
        },
      )
      .finally(() => setRendering(false));
  };

  const toggle = (n: number) => {
    if (!onSelection) return;
    const next = selected.includes(n) ? selected.filter((p) => p !== n) : [...selected, n].sort((a, b) => a - b);
    onSelection(next);
  };

  const hint = onMove ? 'preview.hintMove' : onSelection ? 'preview.hintSelect' : 'preview.hintRead';

  return (
    <section ref={panelRef} className="pdf-preview" aria-label={name ? `${t('preview.aria')} · ${name}` : t('preview.aria')}>
      <div className="pdf-preview-heading">
        <strong>{t('preview.heading')}</strong>
        <span>{t(showMarked ? 'preview.rendered' : 'preview.original')}</span>
      </div>
      {mark ? (
        <div className="pdf-preview-refresh">
          <button type="button" className="button secondary" disabled={disabled || rendering || !source} onClick={renderMarked}>
            {t(rendering ? 'preview.rendering' : 'preview.render')}
          </button>
          <small>{t(showMarked ? 'preview.renderedNote' : marked ? 'preview.refreshNote' : 'preview.renderPrompt')}</small>
        </div>
      ) : null}
      {error ? (
        <p className="pdf-preview-error" role="alert">
          {error}
        </p>
      ) : null}
      {!doc && !error ? <p className="pdf-preview-loading">{t('preview.loading')}</p> : null}
      {doc ? (
        <>
          <div className="pdf-viewer-panel">
            <div className="pdf-viewer-controls">
              <button
                type="button"
                className="button quiet"
                aria-label={t('preview.previousPage')}
                disabled={page <= 1}
                onClick={() => setPage(page - 1)}
              >
                <ChevronLeft aria-hidden="true" size={18} />
              </button>
              <PageNumberField page={page} count={count} label={t('preview.pageLabel')} onPage={setPage} />
              <span>/ {count}</span>
              <button
                type="button"
                className="button quiet"
                aria-label={t('preview.nextPage')}
                disabled={page >= count}
                onClick={() => setPage(page + 1)}
              >
                <ChevronRight aria-hidden="true" size={18} />
              </button>
              <span className="pdf-zoom">
                <button
                  type="button"
                  className="button quiet"
                  aria-label={t('preview.zoomOut')}
                  disabled={zoom <= 0.5}
                  onClick={() => setZoom(Math.max(0.5, zoom - 0.25))}
                >
                  <ZoomOut aria-hidden="true" size={18} />
                </button>
                <span>{t('preview.zoomLevel', { level: formatNumber(Math.round(zoom * 100)) })}</span>
                <button
                  type="button"
                  className="button quiet"
                  aria-label={t('preview.zoomIn')}
                  disabled={zoom >= 2}
                  onClick={() => setZoom(Math.min(2, zoom + 0.25))}
                >
                  <ZoomIn aria-hidden="true" size={18} />
                </button>
              </span>
            </div>
            <div className="pdf-large-page">
              <PageCanvas
                doc={doc}
                number={page}
                width={Math.min(LARGE_WIDTH, usable) * zoom}
                rotation={turnFor(page)}
                onSettled={() => setFirstDrawn(doc)}
              />
            </div>
          </div>
          <p className="pdf-preview-hint">{t(hint)}</p>
          <ol className="pdf-thumbnails">
            {visible.map((n, offset) => {
              const position = thumbShown * THUMBS + offset;
              const classes = ['pdf-thumb', selected.includes(n) ? 'is-selected' : '', n === page ? 'is-current' : '']
                .filter(Boolean)
                .join(' ');
              const draggable = Boolean(onMove) && !disabled;
              return (
                <li
                  key={`${position}-${n}`}
                  className={classes}
                  draggable={draggable}
                  onDragStart={draggable ? () => setDragged(position) : undefined}
                  onDragOver={draggable ? (event: DragEvent) => event.preventDefault() : undefined}
                  onDrop={
                    draggable
                      ? (event: DragEvent) => {
                          event.preventDefault();
                          if (dragged !== null && dragged !== position) onMove!(dragged, position);
                          setDragged(null);
                        }
                      : undefined
                  }
                  onDragEnd={() => setDragged(null)}
                >
                  <button
                    type="button"
                    className="pdf-thumb-open"
                    aria-label={t('preview.enlarge', { page: n })}
                    onClick={() => setPage(n)}
                  >
                    <PageCanvas doc={doc} number={n} width={THUMB_WIDTH} rotation={turnFor(n)} waiting={firstDrawn !== doc} />
                  </button>
                  <div className="pdf-thumb-caption">
                    {onSelection ? (
                      <label>
                        <input type="checkbox" checked={selected.includes(n)} disabled={disabled} onChange={() => toggle(n)} />
                        <span>{t('preview.select', { page: n })}</span>
                      </label>
                    ) : (
                      <span>{t('preview.page', { page: n })}</span>
                    )}
                  </div>
                  {onMove ? (
                    <div className="pdf-thumb-actions">
                      <span>{t('preview.position', { position: position + 1 })}</span>
                      <button
                        type="button"
                        className="button quiet"
                        aria-label={t('preview.moveUp')}
                        disabled={disabled || position === 0}
                        onClick={() => onMove(position, position - 1)}
                      >
                        <ArrowUp aria-hidden="true" size={16} />
                      </button>
                      <button
                        type="button"
                        className="button quiet"
                        aria-label={t('preview.moveDown')}
                        disabled={disabled || position === pages.length - 1}
                        onClick={() => onMove(position, position + 1)}
                      >
                        <ArrowDown aria-hidden="true" size={16} />
                      </button>
                    </div>
                  ) : null}
                </li>
              );
            })}
          </ol>
          {thumbCount > 1 ? (
            <div className="pdf-thumbnail-pagination">
              <button
                type="button"
                className="button quiet"
                aria-label={t('preview.previousThumbnails')}
                disabled={thumbShown === 0}
                onClick={() => setThumbPage(thumbShown - 1)}
              >
                <ChevronLeft aria-hidden="true" size={18} />
              </button>
              <span>
                {thumbShown + 1} / {thumbCount}
              </span>
              <button
                type="button"
                className="button quiet"
                aria-label={t('preview.nextThumbnails')}
                disabled={thumbShown >= thumbCount - 1}
                onClick={() => setThumbPage(thumbShown + 1)}
              >
                <ChevronRight aria-hidden="true" size={18} />
              </button>
            </div>
          ) : null}
        </>
      ) : null}
    </section>
  );
}
