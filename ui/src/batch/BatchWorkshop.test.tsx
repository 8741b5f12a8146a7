import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { i18n } from '../i18n';
import { fakeBridge } from '../test/fakeBridge';
import { BatchWorkshop } from './BatchWorkshop';
import type { ClientPreview } from './ClientPasswordTable';

vi.mock('../bridge/bridge', () => import('../test/fakeBridge').then((fake) => fake.bridgeModule));

const pdf = (path: string, isProtected = false) => ({ path, name: path.split('/').pop()!, size: 1, pages: 2, protected: isProtected });
const calls = fakeBridge.calls;

function previewFor(paths: string[], weak = false): ClientPreview {
  return {
    table: 'clients.CSV',
    clients: [{ name: 'Alpha', weak, remembered: false, generated: false }],
    rows: paths.map((path) => ({ path, name: path.split('/').pop()!, status: 'found', client: 'Alpha', candidates: [], refused: false })),
  };
}

let weak = false;
beforeEach(() => {
  weak = false;
  fakeBridge.command.mockImplementation(async (name, args) => {
    if (name === 'inspect_pdf') return pdf(args!.path as string);
    if (name === 'client_passwords_load') return previewFor(args!.paths as string[], weak);
    return null;
  });
});

const drop = (paths: string[]) =>
  act(async () => {
    fakeBridge.emit('drag-drop', { type: 'drop', paths });
  });

describe('BatchWorkshop', () => {
  it('a drop of PDFs, a table and another file adds the PDFs and imports the table by its path', async () => {
    render(<BatchWorkshop unlock={false} onBusy={() => {}} />);
    fireEvent.click(screen.getByLabelText(/One shared password/));
    await drop(['/d/1.pdf', '/d/2.PDF', '/d/3.pdf', '/d/clients.CSV', '/d/letter.docx']);
    expect(screen.getByText('1 file ignored, it is neither a PDF nor a CSV spreadsheet: letter.docx.')).toBeTruthy();
    expect(calls('client_passwords_load')).toContainEqual([
      'client_passwords_load',
      { paths: ['/d/1.pdf', '/d/2.PDF', '/d/3.pdf'], import: true, unlock: false, tablePath: '/d/clients.CSV' },
    ]);
    expect((screen.getByLabelText(/Each client’s password/) as HTMLInputElement).checked).toBe(true);
    expect(screen.getByRole('status').textContent).toBe('✓ Spreadsheet imported: clients.CSV · 1 client · 3 files matched.');
    expect((screen.getByRole('button', { name: /Protect the 3 files/ }) as HTMLButtonElement).disabled).toBe(false);
  });

  it.each([
    ['en', 1, '✓ Spreadsheet imported: clients.CSV · 1 client · 1 file matched.'],
    ['en', 2, '✓ Spreadsheet imported: clients.CSV · 2 clients · 1 file matched.'],
    ['fr', 1, '✓ Tableau importé\u00a0: clients.CSV · 1 client · 1 fichier associé.'],
    ['fr', 2, '✓ Tableau importé\u00a0: clients.CSV · 2 clients · 1 fichier associé.'],
  ] as const)('(%s) counts %d client(s) of an imported table in the language’s plural', async (lang, clients, line) => {
    await i18n.changeLanguage(lang);
    try {
      const names = ['Alpha', 'Beta'].slice(0, clients);
      fakeBridge.command.mockImplementation(async (name, args) => {
        if (name === 'inspect_pdf') return pdf(args!.path as string);
        if (name !== 'client_passwords_load') return null;
        const preview = previewFor(args!.paths as string[]);
        return { ...preview, clients: names.map((client) => ({ ...preview.clients[0], name: client })) };
      });
      render(<BatchWorkshop unlock={false} onBusy={() => {}} />);
      await drop(['/d/1.pdf', '/d/clients.CSV']);
      expect(screen.getByRole('status').textContent).toBe(line);
      // The guide's step says the same.
      expect(screen.getByText(`clients.CSV · ${clients} client${clients > 1 ? 's' : ''}`)).toBeTruthy();
    } finally {
      await i18n.changeLanguage('en');
    }
  });

  it('a table dropped alone waits for the PDFs', async () => {
    render(<BatchWorkshop unlock={false} onBusy={() => {}} />);
    await drop(['/d/clients.csv']);
    expect(screen.getByRole('status').textContent).toBe('Spreadsheet received: it will be imported as soon as you add the PDFs.');
    expect(calls('client_passwords_load')).toEqual([]);
    await drop(['/d/1.pdf']);
    expect(calls('client_passwords_load').at(-1)![1]).toMatchObject({ import: true, tablePath: '/d/clients.csv' });
  });

  it('a weak client keeps the start disabled until its password is generated', async () => {
    weak = true;
    render(<BatchWorkshop unlock={false} onBusy={() => {}} />);
    await drop(['/d/1.pdf', '/d/clients.csv']);
    const start = screen.getByRole('button', { name: /Protect the file/ }) as HTMLButtonElement;
    expect(start.disabled).toBe(true);
    expect(screen.getByText(/Fix the orange line in the table/)).toBeTruthy();
    weak = false;
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Generate' }));
    });
    expect(calls('client_passwords_generate')).toEqual([['client_passwords_generate', { client: 'Alpha' }]]);
    expect(start.disabled).toBe(false);
  });

  it('a cancelled batch keeps the files and opens no dialog', async () => {
    render(<BatchWorkshop unlock={false} onBusy={() => {}} />);
    await drop(['/d/1.pdf', '/d/clients.csv']);
    fakeBridge.command.mockImplementation(async (name) => (name === 'batch_protect_clients' ? [] : null));
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: /Protect the file/ }));
    });
    expect(calls('batch_protect_clients')[0][1]).toEqual({
      assignments: [{ path: '/d/1.pdf', client: 'Alpha' }],
      remember: false,
      summary: false,
    });
    expect(screen.getByRole('status').textContent).toBe('Operation cancelled. No new output was created.');
    expect(screen.getByText('1.pdf')).toBeTruthy();
  });

  it('a successful shared batch shows the folder of the copies', async () => {
    render(<BatchWorkshop unlock={false} onBusy={() => {}} />);
    fireEvent.click(screen.getByLabelText(/One shared password/));
    await drop(['/d/1.pdf', '/d/2.pdf']);
    fireEvent.change(screen.getByLabelText('Shared password'), { target: { value: 'shared-password-1' } });
    fakeBridge.command.mockImplementation(async (name) => (name === 'batch_protect' ? ['/out/batch/1.pdf', '/out/batch/2.pdf'] : null));
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: /Protect the batch/ }));
    });
    expect(calls('batch_protect')[0][1]).toEqual({
      paths: ['/d/1.pdf', '/d/2.pdf'],
      password: 'shared-password-1',
      unique: false,
      remember: false,
    });
    expect(screen.getByText('2 PDFs protected')).toBeTruthy();
    expect(screen.getByText('The copies are in the folder: /out/batch')).toBeTruthy();
  });
});
