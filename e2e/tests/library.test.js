'use strict';
// The application's own documents: a file handed over by the system, and My files.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { App, until } = require('../lib/app');
const { makePdf } = require('../lib/pdf');

const TEXTS = {
  en: { password: 'Password', confirm: 'Confirm the password', protect: 'Protect the PDF', files: 'My files', protectOne: 'Protect' },
  fr: {
    password: 'Mot de passe',
    confirm: 'Confirmer le mot de passe',
    protect: 'Protéger le PDF',
    files: 'Mes fichiers',
    protectOne: 'Protéger',
  },
};
const PASSWORD = 'Tangerine-Orbit-47-Quill';

async function start() {
  const app = await App.start({ size: [860, 900] });
  app.pageErrors = [];
  app.page.on('pageerror', (error) => app.pageErrors.push(error.message));
  return app;
}

async function stop(app) {
  await app.stop();
  assert.deepEqual(app.pageErrors, []);
}

const bodyText = (app) => app.page.evaluate(() => document.body.innerText);
const seeIn = (app, text) => until(`the text "${text}"`, async () => (await bodyText(app)).includes(text));

// A DOM click on the visible, enabled button with this text or accessible label.
const click = (app, name) =>
  until(`button "${name}"`, () =>
    app.page.evaluate((n) => {
      const button = [...document.querySelectorAll('button')].find(
        (b) => b.getClientRects().length > 0 && !b.disabled && (b.getAttribute('aria-label') === n || b.textContent.trim() === n),
      );
      if (!button) return false;
      button.click();
      return true;
    }, name),
  );

async function type(app, label, text) {
  const field = await until(`field "${label}"`, async () => {
    const handle = await app.page.evaluateHandle((l) => {
      const found = [...document.querySelectorAll('label')].find((e) => e.getClientRects().length > 0 && e.textContent.trim() === l);
      return (found && found.control) || null;
    }, label);
    return handle.asElement();
  });
  await field.type(text);
}

// Hands a file over as the system does when the user opens it with the program.
async function handOver(app, file) {
  assert.equal(await app.launchAgain([file]), 0);
}

// The dropzone's title: the name the protection screen shows for its document.
const shownName = (app) =>
  until('the document on the protection screen', () =>
    app.page.evaluate(() => document.querySelector('.dropzone.loaded .dropzone-title')?.textContent || null),
  );

for (const locale of ['en', 'fr']) {
  test(`a handed-over file is shown and offered under its own name (${locale})`, async () => {
    const app = await start();
    try {
      await app.showIn(locale, 'light');
      const t = TEXTS[locale];
      await handOver(app, makePdf(path.join(app.home, 'files', 'three.pdf'), 3));
      assert.equal(await shownName(app), 'three.pdf');
      assert.doesNotMatch(await bodyText(app), /received_/);
      await app.screenshot(`library-opened-${locale}-860`);

      // The kept copy keeps its own name on disk.
      const documents = path.join(app.home, 'data', 'com.quorvane.app', 'documents');
      assert.deepEqual(
        fs
          .readdirSync(documents)
          .filter((n) => n.endsWith('.pdf'))
          .map((n) => /^received_[0-9a-f-]{36}\.pdf$/.test(n)),
        [true],
      );

      await type(app, t.password, PASSWORD);
      await type(app, t.confirm, PASSWORD);
      await click(app, t.protect);
      const request = await app.answer({ cancel: true });
      assert.equal(request.kind, 'save_file');
      assert.equal(request.suggested, 'three_protected.pdf');

      // My files names it the same way, offers no Share on the desktop, and hands it back under that name.
      await click(app, t.files);
      await seeIn(app, 'three.pdf');
      // The protection screen shows the same name: wait for the list's own row.
      const buttons = await until('the actions of the kept copy', () =>
        app.page.evaluate(() => {
          const found = [...document.querySelectorAll('.files-actions button')].map((b) => b.textContent.trim());
          return found.length ? found : null;
        }),
      );
      assert.equal(buttons.length, 2, buttons.join(', '));
      assert.ok(!buttons.some((b) => /Share|Partager/.test(b)), buttons.join(', '));
      await app.screenshot(`library-files-${locale}-860`);
      await click(app, `${t.protectOne} · three.pdf`);
      assert.equal(await shownName(app), 'three.pdf');
    } finally {
      await stop(app);
    }
  });
}
