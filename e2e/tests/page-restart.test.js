'use strict';
// The window's page process killed, as the system does to a renderer out of memory: the page
// comes back by itself, says so, and files handed over meanwhile or afterwards still arrive.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { App, until } = require('../lib/app');
const { rendererPids, shown } = require('../lib/renderer');
const { makePdf } = require('../lib/pdf');

const showing = (app, what, text) => until(what, async () => ((await shown(app))?.includes(text) ? true : null), 30000);

const TEXTS = {
  en: { first: 'PDF protection', restarted: 'The window’s view stopped and has been restarted.' },
  fr: { first: 'Protection des PDF', restarted: 'L’affichage de la fenêtre s’est arrêté et a été relancé.' },
};

for (const [lang, texts] of Object.entries(TEXTS)) {
  test(`a killed page process: the page is back within seconds, says so, and takes the files handed over (${lang})`, async () => {
    const app = await App.start({ lang: lang === 'en' ? 'en-US' : 'fr-FR' });
    try {
      await showing(app, 'the first screen', texts.first);
      const renderers = await until('the page process', () => {
        const pids = rendererPids(app.child.pid);
        return pids.length ? pids : null;
      });
      const meanwhile = makePdf(path.join(app.home, 'files', 'While-down.pdf'));
      const killed = Date.now();
      for (const pid of renderers) process.kill(pid, 'SIGKILL');
      // A second start while the page is down or coming back.
      const handedOver = app.launchAgain([meanwhile]);
      await showing(app, 'the notice of the restart', texts.restarted);
      const back = Date.now() - killed;
      assert.ok(back < 15000, `the page took ${back} ms to come back`);
      assert.equal(await handedOver, 0);
      await showing(app, 'the file handed over while the page was down', 'While-down.pdf');
      assert.equal(app.page.url(), 'quorvane://app/index.html');
      await app.screenshot(`page-restarted-${lang}`);

      // The new page takes a later start's file at once.
      const after = makePdf(path.join(app.home, 'files', 'After-restart.pdf'));
      assert.equal(await app.launchAgain([after]), 0);
      await showing(app, 'the file handed over after the restart', 'After-restart.pdf');
      assert.ok(!rendererPids(app.child.pid).some((pid) => renderers.includes(pid)));
      assert.equal(app.child.exitCode, null, app.child.output);
    } finally {
      await app.stop();
    }
  });
}

// The new page numbers its calls from 1 again, as the page it replaces did: a late answer to
// the old page's call must not settle the new page's call of the same number.
test('an answer to a call of the killed page does not reach the page that replaces it', async () => {
  const app = await App.start();
  try {
    // Both pages make the same calls as they start, so the next call of each has one number.
    const started = async () => {
      await showing(app, 'the first screen', 'PDF protection');
      await app.page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 1000)));
    };
    await app.page.evaluate(() => location.replace('/index.html?restarted'));
    await started();
    await app.page.evaluate(() => {
      window.__quorvaneInvoke('choose_pdf');
    });
    await app.dialog(1);
    for (const pid of rendererPids(app.child.pid)) process.kill(pid, 'SIGKILL');
    await started();
    await showing(app, 'the notice of the restart', TEXTS.en.restarted);
    await app.page.evaluate(() => {
      // A call that opens a dialog without holding the back end, which the old call holds.
      window.__answered = window.__quorvaneInvoke('client_passwords_template').then(
        (value) => ({ value }),
        (error) => ({ error }),
      );
    });
    await app.dialog(2);
    const chosen = makePdf(path.join(app.home, 'files', 'Chosen-before.pdf'));
    await app.answer({ path: chosen });
    await app.page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 500)));
    await app.answer({ cancel: true });
    assert.deepEqual(await app.page.evaluate(() => window.__answered), { value: null });
  } finally {
    await app.stop();
  }
});
