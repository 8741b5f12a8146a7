import { act, renderHook } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Settings } from '../settings/settings';
import type { ScreenId } from '../shell/screens';
import { fakeBridge } from '../test/fakeBridge';
import { holdsUnsavedPassword, useProtectFlow } from './ProtectFlow';

vi.mock('../bridge/bridge', () => import('../test/fakeBridge').then((fake) => fake.bridgeModule));
const commands = fakeBridge.documents;

const SETTINGS: Settings = { theme: 'system', length: 24, clipboardSeconds: 60, locale: 'en' };
const FILE = { path: '/d/a.pdf', name: 'a.pdf', size: 10, pages: 2, protected: false };
const RESULT = { path: '/o/protected.pdf', name: 'protected.pdf', hasPassword: true };

function setup(screen: ScreenId = 'protect', settings = SETTINGS) {
  return renderHook(({ screen: current }) => useProtectFlow(current, settings, true), { initialProps: { screen } });
}

beforeEach(() => {
  commands.choose.mockResolvedValue(FILE);
  commands.inspect.mockResolvedValue(FILE);
  commands.generate.mockResolvedValue('generated-password-1234');
  commands.copy.mockResolvedValue(null);
  commands.protect.mockResolvedValue(RESULT);
  commands.unlock.mockResolvedValue({ ...RESULT, hasPassword: false });
  commands.savePassword.mockResolvedValue('/keep/password.txt');
  commands.discard.mockResolvedValue(undefined);
  commands.reveal.mockResolvedValue(null);
});

const call = async (action: () => unknown) => {
  await act(async () => {
    await action();
  });
};

describe('loading a file', () => {
  it('importPaths drops the pending password, then inspects the one path', async () => {
    const { result } = setup();
    await call(() => result.current.importPaths(['/d/a.pdf']));
    expect(commands.discard).toHaveBeenCalledOnce();
    expect(commands.inspect).toHaveBeenCalledWith('/d/a.pdf');
    expect(result.current.file).toEqual(FILE);
  });

  it.each([[[]], [['/a.pdf', '/b.pdf']]])('importPaths of %j loads nothing and keeps the file', async (paths) => {
    const { result } = setup();
    await call(() => result.current.choose());
    await call(() => result.current.importPaths(paths));
    expect(result.current.error).toBe('Several files were detected. Please drop a single PDF file.');
    expect(result.current.file).toEqual(FILE);
    expect(commands.inspect).not.toHaveBeenCalled();
  });

  it('a failed inspection leaves no file and shows the text', async () => {
    commands.inspect.mockRejectedValue({ code: 'INVALID_PDF', file: 'a.pdf' });
    const { result } = setup();
    await call(() => result.current.choose());
    await call(() => result.current.importPaths(['/d/a.pdf']));
    expect(result.current.file).toBeNull();
    expect(result.current.error).toBe('This file does not appear to be a valid PDF. (File: a.pdf)');
  });

  it('a cancelled choice changes nothing and sends no discard', async () => {
    commands.choose.mockResolvedValue(null);
    const { result } = setup();
    await call(() => result.current.choose());
    expect(result.current.file).toBeNull();
    expect(commands.discard).not.toHaveBeenCalled();
  });

  it('starts one operation for two calls in the same instant', async () => {
    const { result } = setup();
    await call(() => Promise.all([result.current.choose(), result.current.choose(), result.current.importPaths(['/x.pdf'])]));
    expect(commands.choose).toHaveBeenCalledOnce();
    expect(commands.inspect).not.toHaveBeenCalled();
  });
});

