'use strict';
// The protection screens on the real program: single files, batches, the vault and the preview.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { App, until, sleep } = require('../lib/app');
const { makePdf } = require('../lib/pdf');

const QPDF = path.join(
  path.dirname(path.dirname(process.env.QVN_E2E_PROGRAM || path.join(__dirname, '..', '..', 'build', 'bundle', 'bin', 'x'))),
  'Resources',
  'engine',
  'qpdf',
);

// True once every canvas that matches has been drawn on (some pixel is not blank).
const drawn = (app, selector, count) =>
  app.page.evaluate(
    (sel, n) => {
      const canvases = [...document.querySelectorAll(sel)];
      if (canvases.length < n) return false;
      return canvases.every((c) => {
        if (!c.width || !c.height) return false;
        const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        for (let i = 0; i < data.length; i += 4) if (data[i + 3] && (data[i] < 200 || data[i + 1] < 200)) return true;
        return false;
      });
    },
    selector,
    count,
  );

// qpdf's own check: 0 when the password opens the file (or none is needed), 2 when it does not.
function qpdfCheck(file, password) {
  const args = password === undefined ? ['--check', file] : [`--password=${password}`, '--check', file];
  return spawnSync(QPDF, args, { encoding: 'utf8' }).status;
}
const encrypted = (file) => spawnSync(QPDF, ['--requires-password', file]).status === 0;

