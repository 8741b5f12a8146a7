'use strict';
// Numbers typed on the folder and marking screens, in both languages at the smallest window:
// a decimal comma reads as a decimal point, the number shows in the interface's own style and
// reaches the file; a number out of range stays as typed, is refused with its range under its
// field, and nothing is written.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { App, until, sleep } = require('../lib/app');
const { makePdf, streams } = require('../lib/pdf');
const { shot: shotAt } = require('../lib/screen');

const TEXTS = {
  en: {
    lang: 'en-US',
    add: 'Add PDFs',
    added: 'New PDFs added: 1.',
    name: 'Name',
    watermark: 'Watermark',
    size: 'Size',
    rotation: 'Rotation',
    run: 'Prepare the folder',
    saved: 'Folder saved',
    folderTitle: 'Destination folder',
    watermarkTool: 'Watermark',
    numbersTool: 'Page numbers',
    choose: 'Choose a PDF',
    apply: 'Add the watermark',
    shown: '12.5',
    sizeRange: 'Enter a size between 6 and 144.',
    rotationRange: 'Enter a rotation between -360 and 360 degrees.',
    target: 'Maximum size (MB)',
    targetRange: 'Enter 0 (no target), or 0.1 to 1900 MB, without a thousands separator.',
    start: 'First number',
    pages: 'Pages',
    pageRange: 'Enter valid page numbers, without duplicates, between 1 and 3.',
    copySaved: 'Copy saved: ',
    kilobyte: 'kB',
    succeeded: '1 succeeded',
    close: 'Close',
    noFiles: 'PDFs opened with Quorvane from elsewhere',
  },
  fr: {
    lang: 'fr-FR',
    add: 'Ajouter des PDF',
    added: 'Nouveaux PDF ajoutés\u00a0: 1.',
    name: 'Nom',
    watermark: 'Filigrane',
    size: 'Taille',
    rotation: 'Rotation',
    run: 'Préparer le dossier',
    saved: 'Dossier enregistré',
    folderTitle: 'Dossier de destination',
    watermarkTool: 'Filigrane',
    numbersTool: 'Numéros de page',
    choose: 'Choisir un PDF',
    apply: 'Ajouter le filigrane',
    shown: '12,5',
    sizeRange: 'Saisissez une taille comprise entre 6 et 144.',
    rotationRange: 'Saisissez une rotation comprise entre -360 et 360 degrés.',
    target: 'Taille maximale (Mo)',
    targetRange: 'Saisissez 0 (sans cible), ou de 0,1 à 1900 Mo, sans séparateur de milliers.',
    start: 'Premier numéro',
    pages: 'Pages',
    pageRange: 'Saisissez des numéros de page valides, sans doublon, entre 1 et 3.',
    copySaved: 'Copie enregistrée\u00a0: ',
    kilobyte: 'Ko',
    succeeded: '1 réussi',
    close: 'Fermer',
    noFiles: 'Les PDF ouverts avec Quorvane depuis l’extérieur',
  },
};

function find(app, kind, name) {
  return until(`${kind} "${name}"`, async () => {
    const handle = await app.page.evaluateHandle(
      (k, n) => {
        const visible = (e) => e && e.getClientRects().length > 0;
        if (k === 'button')
          return (
            [...document.querySelectorAll('button')].find(
              (b) => visible(b) && !b.disabled && (b.textContent.trim() === n || b.querySelector('strong')?.textContent.trim() === n),
            ) || null
          );
        // A select's options are part of its label's text: the label's own span names it.
        const own = (l) => (l.querySelector('span')?.textContent ?? l.textContent).trim();
        const label = [...document.querySelectorAll('label')].find((l) => visible(l) && own(l) === n && l.control);
        return (label && label.control) || null;
      },
      kind,
      name,
    );
    return handle.asElement();
  });
}
const click = async (app, name) => (await find(app, 'button', name)).evaluate((e) => e.click());
const see = (app, text) => until(`the text "${text}"`, () => app.page.evaluate((t) => document.body.innerText.includes(t), text), 60000);
// Typed key by key over what the field held, then left.
async function type(app, label, text) {
  const field = await find(app, 'field', label);
  await field.evaluate((e) => {
    e.focus();
    e.select?.();
  });
  if (text) await field.type(text);
  else await app.page.keyboard.press('Backspace');
  await app.page.keyboard.press('Tab');
  return field;
}
// What a field holds, whether it is marked refused, and the message under it.
const state = (field) =>
  field.evaluate((e) => ({
    value: e.value,
    invalid: e.getAttribute('aria-invalid') === 'true',
    message: e.closest('.field')?.querySelector('.field-error')?.textContent ?? null,
  }));
