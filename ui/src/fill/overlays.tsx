import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { PDFDocument, type PDFFont } from 'pdf-lib';
import { linesOverflow, wrapText } from './document';
import {
  clampOverlay,
  cssFontFamily,
  pointerFraction,
  rotatedFrame,
  standardFontFor,
  TEXT_KINDS,
  type FillOverlay,
  type Frame,
  type PageBox,
  type StandardFontName,
} from './model';

// One embedding per standard font for as long as the interface runs, shared by every overlay.
const fontCache = new Map<StandardFontName, Promise<PDFFont>>();

export function measuringFont(name: StandardFontName): Promise<PDFFont> {
  let pending = fontCache.get(name);
  if (!pending) fontCache.set(name, (pending = PDFDocument.create().then((doc) => doc.embedFont(name))));
  return pending;
}

function useMeasuringFont(name: StandardFontName): PDFFont | null {
  const [font, setFont] = useState<{ name: string; font: PDFFont } | null>(null);
  useEffect(() => {
    let live = true;
    void measuringFont(name).then((loaded) => {
      if (live) setFont({ name, font: loaded });
    });
    return () => {
      live = false;
    };
  }, [name]);
  return font?.name === name ? font.font : null;
}

/** The texts whose box cuts part of them off, measured on their own page as the export draws them. */
export function useCutTexts(overlays: FillOverlay[], pages: PageBox[]): FillOverlay[] {
  const [cut, setCut] = useState<FillOverlay[]>([]);
  useEffect(() => {
    let live = true;
    void (async () => {
      const found: FillOverlay[] = [];
      for (const overlay of overlays) {
        const box = pages[overlay.page - 1];
        if (!TEXT_KINDS.has(overlay.kind) || !box) continue;
        const frame = rotatedFrame(box);
        const font = await measuringFont(standardFontFor(overlay));
        const width = overlay.width * frame.width;
        const height = overlay.height * frame.height;
        try {
          if (linesOverflow(wrapText(overlay.text, font, overlay.size, width), font, overlay.size, width, height)) found.push(overlay);
        } catch {
          // A text the font cannot encode is flagged on the page itself.
        }
      }
      if (live) setCut((before) => (before.length === 0 && found.length === 0 ? before : found));
    })();
    return () => {
      live = false;
    };
  }, [overlays, pages]);
  return cut;
}

/** Breaks and fits lines exactly as the export will. */
export function TextOverlayPreview({ overlay, width, height }: { overlay: FillOverlay; width: number; height: number }) {
  const { t } = useTranslation('fill');
  const font = useMeasuringFont(standardFontFor(overlay));
  if (!font) return null;
  let lines: string[];
  try {
    lines = wrapText(overlay.text, font, overlay.size, width);
  } catch {
    return <span className="fill-overlay-unsupported">{t('overlay.unsupported')}</span>;
  }
  return (
    <svg className="fill-text" viewBox={`0 0 ${width} ${height}`} preserveAspectRatio="none" aria-hidden="true">
      <defs>
        <clipPath id={`clip-${overlay.id}`}>
          <rect x="0" y="0" width={width} height={height} />
        </clipPath>
      </defs>
      <g clipPath={`url(#clip-${overlay.id})`}>
        {lines.map((line, index) => {
          const measured = font.widthOfTextAtSize(line, overlay.size);
          const x = overlay.align === 'center' ? (width - measured) / 2 : overlay.align === 'right' ? width - measured : 0;
          return (
            <text
              key={index}
              x={x}
              y={overlay.size * (1 + 1.2 * index)}
              fontSize={overlay.size}
              fontFamily={cssFontFamily(overlay)}
              fontWeight={overlay.bold ? 700 : 400}
              fontStyle={overlay.italic ? 'italic' : 'normal'}
              fill={overlay.color}
              textLength={measured > 0 ? measured : undefined}
              lengthAdjust="spacingAndGlyphs"
              xmlSpace="preserve"
            >
              {line}
            </text>
          );
        })}
      </g>
    </svg>
  );
}

// Style lengths with a long binary tail are refused by some CSS parsers.
const pixels = (value: number) => Math.round(value * 1000) / 1000;

interface Drag {
  pointer: number;
  startX: number;
  startY: number;
  start: FillOverlay;
  resize: boolean;
  moved: boolean;
}

export interface OverlayLayerProps {
  overlays: FillOverlay[];
  frame: Frame;
  width: number;
  height: number;
  selection: string | null;
  disabled: boolean;
  kindLabel: (overlay: FillOverlay) => string;
  onSelect(id: string | null): void;
  onPlace(x: number, y: number): void;
  onCommit(overlay: FillOverlay): void;
  /** A double-click on a text: its text is to be edited. */
  onEdit(id: string): void;
}

