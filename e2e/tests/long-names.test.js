'use strict';
// Texts that must fit where they stand, in both languages at the smallest window: the client
// choice of the batch table, and a long file name in the "PDF saved" dialog; the protection
// says it writes only once the save dialog has a name.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { App } = require('../lib/app');
const { makePdf } = require('../lib/pdf');
const { click, tick, see, shot, enabled } = require('../lib/screen');

const TEXTS = {
  en: {
    web: 'en-US',
    several: 'Several files',
    imported: '✓ Spreadsheet imported: clients.csv · 1 client · 1 file matched · 1 to fix.',
    choosePdf: 'Choose a PDF',
    generated: 'Generated password',
    keepAck: 'I understand that I must keep this password.',
    protectPdf: 'Protect the PDF',
    pdfSaved: 'PDF saved',
    writing: 'Protecting and verifying…',
  },
  fr: {
    web: 'fr-FR',
    several: 'Plusieurs fichiers',
    imported: '✓ Tableau importé\u00a0: clients.csv · 1 client · 1 fichier associé · 1 à régler.',
    choosePdf: 'Choisir un PDF',
    generated: 'Mot de passe généré',
    keepAck: 'J’ai compris que je dois conserver ce mot de passe.',
    protectPdf: 'Protéger le PDF',
    pdfSaved: 'PDF enregistré',
    writing: 'Protection et vérification…',
  },
};

async function start(lang) {
  const app = await App.start({ lang: TEXTS[lang].web, size: [860, 680] });
  app.pageErrors = [];
  app.page.on('pageerror', (error) => app.pageErrors.push(error.message));
  return app;
}
const text = (app) => app.page.evaluate(() => document.body.innerText);

for (const lang of Object.keys(TEXTS)) {
  const texts = TEXTS[lang];

  test(`at 860 px the client choice of the batch table reads whole (${lang})`, async () => {
    const app = await start(lang);
    try {
      const input = path.join(app.home, 'files', 'clients');
      fs.mkdirSync(input, { recursive: true });
      const sources = [makePdf(path.join(input, 'Dupont_invoice.pdf')), makePdf(path.join(input, 'Unknown_letter.pdf'))];
      const table = path.join(input, 'clients.csv');
      fs.writeFileSync(table, 'client,password\nDupont,Dupont-Lilac-Harbor-71\n');
      await click(app, texts.several);
      await app.drop([...sources, table]);
      await see(app, texts.imported);
      await shot(app, `batch-client-choice-860-${lang}`, '.cp-table');
      // Each choice's shown text against the room its box leaves it (padding and arrow).
      const cut = await app.page.evaluate(() => {
        const canvas = document.createElement('canvas').getContext('2d');
        return [...document.querySelectorAll('.cp-table select')]
          .map((select) => {
            const style = getComputedStyle(select);
            canvas.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
            const shown = select.options[select.selectedIndex]?.text ?? '';
            const room = select.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) - 18;
            return canvas.measureText(shown).width > room ? shown : null;
          })
          .filter(Boolean);
      });
      assert.deepEqual(cut, []);
      assert.deepEqual(app.pageErrors, []);
    } finally {
      await app.stop();
    }
  });

  test(`a 246-character file name wraps inside the "PDF saved" dialog; the writing shows once the name is chosen (${lang})`, async () => {
    const app = await start(lang);
    try {
      const files = path.join(app.home, 'files');
      fs.mkdirSync(files, { recursive: true });
      await click(app, texts.choosePdf);
      await app.answer({ path: makePdf(path.join(files, 'Contract.pdf')) });
      await see(app, 'Contract.pdf');
      await tick(app, texts.generated);
      await tick(app, texts.keepAck);
      await enabled(app, texts.protectPdf);
      await click(app, texts.protectPdf);
      // The save dialog is open: nothing is being written yet.
      const n = app.answered + 1;
      await app.dialog(n);
      assert.ok(!(await text(app)).includes(texts.writing));
      const name = 'RapportAnnuelDuCabinet'.repeat(12).slice(0, 242) + '.pdf';
      assert.equal(name.length, 246);
      await app.answer({ path: path.join(files, name) });
      await see(app, texts.pdfSaved);
      await app.screenshot(`pdf-saved-long-name-${lang}`);
      const overflow = await app.page.evaluate(() => {
        const dialog = document.querySelector('dialog[open]');
        return { scroll: dialog.scrollWidth, client: dialog.clientWidth };
      });
      assert.ok(overflow.scroll <= overflow.client, JSON.stringify(overflow));
      assert.deepEqual(app.pageErrors, []);
    } finally {
      await app.stop();
    }
  });
}
