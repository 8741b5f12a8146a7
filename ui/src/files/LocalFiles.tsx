import { useEffect, useState } from 'react';
import { FileText, FolderOpen } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { invokeCommand, type PdfInfo } from '../bridge/bridge';
import { errorText } from '../bridge/errors';
import { ActionButton } from '../components/ActionButton';
import { ErrorToast } from '../components/ErrorToast';
import { formatSize } from '../format';
import './files.css';

export interface LocalFilesProps {
  onProtect: (path: string) => void;
  onScan: () => void;
}

export function LocalFiles({ onProtect, onScan }: LocalFilesProps) {
  const { t } = useTranslation('tools');
  const [documents, setDocuments] = useState<PdfInfo[]>([]);
  const [error, setError] = useState('');
  // A flag rather than a text, so that the message follows the language.
  const [readFailed, setReadFailed] = useState(false);

  useEffect(() => {
    let live = true;
    invokeCommand('local_documents').then(
      (list) => live && setDocuments(list),
      () => live && setReadFailed(true),
    );
    return () => {
      live = false;
    };
  }, []);

  const clear = () => {
    setError('');
    setReadFailed(false);
  };

  const importPdf = async () => {
    clear();
    try {
      const reply = await invokeCommand('choose_pdf');
      if (reply) onProtect(reply.path);
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  const share = async (path: string) => {
    clear();
    try {
      await invokeCommand('share_document', { path });
    } catch {
      setError(t('create.files.shareError'));
    }
  };

  return (
    <section className="local-files" aria-label={t('create.files.title')}>
      {documents.length ? <p className="files-count">{t('create.files.count', { count: documents.length })}</p> : null}
      {!documents.length ? (
        <div className="card files-empty">
          <FolderOpen aria-hidden="true" size={28} />
          <strong>{t('create.files.emptyTitle')}</strong>
          <p>{t('create.files.emptyBody')}</p>
          <div className="footer-actions">
            <ActionButton variant="primary" onClick={onScan}>
              {t('create.files.emptyScan')}
            </ActionButton>
            <ActionButton onClick={() => void importPdf()}>{t('create.files.emptyImport')}</ActionButton>
          </div>
        </div>
      ) : (
        <ul className="files-list">
          {documents.map((doc) => (
            <li key={doc.path} className="card files-item">
              <FileText aria-hidden="true" size={22} />
              <div className="files-text">
                <strong>{doc.name}</strong>
                <small>{formatSize(doc.size)}</small>
              </div>
              <ActionButton aria-label={`${t('create.files.protect')} · ${doc.name}`} onClick={() => onProtect(doc.path)}>
                {t('create.files.protect')}
              </ActionButton>
              <ActionButton variant="quiet" aria-label={`${t('create.files.share')} · ${doc.name}`} onClick={() => void share(doc.path)}>
                {t('create.files.share')}
              </ActionButton>
            </li>
          ))}
        </ul>
      )}
      <p className="files-privacy">{t('create.files.privacy')}</p>
      <ErrorToast message={error || (readFailed ? t('create.files.readError') : '')} onDismiss={clear} />
    </section>
  );
}
