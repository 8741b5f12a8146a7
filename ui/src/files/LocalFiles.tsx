import { useEffect, useState } from 'react';
import { FileText, FolderOpen } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { invokeCommand, isDesktop } from '../bridge/bridge';
import type { LibraryEntry } from '../bridge/commands';
import { errorText } from '../bridge/errors';
import { ActionButton } from '../components/ActionButton';
import { ErrorToast } from '../components/ErrorToast';
import { documentName, formatDateTime, formatSize } from '../format';
import './files.css';

const SHARING_PLATFORMS = ['android', 'ios'];

export interface LocalFilesProps {
  onProtect: (path: string, received?: LibraryEntry['received']) => void;
  onScan: () => void;
}

export function LocalFiles({ onProtect, onScan }: LocalFilesProps) {
  const { t } = useTranslation('tools');
  const [documents, setDocuments] = useState<LibraryEntry[]>([]);
  const [error, setError] = useState('');
  // A flag rather than a text, so that the message follows the language.
  const [readFailed, setReadFailed] = useState(false);

  // Sharing is a phone and tablet feature: offered only once the platform says it is one.
  const [canShare, setCanShare] = useState(false);
  useEffect(() => {
    if (!isDesktop) return;
    let live = true;
    invokeCommand('app_platform').then(
      (platform) => live && setCanShare(SHARING_PLATFORMS.includes(platform)),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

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

  const receivedOn = (doc: LibraryEntry) => {
    const at = doc.received ? new Date(doc.received.at) : null;
    if (!at || Number.isNaN(at.getTime())) return null;
    return t('create.files.received', { date: formatDateTime(at, 'long') });
  };

  const remove = async (doc: LibraryEntry) => {
    clear();
    if (!window.confirm(t('create.files.removeConfirm', { name: documentName(doc) }))) return;
    try {
      await invokeCommand('remove_local_document', { path: doc.path });
      setDocuments((list) => list.filter((d) => d.path !== doc.path));
    } catch {
      setError(t('create.files.removeError'));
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
          {documents.map((doc) => {
            const name = documentName(doc);
            const received = receivedOn(doc);
            return (
              <li key={doc.path} className="card files-item">
                <FileText aria-hidden="true" size={22} />
                <div className="files-text">
                  <strong title={name}>{name}</strong>
                  <small>{received ? `${received} · ${formatSize(doc.size)}` : formatSize(doc.size)}</small>
                </div>
                <div className="files-actions">
                  <ActionButton aria-label={`${t('create.files.protect')} · ${name}`} onClick={() => onProtect(doc.path, doc.received)}>
                    {t('create.files.protect')}
                  </ActionButton>
                  {canShare ? (
                    <ActionButton variant="quiet" aria-label={`${t('create.files.share')} · ${name}`} onClick={() => void share(doc.path)}>
                      {t('create.files.share')}
                    </ActionButton>
                  ) : null}
                  <ActionButton variant="quiet" aria-label={`${t('create.files.remove')} · ${name}`} onClick={() => void remove(doc)}>
                    {t('create.files.remove')}
                  </ActionButton>
                </div>
              </li>
            );
          })}
        </ul>
      )}
      <p className="files-privacy">{t('create.files.privacy')}</p>
      <ErrorToast message={error || (readFailed ? t('create.files.readError') : '')} onDismiss={clear} />
    </section>
  );
}
