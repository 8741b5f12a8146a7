'use strict';
// Files handed over by a second start, and what holds them: a folder's password waiting for its
// backup, an open dialog; a file the program cannot take says why, by its name. Every road that
// would drop a password waiting for its backup asks first, on the PDF and the folder screens.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { App, until } = require('../lib/app');
const { makePdf } = require('../lib/pdf');
const { click, fill, tick, see, enabled } = require('../lib/screen');

const TEXTS = {
  en: {
    web: 'en-US',
    folder: 'Prepare a folder',
    add: 'Add PDFs',
    added: 'New PDFs added: 1.',
    name: 'Name',
    protect: 'Protect with a password',
    generate: 'Generate a password',
    run: 'Prepare the folder',
    saved: 'Folder saved',
    later: 'Later',
    close: 'Close',
    offer: 'Back up the password now',
    backedUp: 'Password backed up.',
    settings: 'Settings',
    question: 'The password of the protected folder is not backed up yet.',
    stay: 'Stay and back it up',
    leave: 'Leave without a backup',
    protection: 'PDF protection',
    choosePdf: 'Choose a PDF',
    generated: 'Generated password',
    keepAck: 'I understand that I must keep this password.',
    protectPdf: 'Protect the PDF',
    pdfSaved: 'PDF saved',
    pdfOffer: 'Save the password',
    pdfQuestion: 'The password of the protected PDF is not backed up yet.',
    generateQuestion: 'Generate a new one?',
    runQuestion: 'Prepare another folder?',
    password: 'Password',
  },
  fr: {
    web: 'fr-FR',
    folder: 'Préparer un dossier',
    add: 'Ajouter des PDF',
    added: 'Nouveaux PDF ajoutés\u00a0: 1.',
    name: 'Nom',
    protect: 'Protéger par mot de passe',
    generate: 'Générer un mot de passe',
    run: 'Préparer le dossier',
    saved: 'Dossier enregistré',
    later: 'Plus tard',
    close: 'Fermer',
    offer: 'Sauvegarder le mot de passe maintenant',
    backedUp: 'Mot de passe sauvegardé.',
    settings: 'Paramètres',
    question: 'Le mot de passe du dossier protégé n’est pas encore sauvegardé.',
    stay: 'Rester pour le sauvegarder',
    leave: 'Quitter sans sauvegarde',
    protection: 'Protection des PDF',
    choosePdf: 'Choisir un PDF',
    generated: 'Mot de passe généré',
    keepAck: 'J’ai compris que je dois conserver ce mot de passe.',
    protectPdf: 'Protéger le PDF',
    pdfSaved: 'PDF enregistré',
    pdfOffer: 'Enregistrer le mot de passe',
    pdfQuestion: 'Le mot de passe du PDF protégé n’est pas encore sauvegardé.',
    generateQuestion: 'En générer un nouveau\u00a0?',
    runQuestion: 'Préparer un autre dossier\u00a0?',
    password: 'Mot de passe',
  },
};

// The value of the first visible input of a field labelled so.
const fieldValue = (app, label) =>
  app.page.evaluate((l) => {
    const own = (e) => (e.querySelector('span')?.textContent ?? e.textContent).trim();
    const typed = (e) => e && !['radio', 'checkbox'].includes(e.type);
    const found = [...document.querySelectorAll('label')].find((e) => e.getClientRects().length > 0 && own(e) === l && typed(e.control));
    return found ? found.control.value : null;
  }, label);
const title = (app) => app.page.evaluate(() => document.querySelector('h1')?.textContent);
const dialogOpen = (app) => app.page.evaluate(() => !!document.querySelector('dialog[open]'));
const openGroups = (app) => app.page.evaluate(() => document.querySelectorAll('.auto-options details').forEach((d) => (d.open = true)));

async function start(lang) {
  const app = await App.start({ lang: TEXTS[lang].web });
  app.pageErrors = [];
  app.page.on('pageerror', (error) => app.pageErrors.push(error.message));
  await app.page.setViewport({ width: 1400, height: 900 });
  return app;
}

