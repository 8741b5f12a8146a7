import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import type { PdfInfo } from '../bridge/bridge';
import { i18n, nativeTexts } from '../i18n';
import { loadPasswordPolicy } from '../protect/PasswordPolicy';
import { SETTINGS_KEY } from '../settings/settings';
import { fakeBridge } from '../test/fakeBridge';
import { AppShell, takeRestartedMark } from './AppShell';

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

/**
 * The program's opened-files queue behind `take_opened_pdf`: each request answers the file
 * handed over last, or its failure ({ fail: code }), then null; other commands answer `others`.
 */
function openedQueue(entries: unknown[], others: (name: string) => unknown = () => null) {
  const queue = [...entries];
  fakeBridge.command.mockImplementation(async (name) => {
    if (name !== 'take_opened_pdf') return others(name);
    const next = queue.pop() ?? null;
    if (typeof next === 'object' && next !== null && 'fail' in next) throw { code: next.fail, file: (next as { file?: string }).file };
    return next;
  });
  return {
    hand: (...more: unknown[]) => act(() => (queue.push(...more), fakeBridge.emit('opened-files', null))),
    left: () => queue.length,
  };
}
const heading = () => screen.getByRole('heading', { level: 1 }).textContent;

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
  it('asks again each time the window gains focus and says nothing while the back end is busy', async () => {
    fakeBridge.command.mockRejectedValue({ code: 'BUSY' });
    render(<AppShell />);
    for (let i = 0; i < 2; i++) {
      await act(async () => {
        window.dispatchEvent(new Event('focus'));
      });
    }
    expect(calls('take_opened_pdf')).toHaveLength(3);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('sends one request at a time and makes the one asked for meanwhile afterwards', async () => {
    let answer: (value: null) => void = () => {};
    fakeBridge.command.mockImplementation((name) =>
      name === 'take_opened_pdf' ? new Promise((resolve) => (answer = resolve)) : Promise.resolve(null),
    );
    render(<AppShell />);
    act(() => {
      window.dispatchEvent(new Event('focus'));
      window.dispatchEvent(new Event('focus'));
    });
    expect(calls('take_opened_pdf')).toHaveLength(1);
    await act(async () => answer(null));
    expect(calls('take_opened_pdf')).toHaveLength(2);
  });

  // The program's answer for a file it could not take, as the interface words it, with the
  // name the file was handed over under. A path that is not there may never have existed.
  it.each([
    ['en', 'INVALID_PDF', 'This file does not appear to be a valid PDF. (File: Offer.pdf)'],
    ['en', 'NOT_FOUND', 'This file cannot be found. (File: Offer.pdf)'],
    ['fr', 'INVALID_PDF', 'Ce fichier ne semble pas être un PDF valide. (Fichier\u00a0: Offer.pdf)'],
    ['fr', 'NOT_FOUND', 'Ce fichier est introuvable. (Fichier\u00a0: Offer.pdf)'],
  ])('(%s) a handed-over file refused with %s says why, on the screen the user is on', async (lang, code, text) => {
    vi.spyOn(navigator, 'language', 'get').mockReturnValue(lang === 'fr' ? 'fr-FR' : 'en-US');
    const queue = openedQueue([]);
    render(<AppShell />);
    await waitFor(() => expect(calls('take_opened_pdf')).toHaveLength(1));
    const before = heading();
    queue.hand({ fail: code, file: 'Offer.pdf' });
    expect((await screen.findByRole('alert')).textContent).toContain(text);
    expect(heading()).toBe(before);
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
    openedQueue([opened]);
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

const LANGS = {
  en: {
    web: 'en-US',
    protect: 'PDF protection',
    folder: 'Prepare a folder',
    settings: 'Settings',
    backupTitle: 'Password not backed up',
    backupQuestion: 'The password of the protected folder is not backed up yet. Leave this screen? Its backup will no longer be offered.',
    stay: 'Stay and back it up',
    leave: 'Leave without a backup',
    offer: 'Back up the password now',
    pdfQuestion: 'The password of the protected PDF is not backed up yet. Its backup will no longer be offered if you go on.',
    pdfOffer: 'Save the password',
  },
  fr: {
    web: 'fr-FR',
    protect: 'Protection des PDF',
    folder: 'Préparer un dossier',
    settings: 'Paramètres',
    backupTitle: 'Mot de passe non sauvegardé',
    backupQuestion:
      'Le mot de passe du dossier protégé n’est pas encore sauvegardé. Quitter cet écran\u00a0? Sa sauvegarde ne sera plus proposée.',
    stay: 'Rester pour le sauvegarder',
    leave: 'Quitter sans sauvegarde',
    offer: 'Sauvegarder le mot de passe maintenant',
    pdfQuestion: 'Le mot de passe du PDF protégé n’est pas encore sauvegardé. Sa sauvegarde ne sera plus proposée si vous continuez.',
    pdfOffer: 'Enregistrer le mot de passe',
  },
} as const;
type Lang = keyof typeof LANGS;
const speak = (lang: Lang) => vi.spyOn(navigator, 'language', 'get').mockReturnValue(LANGS[lang].web);
const nav = () => within(screen.getByRole('navigation', { name: /Main navigation|Navigation principale/ }));
const handedOver = { path: '/data/documents/received_2.pdf', name: 'received_2.pdf', size: 10, pages: 1, protected: false };

describe('a page reloaded after its process ended', () => {
  afterEach(() => window.history.replaceState(null, '', '/'));

  it("finds the program's mark once, and takes it from the address", () => {
    window.history.replaceState(null, '', '/index.html?restarted');
    expect(takeRestartedMark()).toBe(true);
    expect(window.location.pathname + window.location.search).toBe('/index.html');
    expect(takeRestartedMark()).toBe(false);
  });

  it.each([
    ['en', 'The window’s view stopped and has been restarted.'],
    ['fr', 'L’affichage de la fenêtre s’est arrêté et a été relancé.'],
  ] as const)('(%s) says so until dismissed', async (lang, text) => {
    speak(lang);
    render(<AppShell restarted />);
    const notice = await screen.findByText(text, { exact: false });
    fireEvent.click(within(notice.closest('p')!).getByRole('button'));
    expect(screen.queryByText(text, { exact: false })).toBeNull();
  });

  // What the back end says: a protection at work, then its outcome and its hand-off.
  const written = { path: '/out/report_protected.pdf', name: 'report_protected.pdf', hasPassword: true };
  const generated = 'Tq8#vLz2!pWm4$kRx-generated';
  function resumedProtection(after: (answers: number) => unknown) {
    let answers = 0;
    fakeBridge.command.mockImplementation(async (name) => {
      if (name !== 'resume_session') return null;
      return answers++ === 0
        ? { running: { command: 'protect_pdf', about: {}, progress: null }, ended: null, pending: null }
        : after(answers);
    });
  }
  const ended = (reply: unknown, ok = true) => ({
    running: null,
    ended: { command: 'protect_pdf', about: {}, ok, reply },
    pending: ok ? { password: generated, path: written.path, name: written.name, folder: null, remainingMs: 240_000, saved: false } : null,
  });

  it('takes over a protection at work: busy, then its result, the password written and the backup offer', async () => {
    let finish!: () => void;
    const done = new Promise<void>((resolve) => (finish = resolve));
    resumedProtection(async () => (await done, ended(written)));
    render(<AppShell restarted />);
    await screen.findByText('The operation under way goes on: its progress is shown below.', { exact: false });
    expect(await screen.findByText('Protecting and verifying…')).toBeTruthy();
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('PDF protection');
    // Nothing handed over is taken while the run goes on.
    expect(calls('take_opened_pdf')).toHaveLength(0);
    await act(async () => finish());
    await screen.findByText('The operation that was under way has ended: its result is shown below.', { exact: false });
    expect(screen.getByRole('heading', { name: 'PDF protected' })).toBeTruthy();
    expect(screen.getByText(/\/out\/report_protected\.pdf/)).toBeTruthy();
    expect((screen.getByLabelText('Password of this PDF') as HTMLInputElement).value).toBe(generated);
    expect(screen.getByRole('button', { name: 'Save the password' })).toBeTruthy();
    // As after a protection of this page: the dialog offers the backup.
    expect(await screen.findByRole('dialog')).toBeTruthy();
    expect(calls('resume_session').map(([, args]) => args)).toEqual([{ wait: 0 }, { wait: 5000 }]);
  });

  it('shows how a protection at work failed, and leaves nothing pending on screen', async () => {
    resumedProtection(() => ended({ code: 'DISK_FULL' }, false));
    render(<AppShell restarted />);
    expect(await screen.findByRole('alert')).toBeTruthy();
    expect(screen.getByRole('alert').textContent).toMatch(/disk|space/i);
    expect(screen.queryByRole('heading', { name: 'PDF protected' })).toBeNull();
  });

  it('a page started afresh asks nothing', async () => {
    render(<AppShell />);
    await screen.findByRole('heading', { level: 1 });
    expect(calls('resume_session')).toHaveLength(0);
  });
});

describe.each(Object.keys(LANGS) as Lang[])('held files (%s)', (lang) => {
  const texts = LANGS[lang];

  it('a file handed over behind a dialog is shown once the dialog closes, and the next click goes where it was aimed', async () => {
    speak(lang);
    documents.inspect.mockImplementation(async (path: string) => ({ ...handedOver, path, name: path.split('/').pop()! }));
    const queue = openedQueue([]);
    render(<AppShell />);
    await waitFor(() => expect(calls('take_opened_pdf')).toHaveLength(1));
    // Any screen's dialog: the shell sees it in the page, as the user does.
    const dialog = document.createElement('dialog');
    dialog.setAttribute('open', '');
    document.body.append(dialog);
    // Two files handed over together, while the dialog is open.
    queue.hand({ ...handedOver, path: '/data/documents/first.pdf' }, { ...handedOver, path: '/data/documents/second.pdf' });
    expect(calls('take_opened_pdf')).toHaveLength(1);
    act(() => dialog.remove());
    expect(await screen.findByRole('heading', { level: 1, name: texts.protect })).toBeTruthy();
    // Both are taken, and the first one opened is the one left on screen.
    await waitFor(() => expect(documents.inspect).toHaveBeenLastCalledWith('/data/documents/first.pdf'));
    expect(await screen.findByText('first.pdf')).toBeTruthy();
    expect(queue.left()).toBe(0);
    fireEvent.click(nav().getByRole('button', { name: texts.settings }));
    expect(await screen.findByRole('heading', { level: 1, name: texts.settings })).toBeTruthy();
    await act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(heading()).toBe(texts.settings);
  });
});

describe.each(Object.keys(LANGS) as Lang[])('a folder whose password waits for its backup (%s)', { timeout: 30_000 }, (lang) => {
  const texts = LANGS[lang];
  // The strength estimator is a large chunk: loaded once, before the runs that score.
  beforeAll(() => loadPasswordPolicy(), 30_000);
  const source = { path: '/d/a.pdf', name: 'a.pdf', size: 1000, pages: 2, protected: false };
  const app = (name: string) => i18n.t(`app:${name}` as 'app:titles.home');

  /** A protected folder prepared with a generated password, its backup put off with "Later". */
  async function protectedRunLater(saved: string | null = '/home/backup.txt') {
    speak(lang);
    const queue = openedQueue([], (name) => {
      const replies: Record<string, unknown> = {
        app_platform: 'linux',
        ocr_status: { available: false, languages: [] },
        choose_pdfs: [source],
        generate_password: 'Tq8#vLz2!pWm4$kRx',
        run_workflow: {
          cancelled: false,
          items: [{ inputs: ['/d/a.pdf'], path: '/o/Dupont - 2026-12-17/Dupont.pdf', error: null, final_size: 1000, target_met: null }],
        },
        save_password: saved,
      };
      return replies[name] ?? null;
    });
    documents.inspect.mockResolvedValue(handedOver);
    render(<AppShell />);
    fireEvent.click(nav().getByRole('button', { name: texts.folder }));
    const add = await screen.findByRole('button', { name: app('automation.add') });
    // Enabled once the platform is known.
    await waitFor(() => expect((add as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(add);
    await waitFor(() => expect(calls('inspect_pdf' as 'take_opened_pdf').length + calls('choose_pdfs').length).toBeGreaterThan(0));
    await screen.findByText(source.name, { selector: 'strong' });
    fireEvent.change(screen.getByRole('textbox', { name: app('dossier.name') }), { target: { value: 'Dupont' } });
    fireEvent.click(screen.getByRole('checkbox', { name: app('automation.protect') }));
    fireEvent.click(screen.getByRole('button', { name: app('dossier.generate') }));
    await waitFor(() => expect(document.getElementById('auto-blocker')).toBeNull(), { timeout: 10_000 });
    fireEvent.click(screen.getByRole('button', { name: app('automation.run') }));
    // A loaded machine runs the whole screen slowly: the folder and the file take their time.
    fireEvent.click(await screen.findByRole('button', { name: app('savedFolder.later') }, { timeout: 5000 }));
    await screen.findByRole('button', { name: texts.offer });
    return queue;
  }

  it('leaving asks first; staying keeps the offer, and a file handed over waits for the backup', async () => {
    const queue = await protectedRunLater();
    const taken = calls('take_opened_pdf').length;
    fireEvent.click(nav().getByRole('button', { name: texts.settings }));
    const question = await screen.findByRole('dialog', { name: texts.backupTitle });
    expect(question.textContent).toContain(texts.backupQuestion);
    queue.hand(handedOver);
    fireEvent.click(within(question).getByRole('button', { name: texts.stay }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(heading()).toBe(texts.folder);
    expect(screen.getByRole('button', { name: texts.offer })).toBeTruthy();
    expect(calls('take_opened_pdf')).toHaveLength(taken);

    // Once the password is backed up, the file comes.
    fireEvent.click(screen.getByRole('button', { name: texts.offer }));
    expect(await screen.findByRole('heading', { level: 1, name: texts.protect }, { timeout: 5000 })).toBeTruthy();
    expect(documents.inspect).toHaveBeenCalledWith(handedOver.path);
  });

  it('leaving without the backup goes where the user clicked', async () => {
    await protectedRunLater();
    fireEvent.click(nav().getByRole('button', { name: texts.settings }));
    fireEvent.click(await screen.findByRole('button', { name: texts.leave }));
    expect(await screen.findByRole('heading', { level: 1, name: texts.settings })).toBeTruthy();
    // Nothing holds a file back any more.
    fireEvent.click(nav().getByRole('button', { name: texts.folder }));
    await screen.findByRole('heading', { level: 1, name: texts.folder });
    fireEvent.click(nav().getByRole('button', { name: texts.settings }));
    expect(await screen.findByRole('heading', { level: 1, name: texts.settings })).toBeTruthy();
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

describe.each(Object.keys(LANGS) as Lang[])('a protected PDF whose password waits for its backup (%s)', { timeout: 30_000 }, (lang) => {
  const texts = LANGS[lang];
  beforeAll(() => loadPasswordPolicy(), 30_000);
  const text = (key: string) => i18n.t(key as 'app:titles.home');

  /** A PDF protected with a generated password, its backup put off with "Later". */
  async function protectedLater() {
    speak(lang);
    installMedia({ narrow: false });
    documents.choose.mockResolvedValue({ path: '/docs/a.pdf', name: 'a.pdf', size: 10, pages: 1, protected: false });
    documents.generate.mockResolvedValue('Xq7!vL2#pR9@mK4$');
    documents.protect.mockResolvedValue({ path: '/out/a_protected.pdf', name: 'a_protected.pdf', hasPassword: true });
    render(<AppShell />);
    fireEvent.click(await screen.findByRole('button', { name: text('protect:dropzone.choose') }));
    fireEvent.click(await screen.findByLabelText(text('protect:password.generated'), { selector: 'input[type=radio]' }));
    fireEvent.click(await screen.findByLabelText(text('protect:password.keepAck')));
    const submit = screen.getByRole('button', { name: text('protect:footer.submitProtect') }) as HTMLButtonElement;
    await waitFor(() => expect(submit.disabled).toBe(false), { timeout: 10_000 });
    fireEvent.click(submit);
    fireEvent.click(await screen.findByRole('button', { name: text('app:savedFolder.later') }));
    await screen.findByRole('button', { name: texts.pdfOffer });
    documents.discard.mockClear();
  }

  /** Each road that would drop the password asks; "stay" keeps the offer and the password. */
  async function staysOn(road: () => void) {
    road();
    const question = await screen.findByRole('dialog', { name: texts.backupTitle });
    expect(question.textContent).toContain(texts.pdfQuestion);
    fireEvent.click(within(question).getByRole('button', { name: texts.stay }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(heading()).toBe(texts.protect);
    expect(screen.getByRole('button', { name: texts.pdfOffer })).toBeTruthy();
    expect(documents.discard).not.toHaveBeenCalled();
  }

  it('a sidebar click, "Protect another PDF" and the unlock mode ask; leaving drops it and goes where the user clicked', async () => {
    await protectedLater();
    await staysOn(() => fireEvent.click(nav().getByRole('button', { name: texts.settings })));
    await staysOn(() => fireEvent.click(screen.getByRole('button', { name: text('protect:success.againProtect') })));
    await staysOn(() => fireEvent.click(screen.getByRole('button', { name: new RegExp(text('protect:modes.unlockTitle')) })));

    fireEvent.click(nav().getByRole('button', { name: texts.settings }));
    fireEvent.click(await screen.findByRole('button', { name: texts.leave }));
    expect(await screen.findByRole('heading', { level: 1, name: texts.settings })).toBeTruthy();
    expect(documents.discard).toHaveBeenCalledOnce();
    // Nothing waits any more: the way back asks nothing and finds the form empty.
    fireEvent.click(nav().getByRole('button', { name: texts.protect }));
    expect(await screen.findByRole('heading', { level: 1, name: texts.protect })).toBeTruthy();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByRole('button', { name: text('protect:dropzone.choose') })).toBeTruthy();
  });
});

describe('errors', () => {
  it('the latest error shows: a refused handed-over file gives way to a later failure, and goes when the screen changes', async () => {
    installMedia({ narrow: false });
    const queue = openedQueue([]);
    documents.choose.mockRejectedValue({ code: 'ACCESS' });
    render(<AppShell />);
    await waitFor(() => expect(calls('take_opened_pdf')).toHaveLength(1));
    queue.hand({ fail: 'INVALID_PDF', file: 'Offer.pdf' });
    expect((await screen.findByRole('alert')).textContent).toContain('Offer.pdf');
    fireEvent.click(screen.getByRole('button', { name: 'Choose a PDF' }));
    await waitFor(() => expect(screen.getByRole('alert').textContent).toContain('Access denied.'));
    expect(screen.getAllByRole('alert')).toHaveLength(1);

    queue.hand({ fail: 'INVALID_PDF', file: 'Other.pdf' });
    await waitFor(() => expect(screen.getByRole('alert').textContent).toContain('Other.pdf'));
    expect(screen.getAllByRole('alert')).toHaveLength(1);
    fireEvent.click(nav().getByRole('button', { name: 'Settings' }));
    await screen.findByRole('heading', { level: 1, name: 'Settings' });
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('files handed over while work is under way', () => {
  it('a file handed over while the back end is busy comes once it is free, without a click; the next click goes where it was aimed', async () => {
    let busyBackEnd = true;
    const queue: unknown[] = [handedOver];
    fakeBridge.command.mockImplementation(async (name) => {
      if (name !== 'take_opened_pdf') return null;
      if (busyBackEnd) throw { code: 'BUSY' };
      return queue.pop() ?? null;
    });
    documents.inspect.mockResolvedValue(handedOver);
    render(<AppShell />);
    await waitFor(() => expect(calls('take_opened_pdf')).toHaveLength(1));
    expect(heading()).toBe('Home');
    busyBackEnd = false;
    expect(await screen.findByRole('heading', { level: 1, name: 'PDF protection' }, { timeout: 3000 })).toBeTruthy();
    await waitFor(() => expect(documents.inspect).toHaveBeenCalledWith(handedOver.path));
    fireEvent.click(nav().getByRole('button', { name: 'Security and marking' }));
    expect(await screen.findByRole('heading', { level: 1, name: 'Security and marking' })).toBeTruthy();
    await act(async () => new Promise((resolve) => setTimeout(resolve, 700)));
    expect(heading()).toBe('Security and marking');
  });

  it('a file handed over while a batch holds PDFs waits until the batch is cleared', async () => {
    installMedia({ narrow: false });
    const pdf = { path: '/docs/one.pdf', name: 'one.pdf', size: 10, pages: 1, protected: false };
    const queue = openedQueue([], (name) => (name === 'choose_pdfs' ? [pdf] : null));
    documents.inspect.mockResolvedValue(handedOver);
    render(<AppShell />);
    fireEvent.click(await screen.findByRole('tab', { name: 'Several files' }));
    fireEvent.click(screen.getByLabelText(/One shared password/));
    fireEvent.click(await screen.findByRole('button', { name: 'Choose the PDFs' }));
    await screen.findByText('one.pdf');
    const taken = calls('take_opened_pdf').length;
    queue.hand(handedOver);
    await act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(calls('take_opened_pdf')).toHaveLength(taken);
    expect(screen.getByText('one.pdf')).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'New batch' }));
    await waitFor(() => expect(documents.inspect).toHaveBeenCalledWith(handedOver.path));
    expect(await screen.findByText(handedOver.name)).toBeTruthy();
    expect(screen.getByRole('tab', { name: 'One file' }).getAttribute('aria-selected')).toBe('true');
  });
});
