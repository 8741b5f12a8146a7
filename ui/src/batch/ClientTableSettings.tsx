import { useTranslation } from 'react-i18next';
import { ActionButton } from '../components/ActionButton';
import type { TextKey } from '../i18n';
import type { ClientTableState, Runner } from './ClientPasswordTable';

export interface ClientTableSettingsProps {
  table: ClientTableState;
  hasFiles: boolean;
  busy: boolean;
  run: Runner;
  onImport: () => void;
  onNotice: (key: TextKey<'tools'>, path: string) => void;
}

export function ClientTableSettings({ table, hasFiles, busy, run, onImport, onNotice }: ClientTableSettingsProps) {
  const { t } = useTranslation('tools');
  const loaded = table.preview?.table ?? null;
  const clients = (table.preview?.clients ?? []).filter((client) => !client.remembered).length;
  const save = (key: TextKey<'tools'>, action: () => Promise<string | null>) =>
    void run(async () => {
      const path = await action();
      if (path) onNotice(key, path);
    });
  return (
    <div className="client-settings">
      <div className="cp-import">
        {loaded ? (
          <>
            <strong>{loaded}</strong>
            <small>{t('security.clients.tableClients', { count: clients })}</small>
          </>
        ) : (
          <small>{t(hasFiles ? 'security.clients.importHint' : 'security.clients.chooseFirst')}</small>
        )}
      </div>
      <div className="cp-actions">
        <ActionButton variant="secondary" disabled={busy || !hasFiles} onClick={onImport}>
          {t(loaded ? 'security.clients.replace' : 'security.clients.import')}
        </ActionButton>
        <ActionButton variant="quiet" disabled={busy} onClick={() => save('security.clients.templateSaved', table.template)}>
          {t('security.clients.template')}
        </ActionButton>
      </div>
      {table.mode === 'protect' && table.generatedClients.length > 0 ? (
        <div className="cp-updated">
          <p>{t('security.clients.updatedHint', { count: table.generatedClients.length })}</p>
          <ActionButton disabled={busy} onClick={() => save('security.clients.exportSaved', table.exportTable)}>
            {t('security.clients.exportUpdated')}
          </ActionButton>
        </div>
      ) : null}
      {table.mode === 'protect' ? (
        <>
          <label className="check-option">
            <input type="checkbox" checked={table.remember} disabled={busy} onChange={(event) => table.setRemember(event.target.checked)} />
            <span>
              {t('security.clients.remember')}
              <small>{t('security.clients.rememberBody')}</small>
            </span>
          </label>
          <label className="check-option">
            <input type="checkbox" checked={table.summary} disabled={busy} onChange={(event) => table.setSummary(event.target.checked)} />
            <span>
              {t('security.clients.summary')}
              <small>{t('security.clients.summaryBody')}</small>
            </span>
          </label>
        </>
      ) : null}
      <small className="cp-privacy">{t('security.clients.privacy')}</small>
    </div>
  );
}