export function OverlayLayer({
  overlays,
  frame,
  width,
  height,
  selection,
  disabled,
  kindLabel,
  onSelect,
  onPlace,
  onCommit,
  onEdit,
}: OverlayLayerProps) {
  const { t } = useTranslation('fill');
  const layer = useRef<HTMLDivElement>(null);
  const pointers = useRef(new Set<number>());
  const drag = useRef<Drag | null>(null);
  const [dragged, setDragged] = useState<FillOverlay | null>(null);

  const cancelDrag = () => {
    drag.current = null;
    setDragged(null);
  };

  const down = (event: ReactPointerEvent) => {
    pointers.current.add(event.pointerId);
    if (pointers.current.size > 1) cancelDrag();
  };
  const up = (event: ReactPointerEvent) => {
    pointers.current.delete(event.pointerId);
  };

  const pressLayer = (event: ReactPointerEvent<HTMLDivElement>) => {
    down(event);
    if (event.target !== layer.current || pointers.current.size > 1) return;
    onSelect(null);
    const rect = layer.current.getBoundingClientRect();
    const at = pointerFraction(event.clientX, event.clientY, rect);
    onPlace(at.x, at.y);
  };

  const pressOverlay = (event: ReactPointerEvent<HTMLElement>, overlay: FillOverlay) => {
    down(event);
    event.stopPropagation();
    if (pointers.current.size > 1) return;
    onSelect(overlay.id);
    event.currentTarget.setPointerCapture?.(event.pointerId);
    const resize = (event.target as HTMLElement).dataset.handle === 'resize';
    drag.current = { pointer: event.pointerId, startX: event.clientX, startY: event.clientY, start: overlay, resize, moved: false };
  };

  const moveOverlay = (event: ReactPointerEvent) => {
    const current = drag.current;
    if (!current || current.pointer !== event.pointerId || !layer.current) return;
    const rect = layer.current.getBoundingClientRect();
    const dx = (event.clientX - current.startX) / rect.width;
    const dy = (event.clientY - current.startY) / rect.height;
    if (dx === 0 && dy === 0) return;
    current.moved = true;
    const { start } = current;
    let next: FillOverlay;
    if (current.resize) {
      const newWidth = start.width + dx;
      const keepsAspect = start.kind === 'image' || start.kind === 'signature';
      next = { ...start, width: newWidth, height: keepsAspect ? (newWidth * start.height) / start.width : start.height + dy };
    } else {
      next = { ...start, x: start.x + dx, y: start.y + dy };
    }
    setDragged(clampOverlay(next));
  };

  const release = (event: ReactPointerEvent) => {
    up(event);
    const current = drag.current;
    if (!current || current.pointer !== event.pointerId) return;
    if (current.moved && dragged) onCommit(dragged);
    cancelDrag();
  };

  const cancel = (event: ReactPointerEvent) => {
    up(event);
    if (drag.current?.pointer === event.pointerId) cancelDrag();
  };

  return (
    <div
      ref={layer}
      className="fill-layer"
      role="group"
      aria-label={t('overlay.aria')}
      style={{ width, height, pointerEvents: disabled ? 'none' : undefined }}
      onPointerDown={pressLayer}
      onPointerUp={up}
      onPointerCancel={up}
    >
      {overlays.map((stored) => {
        const overlay = dragged?.id === stored.id ? dragged : stored;
        const selected = overlay.id === selection;
        const label = overlay.text ? `${kindLabel(overlay)} ${overlay.text}` : t('overlay.element', { kind: kindLabel(overlay) });
        return (
          <div
            key={overlay.id}
            role="button"
            tabIndex={0}
            aria-pressed={selected}
            aria-label={label}
            data-kind={overlay.kind}
            className={`fill-overlay${selected ? ' selected' : ''}`}
            style={{
              left: pixels(overlay.x * width),
              top: pixels(overlay.y * height),
              width: pixels(overlay.width * width),
              height: pixels(overlay.height * height),
              color: overlay.color,
              fontFamily: cssFontFamily(overlay),
              fontSize: (overlay.size * width) / frame.width,
              fontWeight: overlay.bold ? 700 : 400,
              fontStyle: overlay.italic ? 'italic' : 'normal',
              textAlign: overlay.align,
            }}
            onFocus={() => onSelect(overlay.id)}
            onPointerDown={(event) => pressOverlay(event, stored)}
            onPointerMove={moveOverlay}
            onPointerUp={release}
            onPointerCancel={cancel}
            onDoubleClick={() => {
              if (TEXT_KINDS.has(overlay.kind)) onEdit(overlay.id);
            }}
          >
            {overlay.image ? (
              <img
                src={overlay.image}
                alt={t(overlay.kind === 'signature' ? 'overlay.signatureAlt' : 'overlay.imageAlt')}
                draggable={false}
              />
            ) : overlay.kind === 'checkbox' ? (
              <svg viewBox="0 0 30 30" preserveAspectRatio="none" aria-hidden="true">
                <rect x="1" y="1" width="28" height="28" fill="none" stroke={overlay.color} strokeWidth="1" />
                {overlay.checked ? <polyline points="6,15 13,23 25,6" fill="none" stroke={overlay.color} strokeWidth="2.4" /> : null}
              </svg>
            ) : TEXT_KINDS.has(overlay.kind) ? (
              <TextOverlayPreview
                overlay={overlay}
                width={overlay.width * frame.width}
                height={((overlay.height * height) / width) * frame.width}
              />
            ) : null}
            {selected ? (
              <span
                className="fill-resize"
                data-handle="resize"
                role="presentation"
                title={t('overlay.resize')}
                aria-label={t('overlay.resize')}
              />
            ) : null}
          </div>
        );
      })}
    </div>
  );
}
