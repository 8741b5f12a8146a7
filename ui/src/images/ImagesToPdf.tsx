import { useEffect, useRef, useState, type ChangeEvent, type DragEvent } from 'react';
import { ArrowDown, ArrowUp, FolderOpen, ImagePlus, Trash2 } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { invokeCommand } from '../bridge/bridge';
import { errorText } from '../bridge/errors';
import { revealWritten } from '../bridge/reveal';
import { displayPath } from '../batch/displayPath';
import { ActionButton } from '../components/ActionButton';
import { ErrorToast } from '../components/ErrorToast';
import { useLatestCallback } from '../hooks/useLatestCallback';
import { useRunner } from '../hooks/useRunner';
import { moved } from '../lists';
import { convertImages, type ConvertDeps } from './convert';
import './images.css';

export interface ImagesToPdfProps {
  onBusy: (busy: boolean) => void;
  /** Absent while the fill editor is not part of the application. */
  onFill?: (path: string) => void;
  onProtect: (path: string) => void;
  /** Replaces the browser's decoder and canvas in tests. */
  deps?: ConvertDeps;
}

export function ImagesToPdf({ onBusy, onFill, onProtect, deps }: ImagesToPdfProps) {
  const { t } = useTranslation('tools');
  const [images, setImages] = useState<string[]>([]);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [notice, setNotice] = useState('');
  const [result, setResult] = useState('');
  const [dragged, setDragged] = useState<number | null>(null);
  const picker = useRef<HTMLInputElement>(null);
  const { run } = useRunner();
  const report = useLatestCallback(onBusy);
  useEffect(() => report(busy), [busy, report]);
  useEffect(() => () => report(false), [report]);

  const hooks = {
    start: () => {
      setBusy(true);
      setError('');
      setNotice('');
      setResult('');
    },
    fail: (failure: unknown) => setError(errorText(failure)),
    end: () => setBusy(false),
  };

  const picked = (event: ChangeEvent<HTMLInputElement>) => {
    const files = Array.from(event.target.files ?? []);
    // Emptied so that picking the same files again is a change.
    event.target.value = '';
    if (!files.length) return;
    void run(hooks, async () => {
      const converted = await convertImages(images.length, files, deps);
      setImages((current) => [...current, ...converted]);
    });
  };

  const move = (from: number, to: number) => {
    if (busy) return;
    const next = moved(images, from, to);
    if (!next) return;
    setImages(next);
    setResult('');
  };

  const remove = (index: number) => {
    if (busy) return;
    setImages(images.filter((_, i) => i !== index));
    setResult('');
  };

  const create = () =>
    run(hooks, async () => {
      const reply = await invokeCommand('images_pdf', { images: images.map((url) => url.slice(url.indexOf(',') + 1)) });
      if (reply) setResult(reply.path);
      else setNotice(t('feedback.cancelled', { ns: 'common' }));
    });

  const reveal = () => run(hooks, () => revealWritten(result));
  const openPicker = () => picker.current?.click();

  return (
    <section className="workshop" aria-label={t('create.aria')}>
      <input ref={picker} type="file" accept="image/*" multiple hidden aria-label={t('create.source.picker')} onChange={picked} />
      <div className="card img-card">
        <header className="protect-heading">
          <ImagePlus aria-hidden="true" size={24} />
          <div>
            <h2>{t('create.title')}</h2>
            <p>{t('create.lead')}</p>
          </div>
          <span className="badge">{t('create.badge')}</span>
        </header>
        <div className="img-columns">
          <div className="img-source">
            <h3>
              <span className="step">1</span> {t('create.source.step')}
            </h3>
            {images.length ? (
              <>
                <div className="img-source-bar">
                  <ActionButton disabled={busy} onClick={openPicker}>
                    {t('create.source.add')}
                  </ActionButton>
                  <span>{t('create.source.summary', { count: images.length })}</span>
                </div>
                <ol className="img-thumbs">
                  {images.map((url, index) => {
                    const number = index + 1;
                    return (
                      <li
                        // Same image twice is allowed: the position tells them apart.
                        key={`${index}-${url.length}`}
                        className="img-thumb"
                        draggable={!busy}
                        onDragStart={() => setDragged(index)}
                        onDragOver={(event: DragEvent) => event.preventDefault()}
                        onDrop={(event: DragEvent) => {
                          event.preventDefault();
                          if (dragged !== null) move(dragged, index);
                          setDragged(null);
                        }}
                        onDragEnd={() => setDragged(null)}
                      >
                        <img src={url} alt={t('create.source.pageAlt', { number })} />
                        <span className="img-number">{number}</span>
                        <div className="img-actions">
                          <button
                            type="button"
                            className="button quiet"
                            aria-label={t('create.source.moveUp', { number })}
                            disabled={busy || index === 0}
                            onClick={() => move(index, index - 1)}
                          >
                            <ArrowUp aria-hidden="true" size={16} />
                          </button>
                          <button
                            type="button"
                            className="button quiet"
                            aria-label={t('create.source.moveDown', { number })}
                            disabled={busy || index === images.length - 1}
                            onClick={() => move(index, index + 1)}
                          >
                            <ArrowDown aria-hidden="true" size={16} />
                          </button>
                          <button
                            type="button"
                            className="button quiet"
                            aria-label={t('create.source.remove', { number })}
                            disabled={busy}
                            onClick={() => remove(index)}
                          >
                            <Trash2 aria-hidden="true" size={16} />
                          </button>
                        </div>
                      </li>
                    );
                  })}
                </ol>
              </>
            ) : (
              <div className="img-empty">
                <ImagePlus aria-hidden="true" size={28} />
                <strong>{t('create.source.emptyTitle')}</strong>
                <p>{t('create.source.emptyBody')}</p>
                <ActionButton variant="primary" disabled={busy} onClick={openPicker}>
                  {t('create.source.picker')}
                </ActionButton>
                <small>{t('create.source.emptyNote')}</small>
              </div>
            )}
          </div>
          <div className="img-settings">
            <h3>
              <span className="step">2</span> {t('create.settings.step')}
            </h3>
            <p className="img-metric">{t('create.settings.metric', { count: images.length })}</p>
            <strong>{t('create.settings.title')}</strong>
            <p>{t('create.settings.body')}</p>
            <small>{t('create.settings.originals')}</small>
            <small>{t('create.settings.destination')}</small>
          </div>
        </div>
        <footer className="protect-footer">
          <div>
            <strong>{images.length ? t('create.footer.ready', { count: images.length }) : t('create.footer.empty')}</strong>
            <small>{t('create.footer.note')}</small>
          </div>
          <ActionButton variant="primary" disabled={busy || !images.length} onClick={() => void create()}>
            {t(busy ? 'create.footer.busy' : 'create.footer.submit')}
          </ActionButton>
        </footer>
      </div>
      {notice ? (
        <p className="status-line" role="status">
          {notice}
        </p>
      ) : null}
      {result ? (
        <div className="card img-result">
          <h3>{t('create.result.title')}</h3>
          <p className="img-result-path">{displayPath(result)}</p>
          <div className="footer-actions">
            {onFill ? (
              <ActionButton disabled={busy} onClick={() => onFill(result)}>
                {t('create.result.fill')}
              </ActionButton>
            ) : null}
            <ActionButton disabled={busy} onClick={() => onProtect(result)}>
              {t('create.result.protect')}
            </ActionButton>
            <ActionButton disabled={busy} onClick={() => void reveal()}>
              <FolderOpen aria-hidden="true" size={16} /> {t('create.result.reveal')}
            </ActionButton>
          </div>
        </div>
      ) : null}
      <ErrorToast message={error} onDismiss={() => setError('')} />
    </section>
  );
}
