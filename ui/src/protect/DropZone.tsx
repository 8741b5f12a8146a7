import { CircleCheck, FileDown, LockKeyhole } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import type { LibraryEntry } from '../bridge/commands';
import { ActionButton } from '../components/ActionButton';
import { documentName, formatSize } from '../format';

export interface DropZoneProps {
  file: LibraryEntry | null;
  dragging: boolean;
  unlock: boolean;
  busy: boolean;
  onChoose: () => void;
}

export function DropZone({ file, dragging, unlock, busy, onChoose }: DropZoneProps) {
  const { t } = useTranslation('protect');
  const classes = ['dropzone', dragging ? 'dragging' : '', file ? 'loaded' : ''].filter(Boolean).join(' ');
  const title = dragging ? t('dropzone.dropping') : file ? documentName(file) : t(unlock ? 'dropzone.idleUnlock' : 'dropzone.idleProtect');
  return (
    <section className={classes} aria-label={t('aria.dropzone')}>
      <span className="dropzone-glyph" aria-hidden="true">
        {dragging ? <FileDown size={34} /> : <span className="pdf-glyph">PDF</span>}
      </span>
      <strong className="dropzone-title">{title}</strong>
      {file ? (
        <p className="dropzone-file">
          {file.protected ? <LockKeyhole aria-hidden="true" size={16} /> : <CircleCheck aria-hidden="true" size={16} />}
          <span>{t(file.protected ? 'dropzone.protectedFile' : 'dropzone.validFile')}</span>
          <span>{` · ${formatSize(file.size)}`}</span>
          {typeof file.pages === 'number' ? <span>{` · ${t('dropzone.pages', { count: file.pages })}`}</span> : null}
        </p>
      ) : (
        <p className="dropzone-hint">{t('dropzone.browseHint')}</p>
      )}
      <ActionButton variant={file ? 'secondary' : 'primary'} disabled={busy} onClick={onChoose}>
        {t(file ? 'dropzone.change' : 'dropzone.choose')}
      </ActionButton>
    </section>
  );
}