// The element labelled so, or the button named so (by its text or its accessible label).
function find(app, kind, name) {
  return until(`${kind} "${name}"`, async () => {
    const handle = await app.page.evaluateHandle(
      (k, n) => {
        const visible = (e) => e && e.getClientRects().length > 0;
        // With a modal open, only its own controls can be reached.
        const scope = document.querySelector('dialog[open], [aria-modal="true"]') || document;
        if (k === 'button') {
          return (
            [...scope.querySelectorAll('button')].find(
              (b) =>
                visible(b) &&
                !b.disabled &&
                (b.getAttribute('aria-label') === n || b.textContent.trim() === n || b.querySelector('strong')?.textContent.trim() === n),
            ) || null
          );
        }
        if (k === 'field') {
          const typed = (e) => e && !['radio', 'checkbox'].includes(e.type);
          const label = [...scope.querySelectorAll('label')].find((l) => visible(l) && l.textContent.trim() === n && typed(l.control));
          const byLabel = label && label.control;
          return (
            byLabel || [...scope.querySelectorAll('input, select')].find((i) => visible(i) && i.getAttribute('aria-label') === n) || null
          );
        }
        if (k === 'choice') {
          const label = [...scope.querySelectorAll('label')].find((l) => visible(l) && l.textContent.trim().startsWith(n));
          return (label && label.querySelector('input')) || null;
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
// DOM clicks: a pointer click at the element's coordinates can land elsewhere while the
// layout still moves (an estimator finishing, a panel opening).
const click = async (app, name) => (await find(app, 'button', name)).evaluate((e) => e.click());
const type = async (app, label, text) => (await find(app, 'field', label)).type(text);
const see = (app, text) => find(app, 'text', text);
const tick = async (app, label) => (await find(app, 'choice', label)).evaluate((e) => e.click());
const checked = (app, label) => find(app, 'choice', label).then((input) => input.evaluate((e) => e.checked));
const value = (app, label) => find(app, 'field', label).then((input) => input.evaluate((e) => e.value));
const seeIn = (app, text) => until(`the text "${text}"`, () => app.page.evaluate((t) => document.body.innerText.includes(t), text));

async function chooseFile(app, file) {
  await click(app, 'Choose a PDF');
  const request = await app.answer({ path: file });
  assert.equal(request.kind, 'open_file');
  await see(app, path.basename(file));
}

// The program, with every uncaught error of its page collected for the test's end.
async function start() {
  const app = await App.start();
  app.pageErrors = [];
  app.page.on('pageerror', (error) => app.pageErrors.push(error.message));
  return app;
}

async function stop(app) {
  await app.stop();
  assert.deepEqual(app.pageErrors, []);
}

function outFolder(app, name) {
  const folder = path.join(app.home, 'files', name);
  fs.mkdirSync(folder, { recursive: true });
  return folder;
}

test('protect with a typed password and keep it in a text file; unlock it, refusing a wrong password', async () => {
  const app = await start();
  try {
    const source = makePdf(path.join(outFolder(app, 'in'), 'Report.pdf'), 3);
    const output = path.join(outFolder(app, 'out'), 'Report-protected.pdf');
    const keep = path.join(outFolder(app, 'keep'), 'password.txt');
    const password = 'Tangerine-Orbit-47-Quill';
    await chooseFile(app, source);
    await type(app, 'Password', password);
    await type(app, 'Confirm the password', password);
    await click(app, 'Protect the PDF');
    const save = await app.answer({ path: output });
    assert.equal(save.kind, 'save_file');
    await see(app, 'PDF saved');
    await click(app, 'Continue to TXT backup');
    assert.equal((await app.answer({ path: keep })).kind, 'save_file');
    await seeIn(app, `Password saved to ${keep}.`);
    await see(app, 'The password has been cleared from memory.');
    assert.ok(encrypted(output));
    assert.equal(qpdfCheck(output, password), 0);
    assert.notEqual(qpdfCheck(output, 'not-the-password'), 0);
    assert.ok(fs.readFileSync(keep, 'utf8').includes(password));
    assert.equal(qpdfCheck(source), 0);
    assert.ok(!encrypted(source));

    // Unlock: the wrong password is refused with the file kept, the right one writes a copy.
    await click(app, 'Protect another PDF');
    await click(app, 'Unlock');
    await chooseFile(app, output);
    await type(app, 'PDF password', 'wrong-password');
    await click(app, 'Unlock the PDF');
    await seeIn(app, 'Incorrect password.');
    const field = await find(app, 'field', 'PDF password');
    await field.click({ clickCount: 3 });
    await field.type(password);
    await click(app, 'Unlock the PDF');
    const unlocked = path.join(app.home, 'files', 'out', 'Report-unlocked.pdf');
    await app.answer({ path: unlocked });
    await see(app, 'PDF unlocked');
    assert.ok(!encrypted(unlocked));
    await app.screenshot('protect-unlocked-en');
  } finally {
    await stop(app);
  }
});

test("the preview draws a page with a character map and a standard font, read through XHR from the page's own folders", async () => {
  const app = await start();
  try {
    await app.page.evaluate(() => {
      window.__xhr = [];
      const open = XMLHttpRequest.prototype.open;
      XMLHttpRequest.prototype.open = function (method, url, ...rest) {
        window.__xhr.push(String(url));
        return open.call(this, method, url, ...rest);
      };
    });
    const source = makePdf(path.join(outFolder(app, 'in'), 'Kanji.pdf'), 2, { cjk: true });
    await chooseFile(app, source);
    await until('the first page drawn', () => drawn(app, '.pdf-large-page canvas', 1), 20000);
    await until('the thumbnails drawn', () => drawn(app, '.pdf-thumb canvas', 2), 20000);
    const requests = await app.page.evaluate(() => window.__xhr);
    assert.ok(requests.includes('/pdfjs/cmaps/UniJIS-UCS2-H.bcmap'), requests.join(' '));
    assert.ok(
      requests.some((url) => url.startsWith('/pdfjs/standard_fonts/')),
      requests.join(' '),
    );
    assert.equal(await app.page.evaluate(() => document.querySelector('.pdf-render-error, .pdf-preview-error')), null);
    await app.screenshot('protect-preview-en');
  } finally {
    await stop(app);
  }
});

test('protect with a generated password kept in the vault', async () => {
  const app = await start();
  try {
    const source = makePdf(path.join(outFolder(app, 'in'), 'Contract.pdf'), 2);
    const output = path.join(outFolder(app, 'out'), 'Contract-protected.pdf');
    await chooseFile(app, source);
    await tick(app, 'Generated password');
    await see(app, 'Keep this password');
    const generated = await value(app, 'Generated password');
    assert.ok(generated.length >= 16);
    await tick(app, 'Offer to save the password in a text file');
    assert.equal(await checked(app, 'Offer to save the password in a text file'), false);
    // Submit waits for the acknowledgement.
    assert.equal(
      await app.page.evaluate(
        () => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Protect the PDF').disabled,
      ),
      true,
    );
    await tick(app, 'I understand that I must keep this password.');
    await click(app, 'Protect the PDF');
    await app.answer({ path: output });
    await see(app, 'PDF saved');
    await tick(app, 'Also save this password to my vault.');
    await click(app, 'Save to the vault');
    await seeIn(app, 'The password has been saved to the vault.');
    assert.equal(qpdfCheck(output, generated), 0);
    assert.notEqual(qpdfCheck(output, 'not-the-password'), 0);
    await app.screenshot('protect-success-en');

    await click(app, 'I have already kept my password');
    await click(app, 'Password vault');
    await click(app, 'Open the vault');
    await see(app, 'Saved passwords (1)');
    await click(app, 'Contract-protected.pdf');
    assert.equal(await value(app, 'Contract-protected.pdf'), generated);
  } finally {
    await stop(app);
  }
});

test('batches by client and with one generated password each; the vault lists, finds, reveals and deletes what they stored', async () => {
  const app = await start();
  try {
    const input = outFolder(app, 'clients');
    const passwords = { Dupont: 'Dupont-Lilac-Harbor-71', Martin: 'Martin-Copper-Meadow-38', Leroy: 'Leroy-Velvet-Summit-59' };
    const sources = Object.keys(passwords).map((client, i) => makePdf(path.join(input, `${client}_invoice.pdf`), i + 1));
    const table = path.join(input, 'clients.csv');
    fs.writeFileSync(
      table,
      `client,password\n${Object.entries(passwords)
        .map(([c, p]) => `${c},${p}`)
        .join('\n')}\n`,
    );

    await click(app, 'Several files');
    await see(app, 'Protect several PDFs');
    await app.drop([...sources, table]);
    await seeIn(app, '✓ Spreadsheet imported: clients.csv · 3 clients · 3 files matched.');
    await tick(app, 'Remember the client passwords');
    await app.screenshot('batch-clients-en');
    await click(app, 'Protect the 3 files');
    const byClient = outFolder(app, 'by-client');
    assert.equal((await app.answer({ path: byClient })).kind, 'choose_folder');
    await see(app, '3 PDFs protected');
    const [published] = fs.readdirSync(byClient);
    const outputs = fs.readdirSync(path.join(byClient, published)).filter((f) => f.endsWith('.pdf'));
    assert.equal(outputs.length, 3);
    for (const name of outputs) {
      const file = path.join(byClient, published, name);
      const opens = Object.entries(passwords)
        .filter(([, password]) => qpdfCheck(file, password) === 0)
        .map(([client]) => client);
      assert.equal(opens.length, 1, name);
      assert.ok(name.includes(opens[0]), `${name} opens with ${opens[0]}'s password`);
    }
    await click(app, 'New batch');

    await tick(app, 'One password per file');
    await tick(app, 'Save to the vault');
    const loose = outFolder(app, 'loose');
    const generatedSources = [makePdf(path.join(loose, 'Annex-A.pdf')), makePdf(path.join(loose, 'Annex-B.pdf'))];
    await app.drop(generatedSources);
    await seeIn(app, '✓ 2 PDFs loaded.');
    await click(app, 'Protect the batch');
    const generatedOut = outFolder(app, 'generated');
    const secrets = path.join(outFolder(app, 'keep'), 'batch_passwords.txt');
    assert.equal((await app.answer({ path: generatedOut })).kind, 'choose_folder');
    assert.equal((await app.answer({ ok: true })).kind, 'confirm');
    assert.equal((await app.answer({ path: secrets })).kind, 'save_file');
    await see(app, '2 PDFs protected');
    await see(app, 'The passwords have been saved to the vault.');
    const lines = fs.readFileSync(secrets, 'utf8').split('\n');
    const [folder] = fs.readdirSync(generatedOut);
    const written = fs.readdirSync(path.join(generatedOut, folder)).filter((f) => f.endsWith('.pdf'));
    assert.equal(written.length, 2);
    for (const name of written) {
      const password = lines[lines.indexOf(name) + 1].replace(/^Password: /, '');
      assert.equal(qpdfCheck(path.join(generatedOut, folder, name), password), 0, name);
      assert.notEqual(qpdfCheck(path.join(generatedOut, folder, name), passwords.Dupont), 0);
    }
    await click(app, 'New batch');

    await click(app, 'Password vault');
    await click(app, 'Open the vault');
    await see(app, 'Saved passwords (5)');
    await app.screenshot('vault-en');
    await type(app, 'Search for a title', 'DUPONT');
    await app.page.waitForFunction(() => document.querySelectorAll('.vault-item').length === 1);
    await click(app, 'Dupont');
    await click(app, 'Show: Dupont');
    assert.equal(await value(app, 'Dupont'), passwords.Dupont);
    await click(app, 'Delete Dupont');
    await see(app, 'Delete the entries?');
    await app.page.evaluate(() =>
      [...document.querySelectorAll('[role=alertdialog] button')].find((b) => b.textContent.trim() === 'Delete').click(),
    );
    await seeIn(app, 'Selected entries deleted.');
    await see(app, 'Saved passwords (4)');
    await see(app, 'No titles match your search.');
    const left = await app.invoke('vault_items');
    assert.deepEqual(
      left.value.map((item) => item.label).filter((label) => !label.includes('·')),
      ['Martin', 'Leroy'],
    );
    assert.equal(left.value.length, 4);
  } finally {
    await stop(app);
  }
});

test('time from choosing a 200-page PDF to its first page, then to the first screen of thumbnails', async (t) => {
  const app = await start();
  try {
    const source = makePdf(path.join(outFolder(app, 'in'), 'Long.pdf'), 200);
    await click(app, 'Choose a PDF');
    await app.dialog(1);
    const start = Date.now();
    await app.answer({ path: source });
    await until('the first page drawn', () => drawn(app, '.pdf-large-page canvas', 1), 60000, 20);
    const first = Date.now() - start;
    await until('the thumbnails drawn', () => drawn(app, '.pdf-thumb canvas', 12), 60000, 20);
    const thumbnails = Date.now() - start - first;
    t.diagnostic(`200 pages: first page ${first} ms after the choice, first 12 thumbnails ${thumbnails} ms later`);
    assert.ok(first < 20000 && thumbnails < 20000);
  } finally {
    await stop(app);
  }
});

// The controls that lead to each screen, in each language.
const LEADS = {
  en: { choose: 'Choose a PDF', unlock: 'Unlock', batch: 'Several files', vault: 'Password vault', open: 'Open the vault' },
  fr: {
    choose: 'Choisir un PDF',
    unlock: 'Déverrouiller',
    batch: 'Plusieurs fichiers',
    vault: 'Coffre-fort des mots de passe',
    open: 'Ouvrir le coffre-fort',
  },
};

test('each protection screen in both languages and both themes', async () => {
  const app = await start();
  try {
    const file = makePdf(path.join(outFolder(app, 'in'), 'Sample.pdf'), 3);
    for (const locale of ['en', 'fr']) {
      for (const theme of ['light', 'dark']) {
        await app.showIn(locale, theme);
        const lead = LEADS[locale];
        const shot = async (screen) => {
          await sleep(300);
          await app.screenshot(`screen-${screen}-${locale}-${theme}`);
        };
        await click(app, lead.choose);
        await app.answer({ path: file });
        await see(app, 'Sample.pdf');
        await until('the preview', () => drawn(app, '.pdf-large-page canvas', 1), 20000);
        await shot('protect');
        await click(app, lead.unlock);
        await shot('unlock');
        await click(app, lead.batch);
        await shot('batch');
        await click(app, lead.vault);
        await click(app, lead.open);
        await shot('vault');
        await click(app, locale === 'fr' ? 'Protection des PDF' : 'PDF protection');
      }
    }
  } finally {
    await stop(app);
  }
});
