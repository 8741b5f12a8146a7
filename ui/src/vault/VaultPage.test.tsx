import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeBridge } from '../test/fakeBridge';
import { VaultPage } from './VaultPage';
import type { VaultItem } from './vaultSearch';

vi.mock('../bridge/bridge', () => import('../test/fakeBridge').then((fake) => fake.bridgeModule));

const items = (n: number): VaultItem[] =>
  Array.from({ length: n }, (_, i) => ({ id: `id${i + 1}`, label: `Entry ${i + 1}`, password: `pw${i + 1}` }));
const calls = fakeBridge.calls;
const onBusy = vi.fn();

async function openVault(list: VaultItem[]) {
  fakeBridge.command.mockImplementation(async (name) => (name === 'vault_items' ? list : null));
  render(<VaultPage onBusy={onBusy} length={20} clipboardSeconds={30} />);
  await act(async () => {
    fireEvent.click(screen.getByRole('button', { name: 'Open the vault' }));
  });
}

const click = (name: string | RegExp) =>
  act(async () => {
    fireEvent.click(screen.getByRole('button', { name }));
  });

beforeEach(() => {
  onBusy.mockReset();
});
afterEach(() => vi.useRealTimers());

describe('VaultPage', () => {
  it('opens on request, lists pages of 20 and reports its busy state', async () => {
    await openVault(items(41));
    expect(screen.getByRole('heading', { name: 'Saved passwords (41)' })).toBeTruthy();
    expect(screen.getByText('Page 1 of 3')).toBeTruthy();
    expect(screen.getAllByRole('listitem')).toHaveLength(20);
    expect(onBusy.mock.calls).toEqual([[true], [false]]);
  });

  it('shows the last page when deleting its one entry', async () => {
    await openVault(items(41));
    await click('Next');
    await click('Next');
    expect(screen.getByText('Page 3 of 3')).toBeTruthy();
    fakeBridge.command.mockImplementation(async (name) => (name === 'vault_items' ? items(40) : null));
    await click('Delete Entry 41');
    const dialog = screen.getByRole('alertdialog', { name: 'Delete the entries?' });
    await act(async () => {
      fireEvent.click(within(dialog).getByRole('button', { name: 'Delete' }));
    });
    expect(calls('vault_delete_many')).toEqual([['vault_delete_many', { ids: ['id41'] }]]);
    expect(screen.getByText('Page 2 of 2')).toBeTruthy();
    expect(screen.getByRole('status').textContent).toBe('Selected entries deleted.');
  });

  it('keeps the selection across pages and deletes all of it after confirming', async () => {
    await openVault(items(41));
    fireEvent.click(screen.getByLabelText('Select this page'));
    await click('Next');
    fireEvent.click(screen.getByLabelText('Select this page'));
    await click('Delete selection (40)');
    expect(screen.getByText('Permanently delete these 40 vault entries? PDF files will not be deleted.')).toBeTruthy();
    await click('Cancel');
    expect(screen.queryByRole('alertdialog')).toBeNull();
    await click('Delete selection (40)');
    await click('Delete');
    expect((calls('vault_delete_many')[0][1] as { ids: string[] }).ids).toHaveLength(40);
  });

  it('searches without accents and goes back to the first page', async () => {
    await openVault([...items(25), { id: 'e', label: 'École 2024', password: 'x' }]);
    await click('Next');
    fireEvent.change(screen.getByLabelText('Search for a title'), { target: { value: ' ecole ' } });
    expect(screen.getByText('Page 1 of 1')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'École 2024' })).toBeTruthy();
    fireEvent.change(screen.getByLabelText('Search for a title'), { target: { value: 'nothing' } });
    expect(screen.getByText('No titles match your search.')).toBeTruthy();
  });

  it('after a save, empties the form and says so even when the refresh fails', async () => {
    await openVault(items(1));
    let refreshes = 0;
    fakeBridge.command.mockImplementation(async (name) => {
      if (name === 'vault_items' && refreshes++ === 0) throw { code: 'VAULT' };
      return null;
    });
    fireEvent.change(screen.getByLabelText('Project or document name'), { target: { value: '  Dossier  ' } });
    fireEvent.change(screen.getByLabelText('Password to keep'), { target: { value: 'secret' } });
    await click('Save');
    expect(calls('vault_save')).toEqual([['vault_save', { label: 'Dossier', password: 'secret' }]]);
    expect((screen.getByLabelText('Project or document name') as HTMLInputElement).value).toBe('');
    expect((screen.getByLabelText('Password to keep') as HTMLInputElement).value).toBe('');
    expect(screen.getByRole('status').textContent).toBe('Password saved to the vault.');
    expect(screen.getByRole('alert').textContent).toContain('Could not open or save the encrypted local vault.');
  });

  it('keeps the save button off for a label of spaces', async () => {
    await openVault([]);
    fireEvent.change(screen.getByLabelText('Project or document name'), { target: { value: '   ' } });
    fireEvent.change(screen.getByLabelText('Password to keep'), { target: { value: 'secret' } });
    expect((screen.getByRole('button', { name: 'Save' }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText('Your vault is empty.')).toBeTruthy();
  });

  it('locks two minutes after opening, and a save in flight does not reopen it', async () => {
    vi.useFakeTimers();
    await openVault(items(2));
    let answer: (value: unknown) => void = () => {};
    fakeBridge.command.mockImplementation((name) =>
      name === 'vault_save' ? new Promise((resolve) => (answer = resolve)) : Promise.resolve(items(3)),
    );
    fireEvent.change(screen.getByLabelText('Project or document name'), { target: { value: 'New' } });
    fireEvent.change(screen.getByLabelText('Password to keep'), { target: { value: 'secret' } });
    await click('Save');
    act(() => vi.advanceTimersByTime(120_000));
    expect(screen.getByRole('button', { name: 'Open the vault' })).toBeTruthy();
    await act(async () => answer(null));
    expect(screen.getByRole('button', { name: 'Open the vault' })).toBeTruthy();
    expect(calls('vault_items')).toHaveLength(1);
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('marks only the copied entry, for 2.5 seconds', async () => {
    vi.useFakeTimers();
    await openVault(items(2));
    await click('Entry 2');
    const entry = screen.getByRole('button', { name: 'Entry 2' }).closest('li')!;
    await act(async () => {
      fireEvent.click(within(entry).getByRole('button', { name: 'Copy' }));
    });
    expect(calls('copy_password')).toEqual([['copy_password', { password: 'pw2', seconds: 30 }]]);
    expect(screen.getAllByRole('button', { name: 'Copied ✓' })).toHaveLength(1);
    act(() => vi.advanceTimersByTime(2500));
    expect(screen.queryByRole('button', { name: 'Copied ✓' })).toBeNull();
  });
});
