'use strict';
// The organise, marking, images and local files screens on the real program, with every
// result read back from the saved file.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');
const { App, until } = require('../lib/app');
const { makePdf, streams } = require('../lib/pdf');

const run = (program, args) => {
  const out = spawnSync(program, args, { encoding: 'utf8' });
  assert.equal(out.status, 0, `${program} ${args.join(' ')}: ${out.stderr}`);
  return out.stdout;
};
// The page labels in reading order, e.g. ['A 1', 'A 3'] (pdftotext may drop the space).
const labels = (file) => [...run('pdftotext', [file, '-']).matchAll(/\b([A-Z]) ?(\d+)\b/g)].map((m) => `${m[1]} ${m[2]}`);
const text = (file) => run('pdftotext', [file, '-']).replace(/\s+/g, '');
const pageCount = (file) => Number(/Pages:\s+(\d+)/.exec(run('pdfinfo', [file]))[1]);
const info = (file) => run('pdfinfo', [file]);

function find(app, kind, name) {
  return until(`${kind} "${name}"`, async () => {
    const handle = await app.page.evaluateHandle(
      (k, n) => {
        const visible = (e) => e && e.getClientRects().length > 0;
        if (k === 'button') {
          return (
            [...document.querySelectorAll('button')].find(
              (b) =>
                visible(b) &&
                !b.disabled &&
                (b.getAttribute('aria-label') === n || b.textContent.trim() === n || b.querySelector('strong')?.textContent.trim() === n),
            ) || null
          );
        }
        if (k === 'field') {
          // A select's options are part of its label's text: the label's own span names it.
          const own = (l) => (l.querySelector('span')?.textContent ?? l.textContent).trim();
          const label = [...document.querySelectorAll('label')].find((l) => visible(l) && own(l) === n && l.control);
          return (label && label.control) || null;
        }
        if (k === 'choice') {
          const label = [...document.querySelectorAll('label')].find((l) => visible(l) && l.textContent.trim().startsWith(n));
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
// True once the canvas shows some dark pixel, so the page is really drawn.
const drawn = (app, selector) =>
  app.page.evaluate((sel) => {
    const canvas = document.querySelector(sel);
    if (!canvas || !canvas.width || !canvas.height) return false;
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    for (let i = 0; i < data.length; i += 4) if (data[i + 3] && data[i] < 200) return true;
    return false;
  }, selector);
const click = async (app, name) => (await find(app, 'button', name)).evaluate((e) => e.click());
const see = (app, text) => until(`the text "${text}"`, () => app.page.evaluate((t) => document.body.innerText.includes(t), text));
async function fill(app, label, text) {
  const field = await find(app, 'field', label);
  await field.evaluate((e) => {
    e.focus();
    e.select?.();
  });
  await field.type(text);
}
async function choose(app, label, value) {
  const field = await find(app, 'field', label);
  await field.select(value);
}
// The tool buttons sit in a menu that folds after each choice.
async function tool(app, label) {
  await app.page.evaluate(() => {
    const details = document.querySelector('.tool-menu details');
    if (details && !details.open) details.open = true;
  });
  await click(app, label);
}
// Waits for the result line and returns its page count, as the screen shows it.
async function shownPages(app, file) {
  await see(app, file);
  return app.page.evaluate(() => Number(/(\d+) pages?/.exec(document.querySelector('.org-result-summary').textContent)[1]));
}

async function start(options) {
  const app = await App.start(options);
  app.pageErrors = [];
  app.page.on('pageerror', (error) => app.pageErrors.push(error.message));
  return app;
}
async function stop(app) {
  await app.screenshot('last-state').catch(() => {});
  await app.stop();
  assert.deepEqual(app.pageErrors, []);
}
function folder(app, name) {
  const dir = path.join(app.home, 'files', name);
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

// A PNG of one flat colour, written with the zlib of node.
function makePng(file, width, height, rgb = [40, 90, 200]) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const byte of buf) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type), data]);
    const out = Buffer.alloc(body.length + 8);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc(body), body.length + 4);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const row = Buffer.alloc(1 + width * 3);
  for (let x = 0; x < width; x++) row.set(rgb, 1 + x * 3);
  const raw = Buffer.concat(Array.from({ length: height }, () => row));
  const png = Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
  fs.writeFileSync(file, png);
  return file;
}

test('organise: merge, split, extract, delete, reorder, rotate and compress, read back from the files', async () => {
  const app = await start();
  try {
    const src = folder(app, 'src');
    const out = folder(app, 'out');
    const a = makePdf(path.join(src, 'a.pdf'), 3, { label: 'A' });
    const b = makePdf(path.join(src, 'b.pdf'), 2, { label: 'B' });
    await click(app, 'Organise PDFs');
    await click(app, 'Add PDFs');
    assert.equal((await app.answer({ paths: [a, b] })).kind, 'open_files');
    await see(app, '5 pages in total');
    await app.screenshot('organize-merge-en');

    const merged = path.join(out, 'merged.pdf');
    await click(app, 'Merge the PDFs');
    assert.equal((await app.answer({ path: merged })).kind, 'save_file');
    assert.equal(await shownPages(app, merged), 5);
    assert.deepEqual(labels(merged), ['A 1', 'A 2', 'A 3', 'B 1', 'B 2']);

    // The other tools work on the active document, the first one.
    await tool(app, 'Split');
    await choose(app, 'Split mode', 'ranges');
    await fill(app, 'Groups', '1; 2-3');
    await click(app, 'Split the PDF');
    assert.equal((await app.answer({ path: out })).kind, 'choose_folder');
    await see(app, '2 files created');
    const parts = await app.page.evaluate(() => [...document.querySelectorAll('.org-outputs li')].map((li) => li.textContent));
    assert.equal(parts.length, 2);
    assert.deepEqual(parts.map(labels), [['A 1'], ['A 2', 'A 3']]);

    await tool(app, 'Extract');
    await choose(app, 'Pages to extract', 'custom');
    await fill(app, 'Pages', '1,3');
    const extracted = path.join(out, 'extracted.pdf');
    await click(app, 'Extract the pages');
    await app.answer({ path: extracted });
    assert.equal(await shownPages(app, extracted), 2);
    assert.deepEqual(labels(extracted), ['A 1', 'A 3']);

    await tool(app, 'Delete');
    await fill(app, 'Pages', '2');
    await see(app, '2 pages will remain');
    const deleted = path.join(out, 'deleted.pdf');
    await click(app, 'Delete the pages');
    await app.answer({ path: deleted });
    assert.equal(await shownPages(app, deleted), 2);
    assert.deepEqual(labels(deleted), ['A 1', 'A 3']);

    await tool(app, 'Reorder');
    await until('the thumbnails', () => app.page.evaluate(() => document.querySelectorAll('.pdf-thumb').length === 3));
    await app.page.evaluate(() => document.querySelector('.pdf-thumb .pdf-thumb-actions button[aria-label="Move later"]').click());
    const order = await app.page.evaluate(() => [...document.querySelectorAll('.pdf-thumb-caption')].map((c) => c.textContent.trim()));
    assert.deepEqual(order, ['Page 2', 'Page 1', 'Page 3']);
    await app.screenshot('organize-reorder-en');
    const reordered = path.join(out, 'reordered.pdf');
    await click(app, 'Save the new order');
    await app.answer({ path: reordered });
    assert.equal(await shownPages(app, reordered), 3);
    assert.deepEqual(labels(reordered), ['A 2', 'A 1', 'A 3']);

    await tool(app, 'Rotate');
    await choose(app, 'Angle', '180');
    const rotated = path.join(out, 'rotated.pdf');
    await click(app, 'Rotate the pages');
    await app.answer({ path: rotated });
    assert.equal(await shownPages(app, rotated), 3);
    assert.match(run('pdfinfo', ['-f', '1', '-l', '3', rotated]), /Page\s+3 rot:\s+180/);

    await tool(app, 'Compress');
    const compressed = path.join(out, 'compressed.pdf');
    await click(app, 'Compress the PDF');
    await app.answer({ path: compressed });
    assert.equal(await shownPages(app, compressed), 3);
    assert.equal(pageCount(compressed), 3);

    // An English grouping comma is refused rather than read as 2 MB.
    await (await find(app, 'choice', 'Aim for a maximum size')).evaluate((e) => e.click());
    await fill(app, 'Maximum size (MB)', '2,000');
    await see(app, 'Enter a size between 0.001 and 2000 MB, without a thousands separator.');
    await app.screenshot('organize-target-en');
    await fill(app, 'Maximum size (MB)', '0,5');
    const target = path.join(out, 'target.pdf');
    await click(app, 'Compress the PDF');
    await app.answer({ path: target });
    await see(app, 'Target met');
    assert.ok(fs.statSync(target).size <= 500_000);
    assert.equal(pageCount(target), 3);
    await app.screenshot('organize-compress-en');
  } finally {
    await stop(app);
  }
});

test('marking: metadata listed and removed, a watermark and page numbers in the preview and the file', async () => {
  const app = await start();
  try {
    const src = folder(app, 'src');
    const out = folder(app, 'out');
    const doc = makePdf(path.join(src, 'report.pdf'), 3, { label: 'R', info: { Author: 'Ann Example', Title: 'Quarterly' } });
    await click(app, 'Security and marking');
    await click(app, 'Choose a PDF');
    await app.answer({ paths: [doc] });
    await see(app, 'Author: Ann Example');
    await see(app, 'Title: Quarterly');
    await app.screenshot('marking-metadata-en');
    const clean = path.join(out, 'clean.pdf');
    await click(app, 'Remove the metadata');
    await app.answer({ path: clean });
    await see(app, `Cleaned copy saved: ${clean}`);
    assert.doesNotMatch(info(clean), /Ann Example|Quarterly/);
    assert.match(info(doc), /Ann Example/);

    for (const [mode, action, expected] of [
      ['Watermark', 'Add the watermark', 'CONFIDENTIAL'],
      ['Page numbers', 'Add the numbers', 'Page 2 / 3'],
    ]) {
      await tool(app, mode);
      if (mode === 'Watermark') {
        await click(app, 'Choose a PDF');
        await app.answer({ paths: [doc] });
        // Nothing has changed yet: the note asks for a first preview.
        await see(app, 'Update the preview to see the result before saving.');
        assert.equal(await app.page.evaluate(() => document.body.innerText.includes('The settings have changed')), false);
      } else {
        // The document chosen for the watermark stays chosen for the numbers.
        await find(app, 'button', 'Change file');
        await see(app, 'report.pdf');
      }
      if (mode === 'Watermark') {
        // Typed key by key: the minus sign stays, and the watermark turns the way typed.
        await fill(app, 'Rotation', '-45');
        assert.equal(await (await find(app, 'field', 'Rotation')).evaluate((e) => e.value), '-45');
        await app.page.keyboard.press('Tab');
        assert.equal(await (await find(app, 'field', 'Rotation')).evaluate((e) => e.value), '-45');
      } else {
        // The rotation carries over from the watermark; upright numbers read back as text.
        assert.equal(await (await find(app, 'field', 'Rotation')).evaluate((e) => e.value), '-45');
        await fill(app, 'Rotation', '0');
        await app.page.keyboard.press('Tab');
      }
      await click(app, 'Update the preview');
      await see(app, 'The preview shows the result before saving.');
      await see(app, 'Preview of the result');
      await until('the marked page drawn', () => drawn(app, '.pdf-large-page canvas'), 60000).catch(async (error) => {
        await app.screenshot('marking-failed');
        throw error;
      });
      // The numbers sit at the foot of the page: show the whole marked page.
      await app.page.evaluate(() => document.querySelector('.pdf-large-page').scrollIntoView({ block: 'end' }));
      await app.screenshot(`marking-${mode === 'Watermark' ? 'watermark' : 'numbers'}-en`);
      const marked = path.join(out, `${mode.replace(' ', '-')}.pdf`);
      await click(app, action);
      await app.answer({ path: marked });
      await see(app, `Copy saved: ${marked}`);
      if (mode === 'Watermark') {
        // Tilted by -45°, the letters no longer read as one line: the page's own drawing says it.
        assert.match(streams(marked), /0\.707\d* -0\.707\d* 0\.707\d* 0\.707\d* \S+ \S+ Tm\s*\(CONFIDENTIAL\) Tj/);
      } else {
        assert.ok(text(marked).includes(expected.replace(/\s+/g, '')), `${expected} in ${marked}`);
      }
      assert.equal(pageCount(marked), 3);
    }
  } finally {
    await stop(app);
  }
});

test('images: portrait, landscape and very thin images become one PDF; an unreadable one is named', async () => {
  const app = await start();
  try {
    const src = folder(app, 'src');
    const images = [
      makePng(path.join(src, 'portrait.png'), 300, 400),
      makePng(path.join(src, 'landscape.png'), 400, 300),
      makePng(path.join(src, 'thin.png'), 10000, 1),
    ];
    const broken = path.join(src, 'broken.png');
    fs.writeFileSync(broken, 'not an image');
    await click(app, 'Scan and create');
    const picker = await app.page.$('input[type=file]');
    await picker.uploadFile(broken);
    await see(app, 'This image cannot be read: broken.png.');
    await app.screenshot('images-unreadable-en');
    await picker.uploadFile(...images);
    await see(app, '3 images ready');
    await app.screenshot('images-en');
    const made = path.join(folder(app, 'out'), 'images.pdf');
    await click(app, 'Create the PDF');
    await app.answer({ path: made });
    await see(app, 'PDF created');
    assert.equal(pageCount(made), 3);
    // This machine has no file manager: the text says so and names the folder.
    await click(app, 'Open the folder');
    await see(app, `No file manager could show the folder ${path.dirname(made)}.`);
    await app.screenshot('images-no-file-manager-en');
    const sizes = run('pdfinfo', ['-f', '1', '-l', '3', made]).match(/Page\s+\d+ size:.*/g);
    assert.equal(sizes.length, 3);
    for (const line of sizes) assert.match(line, /\(A4\)/);
    const list = run('pdfimages', ['-list', made])
      .split('\n')
      .slice(2)
      .filter(Boolean)
      .map((line) => line.trim().split(/\s+/).slice(3, 5).map(Number));
    assert.deepEqual(list, [
      [300, 400],
      [400, 300],
      [4000, 1],
    ]);
  } finally {
    await stop(app);
  }
});

test('screens in both languages, with the local files screen of small windows', async () => {
  for (const [lang, names] of [
    [
      'en-US',
      {
        organize: 'Organise PDFs',
        marking: 'Security and marking',
        create: 'Scan and create',
        files: 'Files',
        unreadable: 'This image cannot be read: broken.png.',
        watermark: 'Watermark',
        choose: 'Choose a PDF',
        prompt: 'Update the preview to see the result before saving.',
        text: 'Text',
        textEmpty: 'Enter the text of the watermark.',
      },
    ],
    [
      'fr-FR',
      {
        organize: 'Organiser les PDF',
        marking: 'Sécurité et marquage',
        create: 'Scanner et créer',
        files: 'Fichiers',
        unreadable: 'Cette image est illisible\u00a0: broken.png.',
        watermark: 'Filigrane',
        choose: 'Choisir un PDF',
        prompt: 'Mettez l’aperçu à jour pour voir le résultat avant enregistrement.',
        text: 'Texte',
        textEmpty: 'Saisissez le texte du filigrane.',
      },
    ],
  ]) {
    const app = await start({ lang });
    try {
      const short = lang.slice(0, 2);
      const doc = makePdf(path.join(folder(app, 'src'), 'doc.pdf'), 2, { label: 'D' });
      await click(app, names.organize);
      await app.screenshot(`organize-empty-${short}`);
      await app.drop([doc]);
      await see(app, 'doc.pdf');
      await app.screenshot(`organize-document-${short}`);
      await click(app, names.marking);
      await app.screenshot(`marking-${short}`);
      await tool(app, names.watermark);
      await click(app, names.choose);
      await app.answer({ paths: [doc] });
      await see(app, names.prompt);
      // An emptied text is named under its field, before anything is sent.
      const field = await find(app, 'field', names.text);
      await field.evaluate((e) => e.select());
      await app.page.keyboard.press('Backspace');
      await see(app, names.textEmpty);
      await app.screenshot(`marking-source-${short}`);
      await click(app, names.create);
      await app.screenshot(`images-empty-${short}`);
      // The unreadable image is named in the interface's language, not the decoder's.
      const broken = path.join(folder(app, 'src'), 'broken.png');
      fs.writeFileSync(broken, 'not an image');
      await (await app.page.$('input[type=file]')).uploadFile(broken);
      await see(app, names.unreadable);
      await app.screenshot(`images-unreadable-${short}`);
      await app.page.setViewport({ width: 600, height: 900 });
      await click(app, names.files);
      await until('the local files screen', () => app.page.evaluate(() => Boolean(document.querySelector('.local-files'))));
      await app.screenshot(`files-${short}`);
      await app.page.setViewport(null);
    } finally {
      await stop(app);
    }
  }
});
