'use strict';
// The page's process killed while a run is under way or its password waits for its backup:
// the page that comes back shows the run as the one before did, then its result, the
// password written and the backup offer; and nothing it cannot see holds the back end.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { App, until } = require('../lib/app');
const { makePdf, QPDF } = require('../lib/pdf');
const { killPage } = require('../lib/renderer');
const { find, click, tick, fill, see, shot } = require('../lib/screen');

// 0 when the password opens the file.
const opens = (file, password) => spawnSync(QPDF, [`--password=${password}`, '--check', file]).status === 0;

const TEXTS = {
  en: {
    web: 'en-US',
    choose: 'Choose a PDF',
    generated: 'Generated password',
    ack: 'I understand that I must keep this password.',
    protect: 'Protect the PDF',
    protecting: 'Protecting and verifying…',
    running: 'The operation under way goes on: its progress is shown below.',
    ended: 'The operation that was under way has ended: its result is shown below.',
    backup: 'The password of the file just written still waits for its backup below.',
    protected: 'PDF protected',
    pdfSaved: 'PDF saved',
    later: 'Later',
    saveBackup: 'Save the password',
    passwordSaved: 'Password saved to',
    another: 'Protect another PDF',
    folder: 'Prepare a folder',
    add: 'Add PDFs',
    name: 'Name',
    password: 'Password',
    protectFolder: 'Protect with a password',
    generate: 'Generate a password',
    generatedNotice: 'Password generated.',
    run: 'Prepare the folder',
    destination: 'Choose the destination folder…',
    cancel: 'Cancel',
    folderSaved: 'Folder saved',
    protectedResult: 'The outputs are protected by a password.',
    continue: 'Continue to TXT backup',
    retry: 'Back up the password now',
    backedUp: 'Password backed up.',
  },
  fr: {
    web: 'fr-FR',
    choose: 'Choisir un PDF',
    generated: 'Mot de passe généré',
    ack: 'J’ai compris que je dois conserver ce mot de passe.',
    protect: 'Protéger le PDF',
    protecting: 'Protection et vérification…',
    running: 'L’opération en cours continue\u00a0: sa progression est affichée ci-dessous.',
    ended: 'L’opération qui était en cours est terminée\u00a0: son résultat est affiché ci-dessous.',
    backup: 'Le mot de passe du fichier qui vient d’être écrit attend toujours sa sauvegarde ci-dessous.',
    protected: 'PDF protégé',
    pdfSaved: 'PDF enregistré',
    later: 'Plus tard',
    saveBackup: 'Enregistrer le mot de passe',
    passwordSaved: 'Mot de passe enregistré dans',
    another: 'Protéger un autre PDF',
    folder: 'Préparer un dossier',
    add: 'Ajouter des PDF',
    name: 'Nom',
    password: 'Mot de passe',
    protectFolder: 'Protéger par mot de passe',
    generate: 'Générer un mot de passe',
    generatedNotice: 'Mot de passe généré.',
    run: 'Préparer le dossier',
    destination: 'Choisissez le dossier de destination…',
    cancel: 'Annuler',
    folderSaved: 'Dossier enregistré',
    protectedResult: 'Les résultats sont protégés par mot de passe.',
    continue: 'Continuer vers la sauvegarde TXT',
    retry: 'Sauvegarder le mot de passe maintenant',
    backedUp: 'Mot de passe sauvegardé.',
  },
};

const value = (app, selector) => app.page.evaluate((s) => document.querySelector(s)?.value ?? null, selector);
// A control shown but disabled, as the restored run keeps them until it ends.
const disabled = (app, name) =>
  app.page.evaluate((n) => [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === n && b.disabled), name);
function folder(app, name) {
  const made = path.join(app.home, 'files', name);
  fs.mkdirSync(made, { recursive: true });
  return made;
}

