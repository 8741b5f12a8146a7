import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import type { PdfInfo } from '../bridge/bridge';
import { i18n, nativeTexts } from '../i18n';
import { SETTINGS_KEY } from '../settings/settings';
import { fakeBridge } from '../test/fakeBridge';
import { AppShell } from './AppShell';

vi.mock('../bridge/bridge', () => import('../test/fakeBridge').then((fake) => fake.bridgeModule));
const documents = fakeBridge.documents;

// The renderer does not run in jsdom; the preview has tests of its own.
vi.mock('../preview', () => ({ PdfPreview: () => null, PageCanvas: () => null }));

/** matchMedia with a switchable colour scheme. */
function installMedia({ dark = false, narrow = false } = {}) {
  const listeners = new Set<() => void>();
  const state = { dark };
  window.matchMedia = ((query: string) => ({
    get matches() {
      return query.includes('prefers-color-scheme') ? state.dark : query.includes('max-width') ? narrow : false;
    },
    media: query,
    addEventListener: (_: string, l: () => void) => listeners.add(l),
    removeEventListener: (_: string, l: () => void) => listeners.delete(l),
  })) as unknown as typeof window.matchMedia;
  return {
    setDark(value: boolean) {
      state.dark = value;
      act(() => listeners.forEach((l) => l()));
    },
    listeners,
  };
}

const calls = fakeBridge.calls;

beforeEach(async () => {
  fakeBridge.command.mockResolvedValue(null);
  // Nothing chosen, nothing written: the answers of cancelled dialogs.
  for (const mock of Object.values(documents) as Mock[]) mock.mockResolvedValue(null);
  documents.discard.mockResolvedValue(undefined);
  installMedia({ narrow: true });
  vi.spyOn(navigator, 'language', 'get').mockReturnValue('en-US');
  await i18n.changeLanguage('en');
});

afterEach(() => {
  vi.restoreAllMocks();
  delete document.documentElement.dataset.theme;
});

