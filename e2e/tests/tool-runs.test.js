'use strict';
// Long tool runs on the real program: what a compression keeps when it saves nothing, and what
// closing the window during one asks and leaves behind.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const { App, until } = require('../lib/app');
const { makeImagePdf } = require('../lib/pdf');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// Written by another program; every compression of it comes out larger.
const UNSHRINKABLE = path.join(__dirname, '..', '..', 'tests', 'fixtures', 'public', 'qpdf-png-filters.pdf');

const see = (app, text) => until(`the text "${text}"`, () => app.page.evaluate((t) => document.body.innerText.includes(t), text));
async function click(app, name) {
  const button = await until(`button "${name}"`, async () => {
    const handle = await app.page.evaluateHandle((n) => {
      const visible = (e) => e.getClientRects().length > 0;
      return (
        [...document.querySelectorAll('button')].find(
          (b) =>
            visible(b) &&
            !b.disabled &&
            (b.getAttribute('aria-label') === n || b.textContent.trim() === n || b.querySelector('strong')?.textContent.trim() === n),
        ) || null
      );
    }, name);
    return handle.asElement();
  });
  await button.evaluate((e) => e.click());
}
// The tool buttons sit in a menu that folds after each choice.
async function tool(app, label) {
  await app.page.evaluate(() => {
    const details = document.querySelector('.tool-menu details');
    if (details && !details.open) details.open = true;
  });
  await click(app, label);
}
async function tick(app, label) {
  const box = await until(`choice "${label}"`, async () => {
    const handle = await app.page.evaluateHandle(
      (l) => [...document.querySelectorAll('label')].find((e) => e.textContent.trim().startsWith(l))?.querySelector('input') ?? null,
      label,
    );
    return handle.asElement();
  });
  await box.evaluate((e) => e.click());
}
async function type(app, label, text) {
  const field = await until(`field "${label}"`, async () => {
    const handle = await app.page.evaluateHandle(
      (l) =>
        [...document.querySelectorAll('label')].find((e) => (e.querySelector('span')?.textContent ?? '').trim() === l)?.control ?? null,
      label,
    );
    return handle.asElement();
  });
  await field.evaluate((e) => (e.focus(), e.select?.()));
  await field.type(text);
}
function folder(app, name) {
  const dir = path.join(app.home, 'files', name);
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}
// The test build closes its window on a "close" line, as the window manager's button does.
async function closeWindow(app) {
  const socket = net.createConnection(path.join(app.home, 'run', 'drop'));
  await new Promise((resolve, reject) => (socket.once('connect', resolve), socket.once('error', reject)));
  socket.end('close\n');
}

const TEXTS = {
  'en-US': {
    organize: 'Organise PDFs',
    add: 'Add PDFs',
    compress: 'Compress',
    run: 'Compress the PDF',
    kept: 'Not reduced: this file is already compact, so the copy is identical to the original',
    target: 'Aim for a maximum size',
    size: 'Maximum size (MB)',
    quit: 'A PDF is being written. Stop it and quit? The file being written is not saved.',
  },
  'fr-FR': {
    organize: 'Organiser les PDF',
    add: 'Ajouter des PDF',
    compress: 'Compresser',
    run: 'Compresser le PDF',
    kept: 'Pas de réduction\u202f: ce fichier est déjà compact, la copie est donc identique à l’original',
    target: 'Viser une taille maximale',
    size: 'Taille maximale (Mo)',
    quit: 'Un PDF est en cours d’écriture. L’arrêter et quitter\u202f? Le fichier en cours n’est pas enregistré.',
  },
};

for (const lang of ['en-US', 'fr-FR']) {
  test(`compress (${lang}): a file no compression shrinks is kept byte for byte, and the result line says so`, async () => {
    const texts = TEXTS[lang];
    const app = await App.start({ lang, size: [860, 1000] });
    try {
      const src = path.join(folder(app, 'src'), 'filters.pdf');
      fs.copyFileSync(UNSHRINKABLE, src);
      const out = path.join(folder(app, 'out'), 'compressed.pdf');
      await click(app, texts.organize);
      await click(app, texts.add);
      await app.answer({ paths: [src] });
      await see(app, 'filters.pdf');
      await tool(app, texts.compress);
      await click(app, texts.run);
      assert.equal((await app.answer({ path: out })).kind, 'save_file');
      await see(app, texts.kept);
      assert.ok(fs.readFileSync(out).equals(fs.readFileSync(UNSHRINKABLE)), 'the copy is not the source byte for byte');
      await app.screenshot(`compress-kept-${lang.slice(0, 2)}`);
    } finally {
      await app.stop();
    }
  });
}

test('compress: closing the window during a long size-target run asks, then stops it and leaves nothing', async () => {
  const texts = TEXTS['fr-FR'];
  const app = await App.start({ lang: 'fr-FR' });
  try {
    // 48 MB of pictures no compression shrinks: each step takes a while.
    const src = makeImagePdf(path.join(folder(app, 'src'), 'scan.pdf'), 8, 6_000_000);
    const out = folder(app, 'out');
    await click(app, texts.organize);
    await click(app, texts.add);
    await app.answer({ paths: [src] });
    await see(app, 'scan.pdf');
    await tool(app, texts.compress);
    await tick(app, texts.target);
    await type(app, texts.size, '1');
    await click(app, texts.run);
    await app.answer({ path: path.join(out, 'small.pdf') });

    // Once a step writes its output in the working folder beside the destination.
    const partial = () =>
      fs
        .readdirSync(out)
        .filter((name) => name.startsWith('.'))
        .some((name) => fs.readdirSync(path.join(out, name)).some((file) => file !== 'source.pdf'));
    await until('a compression under way', partial, 120000, 20);

    // Declined: the program stays, the run goes on.
    await app.page.evaluate(() => {
      window.__asked = [];
      window.confirm = (message) => (window.__asked.push(message), false);
    });
    await closeWindow(app);
    await until('the question', () => app.page.evaluate(() => window.__asked.length === 1));
    assert.deepEqual(await app.page.evaluate(() => window.__asked), [texts.quit]);
    await sleep(300);
    assert.equal(app.child.exitCode, null, 'the program ended on a declined question');
    assert.ok(partial(), 'the run stopped on a declined question');

    await app.page.evaluate(() => {
      window.confirm = (message) => (window.__asked.push(message), true);
    });
    await closeWindow(app);
    const code = await Promise.race([app.child.exited, sleep(60000).then(() => 'running')]);
    assert.equal(code, 0, app.child.output);
    assert.deepEqual(fs.readdirSync(out), []);
  } finally {
    await app.stop();
  }
});