// One document through the folder screen, protected with a generated password or not, up to its
// saved dialog.
async function prepareFolder(app, lang, { protect }) {
  const texts = TEXTS[lang];
  const src = path.join(app.home, 'files', 'src');
  const out = path.join(app.home, 'files', 'out');
  fs.mkdirSync(src, { recursive: true });
  fs.mkdirSync(out, { recursive: true });
  await click(app, texts.folder);
  await click(app, texts.add);
  assert.equal((await app.answer({ paths: [makePdf(path.join(src, 'a.pdf'), 2)] })).kind, 'open_files');
  await see(app, texts.added);
  await fill(app, texts.name, 'Dupont');
  if (protect) {
    await openGroups(app);
    await tick(app, texts.protect);
    await click(app, texts.generate);
  }
  // The strength estimator loads in the background; the run waits for its score.
  await until('no blocker', () => app.page.evaluate(() => !document.getElementById('auto-blocker')), 60000);
  await click(app, texts.run);
  assert.equal((await app.answer({ path: out })).kind, 'choose_folder');
  await see(app, texts.saved);
}

for (const lang of Object.keys(TEXTS)) {
  const texts = TEXTS[lang];

  test(`a folder whose password waits for its backup: leaving asks, staying keeps the offer, a handed-over file waits (${lang})`, async () => {
    const app = await start(lang);
    try {
      await prepareFolder(app, lang, { protect: true });
      await click(app, texts.later);
      await see(app, texts.offer);

      await click(app, texts.settings);
      await see(app, texts.question);
      await app.screenshot(`backup-question-${lang}`);
      await click(app, texts.stay);
      await until('the question gone', async () => !(await dialogOpen(app)));
      assert.equal(await title(app), texts.folder);
      await see(app, texts.offer);

      // A file opened from the system meanwhile waits for the backup, then comes.
      const pdf = makePdf(path.join(app.home, 'files', 'Offer.pdf'));
      assert.equal(await app.launchAgain([pdf]), 0);
      await app.page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 500)));
      assert.equal(await title(app), texts.folder);
      await click(app, texts.offer);
      await app.answer({ path: path.join(app.home, 'files', 'password.txt') });
      await until('the opened file', async () => (await title(app)) === texts.protection);
      await see(app, 'Offer.pdf');
      assert.deepEqual(app.pageErrors, []);
    } finally {
      await app.stop();
    }
  });
}

for (const lang of Object.keys(TEXTS)) {
  const texts = TEXTS[lang];

  test(`a protected PDF whose backup was put off: leaving asks, staying keeps the offer and the password (${lang})`, async () => {
    const app = await start(lang);
    try {
      const files = path.join(app.home, 'files');
      fs.mkdirSync(files, { recursive: true });
      await click(app, texts.choosePdf);
      assert.equal((await app.answer({ path: makePdf(path.join(files, 'Contract.pdf'), 2) })).kind, 'open_file');
      await see(app, 'Contract.pdf');
      await tick(app, texts.generated);
      await until('a generated password', async () => ((await fieldValue(app, texts.generated)) || '').length >= 16);
      const generated = await fieldValue(app, texts.generated);
      await tick(app, texts.keepAck);
      await enabled(app, texts.protectPdf);
      await click(app, texts.protectPdf);
      await app.answer({ path: path.join(files, 'Contract_protected.pdf') });
      await see(app, texts.pdfSaved);
      await click(app, texts.later);
      await see(app, texts.pdfOffer);

      await click(app, texts.settings);
      await see(app, texts.pdfQuestion);
      await app.screenshot(`pdf-backup-question-${lang}`);
      await click(app, texts.stay);
      await until('the question gone', async () => !(await dialogOpen(app)));
      assert.equal(await title(app), texts.protection);
      await see(app, texts.pdfOffer);

      // The password is still there to back up: the file holds it.
      const backup = path.join(app.home, 'backup', 'Contract_password.txt');
      fs.mkdirSync(path.dirname(backup), { recursive: true });
      await click(app, texts.pdfOffer);
      await click(app, lang === 'fr' ? 'Continuer vers la sauvegarde TXT' : 'Continue to TXT backup');
      assert.equal((await app.answer({ path: backup })).kind, 'save_file');
      await until('the backup written', () => fs.existsSync(backup));
      assert.ok(fs.readFileSync(backup, 'utf8').includes(generated));
      // Nothing waits any more: the next click goes without a question.
      await click(app, texts.settings);
      await until('the screen clicked', async () => (await title(app)) === texts.settings);
      assert.deepEqual(app.pageErrors, []);
    } finally {
      await app.stop();
    }
  });

  test(`a folder whose backup was put off: a new password and a new run ask, staying keeps the offer and the password (${lang})`, async () => {
    const app = await start(lang);
    try {
      await prepareFolder(app, lang, { protect: true });
      await click(app, texts.later);
      await see(app, texts.offer);
      await openGroups(app);
      const password = await fieldValue(app, texts.password);
      assert.ok(password && password.length >= 16);

      await click(app, texts.generate);
      await see(app, texts.generateQuestion);
      await app.screenshot(`folder-generate-question-${lang}`);
      await click(app, texts.stay);
      await until('the question gone', async () => !(await dialogOpen(app)));
      assert.equal(await fieldValue(app, texts.password), password);

      await click(app, texts.run);
      await see(app, texts.runQuestion);
      await click(app, texts.stay);
      await until('the question gone', async () => !(await dialogOpen(app)));
      await see(app, texts.offer);
      assert.equal(await fieldValue(app, texts.password), password);

      // The first folder's password is still the one to back up.
      const backup = path.join(app.home, 'backup', 'Dupont_password.txt');
      fs.mkdirSync(path.dirname(backup), { recursive: true });
      await click(app, texts.offer);
      assert.equal((await app.answer({ path: backup })).kind, 'save_file');
      await see(app, texts.backedUp);
      assert.ok(fs.readFileSync(backup, 'utf8').includes(password));
      assert.deepEqual(app.pageErrors, []);
    } finally {
      await app.stop();
    }
  });
}

