import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import type { PdfInfo, WorkflowReport } from '../../bridge/commands';
import { loadPasswordPolicy } from '../../protect/PasswordPolicy';
import { i18n } from '../../i18n';
import { fakeBridge } from '../../test/fakeBridge';
import { DossierComposer } from './DossierComposer';

vi.mock('../../bridge/bridge', () => import('../../test/fakeBridge').then((fake) => fake.bridgeModule));
vi.mock('../../preview', () => ({
  PdfPreview: (props: { path: string }) => <div data-testid="preview" data-path={props.path} />,
}));

const doc = (name: string, extra: Partial<PdfInfo> = {}): PdfInfo => ({
  path: `/d/${name}.pdf`,
  name: `${name}.pdf`,
  size: 1000,
  pages: 2,
  protected: false,
  ...extra,
});

const STRONG = 'Tq8#vLz2!pWm4$kRx';
const settle = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

type Replies = Partial<Record<string, unknown>>;
function script(replies: Replies) {
  fakeBridge.command.mockImplementation(async (name, args) => {
    const reply = name in replies ? replies[name] : null;
    if (typeof reply === 'object' && reply && 'code' in reply) throw reply;
    return typeof reply === 'function' ? reply(args) : reply;
  });
}

const item = (input: string, path: string | null, error: string | null = null) => ({
  inputs: [input],
  path,
  error,
  final_size: path ? 1_234_567 : null,
  target_met: null,
});

async function mount(documents: PdfInfo[], replies: Replies = {}, clipboardSeconds = 60) {
  script({ app_platform: 'linux', ocr_status: { available: true, languages: ['eng', 'fra'] }, choose_pdfs: documents, ...replies });
  const onBusy = vi.fn();
  const view = render(<DossierComposer onBusy={onBusy} clipboardSeconds={clipboardSeconds} />);
  await settle();
  if (documents.length) {
    fireEvent.click(screen.getByRole('button', { name: /Add PDFs|Ajouter des PDF/ }));
    await settle();
  }
  return { ...view, onBusy };
}

const typeName = (name: string) => fireEvent.change(screen.getByRole('textbox', { name: 'Name' }), { target: { value: name } });
const click = async (name: RegExp | string) => {
  fireEvent.click(screen.getByRole('button', { name }));
  await settle();
};

const app = (key: string) => i18n.t(`app:${key}` as 'app:titles.home');

/** A folder protected with a generated password, in the current language, its backup put off with "Later". */
async function protectedRunLater(replies: Replies) {
  await mount([doc('a')], {
    generate_password: STRONG,
    run_workflow: { cancelled: false, items: [item('/d/a.pdf', '/o/Dupont - 2026-12-17/Dupont.pdf')] },
    ...replies,
  });
  fireEvent.change(screen.getByRole('textbox', { name: app('dossier.name') }), { target: { value: 'Dupont' } });
  fireEvent.click(screen.getByRole('checkbox', { name: app('automation.protect') }));
  await click(app('dossier.generate'));
  await waitFor(() => expect(document.getElementById('auto-blocker')).toBeNull());
  await click(app('automation.run'));
  await click(app('savedFolder.later'));
}

