'use strict';
// The form-fill editor on the real program: fields, a drawn signature, a picture and a text on
// a rotated page, saved flattened and read back by pixels; a changed source; leaving unsaved.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');
const { PDFDocument, PDFName, degrees } = require('pdf-lib');
const { App, until, sleep } = require('../lib/app');

const QPDF = path.join(
  path.dirname(path.dirname(process.env.QVN_E2E_PROGRAM || path.join(__dirname, '..', '..', 'build', 'bundle', 'bin', 'x'))),
  'Resources',
  'engine',
  'qpdf',
);

// The form: fields on an upright A4 page, and a second page turned a quarter.
async function makeForm(file) {
  const doc = await PDFDocument.create();
  const first = doc.addPage([595, 842]);
  first.drawText('Application form', { x: 50, y: 790, size: 20 });
  const second = doc.addPage([595, 842]);
  second.setRotation(degrees(90));
  const form = doc.getForm();
  const plain = { borderWidth: 0 };
  form.createTextField('name').addToPage(first, { x: 50, y: 700, width: 200, height: 24, ...plain });
  const notes = form.createTextField('notes');
  notes.enableMultiline();
  notes.addToPage(first, { x: 50, y: 500, width: 200, height: 60, ...plain });
  form.createCheckBox('agree').addToPage(first, { x: 50, y: 650, width: 20, height: 20, ...plain });
  const city = form.createDropdown('city');
  city.addOptions(['Paris', 'Lyon']);
  city.addToPage(first, { x: 50, y: 600, width: 120, height: 20, ...plain });
  fs.writeFileSync(file, await doc.save());
}

// A solid red PNG, 200 by 100.
function redPng(file) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (bytes) => {
    let c = 0xffffffff;
    for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([length, body, sum]);
  };
  const [width, height] = [200, 100];
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array.from({ length: width }, () => [220, 20, 20]).flat())]);
  const pixels = zlib.deflateSync(Buffer.concat(Array.from({ length: height }, () => row)));
  const png = Buffer.concat([
    Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
    chunk('IHDR', header),
    chunk('IDAT', pixels),
    chunk('IEND', Buffer.alloc(0)),
  ]);
  fs.writeFileSync(file, png);
}

// One page rendered at 72 dpi (a pixel a point, in the page's displayed frame).
function render(file, page) {
  const prefix = `${file}-${page}`;
  const run = spawnSync('pdftoppm', ['-r', '72', '-f', String(page), '-l', String(page), '-singlefile', file, prefix]);
  assert.equal(run.status, 0, String(run.stderr));
  const data = fs.readFileSync(`${prefix}.ppm`);
  const text = data.toString('latin1', 0, 64);
  const match = /^P6\s+(\d+)\s+(\d+)\s+(\d+)\s/.exec(text);
  assert.ok(match, 'a binary PPM');
  return { width: Number(match[1]), height: Number(match[2]), pixels: data.subarray(match[0].length) };
}

// How many pixels of a rectangle pass a test of their colour.
function count(image, [left, top, width, height], test) {
  let found = 0;
  for (let y = Math.max(0, Math.round(top)); y < Math.min(image.height, Math.round(top + height)); y++) {
    for (let x = Math.max(0, Math.round(left)); x < Math.min(image.width, Math.round(left + width)); x++) {
      const at = (y * image.width + x) * 3;
      if (test(image.pixels[at], image.pixels[at + 1], image.pixels[at + 2])) found++;
    }
  }
  return found;
}
const dark = (r, g, b) => r < 160 && g < 160 && b < 160;
const red = (r, g, b) => r > 180 && g < 80 && b < 80;

// The visible button named so (by its text or its label), clicked through the DOM.
function button(app, name) {
  return until(`button "${name}"`, async () => {
    const handle = await app.page.evaluateHandle((n) => {
      const scope = document.querySelector('dialog[open], [aria-modal="true"]') || document;
      return (
        [...scope.querySelectorAll('button')].find(
          (b) => b.getClientRects().length > 0 && !b.disabled && (b.getAttribute('aria-label') === n || b.textContent.trim() === n),
        ) || null
      );
    }, name);
    return handle.asElement();
  });
}
const click = async (app, name) => (await button(app, name)).evaluate((e) => e.click());
const seeIn = (app, text) => until(`the text "${text}"`, () => app.page.evaluate((t) => document.body.innerText.includes(t), text));
const control = (app, label) =>
  until(`the field "${label}"`, async () => {
    const handle = await app.page.evaluateHandle((n) => {
      // A field's label is its first span; a select's options follow it.
      const found = [...document.querySelectorAll('label')].find((l) => l.querySelector('span')?.textContent.trim() === n);
      return (found && found.control) || null;
    }, label);
    return handle.asElement();
  });

