import { describe, expect, it } from 'vitest';
import { deriveClientRows, isReady, type ClientInfo, type ClientPreview, type RowPreview } from './ClientPasswordTable';

const client = (name: string, flags: Partial<ClientInfo> = {}): ClientInfo => ({
  name,
  weak: false,
  remembered: false,
  generated: false,
  ...flags,
});

const row = (path: string, fields: Partial<RowPreview> = {}): RowPreview => ({
  path,
  name: path.slice(1),
  status: 'found',
  client: null,
  candidates: [],
  refused: false,
  ...fields,
});

const preview = (rows: RowPreview[]): ClientPreview => ({
  table: 'clients.csv',
  clients: [client('Alpha'), client('Weak', { weak: true }), client('Vaulted', { remembered: true }), client('Beta')],
  rows,
});

const states = (rows: ReturnType<typeof deriveClientRows>) => rows.map((r) => [r.chosen, r.state]);

describe('deriveClientRows', () => {
  it('gives no rows without a preview', () => {
    expect(deriveClientRows(null, {})).toEqual([]);
  });

  it.each([
    ['found', row('/a', { client: 'Alpha' }), ['Alpha', 'found']],
    ['weak client', row('/a', { client: 'Weak' }), ['Weak', 'weak']],
    ['client from the vault', row('/a', { client: 'Vaulted' }), ['Vaulted', 'remembered']],
    ['missing', row('/a', { status: 'missing' }), [null, 'missing']],
    ['ambiguous', row('/a', { status: 'ambiguous', candidates: ['Alpha', 'Beta'] }), [null, 'ambiguous']],
    ['client no longer in the table', row('/a', { client: 'Gone' }), [null, 'missing']],
    ['refused outside unlock mode', row('/a', { client: 'Alpha', refused: true }), ['Alpha', 'found']],
  ])('protect mode, %s', (_name, input, expected) => {
    expect(states(deriveClientRows(preview([input]), {}))).toEqual([expected]);
  });

  it('a manual choice wins over the match and settles missing and ambiguous rows', () => {
    const rows = deriveClientRows(
      preview([
        row('/a', { status: 'missing' }),
        row('/b', { status: 'ambiguous', candidates: ['Alpha', 'Beta'] }),
        row('/c', { client: 'Alpha' }),
      ]),
      { '/a': 'Beta', '/b': 'Alpha', '/c': 'Weak' },
    );
    expect(states(rows)).toEqual([
      ['Beta', 'found'],
      ['Alpha', 'found'],
      ['Weak', 'weak'],
    ]);
  });

  it.each([
    ['matched and refused by the back end', {}, {}, [row('/a', { client: 'Alpha', refused: true })], ['Alpha', 'refused']],
    ['weak is not a state when unlocking', {}, {}, [row('/a', { client: 'Weak' })], ['Weak', 'found']],
    ['chosen, check still running', { '/a': 'Beta' }, {}, [row('/a', { status: 'missing' })], ['Beta', 'missing']],
    ['chosen, check pending on an ambiguous row', { '/a': 'Beta' }, {}, [row('/a', { status: 'ambiguous' })], ['Beta', 'ambiguous']],
    ['chosen, check refused', { '/a': 'Beta' }, { '/a': false }, [row('/a', { status: 'missing' })], ['Beta', 'refused']],
    [
      'chosen, check accepted over a refused match',
      { '/a': 'Beta' },
      { '/a': true },
      [row('/a', { client: 'Alpha', refused: true })],
      ['Beta', 'found'],
    ],
  ])('unlock mode, %s', (_name, choices, checks, rows, expected) => {
    expect(states(deriveClientRows(preview(rows), choices, 'unlock', checks))).toEqual([expected]);
  });

  it('keeps the preview fields and counts only found and remembered rows as ready', () => {
    const rows = deriveClientRows(
      preview([row('/a', { client: 'Alpha' }), row('/b', { client: 'Vaulted' }), row('/c', { client: 'Weak' })]),
      {},
    );
    expect(rows[0]).toMatchObject({ path: '/a', name: 'a', status: 'found', client: 'Alpha' });
    expect(rows.map(isReady)).toEqual([true, true, false]);
  });
});
