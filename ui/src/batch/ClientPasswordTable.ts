import { useCallback, useEffect, useRef, useState } from 'react';
import { callCommand, type PdfInfo } from '../bridge/bridge';
import type { ClientPreview, RowPreview } from '../bridge/commands';

export type { ClientInfo, ClientPreview, RowPreview } from '../bridge/commands';

export type RowState = 'found' | 'remembered' | 'missing' | 'ambiguous' | 'weak' | 'refused';
export type TableMode = 'protect' | 'unlock';

export interface ClientRowState extends RowPreview {
  chosen: string | null;
  state: RowState;
}

export const MASKED_PASSWORD = '••••••••••••';
export const STATUS_ORDER: Record<string, number> = { missing: 0, ambiguous: 1, found: 2 };
export const LEGEND_STATES = ['missing', 'ambiguous', 'weak', 'refused'] as const satisfies readonly RowState[];

export const isReady = (row: ClientRowState) => row.state === 'found' || row.state === 'remembered';

export function deriveClientRows(
  preview: ClientPreview | null,
  choices: Record<string, string>,
  mode: TableMode = 'protect',
  checks: Record<string, boolean> = {},
): ClientRowState[] {
  if (!preview) return [];
  const clients = new Map(preview.clients.map((client) => [client.name, client]));
  const unlock = mode === 'unlock';
  return preview.rows.map((row) => {
    const manual = Object.prototype.hasOwnProperty.call(choices, row.path) ? choices[row.path] : undefined;
    const name = manual ?? row.client;
    const client = name != null ? clients.get(name) : undefined;
    const chosen = client ? client.name : null;
    const answered = Object.prototype.hasOwnProperty.call(checks, row.path);
    const refused = unlock && (manual !== undefined ? answered && checks[row.path] === false : row.refused);
    const checking = unlock && manual !== undefined && !answered;
    let state: RowState;
    if (!client || checking) state = row.status === 'ambiguous' ? 'ambiguous' : 'missing';
    else if (refused) state = 'refused';
    else if (!unlock && client.weak) state = 'weak';
    else if (client.remembered) state = 'remembered';
    else state = 'found';
    return { ...row, chosen, state };
  });
}

export type Runner = (body: () => Promise<void>) => Promise<void>;

export interface ClientTableState {
  preview: ClientPreview | null;
  rows: ClientRowState[];
  ready: boolean;
  pending: number;
  remember: boolean;
  setRemember(value: boolean): void;
  summary: boolean;
  setSummary(value: boolean): void;
  revealed: Record<string, string>;
  mode: TableMode;
  generatedClients: string[];
  importTable(tablePath?: string | null): Promise<ClientPreview | null>;
  reset(): Promise<void>;
  choose(path: string, client: string): Promise<void>;
  toggle(client: string): Promise<void>;
  generate(client: string): Promise<void>;
  template(): Promise<string | null>;
  exportTable(): Promise<string | null>;
  protect(): Promise<string[]>;
  unlockAll(): Promise<string[]>;
}

export function useClientPasswordTable(
  enabled: boolean,
  files: PdfInfo[],
  onError: (text: unknown) => void,
  mode: TableMode,
): ClientTableState {
  const [preview, setPreview] = useState<ClientPreview | null>(null);
  const [choices, setChoices] = useState<Record<string, string>>({});
  const [checks, setChecks] = useState<Record<string, boolean>>({});
  const [revealed, setRevealed] = useState<Record<string, string>>({});
  const [remember, setRemember] = useState(false);
  const [summary, setSummary] = useState(false);
  const requests = useRef(0);
  const paths = files.map((file) => file.path);
  const pathsKey = JSON.stringify(paths);
  const pathsRef = useRef(paths);
  pathsRef.current = paths;

  const load = useCallback(
    async (importing: boolean, tablePath: string | null): Promise<ClientPreview | null> => {
      const request = ++requests.current;
      const answer = await callCommand('client_passwords_load', {
        paths: pathsRef.current,
        import: importing,
        unlock: mode === 'unlock',
        tablePath,
      });
      if (!answer || request !== requests.current) return null;
      if (importing) {
        setChoices({});
        setChecks({});
      }
      setPreview(answer);
      setRevealed({});
      return answer;
    },
    [mode],
  );

  useEffect(() => {
    setChoices({});
    setChecks({});
  }, [mode]);

  useEffect(() => {
    if (!enabled || JSON.parse(pathsKey).length === 0) {
      requests.current += 1;
      setPreview(null);
      setRevealed({});
      if (!enabled) callCommand('client_passwords_clear').catch(() => {});
      return;
    }
    load(false, null).catch(onError);
  }, [enabled, pathsKey, onError, load]);

  useEffect(() => () => void callCommand('client_passwords_clear').catch(() => {}), []);

  const rows = deriveClientRows(preview, choices, mode, checks);
  const pending = rows.filter((row) => !isReady(row)).length;

  const assignments = () => rows.map((row) => ({ path: row.path, client: row.chosen }));

  return {
    preview,
    rows,
    ready: rows.length > 0 && pending === 0,
    pending,
    remember,
    setRemember,
    summary,
    setSummary,
    revealed,
    mode,
    generatedClients: (preview?.clients ?? []).filter((client) => client.generated).map((client) => client.name),
    importTable: (tablePath) => load(true, tablePath ?? null),
    async reset() {
      requests.current += 1;
      setPreview(null);
      setChoices({});
      setChecks({});
      setRevealed({});
      setSummary(false);
      setRemember(false);
      await callCommand('client_passwords_clear');
    },
    async choose(path, client) {
      if (mode === 'unlock') {
        const opens = await callCommand('client_passwords_check', { path, client });
        setChecks((current) => ({ ...current, [path]: opens === true }));
      }
      setChoices((current) => ({ ...current, [path]: client }));
    },
    async toggle(client) {
      if (Object.prototype.hasOwnProperty.call(revealed, client)) {
        setRevealed((current) => {
          const shown = { ...current };
          delete shown[client];
          return shown;
        });
        return;
      }
      const password = await callCommand('client_passwords_reveal', { client });
      setRevealed((current) => ({ ...current, [client]: password }));
    },
    async generate(client) {
      await callCommand('client_passwords_generate', { client });
      await load(false, null);
    },
    template: () => callCommand('client_passwords_template'),
    exportTable: () => callCommand('client_passwords_export'),
    async protect() {
      const outputs = await callCommand('batch_protect_clients', { assignments: assignments(), remember, summary });
      setRevealed({});
      return outputs;
    },
    async unlockAll() {
      const outputs = await callCommand('batch_unlock_clients', { assignments: assignments() });
      setRevealed({});
      return outputs;
    },
  };
}