// Fractions of the overlay layer to the page's own coordinates.
async function layerPoint(app, fx, fy) {
  const box = await app.page.evaluate((y) => {
    const layer = document.querySelector('.fill-layer');
    let rect = layer.getBoundingClientRect();
    // A point below the window (the tool bar wraps in French) is scrolled up to it first.
    if (rect.top + y * rect.height > window.innerHeight - 20) {
      layer.scrollIntoView({ block: 'start' });
      rect = layer.getBoundingClientRect();
    }
    return { left: rect.left, top: rect.top, width: rect.width, height: rect.height };
  }, fy);
  return [box.left + fx * box.width, box.top + fy * box.height];
}

const overlayCount = (app) => app.page.evaluate(() => document.querySelectorAll('.fill-overlay').length);

// The editor's top in view, for a screenshot.
async function shot(app, name) {
  await app.page.evaluate(() => document.querySelectorAll('main, .main').forEach((e) => e.scrollTo(0, 0)));
  await app.page.evaluate(() => window.scrollTo(0, 0));
  await app.screenshot(name);
}

async function openEditor(app, source, [screen, choose] = ['Fill in a PDF', 'Choose a PDF'], welcomeShot = '') {
  await click(app, screen);
  await button(app, choose);
  if (welcomeShot) await shot(app, welcomeShot);
  await click(app, choose);
  assert.equal((await app.answer({ path: source })).kind, 'open_file');
  await seeIn(app, path.basename(source));
  await until('the page drawn', () => app.page.evaluate(() => !!document.querySelector('.fill-paper canvas')));
}

async function start(options) {
  const app = await App.start(options);
  app.pageErrors = [];
  app.page.on('pageerror', (error) => app.pageErrors.push(error.message));
  return app;
}

function folder(app, name) {
  const target = path.join(app.home, 'files', name);
  fs.mkdirSync(target, { recursive: true });
  return target;
}