for (const [lang, t] of Object.entries(TEXTS)) {
  test(`a protection with a generated password, killed in its save dialog and again while its backup waits (${lang})`, async () => {
    const app = await App.start({ lang: t.web });
    try {
      const source = makePdf(path.join(folder(app, 'in'), 'Contract.pdf'), 2);
      const output = path.join(folder(app, 'out'), 'Contract-protected.pdf');
      await click(app, t.choose);
      await app.answer({ path: source });
      await see(app, 'Contract.pdf');
      await tick(app, t.generated);
      const generated = await until('the generated password', () => value(app, 'input[readonly]'));
      await tick(app, t.ack);
      await click(app, t.protect);
      assert.equal((await app.dialog(2)).kind, 'save_file');

      // The page dies while the back end waits in the save dialog.
      await killPage(app, t.running);
      await see(app, t.protecting);
      assert.ok(await disabled(app, t.choose));
      await shot(app, `restored-protection-running-${lang}`, '.busy-indicator', 'end');
      await app.answer({ path: output });
      await see(app, t.ended);
      await see(app, t.protected);
      await see(app, t.pdfSaved);
      assert.equal(await value(app, '.success-password input'), generated);
      assert.ok(opens(output, generated), 'the file written opens with the password shown');
      await app.screenshot(`restored-protection-result-${lang}`);

      // Put off, then the page dies again: the backup is still offered, with its password.
      await click(app, t.later);
      await killPage(app, t.backup);
      await see(app, t.protected);
      assert.equal(await value(app, '.success-password input'), generated);
      await app.screenshot(`restored-protection-backup-${lang}`);
      const backup = path.join(app.home, 'files', 'contract-password.txt');
      await click(app, t.saveBackup);
      await click(app, t.continue);
      assert.equal((await app.answer({ path: backup })).kind, 'save_file');
      await see(app, t.passwordSaved);
      assert.ok(fs.readFileSync(backup, 'utf8').includes(generated));

      // Nothing unseen holds the back end: the next protection opens its dialog.
      await click(app, t.another);
      await click(app, t.choose);
      assert.equal((await app.answer({ cancel: true })).kind, 'open_file');
      assert.equal(app.child.exitCode, null, app.child.output);
    } finally {
      await app.stop();
    }
  });

  test(`a protected folder run, killed in its destination dialog and again while its backup waits (${lang})`, async () => {
    const app = await App.start({ lang: t.web });
    try {
      const sources = [makePdf(path.join(folder(app, 'in'), 'a.pdf'), 2), makePdf(path.join(folder(app, 'in'), 'b.pdf'), 1)];
      const out = folder(app, 'out');
      await click(app, t.folder);
      await click(app, t.add);
      await app.answer({ paths: sources });
      await see(app, 'b.pdf');
      await fill(app, t.name, 'Dupont');
      await tick(app, t.protectFolder);
      await click(app, t.generate);
      await see(app, t.generatedNotice);
      const passwordField = () => find(app, 'field', t.password).then((field) => field.evaluate((e) => e.value));
      const password = await passwordField();
      await until('no blocker', () => app.page.evaluate(() => !document.getElementById('auto-blocker')), 60000);
      await click(app, t.run);
      assert.equal((await app.dialog(2)).kind, 'choose_folder');

      // The page dies while the run waits for its destination: the new one shows the run.
      await killPage(app, t.running);
      await see(app, t.destination);
      assert.ok(await disabled(app, t.run), 'no second run while this one goes on');
      const panel = await app.page.evaluate(() => document.querySelector('.auto-progress')?.innerText ?? '');
      assert.ok(panel.includes(t.destination) && panel.includes(t.cancel), panel);
      await shot(app, `restored-folder-running-${lang}`, '.auto-progress', 'end');
      await app.answer({ path: out });
      await see(app, t.ended);
      await see(app, t.folderSaved);
      await see(app, t.protectedResult);
      const outputs = await app.page.evaluate(() => [...document.querySelectorAll('.auto-report-path')].map((e) => e.textContent));
      assert.equal(outputs.length, 1); // one merged PDF, the screen's default
      for (const written of outputs) assert.ok(opens(written, password), written);
      assert.equal(await passwordField(), password);
      await app.screenshot(`restored-folder-result-${lang}`);

      // Put off, then the page dies again: the backup is offered, with its password.
      await click(app, t.later);
      await see(app, t.retry);
      await shot(app, `restored-folder-report-${lang}`, '.auto-report');
      await killPage(app, t.backup);
      await see(app, t.folderSaved);
      await app.screenshot(`restored-folder-backup-${lang}`);
      const backup = path.join(app.home, 'files', 'dupont-password.txt');
      await click(app, t.continue);
      assert.equal((await app.answer({ path: backup })).kind, 'save_file');
      await see(app, t.backedUp);
      assert.ok(fs.readFileSync(backup, 'utf8').includes(password));

      // Nothing unseen holds the back end: adding documents opens its dialog.
      await click(app, t.add);
      assert.equal((await app.answer({ paths: [] })).kind, 'open_files');
      assert.equal(app.child.exitCode, null, app.child.output);
    } finally {
      await app.stop();
    }
  });
}
