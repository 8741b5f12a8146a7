import { useTranslation } from 'react-i18next';
import type { PdfInfo } from '../bridge/bridge';
import { ClientRow } from './ClientRow';
import { LEGEND_STATES, STATUS_ORDER, isReady, type ClientTableState, type Runner } from './ClientPasswordTable';

export interface ClientCheckTableProps {
  table: ClientTableState;
  files: PdfInfo[];
  busy: boolean;
  run: Runner;
}

export function ClientCheckTable({ table, files, busy, run }: ClientCheckTableProps) {
  const { t } = useTranslation('tools');
  const { preview, rows } = table;
  if (!preview) return null;
  if (preview.clients.length === 0) return <div className="cp-empty">{t('security.clients.emptyTable')}</div>;
  const pages = new Map(files.map((file) => [file.path, file.pages]));
  const options = preview.clients.map((client) => client.name);
  // A stable sort: rows of one status keep the preview's order.
  const sorted = rows
    .map((row, index) => ({ row, index }))
    .sort((a, b) => (STATUS_ORDER[a.row.status] ?? 3) - (STATUS_ORDER[b.row.status] ?? 3) || a.index - b.index)
    .map(({ row }) => row);
  const count = (state: string) => rows.filter((row) => row.state === state).length;
  const toCheck = count('missing') + count('ambiguous');
  const remembered = preview.clients.filter((client) => client.remembered).length;
  const weakRows = count('weak');
  const legend = LEGEND_STATES.filter((state) => rows.some((row) => row.state === state));
  return (
    <div className="client-check">
      <div className="cp-chips">
        <span className="cp-chip ready">{t('security.clients.chipReady', { count: rows.filter(isReady).length })}</span>
        {toCheck > 0 ? <span className="cp-chip check">{t('security.clients.chipCheck', { count: toCheck })}</span> : null}
        {weakRows > 0 ? <span className="cp-chip weak">{t('security.clients.chipWeak', { count: weakRows })}</span> : null}
        {count('refused') > 0 ? (
          <span className="cp-chip refused">{t('security.clients.chipRefused', { count: count('refused') })}</span>
        ) : null}
        {remembered > 0 ? <span className="cp-chip remembered">{t('security.clients.chipRemembered', { count: remembered })}</span> : null}
      </div>
      {table.mode === 'protect' && (weakRows > 0 || table.generatedClients.length > 0) ? (
        <p className="cp-note">
          {table.generatedClients.length > 0
            ? `${t('security.clients.generatedFor', { count: table.generatedClients.length, names: table.generatedClients.join(', ') })} `
            : ''}
          {t('security.clients.generatedNote')}
        </p>
      ) : null}
      <div className="cp-table-wrap">
        <table className="cp-table">
          <caption className="visually-hidden">{t('security.clients.caption')}</caption>
          <thead>
            <tr>
              <th scope="col">{t('security.clients.colFile')}</th>
              <th scope="col">{t('security.clients.colClient')}</th>
              <th scope="col">{t('security.clients.colPassword')}</th>
              <th scope="col">{t('security.clients.colState')}</th>
            </tr>
          </thead>
          <tbody>
            {sorted.map((row) => (
              <ClientRow key={row.path} row={row} pages={pages.get(row.path)} options={options} table={table} busy={busy} run={run} />
            ))}
          </tbody>
        </table>
      </div>
      {legend.length ? (
        <ul className="cp-legend">
          {legend.map((state) => (
            <li key={state}>
              <span className={`cp-badge ${state}`}>{t(`security.clients.state.${state}`)}</span> {t(`security.clients.legend.${state}`)}
            </li>
          ))}
        </ul>
      ) : null}
    </div>
  );
}
