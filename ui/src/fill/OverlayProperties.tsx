import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Copy, Trash2 } from 'lucide-react';
import { NumberInput } from '../components/NumberInput';
import { DATE_FORMATS, formatToday, TEXT_KINDS, type Align, type FillOverlay, type FontFamily } from './model';

const FONTS: readonly FontFamily[] = ['Helvetica', 'Times', 'Courier'];
const ALIGNS = [
  { value: 'left', key: 'alignLeft' },
  { value: 'center', key: 'alignCenter' },
  { value: 'right', key: 'alignRight' },
] as const;

export interface OverlayPropertiesProps {
  overlay: FillOverlay;
  onChange(change: Partial<FillOverlay>): void;
  onDuplicate(): void;
  onDelete(): void;
  /** Set anew for each request to edit the text: the text box takes the focus, its text selected. */
  editRequest?: object | null;
}

export function OverlayProperties({ overlay, onChange, onDuplicate, onDelete, editRequest }: OverlayPropertiesProps) {
  const { t } = useTranslation('fill');
  const textBox = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    if (!editRequest) return;
    textBox.current?.focus();
    textBox.current?.select();
  }, [editRequest]);
  // Shown as the first format each time the panel opens; a choice rewrites the date.
  const [dateFormat, setDateFormat] = useState<string>(DATE_FORMATS[0].format);
  const isText = TEXT_KINDS.has(overlay.kind);
  return (
    <div className="fill-properties">
      <h3>{t('properties.title')}</h3>
      {isText ? (
        <>
          <label className="field">
            <span>{t('properties.text')}</span>
            <textarea
              ref={textBox}
              rows={overlay.kind === 'multiline_text' ? 5 : 2}
              value={overlay.text}
              onChange={(event) => onChange({ text: event.target.value })}
            />
          </label>
          {overlay.kind === 'date' ? (
            <label className="field">
              <span>{t('properties.dateFormat')}</span>
              <select
                value={dateFormat}
                onChange={(event) => {
                  setDateFormat(event.target.value);
                  onChange({ text: formatToday(event.target.value) });
                }}
              >
                {DATE_FORMATS.map(({ format, key }) => (
                  <option key={format} value={format}>
                    {t(`properties.dateFormats.${key}`)}
                  </option>
                ))}
              </select>
            </label>
          ) : null}
          <div className="fill-properties-row">
            <label className="field">
              <span>{t('properties.font')}</span>
              <select value={overlay.font} onChange={(event) => onChange({ font: event.target.value as FontFamily })}>
                {FONTS.map((font) => (
                  <option key={font} value={font}>
                    {t(`properties.fonts.${font}`)}
                  </option>
                ))}
              </select>
            </label>
            <label className="field fill-size">
              <span>{t('properties.size')}</span>
              <NumberInput min={6} max={96} emptyValue={6} value={overlay.size} onCommit={(size) => onChange({ size })} />
            </label>
          </div>
          <div className="fill-properties-row">
            <label className="field fill-color">
              <span>{t('properties.color')}</span>
              <input type="color" value={overlay.color} onChange={(event) => onChange({ color: event.target.value.toLowerCase() })} />
            </label>
            <button type="button" className="button quiet" aria-pressed={overlay.bold} onClick={() => onChange({ bold: !overlay.bold })}>
              <strong>{t('properties.bold')}</strong>
            </button>
            <button
              type="button"
              className="button quiet"
              aria-pressed={overlay.italic}
              onClick={() => onChange({ italic: !overlay.italic })}
            >
              <em>{t('properties.italic')}</em>
            </button>
          </div>
          <label className="field">
            <span>{t('properties.align')}</span>
            <select value={overlay.align} onChange={(event) => onChange({ align: event.target.value as Align })}>
              {ALIGNS.map(({ value, key }) => (
                <option key={value} value={value}>
                  {t(`properties.${key}`)}
                </option>
              ))}
            </select>
          </label>
        </>
      ) : null}
      {overlay.kind === 'checkbox' ? (
        <label className="check">
          <input type="checkbox" checked={overlay.checked} onChange={(event) => onChange({ checked: event.target.checked })} />
          <span>{t('properties.checked')}</span>
        </label>
      ) : null}
      <p className="hint">{t('properties.hint')}</p>
      <div className="fill-properties-row">
        <button type="button" className="button secondary" onClick={onDuplicate}>
          <Copy aria-hidden="true" size={16} />
          {t('properties.duplicate')}
        </button>
        <button type="button" className="button danger" onClick={onDelete}>
          <Trash2 aria-hidden="true" size={16} />
          {t('properties.delete')}
        </button>
      </div>
    </div>
  );
}