const dialogs = (app) => {
  const log = path.join(app.home, 'dialogs', 'requests.jsonl');
  return fs.existsSync(log) ? fs.readFileSync(log, 'utf8').split('\n').filter(Boolean).length : 0;
};

// The sidebar's entry of a screen by its place, whatever the language; it waits while disabled.
const SCREENS = ['home', 'protect', 'automation', 'fill_pdf', 'organize', 'security_tools', 'create_pdf', 'tools', 'files'];
const go = (app, screen) =>
  until(`the sidebar offers ${screen}`, () =>
    app.page.evaluate((index) => {
      const item = document.querySelectorAll('.sidebar .nav-item')[index];
      if (!item || item.disabled) return false;
      item.click();
      return true;
    }, SCREENS.indexOf(screen)),
  );

async function start(locale) {
  const app = await App.start({ lang: TEXTS[locale].lang, size: [860, 680] });
  app.pageErrors = [];
  app.page.on('pageerror', (error) => app.pageErrors.push(error.message));
  return app;
}
async function stop(app) {
  await app.screenshot('numbers-last-state').catch(() => {});
  await app.stop();
  assert.deepEqual(app.pageErrors, []);
}
function folder(app, name) {
  const dir = path.join(app.home, 'files', name);
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}
const shot = (app, name, selector) => shotAt(app, name, selector, 'center');