describe('start', () => {
  it('sends set_locale with the native table and asks for opened files on first render', async () => {
    render(<AppShell />);
    await screen.findByRole('heading', { level: 1, name: 'Home' });
    expect(calls('set_locale')).toEqual([['set_locale', { locale: 'en', dialogs: nativeTexts('en') }]]);
    expect(calls('take_opened_pdf')).toHaveLength(1);
  });

  it('lays out the brand, the privacy note with its markup and the version', () => {
    render(<AppShell />);
    const privacy = screen.getByText('on your computer');
    expect(privacy.tagName).toBe('STRONG');
    expect(privacy.parentElement!.querySelector('br')).not.toBeNull();
    expect(screen.getByText('Quorvane · 1.4')).toBeTruthy();
    expect(screen.getByRole('navigation', { name: 'Mobile navigation' })).toBeTruthy();
  });

  it.each([
    [true, 'Home'],
    [false, 'PDF protection'],
  ])('a narrow window (%s) starts on %s', async (narrow, title) => {
    installMedia({ narrow });
    render(<AppShell />);
    expect(await screen.findByRole('heading', { level: 1, name: title })).toBeTruthy();
  });

  it('starts in French in a French web view without stored settings', async () => {
    vi.spyOn(navigator, 'language', 'get').mockReturnValue('fr-CA');
    installMedia({ narrow: false });
    render(<AppShell />);
    expect(await screen.findByRole('heading', { level: 1, name: 'Protection des PDF' })).toBeTruthy();
    expect(calls('set_locale')).toEqual([['set_locale', { locale: 'fr', dialogs: nativeTexts('fr') }]]);
    expect(document.documentElement.lang).toBe('fr');
  });

  it('writes corrected settings back on first render', () => {
    window.localStorage.setItem(SETTINGS_KEY, '{"theme":"blue","length":15,"clipboardSeconds":45,"locale":"de","x":1}');
    render(<AppShell />);
    expect(JSON.parse(window.localStorage.getItem(SETTINGS_KEY)!)).toEqual({
      theme: 'system',
      length: 20,
      clipboardSeconds: 60,
      locale: 'en',
    });
  });

  it('outside the desktop program shows the preview notice and sends no set_locale', async () => {
    fakeBridge.desktop = false;
    fakeBridge.command.mockRejectedValue({ code: 'NOT_DESKTOP' });
    render(<AppShell />);
    expect(await screen.findByText('Interface preview. Launch the desktop application to process your PDFs.')).toBeTruthy();
    expect(calls('set_locale')).toEqual([]);
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('opened files', () => {
  it('asks again each time the window gains focus and ignores failures', async () => {
    fakeBridge.command.mockRejectedValue({ code: 'PROCESS' });
    render(<AppShell />);
    act(() => {
      window.dispatchEvent(new Event('focus'));
      window.dispatchEvent(new Event('focus'));
    });
    expect(calls('take_opened_pdf')).toHaveLength(3);
    await Promise.resolve();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('stops listening once the shell is gone', () => {
    const { unmount } = render(<AppShell />);
    unmount();
    window.dispatchEvent(new Event('focus'));
    expect(calls('take_opened_pdf')).toHaveLength(1);
  });
});

describe('settings', () => {
  it('a language change re-sends set_locale with the new table and switches the texts', async () => {
    const user = userEvent.setup();
    render(<AppShell />);
    await user.click(screen.getByRole('button', { name: 'Settings' }));
    await user.selectOptions(screen.getByLabelText('Language'), 'fr');
    expect(await screen.findByRole('heading', { level: 1, name: 'Paramètres' })).toBeTruthy();
    expect(calls('set_locale').at(-1)).toEqual(['set_locale', { locale: 'fr', dialogs: nativeTexts('fr') }]);
    expect(JSON.parse(window.localStorage.getItem(SETTINGS_KEY)!).locale).toBe('fr');
  });

  it.each([
    ['length', 'Default length: 20 characters', '32', { length: 32 }],
    ['clipboard', 'Clear the copied password after', '0', { clipboardSeconds: 0 }],
    ['theme', 'Theme', 'dark', { theme: 'dark' }],
  ])('changing the %s takes effect at once', async (_field, label, value, change) => {
    render(<AppShell />);
    fireEvent.click(screen.getByRole('button', { name: 'Settings' }));
    await screen.findByRole('heading', { level: 1, name: 'Settings' });
    fireEvent.change(screen.getByLabelText(label), { target: { value } });
    expect(JSON.parse(window.localStorage.getItem(SETTINGS_KEY)!)).toEqual({
      theme: 'system',
      length: 20,
      clipboardSeconds: 60,
      locale: 'en',
      ...change,
    });
  });

  it('the system theme follows the colour scheme without a reload', () => {
    const media = installMedia({ dark: true });
    render(<AppShell />);
    expect(document.documentElement.dataset.theme).toBe('dark');
    media.setDark(false);
    expect(document.documentElement.dataset.theme).toBe('light');
  });

  it('a chosen theme stops following the colour scheme', async () => {
    const media = installMedia({ dark: false });
    window.localStorage.setItem(SETTINGS_KEY, '{"theme":"dark"}');
    render(<AppShell />);
    expect(document.documentElement.dataset.theme).toBe('dark');
    expect(media.listeners.size).toBe(0);
  });
});

describe('navigation', () => {
  it('drops the pending password on each screen change, not when the target is current', async () => {
    const user = userEvent.setup();
    render(<AppShell />);
    const nav = screen.getByRole('navigation', { name: 'Main navigation' });
    await user.click(within(nav).getByRole('button', { name: 'Settings' }));
    await user.click(within(nav).getByRole('button', { name: 'Settings' }));
    await user.click(within(nav).getByRole('button', { name: 'Home' }));
    expect(documents.discard).toHaveBeenCalledTimes(2);
    expect(within(nav).getByRole('button', { name: 'Home' }).getAttribute('aria-current')).toBe('page');
  });

  it('refuses to leave the folder screen while it works', async () => {
    let answer: (documents: PdfInfo[]) => void = () => {};
    fakeBridge.command.mockImplementation(async (name) => {
      if (name === 'app_platform') return 'linux';
      if (name === 'ocr_status') return { available: false, languages: [] };
      if (name === 'choose_pdfs') return new Promise((resolve) => (answer = resolve));
      return null;
    });
    const user = userEvent.setup();
    render(<AppShell />);
    const nav = screen.getByRole('navigation', { name: 'Main navigation' });
    await user.click(within(nav).getByRole('button', { name: 'Prepare a folder' }));
    await user.click(await screen.findByRole('button', { name: /Add PDFs/ }));
    await user.click(within(nav).getByRole('button', { name: 'Settings' }));
    expect(screen.getByRole('heading', { level: 1, name: 'Prepare a folder' })).toBeTruthy();
    await act(async () => answer([]));
    await user.click(within(nav).getByRole('button', { name: 'Settings' }));
    expect(await screen.findByRole('heading', { level: 1, name: 'Settings' })).toBeTruthy();
  });

  it('shows a failed reset and still changes the screen', async () => {
    documents.discard.mockRejectedValue({ code: 'BUSY' });
    const user = userEvent.setup();
    render(<AppShell />);
    await user.click(screen.getByRole('button', { name: 'Settings' }));
    expect(await screen.findByRole('heading', { level: 1, name: 'Settings' })).toBeTruthy();
    expect(screen.getByRole('alert').textContent).toContain('An operation is already running.');
  });
});

describe('help', () => {
  it('filters the guides by search text and expands what it finds', async () => {
    const user = userEvent.setup();
    render(<AppShell />);
    await user.click(screen.getByRole('button', { name: 'Help' }));
    const dialog = screen.getByRole('dialog', { name: 'Your PDFs, completely private.' });
    const titles = () => [...dialog.querySelectorAll('details')].map((d) => [d.querySelector('summary')!.textContent, d.open]);
    expect(titles()).toHaveLength(9);
    await user.type(within(dialog).getByLabelText('Search the help'), 'VAULT');
    expect(titles()).toEqual([
      ['Protect / Unlock', true],
      ['Password vault', true],
    ]);
    await user.clear(within(dialog).getByLabelText('Search the help'));
    expect(titles().every(([, open]) => open === false)).toBe(true);
  });

  it('closes on Escape and gives the focus back to the help button', async () => {
    const user = userEvent.setup();
    render(<AppShell />);
    const button = screen.getByRole('button', { name: 'Help' });
    await user.click(button);
    expect(document.activeElement).toBe(screen.getByRole('dialog'));
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(button);
  });

  it('keeps Tab inside the dialog', async () => {
    const user = userEvent.setup();
    render(<AppShell />);
    await user.click(screen.getByRole('button', { name: 'Help' }));
    const dialog = screen.getByRole('dialog');
    for (let i = 0; i < 20; i += 1) {
      await user.tab();
      expect(dialog.contains(document.activeElement)).toBe(true);
    }
    await user.tab({ shift: true });
    expect(dialog.contains(document.activeElement)).toBe(true);
  });

  it('shows the about tab', async () => {
    const user = userEvent.setup();
    render(<AppShell />);
    await user.click(screen.getByRole('button', { name: 'Help' }));
    await user.click(screen.getByRole('button', { name: 'About' }));
    expect(screen.getByRole('button', { name: 'About' }).getAttribute('aria-pressed')).toBe('true');
    expect(screen.getByText('AES-256 encryption for protection. Originals are kept.')).toBeTruthy();
  });
});

describe('opened files on the protection screen', () => {
  // The program keeps its own copy; the reply says the name the file came with.
  const copy = { path: '/data/documents/received_1.pdf', name: 'received_1.pdf', size: 2048, pages: 3, protected: false };
  const opened = { ...copy, received: { name: 'three.pdf', at: '2026-03-04T10:20:00Z' } };

  it('shows the protection screen and inspects the file as the chosen one, under the name it came with', async () => {
    fakeBridge.command.mockImplementation(async (name) => (name === 'take_opened_pdf' ? opened : null));
    documents.inspect.mockResolvedValue(copy);
    render(<AppShell />);
    expect(await screen.findByRole('heading', { level: 1, name: 'PDF protection' })).toBeTruthy();
    expect(await screen.findByText('three.pdf')).toBeTruthy();
    expect(screen.queryByText('received_1.pdf')).toBeNull();
    expect(documents.inspect).toHaveBeenCalledWith('/data/documents/received_1.pdf');
  });

  it('leaves the file queued while the help dialog is open', async () => {
    const user = userEvent.setup();
    render(<AppShell />);
    await user.click(screen.getByRole('button', { name: 'Help' }));
    act(() => {
      window.dispatchEvent(new Event('focus'));
    });
    expect(calls('take_opened_pdf')).toHaveLength(1);
    await user.keyboard('{Escape}');
    // Asked again once nothing holds it back.
    expect(calls('take_opened_pdf')).toHaveLength(2);
  });

  it('leaves the file queued while the protection flow is busy', async () => {
    installMedia({ narrow: false });
    let finish: (value: PdfInfo | null) => void = () => {};
    documents.choose.mockImplementation(() => new Promise((resolve) => (finish = resolve)));
    render(<AppShell />);
    fireEvent.click(await screen.findByRole('button', { name: 'Choose a PDF' }));
    act(() => {
      window.dispatchEvent(new Event('focus'));
    });
    expect(calls('take_opened_pdf')).toHaveLength(1);
    await act(async () => finish(null));
    expect(calls('take_opened_pdf')).toHaveLength(2);
  });

  it('leaves the file queued while a protected document’s password is not kept', async () => {
    installMedia({ narrow: false });
    const file = { path: '/docs/a.pdf', name: 'a.pdf', size: 10, pages: 1, protected: false };
    documents.choose.mockResolvedValue(file);
    documents.generate.mockResolvedValue('Xq7!vL2#pR9@mK4$');
    documents.protect.mockResolvedValue({ path: '/out/protected.pdf', name: 'protected.pdf', hasPassword: true });
    const user = userEvent.setup();
    render(<AppShell />);
    await user.click(await screen.findByRole('button', { name: 'Choose a PDF' }));
    await user.click(await screen.findByLabelText('Generated password', { selector: 'input[type=radio]' }));
    await user.click(await screen.findByLabelText('I understand that I must keep this password.'));
    const submit = screen.getByRole('button', { name: 'Protect the PDF' });
    await waitFor(() => expect((submit as HTMLButtonElement).disabled).toBe(false), { timeout: 5000 });
    await user.click(submit);
    expect(await screen.findByRole('heading', { name: 'PDF saved' })).toBeTruthy();
    const before = calls('take_opened_pdf').length;
    await user.click(screen.getByRole('button', { name: 'Later' }));
    act(() => {
      window.dispatchEvent(new Event('focus'));
    });
    // The success view still offers the backup: nothing is taken.
    expect(screen.getByRole('button', { name: 'Save the password' })).toBeTruthy();
    expect(calls('take_opened_pdf')).toHaveLength(before);
    await user.click(screen.getByRole('button', { name: 'I have already kept my password' }));
    await waitFor(() => expect(calls('take_opened_pdf')).toHaveLength(before + 1));
  });
});

describe('protection modes', () => {
  it('the mismatch action carries a protected file to the unlock screen with cleared fields', async () => {
    installMedia({ narrow: false });
    const locked = { path: '/docs/locked.pdf', name: 'locked.pdf', size: 10, protected: true };
    documents.choose.mockResolvedValue(locked);
    const user = userEvent.setup();
    render(<AppShell />);
    await user.click(await screen.findByRole('button', { name: 'Choose a PDF' }));
    expect(await screen.findByText('This PDF is already protected.')).toBeTruthy();
    await user.click(screen.getByRole('button', { name: 'Unlock this PDF' }));
    expect(await screen.findByRole('heading', { level: 2, name: 'Unlock a PDF' })).toBeTruthy();
    expect(screen.getByText('locked.pdf')).toBeTruthy();
    const submit = screen.getByRole('button', { name: 'Unlock the PDF' }) as HTMLButtonElement;
    expect(submit.disabled).toBe(true);
    await user.type(screen.getByLabelText('PDF password'), 'x');
    expect(submit.disabled).toBe(false);
    // Only the choice dropped a pending password: the switch itself ran no reset.
    expect(documents.discard).toHaveBeenCalledTimes(1);
  });
});
