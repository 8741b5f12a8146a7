'use strict';
// What a first use of the protection screens meets: names with quotes, files handed over while
// the program runs, the notes and messages of the single-file screen, a refused file among
// several, the page-number field, the end of the password hand-off, and the layout at the
// default and the smallest window.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { App, until, sleep } = require('../lib/app');
const { layoutFaults } = require('../lib/layout');
const { makePdf } = require('../lib/pdf');

const PASSWORD = 'Tangerine-Orbit-47-Quill';

// The visible element named so: a button (text, inner title or accessible label), a typed
// field (by its label or accessible label), or a leaf element holding the text.
function find(app, kind, name) {
  return until(`${kind} "${name}"`, async () => {
    const handle = await app.page.evaluateHandle(
      (k, n) => {
        const visible = (e) => e && e.getClientRects().length > 0;
        const scope = document.querySelector('dialog[open], [aria-modal="true"]') || document;
        if (k === 'button')
          return (
            [...scope.querySelectorAll('button')].find(
              (b) =>
                visible(b) &&
                !b.disabled &&
                (b.getAttribute('aria-label') === n || b.textContent.trim() === n || b.querySelector('strong')?.textContent.trim() === n),
            ) || null
          );
        if (k === 'field') {
          const label = [...scope.querySelectorAll('label')].find(
            (l) => visible(l) && l.textContent.trim() === n && l.control && !['radio', 'checkbox'].includes(l.control.type),
          );
          return (
            (label && label.control) ||
            [...scope.querySelectorAll('input')].find((i) => visible(i) && i.getAttribute('aria-label') === n) ||
            null
          );
        }
        return (
          [...document.querySelectorAll('body *')].find((e) => visible(e) && e.children.length === 0 && e.textContent.trim() === n) || null
        );
      },
      kind,
      name,
    );
    return handle.asElement();
  });
}
const click = async (app, name) => (await find(app, 'button', name)).evaluate((e) => e.click());
const type = async (app, label, text) => (await find(app, 'field', label)).type(text);
const see = (app, text) => find(app, 'text', text);
const seeIn = (app, text) => until(`the text "${text}"`, () => app.page.evaluate((t) => document.body.innerText.includes(t), text));
const loaded = (app) => app.page.evaluate(() => document.querySelector('.dropzone.loaded .dropzone-title')?.textContent || null);

async function start(options) {
  const app = await App.start(options);
  app.pageErrors = [];
  app.page.on('pageerror', (error) => app.pageErrors.push(error.message));
  return app;
}

async function stop(app) {
  await app.stop();
  assert.deepEqual(app.pageErrors, []);
}

