import { useEffect, useRef, useState, type KeyboardEvent, type PointerEvent } from 'react';
import { useTranslation } from 'react-i18next';

const WIDTH = 900;
const HEIGHT = 300;

export function SignaturePad({ onAdd, onClose }: { onAdd(picture: string): void; onClose(): void }) {
  const { t } = useTranslation('fill');
  const dialog = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const drawing = useRef(false);
  const [inked, setInked] = useState(false);

  useEffect(() => dialog.current?.focus(), []);

  const point = (event: PointerEvent<HTMLCanvasElement>) => {
    const rect = event.currentTarget.getBoundingClientRect();
    return [((event.clientX - rect.left) * WIDTH) / rect.width, ((event.clientY - rect.top) * HEIGHT) / rect.height] as const;
  };

  const press = (event: PointerEvent<HTMLCanvasElement>) => {
    const context = canvas.current?.getContext('2d');
    if (!context) return;
    event.currentTarget.setPointerCapture?.(event.pointerId);
    drawing.current = true;
    context.lineWidth = 3;
    context.lineCap = 'round';
    context.lineJoin = 'round';
    context.strokeStyle = '#102440';
    context.beginPath();
    context.moveTo(...point(event));
  };

  const move = (event: PointerEvent<HTMLCanvasElement>) => {
    const context = canvas.current?.getContext('2d');
    if (!drawing.current || !context) return;
    context.lineTo(...point(event));
    context.stroke();
    setInked(true);
  };

  const stop = () => {
    drawing.current = false;
  };

  const clear = () => {
    canvas.current?.getContext('2d')?.clearRect(0, 0, WIDTH, HEIGHT);
    setInked(false);
  };

  // Escape closes; Tab cycles through the enabled buttons.
  const keys = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      onClose();
      return;
    }
    if (event.key !== 'Tab') return;
    const buttons = Array.from(dialog.current?.querySelectorAll<HTMLButtonElement>('button:not(:disabled)') ?? []);
    if (buttons.length === 0) return;
    const first = buttons[0];
    const last = buttons[buttons.length - 1];
    if (event.shiftKey && (document.activeElement === first || document.activeElement === dialog.current)) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && document.activeElement === last) {
      event.preventDefault();
      first.focus();
    }
  };

  return (
    <div className="fill-backdrop">
      <div
        ref={dialog}
        className="fill-signature"
        role="dialog"
        aria-modal="true"
        aria-label={t('signature.dialogAria')}
        tabIndex={-1}
        onKeyDown={keys}
      >
        <h2>{t('signature.dialogTitle')}</h2>
        <p>{t('signature.dialogBody')}</p>
        <canvas
          ref={canvas}
          width={WIDTH}
          height={HEIGHT}
          className="fill-signature-canvas"
          onPointerDown={press}
          onPointerMove={move}
          onPointerUp={stop}
          onPointerCancel={stop}
        />
        <div className="dialog-actions">
          <button type="button" className="button quiet" onClick={clear}>
            {t('signature.clear')}
          </button>
          <button type="button" className="button secondary" onClick={onClose}>
            {t('signature.cancel')}
          </button>
          <button
            type="button"
            className="button primary"
            disabled={!inked}
            onClick={() => {
              const picture = canvas.current?.toDataURL('image/png');
              if (picture) onAdd(picture);
            }}
          >
            {t('signature.add')}
          </button>
        </div>
      </div>
    </div>
  );
}