test('fill fields, sign, place a picture and a text on a rotated page, save, and read the flattened copy back', async () => {
  const app = await start();
  try {
    const source = path.join(folder(app, 'in'), 'Form.pdf');
    const picture = path.join(folder(app, 'in'), 'stamp.png');
    const output = path.join(folder(app, 'out'), 'Form-filled.pdf');
    await makeForm(source);
    redPng(picture);
    await openEditor(app, source, undefined, 'fill-welcome-en');

    await (await control(app, 'name')).type('Jane Roe');
    await (await control(app, 'notes')).type('first line\nsecond line');
    await (await control(app, 'agree')).evaluate((e) => e.click());
    await (await control(app, 'city')).select('Lyon');

    // A signature drawn on page 1: a zigzag across the middle of the pad.
    await click(app, 'Signature');
    const pad = await app.page.$('.fill-signature-canvas');
    const rect = await pad.boundingBox();
    await app.page.mouse.move(rect.x + rect.width * 0.1, rect.y + rect.height * 0.5);
    await app.page.mouse.down();
    for (let i = 1; i <= 16; i++) {
      await app.page.mouse.move(rect.x + rect.width * (0.1 + 0.05 * i), rect.y + rect.height * (i % 2 ? 0.35 : 0.65), { steps: 3 });
    }
    await app.page.mouse.up();
    await click(app, 'Add');
    await until('the signature placed', async () => (await overlayCount(app)) === 1);
    await shot(app, 'fill-signed-en');

    // Page 2 is turned: the picture and a text go where they are shown.
    await click(app, 'Go to page 2');
    await seeIn(app, 'Page 2 of 2');
    const input = await app.page.$('input[type="file"][accept="image/png,image/jpeg"]');
    await input.uploadFile(picture);
    await until('the picture placed', async () => (await overlayCount(app)) === 1);
    await click(app, 'Text');
    await app.page.mouse.click(...(await layerPoint(app, 0.55, 0.7)));
    await until('the text placed', async () => (await overlayCount(app)) === 2);
    // The size as typed, key by key: kept while typing, taken when the field is left.
    const fontSize = () => app.page.evaluate(() => parseFloat(document.querySelector('.fill-overlay[data-kind="text"]').style.fontSize));
    const twelve = await fontSize();
    const size = await control(app, 'Size');
    await size.evaluate((e) => e.select());
    await size.type('14');
    assert.equal(await size.evaluate((e) => e.value), '14');
    assert.equal(await fontSize(), twelve);
    await app.page.keyboard.press('Tab');
    await until('the text at 14 points', async () => Math.abs((await fontSize()) - (twelve * 14) / 12) < 0.01);
    // A double-click puts the text, selected, in the properties' text box.
    const placed = await app.page.$('.fill-overlay[data-kind="text"]');
    await placed.evaluate((e) => e.scrollIntoView({ block: 'center', inline: 'center' }));
    const box = await placed.boundingBox();
    await app.page.mouse.click(box.x + box.width / 2, box.y + box.height / 2, { count: 2 });
    await until('the text box focused', () => app.page.evaluate(() => document.activeElement?.tagName === 'TEXTAREA'));
    await app.page.keyboard.type('Signed');
    await seeIn(app, 'Signed');
    await shot(app, 'fill-rotated-en');

    await click(app, 'Save a copy');
    assert.equal((await app.answer({ path: output })).kind, 'save_file');
    await seeIn(app, 'Copy saved');
    await seeIn(app, '2 pages');
    await shot(app, 'fill-saved-en');
    await click(app, 'Preview');
    await seeIn(app, 'Preview of the flattened document');
    await shot(app, 'fill-flattened-en');

    const saved = await PDFDocument.load(fs.readFileSync(output));
    assert.equal(saved.getForm().getFields().length, 0);
    for (const page of saved.getPages()) {
      const annots = page.node.Annots();
      const widgets = (annots ? annots.asArray() : []).filter(
        (ref) => saved.context.lookup(ref).get(PDFName.of('Subtype')) === PDFName.of('Widget'),
      );
      assert.equal(widgets.length, 0);
    }

    // Page 1 (upright, 595 by 842): the fields' rectangles from the top, and the signature.
    const one = render(output, 1);
    assert.equal(one.width, 595);
    assert.ok(count(one, [52, 842 - 724, 196, 24], dark) > 30, 'the name');
    assert.ok(count(one, [52, 842 - 560, 196, 30], dark) > 30, 'the first line of the notes');
    assert.ok(count(one, [52, 842 - 530, 196, 30], dark) > 30, 'the second line of the notes');
    assert.ok(count(one, [53, 842 - 667, 14, 14], dark) > 10, 'the tick');
    assert.ok(count(one, [52, 842 - 620, 116, 20], dark) > 20, 'the chosen city');
    const signature = { x: 0.15 * 595, y: 0.2 * 842, width: 0.32 * 595, height: (0.32 * 595) / 3 };
    assert.ok(count(one, [signature.x, signature.y, signature.width, signature.height], (r, g, b) => r < 200 && b > r) > 40, 'the ink');
    assert.equal(count(one, [signature.x + signature.width + 5, signature.y, 60, signature.height], dark), 0, 'no ink beside it');

    // Page 2, shown 842 by 595: the red picture at the default place, the text where clicked.
    const two = render(output, 2);
    assert.equal(two.width, 842);
    const frame = { width: 842, height: 595 };
    const image = { x: 0.15 * frame.width, y: 0.2 * frame.height, width: 0.32 * frame.width };
    image.height = image.width / 2;
    const inside = [image.x + 5, image.y + 5, image.width - 10, image.height - 10];
    assert.ok(count(two, inside, red) > 0.95 * inside[2] * inside[3], 'the picture fills its box');
    assert.equal(count(two, [image.x - 20, image.y, 15, image.height], red), 0, 'nothing red left of it');
    const text = [0.55 * frame.width, 0.7 * frame.height, 80, 16];
    assert.ok(count(two, text, dark) > 20, 'the text at the click');
    assert.equal(count(two, [text[0] - 60, text[1], 50, 16], dark), 0, 'no text left of it');
    assert.deepEqual(app.pageErrors, []);
  } finally {
    await app.stop();
  }
});