describe('protecting', () => {
  it('sends the fields and permissions, then opens the saved dialog with the backup choice', async () => {
    const { result } = setup();
    await call(() => result.current.choose());
    act(() => {
      result.current.setPermissions({ print: false, copy: true, modify: false, annotate: true });
      result.current.setBackupRequested(false);
    });
    await call(() => result.current.generate());
    expect(result.current).toMatchObject({
      mode: 'generated',
      password: 'generated-password-1234',
      confirmation: 'generated-password-1234',
    });
    expect(commands.generate).toHaveBeenCalledWith(24);
    act(() => result.current.setAcknowledged(true));
    await call(() => result.current.submit());
    expect(commands.protect).toHaveBeenCalledWith('/d/a.pdf', 'generated-password-1234', 'generated-password-1234', true, true, {
      print: false,
      copy: true,
      modify: false,
      annotate: true,
    });
    expect(result.current).toMatchObject({
      result: RESULT,
      saved: false,
      password: '',
      mode: 'manual',
      savedPrompt: { name: 'protected.pdf', backup: false },
    });
    expect(holdsUnsavedPassword(result.current)).toBe(true);
  });

  it('a cancelled save dialog shows the cancellation and keeps the form', async () => {
    commands.protect.mockResolvedValue(null);
    const { result } = setup();
    await call(() => result.current.choose());
    act(() => {
      result.current.setPassword('typed-password-1234');
      result.current.setConfirmation('typed-password-1234');
    });
    await call(() => result.current.submit());
    expect(result.current.message).toBe('Saving cancelled. No file was created.');
    expect(result.current.result).toBeNull();
    expect(result.current.password).toBe('typed-password-1234');
  });

  it('a wrong unlock password keeps the file and the field', async () => {
    commands.unlock.mockRejectedValue({ code: 'WRONG_PASSWORD' });
    const { result } = setup('unlock');
    await call(() => result.current.choose());
    act(() => result.current.setPassword('x'));
    await call(() => result.current.submit());
    expect(commands.unlock).toHaveBeenCalledWith('/d/a.pdf', 'x');
    expect(result.current).toMatchObject({ error: 'Incorrect password.', file: FILE, password: 'x' });
  });

  it.each([
    ['protect', 'Protecting and verifying…'],
    ['unlock', 'Unlocking and verifying…'],
  ] as const)('(%s) says it writes only once the save dialog has a name', async (screen, text) => {
    let answer: (value: null) => void = () => {};
    commands.protect.mockImplementation(() => new Promise((resolve) => (answer = resolve)));
    commands.unlock.mockImplementation(() => new Promise((resolve) => (answer = resolve)));
    const { result } = setup(screen);
    await call(() => result.current.choose());
    act(() => result.current.setPassword('typed-password-1234'));
    let submitted: Promise<void> = Promise.resolve();
    act(() => {
      submitted = result.current.submit();
    });
    expect(result.current).toMatchObject({ busy: true, busyText: '' });
    act(() => fakeBridge.emit('destination-chosen', null));
    expect(result.current.busyText).toBe(text);
    await call(async () => {
      answer(null);
      await submitted;
    });
    expect(fakeBridge.isListening('destination-chosen')).toBe(false);
  });

  it('keeps unticked permissions through a reset', async () => {
    const { result } = setup();
    act(() => result.current.setPermissions({ print: false, copy: false, modify: true, annotate: true }));
    await call(() => result.current.reset());
    expect(result.current.permissions).toEqual({ print: false, copy: false, modify: true, annotate: true });
  });
});

