import { useCallback, useEffect, useReducer, useRef, useState, type ChangeEvent, type PointerEvent as ReactPointerEvent } from 'react';
import { useTranslation } from 'react-i18next';
import {
  Calendar,
  CheckSquare,
  FilePen,
  FileText,
  Hand,
  Image as ImageIcon,
  MousePointer2,
  PenLine,
  Pilcrow,
  Redo2,
  Type,
  Undo2,
  type LucideIcon,
} from 'lucide-react';
import type { PDFDocumentLoadingTask, PDFDocumentProxy } from 'pdfjs-dist/legacy/build/pdf.mjs';
import { documentCommands, invokeCommand } from '../bridge/bridge';
import { useDragDrop } from '../bridge/dragDrop';
import { errorText } from '../bridge/errors';
import { revealWritten } from '../bridge/reveal';
import { BusyIndicator } from '../components/BusyIndicator';
import { useConfirm } from '../components/ConfirmDialog';
import { ErrorToast } from '../components/ErrorToast';
import { formatNumber } from '../format';
import { useLatestCallback } from '../hooks/useLatestCallback';
import { useRunner } from '../hooks/useRunner';
import { PageCanvas, decodeBase64, openPdf, sha256Hex } from '../preview';
import { bytesToBase64, exportFilledPdf, readFormFields, type FormFieldInfo } from './document';
import {
  DEFAULT_FRAME,
  newOverlay,
  OVERLAY_KINDS,
  rotatedFrame,
  type FieldValue,
  type FillOverlay,
  type OverlayKind,
  type PageBox,
} from './model';
import {
  displayWidth,
  duplicated,
  editorReducer,
  groupStart,
  initialEditorState,
  isDirty,
  nearestZoom,
  withAdded,
  withField,
  withOverlay,
  withoutOverlay,
  ZOOM_STEPS,
} from './editorState';
import { OverlayLayer, useCutTexts } from './overlays';
import { OverlayProperties } from './OverlayProperties';
import { SignaturePad } from './SignaturePad';
import './fill.css';

const NO_PAGES: PageBox[] = [];
// How much of an element's text names it in a message.
const NAMED_LENGTH = 24;

interface View {
  task: PDFDocumentLoadingTask;
  doc: PDFDocumentProxy;
}

const TOOL_ICONS: Record<OverlayKind, LucideIcon> = {
  text: Type,
  multiline_text: Pilcrow,
  date: Calendar,
  checkbox: CheckSquare,
  signature: PenLine,
  image: ImageIcon,
};

const MAX_IMAGE_BYTES = 10_000_000;
const GROUP = 12;

async function openView(bytes: Uint8Array): Promise<View> {
  // The renderer takes its copy over to its worker; the bytes stay for the exports.
  const { task } = await openPdf(new Uint8Array(bytes));
  return { task, doc: await task.promise };
}

const destroyView = (view: View | null | undefined) => {
  void view?.task.destroy();
};

function readDataUrl(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => (typeof reader.result === 'string' ? resolve(reader.result) : reject(new Error()));
    reader.onerror = () => reject(new Error());
    reader.readAsDataURL(file);
  });
}

function pictureSize(url: string): Promise<{ width: number; height: number }> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve({ width: image.naturalWidth, height: image.naturalHeight });
    image.onerror = () => reject(new Error('The image could not be decoded.'));
    image.src = url;
  });
}

const inEditable = (target: EventTarget | null) =>
  target instanceof HTMLElement && (target.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName));
// A key pressed in a dialog (the question before unsaved edits go) is the dialog's.
const inDialog = (target: EventTarget | null) => target instanceof Element && target.closest('dialog') !== null;

export interface PdfFillEditorProps {
  initialPath?: string;
  onBusy(busy: boolean): void;
  onDirty(dirty: boolean): void;
}