test('a source changed after opening is refused, the edits stay; leaving with unsaved edits asks first', async () => {
  const app = await start({ lang: 'fr-FR' });
  try {
    const source = path.join(folder(app, 'in'), 'Formulaire.pdf');
    await makeForm(source);
    await openEditor(app, source, ['Remplir un PDF', 'Choisir un PDF'], 'fill-welcome-fr');
    await click(app, 'Texte');
    await app.page.mouse.click(...(await layerPoint(app, 0.2, 0.5)));
    await until('the text placed', async () => (await overlayCount(app)) === 1);
    await seeIn(app, 'modifications non enregistrées');
    await shot(app, 'fill-editing-fr');

    fs.appendFileSync(source, '\n% changed\n');
    await click(app, 'Enregistrer une copie');
    await app.answer({ path: path.join(folder(app, 'out'), 'Formulaire-rempli.pdf') });
    await seeIn(app, 'Le fichier a été modifié pendant le traitement. Recommencez avec le document actuel.');
    assert.equal(await overlayCount(app), 1);
    assert.ok(!fs.existsSync(path.join(app.home, 'files', 'out', 'Formulaire-rempli.pdf')));
    await shot(app, 'fill-changed-fr');

    // Leaving asks in the interface's own dialog, in its language; staying keeps the edits.
    await app.page.evaluate(() => {
      window.__asked = [];
      window.confirm = (message) => (window.__asked.push(message), false);
    });
    await click(app, 'Protection des PDF');
    await seeIn(app, 'Modifications non enregistrées');
    await seeIn(app, 'Quitter sans enregistrer les modifications du PDF\u00a0?');
    await app.screenshot('fill-leave-fr');
    await click(app, 'Continuer à modifier');
    await sleep(300);
    assert.equal(await overlayCount(app), 1);
    await seeIn(app, 'Formulaire.pdf');
    assert.deepEqual(await app.page.evaluate(() => window.__asked), []);

    // A document with an owner password only: our text, in French, not the writer library's.
    const owner = path.join(folder(app, 'in'), 'Proprietaire.pdf');
    const encrypt = spawnSync(QPDF, ['--encrypt', '--user-password=', '--owner-password=owner', '--bits=256', '--', source, owner]);
    assert.equal(encrypt.status, 0, String(encrypt.stderr));
    await click(app, 'Changer de document');
    await click(app, 'Abandonner les modifications');
    assert.equal((await app.answer({ path: owner })).kind, 'open_file');
    await seeIn(app, 'Déverrouillez ce PDF avant de le remplir.');
    await shot(app, 'fill-owner-password-fr');
    assert.deepEqual(app.pageErrors, []);
  } finally {
    await app.stop();
  }
});

// A text far larger than its box is drawn cut at the box, as the editor shows it, and the editor
// says so before the save; the copy holds the text.
for (const [lang, texts] of [
  [
    'en-US',
    {
      screen: 'Fill in a PDF',
      choose: 'Choose a PDF',
      tool: 'Text',
      text: 'Text',
      size: 'Size',
      save: 'Save a copy',
      cut: 'Text larger than its box',
      item: 'Text “Huge” (page 1)',
      saved: 'Copy saved',
    },
  ],
  [
    'fr-FR',
    {
      screen: 'Remplir un PDF',
      choose: 'Choisir un PDF',
      tool: 'Texte',
      text: 'Texte',
      size: 'Taille',
      save: 'Enregistrer une copie',
      cut: 'Texte plus grand que son cadre',
      item: 'Texte «\u202fHuge\u202f» (page 1)',
      saved: 'Copie enregistrée',
    },
  ],
]) {
  test(`a 96-point text in a small box (${lang}) is said to be cut before saving and is in the saved copy`, async () => {
    const app = await start({ lang, size: [860, 1000] });
    try {
      const short = lang.slice(0, 2);
      const source = path.join(folder(app, 'in'), 'Form.pdf');
      const output = path.join(folder(app, 'out'), 'Form-big.pdf');
      await makeForm(source);
      await openEditor(app, source, [texts.screen, texts.choose]);
      await click(app, texts.tool);
      await app.page.mouse.click(...(await layerPoint(app, 0.5, 0.35)));
      await until('the text placed', async () => (await overlayCount(app)) === 1);
      const field = await control(app, texts.text);
      await field.evaluate((e) => e.select());
      await field.type('Huge');
      const size = await control(app, texts.size);
      await size.evaluate((e) => e.select());
      await size.type('96');
      await app.page.keyboard.press('Tab');
      await seeIn(app, texts.cut);
      await seeIn(app, texts.item);
      await shot(app, `fill-cut-${short}`);

      await click(app, texts.save);
      assert.equal((await app.answer({ path: output })).kind, 'save_file');
      await seeIn(app, texts.saved);
      const read = spawnSync('pdftotext', [output, '-'], { encoding: 'utf8' });
      assert.equal(read.status, 0, read.stderr);
      assert.match(read.stdout.replace(/\s+/g, ''), /Huge/);
      assert.deepEqual(app.pageErrors, []);
    } finally {
      await app.stop();
    }
  });
}