describe('keeping the password', () => {
  async function protectedFlow(confirmDrop?: () => Promise<boolean>) {
    const hook = renderHook(() => useProtectFlow('protect', SETTINGS, true, confirmDrop));
    await call(() => hook.result.current.choose());
    await call(() => hook.result.current.submit());
    return hook;
  }

  it('a reset asks first while the password waits for its backup, and keeps it on "stay"', async () => {
    const answers = [false, true];
    const confirmDrop = vi.fn(async () => answers.shift()!);
    const { result } = await protectedFlow(confirmDrop);
    act(() => result.current.dismissSaved());
    commands.discard.mockClear();
    let reset = true;
    await call(async () => (reset = await result.current.reset()));
    expect(reset).toBe(false);
    expect(commands.discard).not.toHaveBeenCalled();
    expect(result.current.result).toEqual(RESULT);
    await call(async () => (reset = await result.current.reset()));
    expect(reset).toBe(true);
    expect(commands.discard).toHaveBeenCalledOnce();
    expect(result.current.result).toBeNull();
    // Nothing waits any more: no question.
    await call(() => result.current.reset());
    expect(confirmDrop).toHaveBeenCalledTimes(2);
  });

  it.each([
    [
      'saved to a file, in the vault',
      '/keep/p.txt',
      true,
      true,
      'Password saved to /keep/p.txt. The password has been saved to the vault.',
    ],
    ['saved to a file', '/keep/p.txt', false, true, 'Password saved to /keep/p.txt.'],
    [
      'file dialog cancelled, in the vault',
      null,
      true,
      false,
      'The PDF is saved, but the password has not been backed up. The password has been saved to the vault.',
    ],
  ])('%s', async (_name, path, inVault, saved, message) => {
    commands.savePassword.mockResolvedValue(path);
    const { result } = await protectedFlow();
    await call(() => result.current.continueBackup(true, inVault));
    expect(result.current).toMatchObject({ savedPrompt: null, saved, message });
  });

  it('without the text file only reports the vault, and the backup card stays', async () => {
    const { result } = await protectedFlow();
    await call(() => result.current.continueBackup(false, true));
    expect(commands.savePassword).not.toHaveBeenCalled();
    expect(result.current).toMatchObject({ saved: false, message: 'The password has been saved to the vault.' });
    expect(holdsUnsavedPassword(result.current)).toBe(true);
  });

  it('once the hand-off is over, nothing offers to save and nothing holds an opened file back', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    try {
      const { result } = await protectedFlow();
      expect(result.current.savedPrompt).not.toBeNull();
      commands.discard.mockClear();
      act(() => vi.advanceTimersByTime(299_000));
      expect(result.current.expired).toBe(false);
      act(() => vi.advanceTimersByTime(1_000));
      expect(result.current).toMatchObject({ expired: true, savedPrompt: null, saved: false });
      expect(commands.discard).toHaveBeenCalledOnce();
      expect(holdsUnsavedPassword(result.current)).toBe(false);
      // A new protection starts a new hand-off.
      await call(() => result.current.submit());
      expect(result.current.expired).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });

  it('a save refused as expired marks the hand-off over', async () => {
    commands.savePassword.mockRejectedValue({ code: 'EXPIRED' });
    const { result } = await protectedFlow();
    await call(() => result.current.continueBackup(true, false));
    expect(result.current.expired).toBe(true);
    expect(result.current.error).toBe('The password has been cleared from memory. It is no longer available to save.');
  });

  it('a file manager that cannot be started is named as such, with the folder', async () => {
    commands.reveal.mockRejectedValue({ code: 'ACCESS' });
    const { result } = await protectedFlow();
    await call(() => result.current.reveal());
    expect(result.current.error).toBe('No file manager could show the folder /o.');
  });

  it('a failed text file after the vault reports both', async () => {
    commands.savePassword.mockRejectedValue({ code: 'BACKUP_LOCATION' });
    const { result } = await protectedFlow();
    await call(() => result.current.continueBackup(true, true));
    expect(result.current.message).toBe('The password has been saved to the vault.');
    expect(result.current.error).toBe('Choose a location outside the PDF folder to save the password.');
  });

  it('closing the dialog that offered the backup says the password is not saved', async () => {
    const { result } = await protectedFlow();
    act(() => result.current.dismissSaved());
    expect(result.current.message).toBe('The PDF is saved, but the password has not been backed up.');
  });

  it('declaring it kept drops the pending password and ends the wait', async () => {
    const { result } = await protectedFlow();
    act(() => result.current.dismissSaved());
    await call(() => result.current.discard());
    expect(result.current.saved).toBe(true);
    expect(holdsUnsavedPassword(result.current)).toBe(false);
  });
});

describe('copying', () => {
  it.each([
    [60, 'Password copied. It will be cleared in 60 seconds if the clipboard is unchanged.'],
    [0, 'Password copied.'],
  ])('with %d seconds', async (seconds, message) => {
    vi.useFakeTimers();
    try {
      const { result } = setup('protect', { ...SETTINGS, clipboardSeconds: seconds });
      await call(() => result.current.generate());
      await call(() => result.current.copy());
      expect(commands.copy).toHaveBeenCalledWith('generated-password-1234', seconds);
      expect(result.current).toMatchObject({ copied: true, message });
      act(() => vi.advanceTimersByTime(2500));
      expect(result.current.copied).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });

  it('the mark goes as soon as the password changes', async () => {
    const { result } = setup();
    await call(() => result.current.generate());
    await call(() => result.current.copy());
    act(() => result.current.setPassword('other'));
    expect(result.current.copied).toBe(false);
  });
});

describe('drops', () => {
  const send = (payload: unknown) => act(() => fakeBridge.emit('drag-drop', payload));

  it('tracks dragging and imports the dropped paths', async () => {
    const { result } = setup();
    send({ type: 'enter', paths: ['/d/a.pdf'] });
    expect(result.current.dragging).toBe(true);
    send({ type: 'leave', paths: [] });
    expect(result.current.dragging).toBe(false);
    await act(async () => {
      fakeBridge.emit('drag-drop', { type: 'drop', paths: ['/d/a.pdf'] });
    });
    expect(result.current.file).toEqual(FILE);
  });

  it('stops listening while a result is shown and on other screens', async () => {
    const { result, rerender } = setup();
    await call(() => result.current.choose());
    await call(() => result.current.submit());
    expect(fakeBridge.isListening('drag-drop')).toBe(false);
    await call(() => result.current.reset());
    expect(fakeBridge.isListening('drag-drop')).toBe(true);
    rerender({ screen: 'tools' });
    expect(fakeBridge.isListening('drag-drop')).toBe(false);
  });

  it('reports a subscription that cannot be made', () => {
    fakeBridge.listenFails = true;
    const { result } = setup();
    expect(result.current.error).toBe('Dropping files is not available here.');
  });
});