test('a file handed over behind a dialog comes when it closes, and the next click goes where it was aimed', async () => {
  const texts = TEXTS.en;
  const app = await start('en');
  try {
    await prepareFolder(app, 'en', { protect: false });
    // Two files from one second start, while the saved dialog is open.
    const first = makePdf(path.join(app.home, 'files', 'First.pdf'));
    const second = makePdf(path.join(app.home, 'files', 'Second.pdf'));
    assert.equal(await app.launchAgain([first, second]), 0);
    const library = () => app.invoke('local_documents').then((r) => (r.ok ? r.value.length : -1));
    assert.equal(await library(), 0);
    assert.equal(await title(app), texts.folder);

    await click(app, texts.close);
    await until('the opened file', async () => (await title(app)) === texts.protection);
    // Both are taken; the one opened first is the one on screen.
    await until('both files kept', async () => (await library()) === 2);
    await see(app, 'First.pdf');
    await app.screenshot('handed-over-after-dialog-en');

    await click(app, 'Organise PDFs');
    await until('the screen clicked', async () => (await title(app)) !== texts.protection);
    const aimed = await title(app);
    await app.page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 500)));
    assert.equal(await title(app), aimed);
    assert.deepEqual(app.pageErrors, []);
  } finally {
    await app.stop();
  }
});

test('a file the program cannot take says why, at the first start and from a later one', async () => {
  const home = require('../lib/app').makeHome();
  const fake = path.join(home, 'files', 'fake.pdf');
  fs.writeFileSync(fake, 'This is a text file, not a PDF.\n');
  const app = await App.start({ home, args: [fake] });
  try {
    await see(app, 'This file does not appear to be a valid PDF.');
    await app.screenshot('handed-over-not-a-pdf-en');
    const before = await title(app);
    await app.page.evaluate(() => document.querySelector('.error-toast-close').click());

    assert.equal(await app.launchAgain([path.join(home, 'files', 'gone.pdf')]), 0);
    // The program cannot tell a path that never existed from one since removed; each names its file.
    await see(app, 'This file cannot be found. (File: gone.pdf)');
    await app.screenshot('handed-over-not-found-en');
    assert.equal(await title(app), before);
    await app.page.evaluate(() => document.querySelector('.error-toast-close').click());

    // On the protection screen, where a drop of two files is refused.
    await app.page.evaluate(() =>
      [...document.querySelectorAll('nav button')].find((b) => b.textContent.includes('PDF protection')).click(),
    );
    await until('the protection screen', async () => (await title(app)) === 'PDF protection');
    assert.equal(await app.launchAgain([fake]), 0);
    await see(app, 'This file does not appear to be a valid PDF. (File: fake.pdf)');
    await app.screenshot('handed-over-later-not-a-pdf-en');
    // The next failure the user causes replaces it, and one toast only is shown; it goes with the screen.
    await app.drop([fake, fake.replace('fake.pdf', 'other.pdf')]);
    await until('the latest error alone', () =>
      app.page.evaluate(() => {
        const toasts = [...document.querySelectorAll('.error-toast')];
        return toasts.length === 1 && toasts[0].textContent.includes('Several files were detected.');
      }),
    );
    await app.screenshot('latest-error-en');
    await app.page.evaluate(() => [...document.querySelectorAll('nav button')].find((b) => b.textContent.includes('Settings')).click());
    await until('the settings screen', async () => (await title(app)) === 'Settings');
    assert.equal(await app.page.evaluate(() => document.querySelectorAll('.error-toast').length), 0);
  } finally {
    await app.stop();
  }
});
