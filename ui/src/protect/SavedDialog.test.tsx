import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeBridge } from '../test/fakeBridge';
import { SavedDialog } from './SavedDialog';

vi.mock('../bridge/bridge', () => import('../test/fakeBridge').then((fake) => fake.bridgeModule));

beforeEach(() => {
  fakeBridge.command.mockResolvedValue(null);
});

const press = (name: string) =>
  act(async () => {
    fireEvent.click(screen.getByRole('button', { name }));
  });

describe('SavedDialog', () => {
  it('after a failed backup, a retry does not store the password in the vault twice', async () => {
    const onContinue = vi.fn().mockRejectedValueOnce({ code: 'BACKUP_LOCATION' }).mockResolvedValue(undefined);
    render(<SavedDialog kind="pdf" hasPassword name="a.pdf" backup onContinue={onContinue} onClose={() => {}} />);
    fireEvent.click(screen.getByLabelText('Also save this password to my vault.'));
    await press('Continue to TXT backup');
    expect(screen.getByRole('alert').textContent).toBe('Choose a location outside the PDF folder to save the password.');
    expect((screen.getByLabelText('Also save this password to my vault.') as HTMLInputElement).disabled).toBe(true);
    await press('Continue to TXT backup');
    expect(fakeBridge.command.mock.calls).toEqual([['save_pending_password_to_vault', { name: 'a.pdf' }]]);
    expect(onContinue.mock.calls).toEqual([
      [true, true],
      [true, true],
    ]);
  });

  it('without the backup step, the main button appears only with the vault box ticked', async () => {
    const onContinue = vi.fn();
    render(<SavedDialog kind="pdf" hasPassword name="a.pdf" backup={false} onContinue={onContinue} onClose={() => {}} />);
    expect(screen.queryByRole('button', { name: 'Save to the vault' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Close' })).toBeTruthy();
    fireEvent.click(screen.getByLabelText('Also save this password to my vault.'));
    await press('Save to the vault');
    expect(onContinue).toHaveBeenCalledWith(false, true);
  });

  it('a vault failure stays in the dialog and calls nothing further', async () => {
    fakeBridge.command.mockImplementation(async () => {
      throw { code: 'EXPIRED' };
    });
    const onContinue = vi.fn();
    render(<SavedDialog kind="pdf" hasPassword name="a.pdf" backup={false} onContinue={onContinue} onClose={() => {}} />);
    fireEvent.click(screen.getByLabelText('Also save this password to my vault.'));
    await press('Save to the vault');
    expect(screen.getByRole('alert').textContent).toBe('The password has been cleared from memory. It is no longer available to save.');
    expect(onContinue).not.toHaveBeenCalled();
  });
});
