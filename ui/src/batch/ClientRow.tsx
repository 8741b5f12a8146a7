import { Eye, EyeOff } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { MASKED_PASSWORD, type ClientRowState, type ClientTableState, type Runner } from './ClientPasswordTable';

export interface ClientRowProps {
  row: ClientRowState;
  pages?: number;
  options: string[];
  table: ClientTableState;
  busy: boolean;
  run: Runner;
}

export function ClientRow({ row, pages, options, table, busy, run }: ClientRowProps) {
  const { t } = useTranslation('tools');
  const ambiguous = row.state === 'ambiguous' || (row.status === 'ambiguous' && !row.chosen);
  const ordered = ambiguous ? [...row.candidates, ...options.filter((name) => !row.candidates.includes(name))] : options;
  const shown = row.chosen !== null && Object.prototype.hasOwnProperty.call(table.revealed, row.chosen);
  return (
    <tr className={`cp-row ${row.state}`}>
      <td>
        <span className="cp-file">{row.name}</span>
        {typeof pages === 'number' ? <small>{t('security.source.pages', { count: pages })}</small> : null}
      </td>
      <td>
        <select
          aria-label={t('security.clients.chooseFor', { name: row.name })}
          disabled={busy}
          value={row.chosen ?? ''}
          onChange={(event) => {
            const client = event.target.value;
            if (client) void run(() => table.choose(row.path, client));
          }}
        >
          <option value="" disabled>
            {ambiguous ? t('security.clients.chooseAmong', { names: row.candidates.join(' / ') }) : t('security.clients.choose')}
          </option>
          {ordered.map((name) => (
            <option key={name} value={name}>
              {name}
            </option>
          ))}
        </select>
      </td>
      <td>
        {row.chosen === null ? (
          '—'
        ) : (
          <span className="cp-password">
            {shown ? <code aria-live="polite">{table.revealed[row.chosen]}</code> : <code aria-hidden="true">{MASKED_PASSWORD}</code>}
            <button
              type="button"
              className="button quiet"
              disabled={busy}
              aria-label={`${t(shown ? 'security.clients.hide' : 'security.clients.show')} ${row.chosen}`}
              onClick={() => void run(() => table.toggle(row.chosen!))}
            >
              {shown ? <EyeOff aria-hidden="true" size={16} /> : <Eye aria-hidden="true" size={16} />}
            </button>
          </span>
        )}
      </td>
      <td>
        <span className={`cp-badge ${row.state}`}>{t(`security.clients.state.${row.state}`)}</span>
        {row.state === 'weak' && row.chosen ? (
          <button
            type="button"
            className="button secondary mini"
            disabled={busy}
            onClick={() => void run(() => table.generate(row.chosen!))}
          >
            {t('security.clients.generate')}
          </button>
        ) : null}
      </td>
    </tr>
  );
}