export function PdfFillEditor({ initialPath, onBusy, onDirty }: PdfFillEditorProps) {
  const { t } = useTranslation('fill');
  const { t: tc } = useTranslation('common');
  const [state, dispatch] = useReducer(editorReducer<View>, undefined, initialEditorState<View>);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [status, setStatus] = useState('');
  const [tool, setTool] = useState<OverlayKind | null>(null);
  const [zoom, setZoom] = useState(1);
  const [pan, setPan] = useState(false);
  const [spaceHeld, setSpaceHeld] = useState(false);
  const [signing, setSigning] = useState(false);
  const [clipboard, setClipboard] = useState<FillOverlay | null>(null);
  const [editRequest, setEditRequest] = useState<{ id: string } | null>(null);
  const purpose = useRef<'image' | 'signature'>('image');
  const chooser = useRef<HTMLInputElement>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const { run } = useRunner();
  const { confirm, dialog: confirmDialog } = useConfirm();

  const { document: opened, history, selection, page, flattened } = state;
  const present = history.present;
  const dirty = isDirty(state);
  const stateRef = useRef(state);
  stateRef.current = state;

  const cutTexts = useCutTexts(present.overlays, opened?.pages ?? NO_PAGES);

  const box = opened?.pages[page - 1];
  const frame = box ? rotatedFrame(box) : DEFAULT_FRAME;
  const paperWidth = displayWidth(frame, zoom);
  const paperHeight = (paperWidth * frame.height) / frame.width;

  const reportBusy = useLatestCallback(onBusy);
  const reportDirty = useLatestCallback(onDirty);
  useEffect(() => reportDirty(dirty), [dirty, reportDirty]);
  useEffect(
    () => () => {
      reportBusy(false);
      reportDirty(false);
      destroyView(stateRef.current.document?.view);
      destroyView(stateRef.current.flattened);
    },
    [reportBusy, reportDirty],
  );

  // The web view asks before closing or reloading while edits are unsaved.
  useEffect(() => {
    if (!dirty) return;
    const ask = (event: BeforeUnloadEvent) => {
      event.preventDefault();
      event.returnValue = '';
    };
    window.addEventListener('beforeunload', ask);
    return () => window.removeEventListener('beforeunload', ask);
  }, [dirty]);

  const runTask = useCallback(
    (step: () => Promise<unknown>) =>
      run(
        {
          start() {
            setBusy(true);
            reportBusy(true);
            setError('');
            setStatus('');
          },
          fail(failure) {
            setError(errorText(failure));
          },
          end() {
            setBusy(false);
            reportBusy(false);
          },
        },
        step,
      ),
    [run, reportBusy],
  );

  const openDocument = useLatestCallback(async (path?: string) => {
    if (busy) return;
    if (dirty && !(await confirm(t('confirmLeave')))) return;
    await runTask(async () => {
      const info = path ? await documentCommands.inspect(path) : await documentCommands.choose();
      if (!info) return;
      if (info.protected) throw new Error(t('error.protected'));
      const text = await invokeCommand('preview_pdf', { path: info.path, request: null });
      if (typeof text !== 'string') return;
      const bytes = decodeBase64(text);
      const digest = await sha256Hex(bytes);
      const { fields, pages } = await readFormFields(bytes);
      const view = await openView(bytes);
      destroyView(stateRef.current.document?.view);
      destroyView(stateRef.current.flattened);
      dispatch({ type: 'opened', document: { info, view, bytes, digest, pages, fields } });
    });
  });

  useEffect(() => {
    if (initialPath) void openDocument(initialPath);
  }, [initialPath, openDocument]);

  useDragDrop(
    true,
    (paths) => {
      // The first file only; openDocument ignores a drop while busy and asks first while dirty.
      if (paths.length > 0) void openDocument(paths[0]);
    },
    () => {},
  );

  const change = (next: typeof present, select?: string | null) => {
    destroyView(stateRef.current.flattened);
    dispatch({ type: 'changed', state: next, select });
  };

  const addOverlay = (kind: OverlayKind, x = 0.15, y = 0.2, picture?: string, aspect = 3) => {
    const width = kind === 'checkbox' ? 22 / frame.width : kind === 'signature' || kind === 'image' ? 0.32 : 0.36;
    const height =
      kind === 'checkbox'
        ? 22 / frame.height
        : kind === 'multiline_text'
          ? 0.16
          : picture
            ? (width * frame.width) / aspect / frame.height
            : 0.045;
    const overlay = newOverlay(
      kind,
      { page, x, y, width, height, image: picture },
      { text: t('defaults.text'), paragraph: t('defaults.paragraph') },
    );
    change(withAdded(present, overlay), overlay.id);
    setTool(null);
  };

  const duplicate = (overlay: FillOverlay) => {
    const copy = duplicated(overlay, page);
    change(withAdded(present, copy), copy.id);
  };

  const selected = present.overlays.find((overlay) => overlay.id === selection) ?? null;
  // A request to edit a text holds for that text only: selecting it again later moves no focus.
  useEffect(() => setEditRequest((request) => (request && request.id !== selection ? null : request)), [selection]);

  const saveCopy = () =>
    runTask(async () => {
      if (!opened) return;
      const bytes = await exportFilledPdf(opened.bytes, present);
      const reply = await invokeCommand('fill_pdf', { path: opened.info.path, data: bytesToBase64(bytes), sourceHash: opened.digest });
      if (reply) {
        dispatch({ type: 'saved', result: reply });
        reportDirty(false);
      } else {
        setStatus(tc('feedback.cancelled'));
      }
    });

  const previewFlattened = () =>
    runTask(async () => {
      if (!opened) return;
      const view = await openView(await exportFilledPdf(opened.bytes, present));
      destroyView(stateRef.current.flattened);
      dispatch({ type: 'flattenedShown', view });
    });

  const closeFlattened = () => {
    destroyView(flattened);
    dispatch({ type: 'flattenedShown', view: null });
  };

  const choosePicture = (target: 'image' | 'signature') => {
    purpose.current = target;
    chooser.current?.click();
  };

  const pictureChosen = (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    event.target.value = '';
    if (!file) return;
    const target = purpose.current;
    void runTask(async () => {
      if (file.size > MAX_IMAGE_BYTES || !['image/png', 'image/jpeg'].includes(file.type)) throw new Error(t('error.imageFormat'));
      let url: string;
      try {
        url = await readDataUrl(file);
      } catch {
        throw new Error(t('error.imageUnreadable'));
      }
      const size = await pictureSize(url);
      addOverlay(target, 0.15, 0.2, url, size.width / size.height);
    });
  };

  const pickTool = (kind: OverlayKind) => {
    closeFlattened();
    setPan(false);
    if (kind === 'signature') setSigning(true);
    else if (kind === 'image') choosePicture('image');
    else setTool(kind);
  };

  const showPage = (target: number) => {
    if (!opened) return;
    dispatch({ type: 'pageShown', page: Math.min(Math.max(1, target), opened.pages.length) });
  };

  // Window keys: the editor's shortcuts, outside text inputs.
  const onKey = useLatestCallback((event: KeyboardEvent) => {
    if (inEditable(event.target) || inDialog(event.target) || busy || signing || !opened) return;
    if (event.key === ' ') {
      event.preventDefault();
      setSpaceHeld(true);
      return;
    }
    const command = event.metaKey || event.ctrlKey;
    const key = event.key.toLowerCase();
    const step = event.shiftKey ? 10 : 1;
    const moves: Record<string, [number, number]> = {
      ArrowLeft: [-step / frame.width, 0],
      ArrowRight: [step / frame.width, 0],
      ArrowUp: [0, -step / frame.height],
      ArrowDown: [0, step / frame.height],
    };
    if (command && key === 'z') dispatch({ type: event.shiftKey ? 'redo' : 'undo' });
    else if (command && key === 'y') dispatch({ type: 'redo' });
    else if (command && key === 'c' && selected) setClipboard(selected);
    else if (command && key === 'v' && clipboard) duplicate(clipboard);
    else if (event.key === 'Escape') {
      dispatch({ type: 'selected', id: null });
      setTool(null);
    } else if ((event.key === 'Delete' || event.key === 'Backspace') && selected) change(withoutOverlay(present, selected.id), null);
    else if (moves[event.key] && selected) {
      const [dx, dy] = moves[event.key];
      change(withOverlay(present, { ...selected, x: selected.x + dx, y: selected.y + dy }));
    } else return;
    event.preventDefault();
  });

  useEffect(() => {
    const down = (event: KeyboardEvent) => onKey(event);
    const up = (event: KeyboardEvent) => {
      if (event.key === ' ') setSpaceHeld(false);
    };
    const blur = () => setSpaceHeld(false);
    window.addEventListener('keydown', down);
    window.addEventListener('keyup', up);
    window.addEventListener('blur', blur);
    return () => {
      window.removeEventListener('keydown', down);
      window.removeEventListener('keyup', up);
      window.removeEventListener('blur', blur);
    };
  }, [onKey]);

  // Two pointers pinch the zoom; one pointer pans while pan mode or space is on.
  const touches = useRef(new Map<number, { x: number; y: number }>());
  const pinch = useRef<{ distance: number; zoom: number } | null>(null);
  const panFrom = useRef<{ id: number; x: number; y: number } | null>(null);
  const panning = pan || spaceHeld;
  const distance = () => {
    const [a, b] = [...touches.current.values()];
    return Math.hypot(a.x - b.x, a.y - b.y);
  };
  const scrollDown = (event: ReactPointerEvent<HTMLDivElement>) => {
    touches.current.set(event.pointerId, { x: event.clientX, y: event.clientY });
    if (touches.current.size === 2) {
      pinch.current = { distance: distance(), zoom };
      panFrom.current = null;
    } else if (panning && touches.current.size === 1) {
      event.currentTarget.setPointerCapture?.(event.pointerId);
      panFrom.current = { id: event.pointerId, x: event.clientX, y: event.clientY };
    }
  };
  const scrollMove = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (!touches.current.has(event.pointerId)) return;
    touches.current.set(event.pointerId, { x: event.clientX, y: event.clientY });
    if (pinch.current && touches.current.size === 2 && pinch.current.distance > 0) {
      setZoom(nearestZoom((pinch.current.zoom * distance()) / pinch.current.distance));
    } else if (panFrom.current?.id === event.pointerId) {
      event.currentTarget.scrollBy(panFrom.current.x - event.clientX, panFrom.current.y - event.clientY);
      panFrom.current = { id: event.pointerId, x: event.clientX, y: event.clientY };
    }
  };
  const scrollEnd = (event: ReactPointerEvent<HTMLDivElement>) => {
    touches.current.delete(event.pointerId);
    pinch.current = null;
    if (panFrom.current?.id === event.pointerId) panFrom.current = null;
  };

  const kindLabel = (overlay: FillOverlay) => t(`tools.${overlay.kind}`);

  const fieldControl = (field: FormFieldInfo) => {
    const value = present.fields[field.name] ?? field.value;
    const set = (next: FieldValue) => change(withField(present, field.name, next));
    if (field.type === 'checkbox') {
      return (
        <label key={field.name} className="check">
          <input type="checkbox" disabled={field.readonly} checked={value === true} onChange={(event) => set(event.target.checked)} />
          <span>{field.name}</span>
        </label>
      );
    }
    return (
      <label key={field.name} className="field">
        <span>{field.name}</span>
        {field.type === 'choice' ? (
          <select disabled={field.readonly} value={String(value)} onChange={(event) => set(event.target.value)}>
            <option value="">{t('fields.none')}</option>
            {field.options.map((option) => (
              <option key={option} value={option}>
                {option}
              </option>
            ))}
          </select>
        ) : (
          <textarea
            disabled={field.readonly}
            rows={field.type === 'multiline' ? 4 : 1}
            value={String(value)}
            onChange={(event) => set(event.target.value)}
          />
        )}
      </label>
    );
  };

  const pictureInput = (
    <input ref={chooser} type="file" accept="image/png,image/jpeg" hidden onChange={pictureChosen} data-testid="fill-picture" />
  );

  const feedback = (
    <>
      {busy ? <BusyIndicator text={t('busy')} /> : null}
      {status ? (
        <p className="status-line" role="status">
          {status}
        </p>
      ) : null}
      <ErrorToast message={error} onDismiss={() => setError('')} />
    </>
  );

  if (!opened) {
    return (
      <section className="fill-editor fill-welcome">
        <FilePen aria-hidden="true" size={40} className="fill-welcome-icon" />
        <p className="eyebrow">{t('welcome.eyebrow')}</p>
        <h2>{t('welcome.title')}</h2>
        <p>{t('welcome.body')}</p>
        <button type="button" className="button primary" disabled={busy} onClick={() => void openDocument()}>
          {t('welcome.choose')}
        </button>
        <p className="hint">{t('welcome.note')}</p>
        <ul className="fill-capabilities">
          <li>{t('welcome.capabilityText')}</li>
          <li>{t('welcome.capabilityCheckbox')}</li>
          <li>{t('welcome.capabilitySignature')}</li>
        </ul>
        {feedback}
        <p className="fill-footer">{t('footer')}</p>
      </section>
    );
  }

  const total = opened.pages.length;
  const start = groupStart(page);
  const overlaysHere = present.overlays.filter((overlay) => overlay.page === page);

  return (
    <section className="fill-editor">
      {pictureInput}
      <header className="fill-header">
        <FileText aria-hidden="true" size={22} />
        <div className="fill-header-text">
          <strong title={opened.info.name}>{opened.info.name}</strong>
          <span>{t(dirty ? 'document.summaryDirty' : 'document.summary', { count: total })}</span>
        </div>
        <div className="fill-header-actions">
          <button type="button" className="button secondary" disabled={busy} onClick={() => void openDocument()}>
            {t('document.change')}
          </button>
          <button type="button" className="button secondary" disabled={busy} onClick={() => void previewFlattened()}>
            {t('document.preview')}
          </button>
          <button type="button" className="button primary" disabled={busy} onClick={() => void saveCopy()}>
            {t('document.save')}
          </button>
        </div>
      </header>
      <div className="fill-toolbar" role="toolbar" aria-label={t('toolbar.aria')}>
        <button
          type="button"
          className="button quiet"
          aria-pressed={tool === null && !pan}
          onClick={() => {
            setTool(null);
            setPan(false);
          }}
        >
          <MousePointer2 aria-hidden="true" size={16} />
          {t('toolbar.select')}
        </button>
        {OVERLAY_KINDS.map((kind) => {
          const Icon = TOOL_ICONS[kind];
          return (
            <button
              key={kind}
              type="button"
              className="button quiet"
              disabled={busy}
              aria-pressed={tool === kind}
              onClick={() => pickTool(kind)}
            >
              <Icon aria-hidden="true" size={16} />
              {t(`tools.${kind}`)}
            </button>
          );
        })}
        <button
          type="button"
          className="button quiet"
          disabled={busy || history.past.length === 0}
          onClick={() => dispatch({ type: 'undo' })}
        >
          <Undo2 aria-hidden="true" size={16} />
          {t('toolbar.undo')}
        </button>
        <button
          type="button"
          className="button quiet"
          disabled={busy || history.future.length === 0}
          onClick={() => dispatch({ type: 'redo' })}
        >
          <Redo2 aria-hidden="true" size={16} />
          {t('toolbar.redo')}
        </button>
        {tool ? (
          <span className="hint fill-tool-hint">
            {t(`tools.${tool}`)} · {t('toolbar.hint')}
          </span>
        ) : null}
      </div>
      <div className="fill-body">
        <nav className="fill-strip" aria-label={t('pages.aria')}>
          {start > 0 ? (
            <button type="button" className="button quiet" onClick={() => showPage(start)}>
              {t('pages.previous')}
            </button>
          ) : null}
          {opened.pages.slice(start, start + GROUP).map((_, index) => {
            const number = start + index + 1;
            return (
              <button
                key={number}
                type="button"
                className={`fill-thumb${number === page ? ' current' : ''}`}
                aria-current={number === page ? 'page' : undefined}
                aria-label={t('pages.goTo', { page: number })}
                onClick={() => showPage(number)}
              >
                <PageCanvas doc={opened.view.doc} number={number} width={80} />
                <span>{number}</span>
              </button>
            );
          })}
          {start + GROUP < total ? (
            <button type="button" className="button quiet" onClick={() => showPage(start + GROUP + 1)}>
              {t('pages.next')}
            </button>
          ) : null}
        </nav>
        <div className="fill-stage">
          <div className="fill-viewer-bar">
            <span>{t('view.page', { page, total })}</span>
            <button type="button" className="button quiet" aria-pressed={pan} onClick={() => setPan(!pan)}>
              <Hand aria-hidden="true" size={16} />
              {t('view.pan')}
            </button>
            <label className="fill-zoom">
              <span>{t('view.zoom')}</span>
              <select value={zoom} onChange={(event) => setZoom(Number(event.target.value))}>
                {ZOOM_STEPS.map((step) => (
                  <option key={step} value={step}>
                    {t('view.zoomLevel', { level: formatNumber(step * 100) })}
                  </option>
                ))}
              </select>
            </label>
          </div>
          {cutTexts.length ? (
            <p className="notice warning fill-cut" role="alert">
              {t('cut', {
                names: cutTexts
                  .map((overlay) => {
                    const text = overlay.text.replace(/\s+/g, ' ').trim();
                    return t('cutItem', {
                      kind: kindLabel(overlay),
                      text: text.length > NAMED_LENGTH ? `${text.slice(0, NAMED_LENGTH - 1)}…` : text,
                      page: overlay.page,
                    });
                  })
                  .join(', '),
              })}
            </p>
          ) : null}
          {flattened ? (
            <p className="notice fill-flattened">
              <span>{t('view.flattened')}</span>
              <button type="button" className="button quiet" onClick={closeFlattened}>
                {t('view.back')}
              </button>
            </p>
          ) : null}
          <div
            ref={scroller}
            className={`fill-scroll${panning ? ' panning' : ''}`}
            onPointerDown={scrollDown}
            onPointerMove={scrollMove}
            onPointerUp={scrollEnd}
            onPointerCancel={scrollEnd}
          >
            <div className="fill-paper" style={{ width: paperWidth, height: paperHeight }}>
              <PageCanvas doc={(flattened ?? opened.view).doc} number={page} width={paperWidth} />
              {flattened ? null : (
                <OverlayLayer
                  overlays={overlaysHere}
                  frame={frame}
                  width={paperWidth}
                  height={paperHeight}
                  selection={selection}
                  disabled={panning || busy}
                  kindLabel={kindLabel}
                  onSelect={(id) => dispatch({ type: 'selected', id })}
                  onPlace={(x, y) => {
                    if (tool) addOverlay(tool, x, y);
                  }}
                  onCommit={(overlay) => change(withOverlay(present, overlay))}
                  onEdit={(id) => {
                    dispatch({ type: 'selected', id });
                    setEditRequest({ id });
                  }}
                />
              )}
            </div>
          </div>
        </div>
        <fieldset className="fill-inspector" disabled={busy}>
          {selected ? (
            <OverlayProperties
              key={selected.id}
              overlay={selected}
              onChange={(fields) => change(withOverlay(present, { ...selected, ...fields }))}
              onDuplicate={() => duplicate(selected)}
              onDelete={() => change(withoutOverlay(present, selected.id), null)}
              editRequest={editRequest?.id === selected.id ? editRequest : null}
            />
          ) : (
            <div className="fill-inspector-empty">
              <h3>{t('inspector.title')}</h3>
              <p>{t('inspector.body')}</p>
              <p className="hint">{t('inspector.hint')}</p>
            </div>
          )}
          {opened.fields.length > 0 ? (
            <details open className="fill-fields">
              <summary>{t('fields.summary', { count: opened.fields.length })}</summary>
              <p className="hint">{t('fields.body')}</p>
              {opened.fields.map(fieldControl)}
            </details>
          ) : null}
          <div className="fill-signature-block">
            <h3>{t('signature.title')}</h3>
            <p className="hint">{t('signature.body')}</p>
            <button type="button" className="button secondary" onClick={() => choosePicture('signature')}>
              {t('signature.import')}
            </button>
          </div>
        </fieldset>
      </div>
      {feedback}
      {state.saved ? (
        <div className="fill-result" role="status">
          <strong>{t('result.title')}</strong>
          <p>
            {t('result.body')} {state.saved.name}
          </p>
          <button
            type="button"
            className="button secondary"
            onClick={() => {
              revealWritten(state.saved?.path ?? '').catch((failure: unknown) => setError(errorText(failure)));
            }}
          >
            {t('result.reveal')}
          </button>
        </div>
      ) : null}
      <p className="fill-footer">{t('footer')}</p>
      {signing ? (
        <SignaturePad
          onClose={() => setSigning(false)}
          onAdd={(picture) => {
            setSigning(false);
            addOverlay('signature', 0.15, 0.2, picture);
          }}
        />
      ) : null}
      {confirmDialog}
    </section>
  );
}

export default PdfFillEditor;