// A full screen with its lazy chunks: slow on a loaded machine, not wrong.
describe('DossierComposer', { timeout: 20_000 }, () => {
  // The strength estimator is a large chunk: loaded once, before the screens that score.
  beforeAll(() => loadPasswordPolicy(), 30_000);

  it('runs the folder: the destination step shows no stale progress, events move it, the report follows', async () => {
    const run = deferred<WorkflowReport>();
    const { onBusy } = await mount([doc('a'), doc('b')], { run_workflow: () => run.promise });
    expect(screen.getByText('New PDFs added: 2.')).toBeTruthy();
    expect(screen.getByText('Give the folder a name.')).toBeTruthy();
    typeName('  Dupont ');
    fireEvent.click(screen.getByRole('radio', { name: 'One PDF per document' }));
    await click('Prepare the folder');

    // The preparation of the sources is over: its last "1 / 2" must not stay on screen.
    expect(screen.getByText('Choose the destination folder…')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Cancel' }) as HTMLButtonElement).disabled).toBe(true);
    const [, args] = fakeBridge.calls('run_workflow')[0];
    expect(args).toMatchObject({ paths: ['/d/a.pdf', '/d/b.pdf'], clientName: 'Dupont', password: '', test: false });
    expect(args!.recipe).toMatchObject({ merge: false, coverRecipeName: 'Dupont', english: true, watermarkSize: 36 });
    expect((args!.recipe as { dossier: { documents: unknown[] } }).dossier.documents).toHaveLength(2);

    act(() => fakeBridge.emit('workflow-progress', { index: 2, total: 2, stage: 'compress' }));
    expect(screen.getByText('2 / 2 · Compressing')).toBeTruthy();
    act(() => fakeBridge.emit('workflow-progress', { index: 2, total: 2, stage: 'polish' }));
    expect(screen.getByText('2 / 2 · polish')).toBeTruthy();

    const folder = '/out/Dupont - 2026-12-17 (4)';
    run.resolve({ cancelled: false, items: [item('/d/a.pdf', `${folder}/Dupont-1.pdf`), item('/d/b.pdf', `${folder}/Dupont-2.pdf`)] });
    await settle();
    expect(fakeBridge.isListening('workflow-progress')).toBe(false);
    expect(screen.queryByText('2 / 2 · polish')).toBeNull();
    expect(screen.getByText('Folder prepared.')).toBeTruthy();
    const report = within(screen.getByRole('region', { name: 'Preparation report' }));
    expect(report.getAllByText('1.2 MB')).toHaveLength(2);
    expect(screen.getByTestId('preview').dataset.path).toBe(`${folder}/Dupont-1.pdf`);
    // Unprotected outputs, in the folder the run created.
    const saved = within(screen.getByRole('dialog', { name: 'Folder saved' }));
    expect(saved.getByText('The documents are in “Dupont - 2026-12-17 (4)”.')).toBeTruthy();
    fireEvent.click(saved.getByRole('button', { name: 'Close' }));
    await settle();

    // The report's preview brings its column into view.
    const scrolled = vi.fn();
    Element.prototype.scrollIntoView = scrolled;
    fireEvent.click(report.getAllByRole('button', { name: 'Preview' })[1]);
    await settle();
    expect(screen.getByTestId('preview').dataset.path).toBe(`${folder}/Dupont-2.pdf`);
    expect(scrolled.mock.contexts).toEqual([document.querySelector('.auto-preview')]);
    expect(onBusy.mock.calls.map(([flag]) => flag)).toContain(true);
    expect(onBusy).toHaveBeenLastCalledWith(false);
  });

  it('shows a blocker as the error and sends nothing', async () => {
    await mount([doc('a')]);
    await click('Prepare the folder');
    expect(screen.getByRole('alert').textContent).toContain('Give the folder a name.');
    expect(fakeBridge.calls('run_workflow')).toHaveLength(0);
  });

  it('refuses a text the pages cannot hold before the folder dialog, naming it', async () => {
    await mount([doc('Łódź')]);
    typeName('Dupont');
    await click('Prepare the folder');
    expect(screen.getByRole('alert').textContent).toContain('The title in the contents contains “Ł” (U+0141)');
    expect(screen.getByRole('alert').textContent).toContain('(File: Łódź.pdf)');
    expect(fakeBridge.calls('run_workflow')).toHaveLength(0);
  });

  it('treats a cancelled destination dialog as a notice', async () => {
    await mount([doc('a')], { run_workflow: null });
    typeName('Dupont');
    await click('Test on the selected document');
    expect(fakeBridge.calls('run_workflow')[0][1]).toMatchObject({ test: true, paths: ['/d/a.pdf'] });
    expect(screen.getByText('No folder chosen: nothing was created.')).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('cancels a run through the back end and reports it', async () => {
    const run = deferred<WorkflowReport>();
    await mount([doc('a'), doc('b')], { run_workflow: () => run.promise });
    typeName('Dupont');
    await click('Prepare the folder');
    act(() => fakeBridge.emit('workflow-progress', { index: 1, total: 1, stage: 'prepare' }));
    await click('Cancel');
    expect(fakeBridge.calls('cancel_workflow')).toHaveLength(1);
    expect((screen.getByRole('button', { name: 'Cancelling…' }) as HTMLButtonElement).disabled).toBe(true);
    run.resolve({ cancelled: true, items: [item('/d/a.pdf', null, 'CANCELLED')] });
    await settle();
    expect(screen.getByRole('heading', { name: 'Preparation cancelled' })).toBeTruthy();
    expect(screen.queryByRole('dialog')).toBeNull();
    // Nothing failed: the button prepares what the cancel left undone.
    expect(screen.queryByRole('button', { name: 'Retry the failed documents' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Prepare the documents not finished yet' })).toBeTruthy();
  });

  it('asks before the window closes during a run, and cancels the run on yes', async () => {
    const run = deferred<WorkflowReport>();
    await mount([doc('a')], { run_workflow: () => run.promise });
    const confirm = vi.spyOn(window, 'confirm');
    // Nothing runs: the window closes without a question.
    expect(window.quorvaneConfirmEnd?.()).toBe(true);
    expect(confirm).not.toHaveBeenCalled();

    typeName('Dupont');
    await click('Prepare the folder');
    confirm.mockReturnValueOnce(false);
    expect(window.quorvaneConfirmEnd?.()).toBe(false);
    expect(fakeBridge.calls('cancel_workflow')).toHaveLength(0);
    confirm.mockReturnValueOnce(true);
    act(() => expect(window.quorvaneConfirmEnd?.()).toBe(true));
    expect(confirm).toHaveBeenLastCalledWith('A folder is being prepared. Stop it and quit? The documents not finished yet are not saved.');
    expect(fakeBridge.calls('cancel_workflow')).toHaveLength(1);
    expect(screen.getByRole('button', { name: 'Cancelling…' })).toBeTruthy();
    run.resolve({ cancelled: true, items: [] });
    await settle();
    confirm.mockRestore();
  });

  it('clears an older error when a document is removed, and a cancelled check is no failure', async () => {
    const preview = deferred<never>();
    await mount([doc('a'), doc('b')], { preview_pdf: () => preview.promise });
    await click('Prepare the folder');
    expect(screen.getByRole('alert').textContent).toContain('Give the folder a name.');
    await click('Remove · b.pdf');
    expect(screen.queryByRole('alert')).toBeNull();

    await click('Check the documents');
    await click('Cancel');
    preview.resolve(undefined as never);
    await settle();
    await waitFor(() => expect(screen.getByText('Check cancelled.')).toBeTruthy());
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('retries only the failed sources of separate outputs', async () => {
    await mount([doc('a'), doc('b'), doc('c')], {
      run_workflow: {
        cancelled: false,
        items: [item('/d/a.pdf', '/o/1.pdf'), item('/d/b.pdf', null, 'WRITE'), item('/d/c.pdf', '/o/3.pdf')],
      },
    });
    typeName('Dupont');
    fireEvent.click(screen.getByRole('radio', { name: 'One PDF per document' }));
    await click('Prepare the folder');
    expect(screen.getByRole('alert').textContent).toContain('Some documents could not be prepared.');
    expect(screen.queryByRole('dialog')).toBeNull();
    await click('Retry the failed documents');
    expect(fakeBridge.calls('run_workflow')[1][1]).toMatchObject({ paths: ['/d/b.pdf'] });
  });

  it('protects with a generated password, copies it for the shorter delay and keeps the backup offered until saved', async () => {
    const saves: Array<string | null> = [null, '/home/backup.txt'];
    await mount(
      [doc('a')],
      {
        generate_password: STRONG,
        copy_password: null,
        run_workflow: { cancelled: false, items: [item('/d/a.pdf', '/o/Dupont.pdf')] },
        save_password: () => saves.shift(),
      },
      30,
    );
    typeName('Dupont');
    fireEvent.click(screen.getByRole('checkbox', { name: 'Protect with a password' }));
    await click('Generate a password');
    expect(fakeBridge.calls('generate_password')[0][1]).toEqual({ length: 17 });
    await click('Copy');
    expect(fakeBridge.calls('copy_password')[0][1]).toEqual({ password: STRONG, seconds: 30 });
    expect(screen.getByRole('button', { name: 'Copied ✓' })).toBeTruthy();
    await waitFor(() => expect(screen.queryByText('Choose a stronger password.', { selector: '#auto-blocker' })).toBeNull());

    await click('Prepare the folder');
    expect(fakeBridge.calls('run_workflow')[0][1]).toMatchObject({ password: STRONG, recipe: { protect: true } });
    expect(screen.getByText('The outputs are protected by a password.')).toBeTruthy();
    // A protected output is not previewed.
    expect(screen.queryByRole('button', { name: 'Preview' })).toBeNull();
    await click('Continue to TXT backup');
    expect(screen.getByText('The password has not been backed up.')).toBeTruthy();
    await click('Back up the password now');
    expect(screen.getByText('Password backed up.')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Back up the password now' })).toBeNull();
  });

  it('takes the backup away once the back end has forgotten the password', async () => {
    const expiredNote = /The 5 minutes are over/;
    // Saved dialog and report, when the hand-off runs out; the report, when a save meets "EXPIRED".
    for (const way of ['timer', 'refused'] as const) {
      vi.useFakeTimers({ shouldAdvanceTime: true, toFake: ['setTimeout', 'clearTimeout', 'Date'] });
      try {
        const view = await mount([doc('a')], {
          generate_password: STRONG,
          discard_password: null,
          run_workflow: { cancelled: false, items: [item('/d/a.pdf', '/o/Dupont - 2026-12-17/Dupont.pdf')] },
          save_password: { code: 'EXPIRED' },
        });
        typeName('Dupont');
        fireEvent.click(screen.getByRole('checkbox', { name: 'Protect with a password' }));
        await click('Generate a password');
        await waitFor(() => expect(screen.queryByText('Choose a stronger password.', { selector: '#auto-blocker' })).toBeNull());
        await click('Prepare the folder');
        const saved = within(screen.getByRole('dialog', { name: 'Folder saved' }));
        expect(saved.getByText('The protected documents are in “Dupont - 2026-12-17”.')).toBeTruthy();
        expect(saved.getByText(/cleared from memory 5 minutes after the folder is prepared/)).toBeTruthy();
        if (way === 'timer') {
          act(() => vi.advanceTimersByTime(299_000));
          expect(screen.getByRole('dialog', { name: 'Folder saved' })).toBeTruthy();
          act(() => vi.advanceTimersByTime(2_000));
          expect(screen.queryByRole('dialog')).toBeNull();
          expect(fakeBridge.calls('discard_password')).toHaveLength(1);
        } else {
          await click('Later');
          await click('Back up the password now');
          expect(screen.getByRole('alert')).toBeTruthy();
        }
        expect(screen.queryByRole('button', { name: 'Back up the password now' })).toBeNull();
        expect(screen.getByText(expiredNote)).toBeTruthy();
        view.unmount();
      } finally {
        vi.useRealTimers();
      }
    }
  });

  it.each([
    [
      'en',
      'The password of the protected folder is not backed up yet. Start a new folder?',
      'Stay and back it up',
      'New folder without a backup',
    ],
    [
      'fr',
      'Le mot de passe du dossier protégé n’est pas encore sauvegardé. Commencer un nouveau dossier',
      'Rester pour le sauvegarder',
      'Nouveau dossier sans sauvegarde',
    ],
  ])('(%s) asks before a new folder drops the backup still offered', async (lang, question, stay, leave) => {
    await i18n.changeLanguage(lang);
    try {
      await protectedRunLater({ reset_dossier: null });
      const offer = app('dossier.backupRetry');

      await click(app('dossier.newFolder'));
      expect(screen.getByRole('dialog').textContent).toContain(question);
      await click(stay);
      expect(screen.getByRole('button', { name: offer })).toBeTruthy();
      expect(fakeBridge.calls('reset_dossier')).toHaveLength(0);

      await click(app('dossier.newFolder'));
      await click(leave);
      expect(fakeBridge.calls('reset_dossier')).toHaveLength(1);
      expect(screen.queryByRole('button', { name: offer })).toBeNull();
    } finally {
      await i18n.changeLanguage('en');
    }
  });

  it.each([
    [
      'en',
      'The password of the protected folder is not backed up yet. Generate a new one?',
      'The password of the protected folder is not backed up yet. Prepare another folder?',
      'Stay and back it up',
      'Continue without a backup',
    ],
    [
      'fr',
      'Le mot de passe du dossier protégé n’est pas encore sauvegardé. En générer un nouveau\u00a0?',
      'Le mot de passe du dossier protégé n’est pas encore sauvegardé. Préparer un autre dossier\u00a0?',
      'Rester pour le sauvegarder',
      'Continuer sans sauvegarde',
    ],
  ])(
    '(%s) asks before a new password or a new run replaces the one waiting for its backup; each run backs up for its own 5 minutes',
    async (lang, generateQuestion, runQuestion, stay, goOn) => {
      await i18n.changeLanguage(lang);
      vi.useFakeTimers({ shouldAdvanceTime: true, toFake: ['setTimeout', 'clearTimeout', 'Date'] });
      try {
        await protectedRunLater({ discard_password: null });
        const offer = app('dossier.backupRetry');
        const field = () => (screen.getByLabelText(app('automation.password'), { selector: 'input' }) as HTMLInputElement).value;
        act(() => vi.advanceTimersByTime(180_000));

        // Staying keeps the offer and the password, and sends nothing.
        for (const [button, question] of [
          [app('dossier.generate'), generateQuestion],
          [app('automation.run'), runQuestion],
          [app('automation.test'), runQuestion],
        ]) {
          await click(button);
          expect(screen.getByRole('dialog').textContent).toContain(question);
          await click(stay);
          expect(screen.getByRole('button', { name: offer })).toBeTruthy();
          expect(field()).toBe(STRONG);
        }
        expect(fakeBridge.calls('generate_password')).toHaveLength(1);
        expect(fakeBridge.calls('run_workflow')).toHaveLength(1);
        expect(fakeBridge.calls('discard_password')).toHaveLength(0);

        // Going on lets the first password go; the second run's backup has 5 minutes of its own.
        await click(app('automation.run'));
        await click(goOn);
        expect(fakeBridge.calls('discard_password')).toHaveLength(1);
        expect(fakeBridge.calls('run_workflow')).toHaveLength(2);
        await click(app('savedFolder.later'));
        act(() => vi.advanceTimersByTime(299_000));
        expect(screen.getByRole('button', { name: offer })).toBeTruthy();
        act(() => vi.advanceTimersByTime(2_000));
        expect(screen.queryByRole('button', { name: offer })).toBeNull();
      } finally {
        vi.useRealTimers();
        await i18n.changeLanguage('en');
      }
    },
  );

  it('keeps the clipboard delay at a minute when the setting never clears it', async () => {
    await mount([doc('a')], { generate_password: STRONG, copy_password: null }, 0);
    fireEvent.click(screen.getByRole('checkbox', { name: 'Protect with a password' }));
    await click('Generate a password');
    await click('Copy');
    expect(fakeBridge.calls('copy_password')[0][1]).toEqual({ password: STRONG, seconds: 60 });
  });

  const TARGET_RANGE = 'Enter 0 (no target), or 0.1 to 1900 MB, without a thousands separator.';
  const fill = (label: string, text: string) => {
    const field = screen.getByRole('textbox', { name: label }) as HTMLInputElement;
    fireEvent.change(field, { target: { value: text } });
    fireEvent.blur(field);
    return field;
  };

  it('sends the default watermark size once the watermark is cleared after an emptied size', async () => {
    await mount([doc('a')], { run_workflow: null });
    typeName('Dupont');
    fill('Watermark', 'DRAFT');
    fill('Size', '');
    await click('Prepare the folder');
    expect(screen.getByRole('alert').textContent).toContain('Check the watermark’s text, size and rotation.');
    fill('Watermark', '');
    await click('Prepare the folder');
    expect(fakeBridge.calls('run_workflow')[0][1]).toMatchObject({ recipe: { watermark: '', watermarkSize: 36 } });
  });

  it.each([
    ['en', '12,5', '12.5', '3,5', '3.5'],
    ['en', '12.5', '12.5', '0.5', '0.5'],
    ['fr', '12,5', '12,5', '3.5', '3,5'],
  ] as const)('reads the size and target in %s typed as %j and %j alike', async (language, size, sizeShown, target, targetShown) => {
    await i18n.changeLanguage(language);
    try {
      await mount([doc('a')], { run_workflow: null });
      const labels =
        language === 'fr'
          ? (['Nom', 'Filigrane', 'Taille', 'Taille maximale (Mo)'] as const)
          : (['Name', 'Watermark', 'Size', 'Maximum size (MB)'] as const);
      fill(labels[0], 'Dupont');
      fill(labels[1], 'DRAFT');
      expect(fill(labels[2], size).value).toBe(sizeShown);
      expect(fill(labels[3], target).value).toBe(targetShown);
      await click(language === 'fr' ? 'Préparer le dossier' : 'Prepare the folder');
      expect(fakeBridge.calls('run_workflow')[0][1]).toMatchObject({
        recipe: { watermarkSize: 12.5, dossier: { targetMb: Number(target.replace(',', '.')) } },
      });
    } finally {
      await i18n.changeLanguage('en');
    }
  });

  it.each([
    ['Size', '145', 'Enter a size between 6 and 144.', 'Check the watermark’s text, size and rotation.'],
    ['Size', 'abc', 'Enter a size between 6 and 144.', 'Check the watermark’s text, size and rotation.'],
    ['Maximum size (MB)', '2000', TARGET_RANGE, TARGET_RANGE],
    ['Maximum size (MB)', '0.05', TARGET_RANGE, TARGET_RANGE],
    // Text that is no number, a grouping comma in English included, is no "no target".
    ...['1 MB', '1 Mo', '5 MB', 'abc', '1e3', '1,500'].map((typed) => ['Maximum size (MB)', typed, TARGET_RANGE, TARGET_RANGE] as const),
  ] as const)('keeps %s %j as typed, marks the field and refuses the run', async (label, typed, message, blocker) => {
    await mount([doc('a')], { run_workflow: null });
    typeName('Dupont');
    fill('Watermark', 'DRAFT');
    const field = fill(label, typed);
    expect(field.value).toBe(typed);
    expect(field.getAttribute('aria-invalid')).toBe('true');
    expect(within(field.closest('.field') as HTMLElement).getByText(message).className).toBe('field-error');
    await click('Prepare the folder');
    expect(screen.getByRole('alert').textContent).toContain(blocker);
    expect(fakeBridge.calls('run_workflow')).toHaveLength(0);
    fill(label, '12');
    expect(field.getAttribute('aria-invalid')).toBeNull();
    await click('Prepare the folder');
    expect(fakeBridge.calls('run_workflow')).toHaveLength(1);
  });

  it('reads an emptied maximum size as no target', async () => {
    await mount([doc('a')], { run_workflow: null });
    typeName('Dupont');
    fill('Maximum size (MB)', '2');
    const field = fill('Maximum size (MB)', '');
    expect(field.getAttribute('aria-invalid')).toBeNull();
    await click('Prepare the folder');
    expect(fakeBridge.calls('run_workflow')[0][1]).toMatchObject({ recipe: { dossier: { targetMb: 0 } } });
  });

  it.each([
    ['en', 'Maximum size (MB)', '1 Mo', ['Expand the preview', 'Show the settings', 'Prepare the folder']],
    ['en', 'Maximum size (MB)', '1,000', ['Expand the preview', 'Show the settings', 'Prepare the folder']],
    ['en', 'Size', 'abc', ['Expand the preview', 'Show the settings', 'Prepare the folder']],
    ['fr', 'Taille maximale (Mo)', '1 000', ['Agrandir l’aperçu', 'Afficher les réglages', 'Préparer le dossier']],
    ['fr', 'Taille', '12 pt', ['Agrandir l’aperçu', 'Afficher les réglages', 'Préparer le dossier']],
  ] as const)(
    'in %s keeps %s %j refused, with its text, through the expanded preview and an untouched visit',
    async (language, label, typed, [expand, settings, prepare]) => {
      await i18n.changeLanguage(language);
      try {
        await mount([doc('a')], { run_workflow: null });
        fill(language === 'fr' ? 'Nom' : 'Name', 'Dupont');
        fill(language === 'fr' ? 'Filigrane' : 'Watermark', 'DRAFT');
        fill(label, typed);
        await click(expand);
        expect(screen.queryByRole('textbox', { name: label })).toBeNull();
        await click(settings);
        const field = screen.getByRole('textbox', { name: label }) as HTMLInputElement;
        expect(field.value).toBe(typed);
        expect(field.getAttribute('aria-invalid')).toBe('true');
        fireEvent.focus(field);
        fireEvent.blur(field);
        expect(field.value).toBe(typed);
        expect(field.getAttribute('aria-invalid')).toBe('true');
        await click(prepare);
        expect(fakeBridge.calls('run_workflow')).toHaveLength(0);
      } finally {
        await i18n.changeLanguage('en');
      }
    },
  );

  it('counts a decomposed client name by its composed characters', async () => {
    await mount([doc('a')], { run_workflow: null });
    const decomposed = 'e\u0301'.repeat(41);
    typeName(decomposed);
    expect((screen.getByRole('textbox', { name: 'Name' }) as HTMLInputElement).value).toBe('\u00e9'.repeat(41));
    typeName('\u00e9'.repeat(81));
    expect((screen.getByRole('textbox', { name: 'Name' }) as HTMLInputElement).value).toBe('\u00e9'.repeat(80));
    await click('Prepare the folder');
    expect(fakeBridge.calls('run_workflow')[0][1]).toMatchObject({ clientName: '\u00e9'.repeat(80) });
  });

  it('adds only new PDFs from a drop and says when other files were left out', async () => {
    await mount([doc('a')], {
      inspect_pdf: (args: { path: string }) => doc(args.path.slice(3).replace(/\.pdf$/i, ''), { path: args.path }),
    });
    act(() => fakeBridge.emit('drag-drop', { type: 'drop', paths: ['/d/B.PDF', '/d/notes.txt', '/d/a.pdf'] }));
    await settle();
    expect(fakeBridge.calls('inspect_pdf').map(([, args]) => args)).toEqual([{ path: '/d/B.PDF' }]);
    expect(screen.getByRole('alert').textContent).toContain('Only PDF files are accepted.');
    expect(screen.getByText('New PDFs added: 1.')).toBeTruthy();
    expect(screen.getByText('Documents (2/200)')).toBeTruthy();
  });

  it('shows the progress panel for a check, not for an import', async () => {
    const chosen = deferred<PdfInfo[]>();
    await mount([], { choose_pdfs: () => chosen.promise, preview_pdf: { code: 'NOT_FOUND' } });
    await click(/Add PDFs/);
    expect(screen.queryByText('Choose the destination folder…')).toBeNull();
    chosen.resolve([doc('a')]);
    await settle();
    await click('Check the documents');
    await waitFor(() => expect(screen.getByText('a.pdf: unreadable')).toBeTruthy());
    expect(screen.queryByRole('button', { name: 'Cancel' })).toBeNull();
  });

  it('starts afresh after a new folder', async () => {
    window.scrollTo = vi.fn();
    await mount([doc('a')], { reset_dossier: null });
    typeName('Dupont');
    await click('Prepare a new folder');
    expect(fakeBridge.calls('reset_dossier')).toHaveLength(1);
    expect(screen.getByText('Documents (0/200)')).toBeTruthy();
    expect((screen.getByRole('textbox', { name: 'Name' }) as HTMLInputElement).value).toBe('');
  });

  it('is not usable outside a supported desktop platform', async () => {
    await mount([], { app_platform: 'web' });
    expect(screen.getByRole('note').textContent).toContain('Available in the desktop application.');
    expect((screen.getByRole('button', { name: /Add PDFs/ }) as HTMLButtonElement).disabled).toBe(true);
  });

  // A page whose process died had this run under way: the screen takes it over as it starts.
  it('takes over a protected run at work: its progress with its cancel, then its report, password and backup', async () => {
    const folder = '/out/Dupont - 2026-12-18';
    const end = deferred<unknown>();
    script({
      app_platform: 'linux',
      ocr_status: { available: true, languages: ['eng'] },
      resume_session: () => end.promise,
    });
    const onResumed = vi.fn();
    const onBusy = vi.fn();
    const first = {
      running: {
        command: 'run_workflow',
        about: { clientName: 'Dupont', protect: true, test: false },
        progress: { index: 1, total: 2, stage: 'ocr' },
      },
      ended: null,
      pending: null,
    };
    render(<DossierComposer onBusy={onBusy} clipboardSeconds={60} resume={first} onResumed={onResumed} />);
    await settle();
    expect(screen.getByText('1 / 2 · Recognising the text')).toBeTruthy();
    act(() => fakeBridge.emit('workflow-progress', { index: 2, total: 2, stage: 'protect' }));
    expect(screen.getByText(/^2 \/ 2 · /)).toBeTruthy();
    expect(onBusy).toHaveBeenLastCalledWith(true);
    await click('Cancel');
    expect(fakeBridge.calls('cancel_workflow')).toHaveLength(1);

    end.resolve({
      running: null,
      ended: {
        command: 'run_workflow',
        about: first.running.about,
        ok: true,
        reply: { cancelled: false, items: [item('/d/a.pdf', `${folder}/Dupont.pdf`)] },
      },
      pending: { password: STRONG, path: `${folder}/Dupont.pdf`, name: 'Dupont.pdf', folder, remainingMs: 200_000, saved: false },
    });
    await settle();
    expect(onResumed).toHaveBeenCalledTimes(1);
    expect(onBusy).toHaveBeenLastCalledWith(false);
    expect(screen.getByText('The outputs are protected by a password.')).toBeTruthy();
    expect((screen.getByLabelText('Password') as HTMLInputElement).value).toBe(STRONG);
    expect((screen.getByRole('textbox', { name: 'Name' }) as HTMLInputElement).value).toBe('Dupont');
    await click('Later');
    expect(screen.getByRole('button', { name: 'Back up the password now' })).toBeTruthy();
  });

  it('takes over a backup that waits after its report was shown: the offer, with its password', async () => {
    const folder = '/out/Dupont - 2026-12-18';
    script({ app_platform: 'linux', ocr_status: { available: true, languages: ['eng'] }, save_password: '/safe/pw.txt' });
    const pending = { password: STRONG, path: `${folder}/Dupont.pdf`, name: 'Dupont.pdf', folder, remainingMs: 100_000, saved: false };
    render(<DossierComposer onBusy={vi.fn()} clipboardSeconds={60} resume={{ running: null, ended: null, pending }} />);
    await settle();
    const saved = within(screen.getByRole('dialog', { name: 'Folder saved' }));
    expect(saved.getByText('The protected documents are in “Dupont - 2026-12-18”.')).toBeTruthy();
    expect((screen.getByLabelText('Password') as HTMLInputElement).value).toBe(STRONG);
    await click('Continue to TXT backup');
    expect(fakeBridge.calls('save_password')).toHaveLength(1);
    expect(screen.getByText('Password backed up.')).toBeTruthy();
  });
});
