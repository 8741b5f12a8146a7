'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { App, makeHome, until, sleep } = require('../lib/app');
const { makePdf } = require('../lib/pdf');

const settings = (app, value) =>
  app.page.evaluate((v) => {
    localStorage.setItem('quorvane.settings', JSON.stringify(v));
    location.reload();
  }, value);

const waitForShell = (app) =>
  app.page.waitForFunction(() => typeof window.__quorvaneInvoke === 'function' && document.querySelector('h1'), { timeout: 20000 });

test('start screen in both languages, and the native texts follow the language', async () => {
  const app = await App.start({ lang: 'en-US' });
  try {
    assert.equal(await app.page.evaluate(() => document.documentElement.lang), 'en');
    await app.screenshot('start-en');

    await settings(app, { theme: 'system', length: 20, clipboardSeconds: 60, locale: 'fr' });
    await waitForShell(app);
    await app.page.waitForFunction(() => document.documentElement.lang === 'fr');
    await app.screenshot('start-fr');

    // The first render sent set_locale with the French table: the next dialog is in French.
    const pending = app.invoke('choose_pdf');
    const request = await app.answer({ cancel: true });
    assert.equal(request.kind, 'open_file');
    assert.equal(request.title, 'Choisir un PDF');
    assert.deepEqual(await pending, { ok: true, value: null });
  } finally {
    await app.stop();
  }
});

test('settings survive a restart of the program', async () => {
  const home = makeHome();
  let app = await App.start({ home });
  try {
    await settings(app, { theme: 'dark', length: 32, clipboardSeconds: 0, locale: 'en' });
    await waitForShell(app);
    await app.page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
  } finally {
    await app.stop();
  }
  app = await App.start({ home });
  try {
    const stored = await app.page.evaluate(() => JSON.parse(localStorage.getItem('quorvane.settings')));
    assert.equal(stored.theme, 'dark');
    assert.equal(stored.length, 32);
    assert.equal(await app.page.evaluate(() => document.documentElement.dataset.theme), 'dark');
  } finally {
    await app.stop();
  }
});

test('commands cross the real bridge, argument errors included', async () => {
  const app = await App.start();
  try {
    assert.deepEqual(await app.invoke('app_platform'), { ok: true, value: 'macos' });
    const generated = await app.invoke('generate_password', { length: 24 });
    assert.equal(generated.ok, true);
    assert.equal(generated.value.length, 24);
    const refused = await app.invoke('generate_password', { length: '24' });
    assert.equal(refused.ok, false);
    // The parser's own words never reach the page: an unreadable argument is the program's
    // generic failure.
    assert.deepEqual(refused.error, { code: 'GENERIC' });
    const unknown = await app.invoke('App_Platform');
    assert.equal(unknown.ok, false);
  } finally {
    await app.stop();
  }
});

test('a file named by a second start reaches the running program', async () => {
  const app = await App.start();
  try {
    const pdf = makePdf(path.join(app.home, 'files', 'Offer.pdf'), 2);
    assert.equal(await app.launchAgain([pdf]), 0);
    // The page itself asks for opened files when it gains focus, so either it or this test
    // takes the copy; both find it in the library afterwards.
    const taken = await until('the opened file', async () => {
      const r = await app.invoke('take_opened_pdf');
      if (r.ok && r.value) return r.value;
      const library = await app.invoke('local_documents');
      return library.ok && library.value.find((d) => /^received_/.test(d.name)) ? { name: library.value[0].name } : null;
    });
    assert.match(taken.name, /^received_[0-9a-f-]{36}\.pdf$/);
    const library = await app.invoke('local_documents');
    assert.equal(library.value.length, 1);
    assert.equal(library.value[0].size, fs.statSync(pdf).size);
  } finally {
    await app.stop();
  }
});

test('a dropped file reaches the page as a drag-and-drop event, not a navigation', async () => {
  const app = await App.start();
  try {
    const pdf = makePdf(path.join(app.home, 'files', 'dropped.pdf'));
    await app.drop([pdf]);
    const events = await until('the drop event', () =>
      app.page.evaluate(() => (window.__quorvaneEvents || []).map(([, p]) => p)).then((e) => (e.some((p) => p.type === 'drop') ? e : null)),
    );
    assert.deepEqual(
      events.map((e) => e.type),
      ['enter', 'over', 'drop'],
    );
    assert.deepEqual(events.at(-1).paths, [pdf]);
    assert.equal(app.page.url(), 'quorvane://app/index.html');
  } finally {
    await app.stop();
  }
});

test('the page cannot leave its origin and no other origin reaches the bridge', async () => {
  const app = await App.start();
  try {
    await app.page.evaluate(() => {
      setTimeout(() => (location.href = 'https://example.org/'), 0);
    });
    await sleep(1000);
    assert.equal(app.page.url(), 'quorvane://app/index.html');
    assert.equal(await app.page.evaluate(() => location.origin + document.title), 'quorvane://appQuorvane');

    // A frame of another origin is never loaded, so it never gets the channel.
    const framed = await app.page.evaluate(
      () =>
        new Promise((resolve) => {
          const frame = document.createElement('iframe');
          frame.src = 'data:text/html,<script>parent.postMessage(typeof qt, "*")</script>';
          window.addEventListener('message', (e) => resolve(String(e.data)));
          document.body.appendChild(frame);
          setTimeout(() => resolve('not loaded'), 1500);
        }),
    );
    assert.notEqual(framed, 'object');
  } finally {
    await app.stop();
  }
});
