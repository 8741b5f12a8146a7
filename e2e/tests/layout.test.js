'use strict';
// The prepare-a-folder screen with its page tools, the fill editor, the marking screen and the
// sidebar at the default and the smallest window, in both languages and both themes: no text
// cut, squeezed, broken inside a word or pushed out of its card; the editor stays put at the
// first edit; and the local files screen, reached from the sidebar, lists a file handed over
// by a second start under its own name and removes it.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { App, until, sleep } = require('../lib/app');
const { layoutFaults } = require('../lib/layout');
const { makePdf } = require('../lib/pdf');

const SIZES = [
  [1100, 800],
  [860, 680],
];

async function start(options) {
  const app = await App.start(options);
  app.pageErrors = [];
  app.page.on('pageerror', (error) => app.pageErrors.push(error.message));
  return app;
}
function folder(app, name) {
  const dir = path.join(app.home, 'files', name);
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}
// The sidebar's entry of a screen, by its place in the list, whatever the language.
const SCREENS = ['home', 'protect', 'automation', 'fill_pdf', 'organize', 'security_tools', 'create_pdf', 'tools', 'files', 'settings'];
// The sidebar is disabled while the screen left behind drops what it held: wait for it.
async function go(app, screen) {
  await until(`the sidebar offers ${screen}`, () =>
    app.page.evaluate((index) => {
      const item = document.querySelectorAll('.sidebar .nav-item')[index];
      if (!item || item.disabled) return false;
      item.click();
      return true;
    }, SCREENS.indexOf(screen)),
  );
}
const press = (app, selector) =>
  until(`the button ${selector}`, () =>
    app.page.evaluate((sel) => {
      const button = document.querySelector(sel);
      if (!button || button.disabled || !button.getClientRects().length) return false;
      button.click();
      return true;
    }, selector),
  );
const present = (app, selector, timeout) =>
  until(`${selector} shown`, () => app.page.evaluate((sel) => Boolean(document.querySelector(sel)), selector), timeout);
const answerConfirm = (app, answer) =>
  app.page.evaluate((yes) => {
    window.confirm = () => yes;
  }, answer);
const top = (app, selector) => app.page.evaluate((sel) => document.querySelector(sel).getBoundingClientRect().top, selector);

for (const [width, height] of SIZES) {
  test(`at ${width} x ${height}: the folder screen and its tools, the fill editor, marking and the sidebar cut nothing`, async () => {
    const app = await start({ size: [width, height] });
    const faults = [];
    const look = async (name, where) => {
      await sleep(300);
      await app.screenshot(`layout-${width}x${height}-${name}`);
      for (const fault of await layoutFaults(app.page)) faults.push(`${name}: ${fault}`);
      if (where) for (const fault of await where()) faults.push(`${name}: ${fault}`);
    };
    try {
      const src = folder(app, 'src');
      const kept = makePdf(path.join(src, 'Relevé de compte trimestriel.pdf'), 14, { label: 'R' });
      const other = makePdf(path.join(src, 'Annexe.pdf'), 2, { label: 'A' });
      const form = makePdf(path.join(src, 'Demande de remboursement des frais.pdf'), 20, { label: 'F' });
      const marked = makePdf(path.join(src, 'Rapport annuel.pdf'), 3, { label: 'M' });
      for (const locale of ['en', 'fr']) {
        for (const theme of ['light', 'dark']) {
          const at = `${locale}-${theme}`;
          await app.showIn(locale, theme);
          await look(`home-${at}`);

          // Prepare a folder: its tool bar, a document's kept pages and the page editor's pager.
          await go(app, 'automation');
          await press(app, '.auto-documents > .button');
          await app.answer({ paths: [kept, other] });
          await present(app, '.auto-doc-select');
          await press(app, '.auto-doc-select');
          const count = await app.page.evaluate(() => document.querySelector('.auto-doc-select small').textContent);
          // French sets a no-break space before a colon, so the colon never starts a line.
          if (locale === 'fr' && /\S :|[^\u00a0\u202f]:/.test(count)) faults.push(`folder ${at}: colon may break off: "${count}"`);
          await look(`folder-${at}`);
          await press(app, '.auto-column-head .button[aria-pressed]');
          await present(app, '.page-editor-pagination', 30000);
          await sleep(1000); // the thumbnails are drawn first
          await app.page.evaluate(() => document.querySelector('.page-editor-pagination').scrollIntoView({ block: 'center' }));
          await look(`folder-pages-${at}`);
          await app.page.evaluate(() => window.scrollTo(0, 0));

          // Fill in a PDF: the name keeps its room, and the first edit moves nothing.
          await go(app, 'fill_pdf');
          await press(app, '.fill-welcome .button.primary');
          await app.answer({ path: form });
          await present(app, '.fill-paper canvas', 30000);
          await look(`fill-${at}`);
          const before = await top(app, '.fill-body');
          await press(app, '.fill-toolbar .button:nth-of-type(2)');
          const box = await app.page.evaluate(() => {
            const r = document.querySelector('.fill-layer').getBoundingClientRect();
            return [r.left + r.width * 0.4, r.top + r.height * 0.1];
          });
          await app.page.mouse.click(...box);
          await present(app, '.fill-overlay');
          await look(`fill-edited-${at}`);
          const after = await top(app, '.fill-body');
          if (Math.abs(after - before) > 0.5)
            faults.push(`fill ${at}: the editor moved ${Math.round(after - before)} px at the first edit`);
          // Security and marking, with a source and its preview. Leaving the edit asks first,
          // in the page's own dialog: leave.
          await go(app, 'security_tools');
          await press(app, 'dialog[open] .button.danger');
          await present(app, '.security-workshop');
          await press(app, '.mark-tools .org-tool:nth-of-type(2)');
          await press(app, '.mark-source-bar .button');
          await app.answer({ paths: [marked] });
          await until('the marking source', () => app.page.evaluate(() => document.body.innerText.includes('Rapport annuel.pdf')));
          // The mode's cards fold away once one is chosen: unfold them to look at them too.
          await app.page.evaluate(() => (document.querySelector('.tool-menu details').open = true));
          await look(`marking-${at}`);
          await go(app, 'home');
        }
      }
      assert.deepEqual(faults, []);
      assert.deepEqual(app.pageErrors, []);
    } catch (error) {
      await app.screenshot(`layout-failed-${width}x${height}`);
      throw error;
    } finally {
      await app.stop();
    }
  });
}