for (const locale of ['en', 'fr']) {
  const t = TEXTS[locale];

  test(`folder screen in ${locale}: "12,5" is a 12.5 pt watermark; 145 is refused on its field`, async () => {
    const app = await start(locale);
    try {
      const doc = makePdf(path.join(folder(app, 'src'), 'a.pdf'), 1, { label: 'A' });
      const out = folder(app, 'out');
      await go(app, 'automation');
      await click(app, t.add);
      await app.answer({ paths: [doc] });
      await see(app, t.added);
      await type(app, t.name, 'Dupont');
      await type(app, t.watermark, 'DRAFT');

      const size = await type(app, t.size, '145');
      assert.deepEqual(await state(size), { value: '145', invalid: true, message: t.sizeRange });
      await shot(app, `numbers-folder-refused-${locale}`, '.auto-watermark');
      await click(app, t.run);
      await sleep(500);
      assert.equal(dialogs(app), 1, 'no folder dialog while the size is refused');

      await app.page.evaluate(() => document.querySelectorAll('.auto-options details').forEach((d) => (d.open = true)));
      const target = await type(app, t.target, '2000');
      assert.deepEqual(await state(target), { value: '2000', invalid: true, message: t.targetRange });
      await shot(app, `numbers-folder-target-${locale}`, '.auto-options details:nth-of-type(2)');
      // Text that is no number is no "no target"; in English a grouping comma is none either.
      for (const typed of ['1 MB', 'abc', '1e3', ...(locale === 'en' ? ['1,500'] : [])]) {
        await type(app, t.target, typed);
        assert.deepEqual(await state(target), { value: typed, invalid: true, message: t.targetRange }, typed);
        if (typed === '1 MB') await shot(app, `numbers-folder-target-text-${locale}`, '.auto-options details:nth-of-type(2)');
        await click(app, t.run);
        await sleep(300);
        assert.equal(dialogs(app), 1, `no folder dialog for a target of ${typed}`);
      }
      await type(app, t.target, '');
      assert.deepEqual(await state(target), { value: '0', invalid: false, message: null });

      await type(app, t.size, '12,5');
      assert.deepEqual(await state(size), { value: t.shown, invalid: false, message: null });
      await until('no blocker', () => app.page.evaluate(() => !document.getElementById('auto-blocker')), 60000);
      await shot(app, `numbers-folder-${locale}`, '.auto-watermark');
      await click(app, t.run);
      const request = await app.answer({ path: out });
      assert.equal(request.kind, 'choose_folder');
      assert.equal(request.title, t.folderTitle);
      await see(app, t.saved);
      const outputs = await app.page.evaluate(() => [...document.querySelectorAll('.auto-report-path')].map((e) => e.textContent));
      assert.equal(outputs.length, 1);
      assert.match(streams(outputs[0]), /\/\S+ 12\.50* Tf[\s\S]*\(DRAFT\) Tj/);
      await see(app, t.succeeded);
      // A file of a few kilobytes is written as one, in the interface's own units.
      const written = await app.page.evaluate(() => document.querySelector('.auto-report-output > span:not([class])')?.textContent);
      assert.match(written, new RegExp(`^\\d+([.,]\\d)?\\s${t.kilobyte}$`));
      await click(app, t.close);
      await shot(app, `numbers-folder-report-${locale}`, '.auto-report');

      // Nothing of the run is listed in My files, and its empty state says what it lists.
      await go(app, 'files');
      await see(app, t.noFiles);
      await app.screenshot(`numbers-files-${locale}`);
    } finally {
      await stop(app);
    }
  });

  test(`marking screen in ${locale}: 145, -45, 361 and "abc" stay as typed, are refused with the range, and nothing is written`, async () => {
    const app = await start(locale);
    try {
      const doc = makePdf(path.join(folder(app, 'src'), 'report.pdf'), 3, { label: 'R' });
      const out = folder(app, 'out');
      await go(app, 'security_tools');
      await app.page.evaluate(() => document.querySelectorAll('.tool-menu details').forEach((d) => (d.open = true)));
      await click(app, t.watermarkTool);
      await click(app, t.choose);
      await app.answer({ paths: [doc] });
      await see(app, 'report.pdf');

      for (const [label, typed, message] of [
        [t.size, '145', t.sizeRange],
        [t.size, '-45', t.sizeRange],
        [t.size, 'abc', t.sizeRange],
        [t.rotation, '361', t.rotationRange],
      ]) {
        const field = await type(app, label, typed);
        assert.deepEqual(await state(field), { value: typed, invalid: true, message }, `${label} ${typed}`);
        if (typed === '145') await shot(app, `numbers-marking-refused-${locale}`, '.mark-numbers');
        await click(app, t.apply);
        await see(app, message);
        await app.page.evaluate(() => document.querySelector('.error-toast button, [role="alert"] button')?.click());
        assert.equal(dialogs(app), 1, `no save dialog for ${label} ${typed}`);
        await type(app, label, label === t.size ? '24' : '0');
        assert.equal((await state(field)).invalid, false);
      }
      // A page list the 3-page source cannot take is refused on its field, before the save dialog.
      for (const typed of ['0', '5', '3-1', 'abc']) {
        const pages = await type(app, t.pages, typed);
        assert.deepEqual(await state(pages), { value: typed, invalid: true, message: t.pageRange }, `pages ${typed}`);
        await click(app, t.apply);
        await see(app, t.pageRange);
        await app.page.evaluate(() => document.querySelector('.error-toast button, [role="alert"] button')?.click());
        assert.equal(dialogs(app), 1, `no save dialog for the pages ${typed}`);
      }
      await type(app, t.pages, '');
      assert.deepEqual(fs.readdirSync(out), []);

      // The document stays chosen from the watermark to the page numbers.
      await app.page.evaluate(() => document.querySelectorAll('.tool-menu details').forEach((d) => (d.open = true)));
      await click(app, t.numbersTool);
      await see(app, 'report.pdf');
      await shot(app, `numbers-marking-${locale}`, '.mark-settings');

      // A first number refused for the page numbers does not stop the watermark.
      for (const typed of ['1000001', 'abc']) {
        await app.page.evaluate(() => document.querySelectorAll('.tool-menu details').forEach((d) => (d.open = true)));
        await click(app, t.numbersTool);
        const start = await type(app, t.start, typed);
        assert.equal((await state(start)).invalid, true, typed);
        await app.page.evaluate(() => document.querySelectorAll('.tool-menu details').forEach((d) => (d.open = true)));
        await click(app, t.watermarkTool);
        await click(app, t.apply);
        const marked = path.join(out, `after-${typed}.pdf`);
        const request = await app.answer({ path: marked });
        assert.equal(request.kind, 'save_file');
        await see(app, `${t.copySaved}${marked}`);
        assert.match(streams(marked), /\((CONFIDENTIAL|CONFIDENTIEL)\) Tj/);
      }
      await shot(app, `numbers-marking-after-refused-start-${locale}`, '.mark-result');
    } finally {
      await stop(app);
    }
  });
}
