import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { PDFDocumentProxy, RenderTask } from 'pdfjs-dist/legacy/build/pdf.mjs';
import { errorText } from '../bridge/errors';

export interface PageCanvasProps {
  doc: PDFDocumentProxy;
  number: number;
  width: number;
  rotation?: number;
  /** While true, the page is not fetched nor drawn yet (it waits for a more urgent one). */
  waiting?: boolean;
  /** Called when a draw has ended, drawn or failed (not when cancelled). */
  onSettled?: () => void;
}

const MAX_HEIGHT = 4000;

export function PageCanvas({ doc, number, width, rotation = 0, waiting = false, onSettled }: PageCanvasProps) {
  const { t } = useTranslation('tools');
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const [error, setError] = useState('');
  const settledRef = useRef(onSettled);
  settledRef.current = onSettled;

  useEffect(() => {
    if (waiting) return;
    let live = true;
    let task: RenderTask | null = null;
    setError('');
    (async () => {
      const page = await doc.getPage(number);
      if (!live) return;
      const turn = (((page.rotate + rotation) % 360) + 360) % 360;
      const natural = page.getViewport({ scale: 1, rotation: turn });
      const scale = Math.min(width / natural.width, MAX_HEIGHT / natural.height);
      const viewport = page.getViewport({ scale, rotation: turn });
      const ratio = Math.min(window.devicePixelRatio || 1, 2);
      const canvas = canvasRef.current;
      if (!canvas) return;
      canvas.width = Math.ceil(viewport.width * ratio);
      canvas.height = Math.ceil(viewport.height * ratio);
      canvas.style.width = `${viewport.width}px`;
      canvas.style.height = `${viewport.height}px`;
      const context = canvas.getContext('2d');
      if (!context) return;
      task = page.render({ canvasContext: context, viewport, transform: [ratio, 0, 0, ratio, 0, 0] });
      await task.promise;
    })().then(
      () => {
        if (live) settledRef.current?.();
      },
      (failure: unknown) => {
        if (!live) return;
        // A cancelled draw is not a failure to show.
        if (failure instanceof Error && failure.name === 'RenderingCancelledException') return;
        setError(errorText(failure));
        settledRef.current?.();
      },
    );
    return () => {
      live = false;
      task?.cancel();
    };
  }, [doc, number, width, rotation, waiting]);

  return (
    <>
      {error ? <span className="pdf-render-error">{error}</span> : null}
      {/* Empty until drawn: a canvas's default 300 x 150 would overflow a thumbnail while it waits. */}
      <canvas ref={canvasRef} width={0} height={0} role="img" aria-label={t('preview.pageContent', { page: number })} />
    </>
  );
}