test('my files, reached from the sidebar at both sizes, names a received file as it came and removes it', async () => {
  for (const [width, height] of SIZES) {
    const app = await start({ size: [width, height] });
    try {
      const offer = makePdf(path.join(app.home, 'files', 'Offre signée – Dupont.pdf'), 2);
      assert.equal(await app.launchAgain([offer]), 0);
      // The page takes the copy itself when it is handed over, and opens it for protection.
      const library = await until('the received copy', async () => {
        const r = await app.invoke('local_documents');
        return r.ok && r.value.length && r.value[0].received ? r.value : null;
      });
      assert.equal(library.length, 1);
      assert.match(library[0].name, /^received_[0-9a-f-]{36}\.pdf$/);
      assert.equal(library[0].received.name, 'Offre signée – Dupont.pdf');

      for (const locale of ['en', 'fr']) {
        await app.showIn(locale, 'light');
        await go(app, 'files');
        await present(app, '.files-item');
        const shown = await app.page.evaluate(() => ({
          heading: document.querySelector('h1').textContent,
          names: [...document.querySelectorAll('.files-text strong')].map((e) => e.textContent),
          detail: document.querySelector('.files-text small').textContent,
        }));
        assert.equal(shown.heading, locale === 'fr' ? 'Mes fichiers' : 'My files');
        assert.deepEqual(shown.names, ['Offre signée – Dupont.pdf']);
        const year = String(new Date().getFullYear());
        assert.ok(shown.detail.startsWith(locale === 'fr' ? 'Reçu le ' : 'Received on ') && shown.detail.includes(year), shown.detail);
        await sleep(300);
        await app.screenshot(`files-${width}x${height}-${locale}`);
        assert.deepEqual(await layoutFaults(app.page), []);
        await go(app, 'home');
      }

      // Declined, the file stays; agreed, it is gone from the screen and the disk.
      await go(app, 'files');
      await present(app, '.files-item');
      const remove = '.files-item .button.quiet:last-of-type';
      await answerConfirm(app, false);
      await press(app, remove);
      await sleep(300);
      assert.ok(fs.existsSync(library[0].path));
      await answerConfirm(app, true);
      await press(app, remove);
      await until('the file removed', () => app.page.evaluate(() => !document.querySelector('.files-item')));
      assert.ok(!fs.existsSync(library[0].path));
      assert.deepEqual(fs.readdirSync(path.dirname(library[0].path)), []);
      assert.deepEqual((await app.invoke('local_documents')).value, []);
      assert.ok(fs.existsSync(offer), 'the original is untouched');
      await app.screenshot(`files-removed-${width}x${height}`);
      assert.deepEqual(app.pageErrors, []);
    } finally {
      await app.stop();
    }
  }
});