function folder(app, name) {
  const dir = path.join(app.home, 'files', name);
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

async function chooseFile(app, file, button = 'Choose a PDF') {
  await click(app, button);
  await app.answer({ path: file });
  await see(app, path.basename(file));
}

async function protect(app, output) {
  await type(app, 'Password', PASSWORD);
  await type(app, 'Confirm the password', PASSWORD);
  await click(app, 'Protect the PDF');
  return app.answer({ path: output });
}

test('a name with quotes, apostrophes and accents is written and reported as the dialog showed it', async () => {
  const app = await start();
  try {
    const name = 'Relevé d\'été "final".pdf';
    const suggested = 'Relevé d\'été "final"_protected.pdf';
    const out = folder(app, 'out');
    fs.writeFileSync(path.join(out, 'final.pdf'), 'someone else');
    await chooseFile(app, makePdf(path.join(folder(app, 'in'), name), 2));
    // The note names the button that opens the save dialog.
    await seeIn(app, 'When you press “Protect the PDF”, you choose where to save the new copy.');
    const request = await protect(app, path.join(out, suggested));
    assert.equal(request.suggested, suggested);
    await seeIn(app, `“${suggested}” is protected.`);
    assert.deepEqual(fs.readdirSync(out).sort(), ['final.pdf', suggested].sort());
    assert.equal(fs.readFileSync(path.join(out, 'final.pdf'), 'utf8'), 'someone else');

    // The saved message says where the password went, however odd its name.
    await click(app, 'Continue to TXT backup');
    const keep = path.join(folder(app, 'keep'), '.mot  de "passe" d\'été.txt');
    await app.answer({ path: keep });
    // (textContent: the rendered text folds the two spaces into one)
    await until('the saved message', () => app.page.evaluate((t) => document.body.textContent.includes(t), `Password saved to ${keep}.`));
    assert.ok(fs.readFileSync(keep, 'utf8').includes(PASSWORD));

    await click(app, 'Protect another PDF');
    await click(app, 'Unlock');
    await seeIn(app, 'When you press “Unlock the PDF”, you choose where to save the new copy.');
  } finally {
    await stop(app);
  }
});

test('a refused file among several chosen ones is named', async () => {
  const app = await start();
  try {
    const dir = folder(app, 'in');
    const good = makePdf(path.join(dir, 'Offer.pdf'));
    const bad = path.join(dir, "Scan d'été.pdf");
    fs.writeFileSync(bad, 'not a pdf at all');
    await click(app, 'Several files');
    await click(app, 'Choose the PDFs');
    const request = await app.answer({ paths: [good, bad] });
    assert.equal(request.kind, 'open_files');
    assert.equal(request.title, 'Choose a PDF');
    await seeIn(app, "This file does not appear to be a valid PDF. (File: Scan d'été.pdf)");
  } finally {
    await stop(app);
  }
});

test('a file handed over while the program runs is taken at once, unless a password is still to be kept', async () => {
  const app = await start();
  try {
    const dir = folder(app, 'in');
    // No focus change follows a later start here: only the hand-over itself can bring the file.
    await app.page.evaluate(() => {
      window.__focus = 0;
      window.addEventListener('focus', () => window.__focus++);
    });
    assert.equal(await app.launchAgain([makePdf(path.join(dir, 'First.pdf'), 2)]), 0);
    const first = await until('the first file on the protect screen', () => loaded(app), 10000);
    assert.equal(first, 'First.pdf');
    assert.equal(await app.page.evaluate(() => window.__focus), 0);

    // A password not yet kept holds the next file back until the user is done with it.
    await protect(app, path.join(folder(app, 'out'), 'First_protected.pdf'));
    await click(app, 'Later');
    await see(app, 'PDF protected');
    assert.equal(await app.launchAgain([makePdf(path.join(dir, 'Second.pdf'), 3)]), 0);
    await sleep(1500);
    assert.equal(await loaded(app), null);
    await see(app, 'PDF protected');
    await click(app, 'I have already kept my password');
    const second = await until('the second file', async () => {
      const name = await loaded(app);
      return name && name !== first ? name : null;
    });
    assert.equal(second, 'Second.pdf');
    await seeIn(app, '3 pages');
  } finally {
    await stop(app);
  }
});

test('the page-number field keeps what is typed and goes there on Enter or when it loses the focus', async () => {
  const app = await start();
  try {
    await chooseFile(app, makePdf(path.join(folder(app, 'in'), 'Long.pdf'), 60));
    const shown = () => app.page.evaluate(() => document.querySelector('.pdf-large-page canvas')?.getAttribute('aria-label'));
    await until('the first page', async () => (await shown()) === 'Content of page 1');
    const field = await find(app, 'field', 'Page');
    await field.click({ clickCount: 3 });
    await app.page.keyboard.press('Backspace');
    assert.equal(await field.evaluate((e) => e.value), '');
    await field.type('57');
    assert.equal(await field.evaluate((e) => e.value), '57');
    assert.equal(await shown(), 'Content of page 1');
    await app.page.keyboard.press('Enter');
    await until('page 57', async () => (await shown()) === 'Content of page 57');

    await field.click({ clickCount: 3 });
    await field.type('3');
    await field.evaluate((e) => e.blur());
    await until('page 3', async () => (await shown()) === 'Content of page 3');
    assert.equal(await field.evaluate((e) => e.value), '3');
  } finally {
    await stop(app);
  }
});

test('when the hand-off ends, the success screen says the password was cleared and offers nothing more', async () => {
  const app = await start();
  try {
    // The page's 300-second timer runs in a moment; the back end is told when it ends.
    await app.page.evaluate(() => {
      const later = window.setTimeout;
      window.setTimeout = (fn, ms, ...rest) => later(fn, ms >= 250000 ? 2500 : ms, ...rest);
    });
    await chooseFile(app, makePdf(path.join(folder(app, 'in'), 'Quote.pdf')));
    await protect(app, path.join(folder(app, 'out'), 'Quote_protected.pdf'));
    await see(app, 'PDF saved');
    await seeIn(app, 'Without a backup, the password is cleared from memory 5 minutes after the protection.');
    assert.equal(await app.page.evaluate(() => document.body.innerText.includes('lost when this window closes')), false);

    await seeIn(app, 'The 5 minutes are over: the password has been cleared from memory');
    assert.equal(await app.page.evaluate(() => document.querySelector('dialog[open]')), null);
    const offered = await app.page.evaluate(() => [...document.querySelectorAll('button')].map((b) => b.textContent.trim()));
    for (const gone of ['Save the password', 'I have already kept my password', 'Continue to TXT backup'])
      assert.ok(!offered.includes(gone), gone);
    assert.ok(!(await app.page.evaluate(() => document.body.innerText.includes('will be cleared from memory in 5 minutes'))));
    const late = await app.invoke('save_password');
    assert.equal(late.ok, false);
    assert.equal(late.error.code, 'EXPIRED');
  } finally {
    await stop(app);
  }
});

const WORDS = {
  en: {
    choose: 'Choose a PDF',
    generated: 'Generated password',
    batch: 'Several files',
    protect: 'Protect / Lock',
    vault: 'Password vault',
    open: 'Open the vault',
    home: 'PDF protection',
    unlock: 'Unlock',
    note: 'When you press “Unlock the PDF”, you choose where to save the new copy.',
  },
  fr: {
    choose: 'Choisir un PDF',
    generated: 'Mot de passe généré',
    batch: 'Plusieurs fichiers',
    protect: 'Protéger / Verrouiller',
    vault: 'Coffre-fort des mots de passe',
    open: 'Ouvrir le coffre-fort',
    home: 'Protection des PDF',
    unlock: 'Déverrouiller',
    note: 'En cliquant sur « Déverrouiller le PDF », vous choisissez où enregistrer la nouvelle copie.',
  },
};

for (const [width, height] of [
  [1100, 800],
  [860, 680],
]) {
  test(`at ${width} x ${height}, in both languages and both themes, no screen cuts a column, a label or a text`, async () => {
    const app = await start({ size: [width, height] });
    try {
      assert.deepEqual(await app.page.evaluate(() => [window.innerWidth, window.innerHeight]), [width, height]);
      const dir = folder(app, 'in');
      const file = makePdf(path.join(dir, 'Sample.pdf'), 3);
      const clients = { 'Dupont Immobilier': 'Dupont-Lilac-Harbor-71', 'Martin & Fils': 'Martin-Copper-Meadow-38' };
      const batch = Object.keys(clients).map((c, i) => makePdf(path.join(dir, `${c.split(' ')[0]}_facture_2024_trimestre.pdf`), i + 1));
      const table = path.join(dir, 'clients.csv');
      fs.writeFileSync(
        table,
        `client;mot de passe\n${Object.entries(clients)
          .map(([c, p]) => `${c};${p}`)
          .join('\n')}\nLeroy;court\n`,
      );
      const faults = [];
      for (const locale of ['en', 'fr']) {
        for (const theme of ['light', 'dark']) {
          await app.showIn(locale, theme);
          const words = WORDS[locale];
          const look = async (screen, show = null) => {
            if (show) await app.page.evaluate((sel) => document.querySelector(sel)?.scrollIntoView({ block: 'center' }), show);
            await sleep(300);
            await app.screenshot(`layout-${width}x${height}-${screen}-${locale}-${theme}`);
            for (const fault of await layoutFaults(app.page)) faults.push(`${screen} ${locale} ${theme}: ${fault}`);
          };
          await chooseFile(app, file, words.choose);
          await look('protect');
          await (await find(app, 'text', words.generated)).evaluate((e) => e.closest('label').querySelector('input').click());
          await look('protect-generated', '.password-mode');
          await click(app, words.unlock);
          await seeIn(app, words.note);
          await click(app, words.protect);
          await click(app, words.batch);
          await until('the batch workshop', () => app.page.evaluate(() => Boolean(document.querySelector('.batch-workshop'))));
          await sleep(300); // its drop listener is set up after it is drawn
          await app.drop([...batch, table]);
          await until('the client check table', () => app.page.evaluate(() => Boolean(document.querySelector('.cp-table')))).catch(
            async (e) => {
              await app.screenshot(`layout-failed-${width}-${locale}-${theme}`);
              throw e;
            },
          );
          await look('batch-clients', '.cp-table');
          await click(app, words.vault);
          await click(app, words.open);
          await look('vault');
          await click(app, words.home);
        }
      }
      assert.deepEqual(faults, []);
    } catch (error) {
      await app.screenshot(`layout-failed-${width}x${height}`);
      throw error;
    } finally {
      await stop(app);
    }
  });
}
