'use strict';
// The prepare-a-folder screen on the real program: the check of a dossier, a redacted page,
// staging with undo, a protected run with cover and contents, a cancelled run, the report and
// the password backup, every result read back from the files written.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const { App, until, sleep } = require('../lib/app');
const { makePdf } = require('../lib/pdf');
const { find, click, tick, see, fill, shot } = require('../lib/screen');

const run = (program, args) => {
  const out = spawnSync(program, args, { encoding: 'utf8' });
  assert.equal(out.status, 0, `${program} ${args.join(' ')}: ${out.stderr}`);
  return out.stdout;
};
const pageCount = (file, password) => Number(/Pages:\s+(\d+)/.exec(run('pdfinfo', ['-upw', password, file]))[1]);
const pageText = (file, password, page) => run('pdftotext', ['-upw', password, '-f', String(page), '-l', String(page), file, '-']);

// A PDF whose pages each have their own size and text; a page without text is blank, and
// `annots` names a page's annotations. `extra` adds objects after the pages' and entries to
// the catalog and the trailer.
function makePages(file, pages, extra = {}) {
  const catalog = `<< /Type /Catalog /Pages 2 0 R ${extra.catalog ?? ''} >>`;
  const objects = ['', catalog, '', '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>'];
  const kids = [];
  for (const { text, width = 595, height = 842, annots } of pages) {
    const content = text ? `BT /F1 36 Tf 72 ${height - 120} Td (${text}) Tj ET` : '';
    objects.push(`<< /Length ${content.length} >>\nstream\n${content}\nendstream`);
    objects.push(
      `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${width} ${height}] /Resources << /Font << /F1 3 0 R >> >> /Contents ${objects.length - 1} 0 R ${annots ? `/Annots [${annots}]` : ''}>>`,
    );
    kids.push(`${objects.length - 1} 0 R`);
  }
  objects[2] = `<< /Type /Pages /Kids [${kids.join(' ')}] /Count ${pages.length} >>`;
  objects.push(...(extra.objects ?? []));
  let out = '%PDF-1.7\n';
  const offsets = [];
  for (let id = 1; id < objects.length; id++) {
    offsets[id] = Buffer.byteLength(out);
    out += `${id} 0 obj\n${objects[id]}\nendobj\n`;
  }
  const xref = Buffer.byteLength(out);
  out += `xref\n0 ${objects.length}\n0000000000 65535 f \n`;
  for (let id = 1; id < objects.length; id++) out += `${String(offsets[id]).padStart(10, '0')} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length} /Root 1 0 R ${extra.trailer ?? ''} >>\nstartxref\n${xref}\n%%EOF\n`;
  fs.writeFileSync(file, out);
  return file;
}

// The run is refused while the screen names a blocker (the strength estimator loads in the
// background); a wait that ends names what still blocks.
async function noBlocker(app) {
  try {
    await until('no blocker', () => app.page.evaluate(() => !document.getElementById('auto-blocker')), 60000);
  } catch (error) {
    const blocker = await app.page.evaluate(() => document.getElementById('auto-blocker')?.textContent);
    throw new Error(`${error.message}: ${blocker}`, { cause: error });
  }
}

const listed = (app) => app.page.evaluate(() => [...document.querySelectorAll('.auto-doc-select strong')].map((e) => e.textContent));
// The tool buttons sit in a menu that folds after each choice.
async function tool(app, label) {
  await app.page.evaluate(() => {
    const details = document.querySelector('.tool-menu details');
    if (details && !details.open) details.open = true;
  });
  await click(app, label);
}
const openGroups = (app) => app.page.evaluate(() => document.querySelectorAll('.auto-options details').forEach((d) => (d.open = true)));
// Every text the progress panel showed from now on, in order, without repeats.
const watchProgress = (app) =>
  app.page.evaluate(() => {
    window.__progressSeen = [];
    const note = () => {
      const text = document.querySelector('.auto-progress p')?.textContent;
      const seen = window.__progressSeen;
      if (text && seen[seen.length - 1] !== text) seen.push(text);
    };
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
const progressSeen = (app) => app.page.evaluate(() => window.__progressSeen);

// A rectangle dragged over the whole width of the first page shown, down to `bottom` of it.
async function redactTop(app, bottom) {
  await click(app, 'Redact an area');
  const pageBox = await app.page.$('.page-editor-page');
  await pageBox.evaluate((e) => e.scrollIntoView({ block: 'center' }));
  const box = await pageBox.boundingBox();
  await app.page.mouse.move(box.x + box.width * 0.05, box.y + box.height * 0.05);
  await app.page.mouse.down();
  await app.page.mouse.move(box.x + box.width * 0.6, box.y + box.height * (bottom * 0.6), { steps: 5 });
  await app.page.mouse.move(box.x + box.width * 0.95, box.y + box.height * bottom, { steps: 5 });
  await app.page.mouse.up();
  await app.page.waitForSelector('.page-editor-page .dossier-mask');
}

async function start(options) {
  const app = await App.start(options);
  app.pageErrors = [];
  app.page.on('pageerror', (error) => app.pageErrors.push(error.message));
  await app.page.setViewport({ width: 1400, height: 900 });
  return app;
}
async function stop(app) {
  await app.screenshot('dossier-last-state').catch(() => {});
  await app.stop();
  assert.deepEqual(app.pageErrors, []);
}
function folder(app, name) {
  const dir = path.join(app.home, 'files', name);
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}
function sources(app) {
  const src = folder(app, 'src');
  const a = makePdf(path.join(src, 'a.pdf'), 2, { label: 'A' });
  const copy = path.join(src, 'a-copy.pdf');
  fs.copyFileSync(a, copy);
  const b = makePages(path.join(src, 'b.pdf'), [{ text: 'B 1' }, {}, { text: 'B 3' }]);
  const c = makePages(path.join(src, 'c.pdf'), [{ text: 'C 1', width: 842, height: 595 }]);
  return [a, copy, b, c];
}

test('dossier: check, redaction, staging with undo, protected run, cancel, report and backup', async () => {
  const app = await start();
  try {
    const out = folder(app, 'out');
    await click(app, 'Prepare a folder');
    await see(app, 'Prepare a client folder');
    await click(app, 'Add PDFs');
    assert.equal((await app.answer({ paths: sources(app) })).kind, 'open_files');
    await see(app, 'New PDFs added: 4.');

    // The check finds the duplicate, the blank page and the landscape page, and nothing else.
    await click(app, 'Check the documents');
    await see(app, 'Points to check: 3');
    const issues = await app.page.evaluate(() => [...document.querySelectorAll('.auto-issues li')].map((li) => li.textContent));
    assert.deepEqual(issues, [
      'a-copy.pdf: duplicate document (a.pdf)',
      'b.pdf · Page 2: blank page',
      'c.pdf · Page 1: different orientation',
    ]);
    await shot(app, 'dossier-audit-en', '.auto-check');

    // A rectangle over the text of b.pdf's first page.
    await click(app, 'b.pdf');
    await click(app, 'Edit the pages');
    await app.page.waitForSelector('.page-editor-page canvas', { timeout: 30000 });
    await redactTop(app, 0.2);
    await see(app, 'Redacted documents are rebuilt as images');
    await app.screenshot('dossier-mask-en');
    await click(app, 'Read');

    // A split through staging, undone; then a merge, kept.
    await click(app, 'a.pdf');
    await tool(app, 'Split');
    await click(app, 'Split the PDF');
    await see(app, 'Change applied.');
    assert.deepEqual(await listed(app), ['a - 1.pdf', 'a - 2.pdf', 'a-copy.pdf', 'b.pdf', 'c.pdf']);
    await shot(app, 'dossier-split-en', '.auto-layout');
    await click(app, 'Undo');
    await see(app, 'Change undone.');
    assert.deepEqual(await listed(app), ['a.pdf', 'a-copy.pdf', 'b.pdf', 'c.pdf']);

    await tool(app, 'Merge');
    await tick(app, 'a.pdf');
    await tick(app, 'c.pdf');
    await click(app, 'Merge the PDFs');
    await see(app, 'Change applied.');
    assert.deepEqual(await listed(app), ['a - merged.pdf', 'a-copy.pdf', 'b.pdf']);
    await see(app, 'Pages kept: 3');

    // The whole folder, protected, with a cover and a contents page.
    await fill(app, 'Name', 'Dupont');
    await openGroups(app);
    await tick(app, 'Add a cover page');
    await fill(app, 'Title', 'Dossier Dupont');
    await tick(app, 'Protect with a password');
    await click(app, 'Generate a password');
    await see(app, 'Password generated.');
    const password = await (await find(app, 'field', 'Password')).evaluate((e) => e.value);
    assert.equal(password.length, 17);
    // The strength estimator loads in the background; until it has scored the password, the
    // run is refused as it should be, so wait for the screen to stop naming a blocker.
    await noBlocker(app);
    await watchProgress(app);
    await click(app, 'Prepare the folder');
    assert.equal((await app.answer({ path: out })).kind, 'choose_folder');
    await see(app, 'Folder saved');
    const seen = await progressSeen(app);
    assert.ok(seen.includes('Choose the destination folder…'), seen.join(' | '));
    // A quick stage can fall between two renders, so no single stage is required; what is
    // shown must move, and in the order the run goes (the output's encryption is read below).
    const order = [
      'Preparing the documents',
      'Recognising the text',
      'Cover and contents',
      'Numbering the pages',
      'Adding the watermark',
      'Compressing',
      'Protecting',
      'Saving',
    ];
    const stages = seen.filter((text) => /^1 \/ 1 · /.test(text)).map((text) => text.replace(/^1 \/ 1 · /, ''));
    assert.ok(stages.length >= 2, `progress did not move: ${seen.join(' | ')}`);
    const ranks = stages.map((stage) => order.indexOf(stage));
    assert.ok(
      ranks.every((rank, i) => rank >= 0 && (i === 0 || rank > ranks[i - 1])),
      seen.join(' | '),
    );
    await app.screenshot('dossier-saved-en');

    const backup = path.join(app.home, 'files', 'password-dupont.txt');
    await click(app, 'Continue to TXT backup');
    assert.equal((await app.answer({ path: backup })).kind, 'save_file');
    await see(app, 'Password backed up.');
    assert.ok(fs.readFileSync(backup, 'utf8').includes(password));
    await see(app, 'The outputs are protected by a password.');
    assert.equal(await app.page.evaluate(() => !!document.querySelector('.auto-report')), true);
    const outputs = await app.page.evaluate(() => [...document.querySelectorAll('.auto-report-path')].map((e) => e.textContent));
    assert.equal(outputs.length, 1);
    const output = outputs[0];
    assert.ok(output.startsWith(out) && fs.existsSync(output), output);
    await shot(app, 'dossier-report-en', '.auto-footer');

    // Encrypted; cover, contents, then a, c, the copy of a and b, whose pages are images now.
    const refused = spawnSync('pdfinfo', [output], { encoding: 'utf8' });
    assert.notEqual(refused.status, 0);
    const pages = pageCount(output, password);
    assert.ok(pages >= 2 + 3 + 2 + 3, `${pages} pages`);
    assert.match(pageText(output, password, 1), /Dossier Dupont/);
    const texts = Array.from({ length: pages }, (_, i) =>
      pageText(output, password, i + 1)
        .replace(/\s+/g, ' ')
        .trim(),
    );
    const first = texts.findIndex((text) => /A ?1/.test(text));
    assert.ok(first >= 2, texts.join(' | '));
    assert.deepEqual(
      texts.slice(first).map((text) => (/[ABC] ?\d/.exec(text) || [''])[0].replace(' ', '')),
      ['A1', 'A2', 'C1', 'A1', 'A2', '', '', ''],
    );
    // b.pdf's first page, the one redacted, keeps no text at all.
    assert.equal(texts[pages - 3], '');

    // A second run over many documents, one output each, cancelled while it works.
    const many = folder(app, 'many');
    const paths = Array.from({ length: 30 }, (_, i) => makePdf(path.join(many, `m${String(i).padStart(2, '0')}.pdf`), 40, { label: 'M' }));
    await click(app, 'Add PDFs');
    await app.answer({ paths });
    await see(app, 'New PDFs added: 30.');
    await tick(app, 'One PDF per document');
    await click(app, 'Prepare the folder');
    await app.answer({ path: out });
    await click(app, 'Cancel');
    await see(app, 'Preparation cancelled');
    const items = await app.page.evaluate(() => document.querySelectorAll('.auto-report-items li').length);
    assert.ok(items < 33, `${items} items`);
    // Nothing failed: the retry prepares what the cancel left undone.
    await see(app, 'Prepare the documents not finished yet');
    await shot(app, 'dossier-cancelled-en', '.auto-report');
  } finally {
    await stop(app);
  }
});

// Three pages (objects 5, 7 and 9), with words "SECRET..." in the structure tree, outlines,
// an attachment, scripts, XMP and the document information.
function makeSecretPdf(file) {
  const stream = (dict, data) => `<< ${dict} /Length ${data.length} >>\nstream\n${data}\nendstream`;
  return makePages(file, [{ text: 'S 1' }, { text: 'S 2' }, { text: 'S 3' }], {
    objects: [
      '<< /Type /StructTreeRoot /K 11 0 R >>',
      '<< /Type /StructElem /S /Figure /Alt (SECRETALT) /ActualText (SECRETACTUAL) /Pg 5 0 R >>',
      '<< /Type /Outlines /First 13 0 R /Last 13 0 R /Count 1 >>',
      '<< /Title (SECRETOUTLINE) /Parent 12 0 R /Dest [5 0 R /Fit] >>',
      stream('/Type /EmbeddedFile', 'SECRETBODY of the attachment'),
      '<< /Type /Filespec /F (SECRETNAME.txt) /EF << /F 14 0 R >> >>',
      stream('/Type /Metadata /Subtype /XML', "<x:xmpmeta xmlns:x='adobe:ns:meta/'>SECRETXMP</x:xmpmeta>"),
      '<< /Title (SECRETINFO) /Author (SECRETAUTHOR) >>',
    ],
    catalog:
      '/StructTreeRoot 10 0 R /MarkInfo << /Marked true >> /Outlines 12 0 R /Metadata 16 0 R ' +
      '/Names << /EmbeddedFiles << /Names [(SECRETNAME.txt) 15 0 R] >> ' +
      '/JavaScript << /Names [(js) << /S /JavaScript /JS (SECRETSCRIPT) >>] >> >> ' +
      '/OpenAction << /S /JavaScript /JS (SECRETOPEN) >>',
    trailer: '/Info 17 0 R',
  });
}

// Every word of a file: its objects with every stream decoded, and the text of its pages.
function wordsOf(file) {
  const qpdf = path.resolve(path.dirname(process.env.QVN_E2E_PROGRAM), '..', 'Resources', 'engine', 'qpdf');
  const expanded = `${file}.qdf`;
  spawnSync(qpdf, ['--qdf', '--object-streams=disable', '--decode-level=all', file, expanded]);
  const words = fs.readFileSync(expanded, 'latin1') + run('pdftotext', [file, '-']);
  fs.rmSync(expanded);
  return words;
}

test('dossier: a redacted source split into one PDF per page keeps none of its document text', async () => {
  const app = await start();
  try {
    const out = folder(app, 'out');
    const source = makeSecretPdf(path.join(folder(app, 'src'), 'secret.pdf'));
    assert.match(wordsOf(source), /SECRETXMP/);
    await click(app, 'Prepare a folder');
    await click(app, 'Add PDFs');
    await app.answer({ paths: [source] });
    await see(app, 'New PDFs added: 1.');

    await click(app, 'secret.pdf');
    await click(app, 'Edit the pages');
    await app.page.waitForSelector('.page-editor-page canvas', { timeout: 30000 });
    await redactTop(app, 0.3);
    await click(app, 'Read');

    await tool(app, 'Split');
    await click(app, 'Split the PDF');
    await see(app, 'Change applied.');
    assert.deepEqual(await listed(app), ['secret - 1.pdf', 'secret - 2.pdf', 'secret - 3.pdf']);

    await fill(app, 'Name', 'Dupont');
    await tick(app, 'One PDF per document');
    await click(app, 'Prepare the folder');
    await app.answer({ path: out });
    await see(app, 'Folder saved');
    const outputs = await app.page.evaluate(() => [...document.querySelectorAll('.auto-report-path')].map((e) => e.textContent));
    assert.equal(outputs.length, 3);
    const words = outputs.map(wordsOf);
    for (const [index, text] of words.entries()) assert.doesNotMatch(text, /SECRET/, outputs[index]);
    // The redacted page is an image now; the others keep their own text.
    assert.doesNotMatch(run('pdftotext', [outputs[0], '-']), /S ?1/);
    assert.match(run('pdftotext', [outputs[1], '-']), /S ?2/);
    assert.match(run('pdftotext', [outputs[2], '-']), /S ?3/);
    await shot(app, 'dossier-redacted-split-en', '.auto-report');
  } finally {
    await stop(app);
  }
});

test('dossier: a source split first, then masked on the part of page 1, keeps none of its document text in any part', async () => {
  const app = await start();
  try {
    const out = folder(app, 'out');
    const source = makeSecretPdf(path.join(folder(app, 'src'), 'secret.pdf'));
    await click(app, 'Prepare a folder');
    await click(app, 'Add PDFs');
    await app.answer({ paths: [source] });
    await see(app, 'New PDFs added: 1.');

    await click(app, 'secret.pdf');
    await tool(app, 'Split');
    await click(app, 'Split the PDF');
    await see(app, 'Change applied.');
    assert.deepEqual(await listed(app), ['secret - 1.pdf', 'secret - 2.pdf', 'secret - 3.pdf']);

    // The split leaves the pages of its first part open for editing.
    await click(app, 'secret - 1.pdf');
    await app.page.waitForSelector('.page-editor-page canvas', { timeout: 30000 });
    await redactTop(app, 0.3);
    await click(app, 'Read');

    await fill(app, 'Name', 'Dupont');
    await tick(app, 'One PDF per document');
    // Nothing else rewrites the parts: each output is its part as the run cut it.
    await openGroups(app);
    for (const label of ['Add a contents page', 'Compress']) {
      const box = await find(app, 'choice', label);
      if (await box.evaluate((e) => e.checked)) await box.evaluate((e) => e.click());
    }
    await click(app, 'Prepare the folder');
    await app.answer({ path: out });
    await see(app, 'Folder saved');
    const outputs = await app.page.evaluate(() => [...document.querySelectorAll('.auto-report-path')].map((e) => e.textContent));
    assert.equal(outputs.length, 3);
    for (const output of outputs) assert.doesNotMatch(wordsOf(output), /SECRET/, output);
    // The parts not masked keep their own page and its text, and nothing of page 1.
    for (const [index, label] of [
      [1, /S ?2/],
      [2, /S ?3/],
    ]) {
      const text = run('pdftotext', [outputs[index], '-']);
      assert.match(text, label);
      assert.doesNotMatch(text, /S ?1/);
    }
    await shot(app, 'dossier-split-then-masked-en', '.auto-report');
  } finally {
    await stop(app);
  }
});

// Two pages (objects 5 and 7) and a form: the field "client" has a kid on each page, page 1's
// holding a secret value and appearance; page 2 has a note replying to one on page 1, and the
// form carries XFA data.
function makeSecretForm(file) {
  const stream = (dict, data) => `<< ${dict} /Length ${data.length} >>\nstream\n${data}\nendstream`;
  const widget = (name, value, page, appearance, more = '') =>
    `<< /Type /Annot /Subtype /Widget /FT /Tx /T (${name}) /V (${value}) /Parent 8 0 R /P ${page} 0 R /Rect [72 600 272 620] /F 4 /AP << /N ${appearance} 0 R >> ${more} >>`;
  const look = (value) =>
    stream(
      '/Type /XObject /Subtype /Form /BBox [0 0 200 20] /Resources << /Font << /F1 3 0 R >> >>',
      `BT /F1 10 Tf 2 5 Td (${value}) Tj ET`,
    );
  return makePages(
    file,
    [
      { text: 'F 1', annots: '9 0 R 14 0 R' },
      { text: 'F 2', annots: '10 0 R 15 0 R' },
    ],
    {
      objects: [
        '<< /T (client) /Kids [9 0 R 10 0 R] >>',
        widget('ssn', 'SECRETSSN', 5, 11),
        widget('name', 'Kept name', 7, 12, '/AA << /C << /S /JavaScript /JS (SECRETCALC) >> >>'),
        look('SECRETSSN'),
        look('KEPTNAME'),
        stream('', '<xfa:datasets><ssn>SECRETXFA</ssn></xfa:datasets>'),
        '<< /Type /Annot /Subtype /Text /Rect [0 0 20 20] /P 5 0 R /Contents (SECRETNOTE) >>',
        '<< /Type /Annot /Subtype /Text /Rect [0 0 20 20] /P 7 0 R /Contents (KEPTREPLY) /IRT 14 0 R >>',
      ],
      catalog: '/AcroForm << /Fields [8 0 R] /XFA 13 0 R /DA (/F1 0 Tf 0 g) >>',
    },
  );
}

test('dossier: a form source whose masked page is removed keeps none of that page', async () => {
  const app = await start();
  try {
    const out = folder(app, 'out');
    const src = folder(app, 'src');
    const crafted = makeSecretForm(path.join(src, 'crafted.pdf'));
    const real = path.join(src, 'real.pdf');
    fs.copyFileSync(path.join(__dirname, '..', '..', 'tests', 'fixtures', 'public', 'libreoffice-form.pdf'), real);
    assert.match(wordsOf(crafted), /SECRETSSN/);
    await click(app, 'Prepare a folder');
    await click(app, 'Add PDFs');
    await app.answer({ paths: [crafted, real] });
    await see(app, 'New PDFs added: 2.');

    for (const name of ['crafted.pdf', 'real.pdf']) {
      await click(app, name);
      await click(app, 'Edit the pages');
      await app.page.waitForSelector('.page-editor-page canvas', { timeout: 30000 });
      await redactTop(app, 0.3);
      await click(app, 'Remove page 1');
      await click(app, 'Read');
    }
    await see(app, 'Pages kept: 2');
    // No kept page carries a mask, but what leaves these sources still loses their links' scripts.
    await see(app, 'Redacted documents are rebuilt as images');
    await shot(app, 'dossier-removed-masked-page-en', '.notice.warning[role="note"]', 'center');

    await fill(app, 'Name', 'Dupont');
    await tick(app, 'One PDF per document');
    await openGroups(app);
    const contents = await find(app, 'choice', 'Add a contents page');
    if (!(await contents.evaluate((e) => e.checked))) await contents.evaluate((e) => e.click());
    await click(app, 'Prepare the folder');
    await app.answer({ path: out });
    await see(app, 'Folder saved');
    const outputs = await app.page.evaluate(() => [...document.querySelectorAll('.auto-report-path')].map((e) => e.textContent));
    assert.equal(outputs.length, 2);
    const [fromCrafted, fromReal] = outputs.map(wordsOf);
    assert.doesNotMatch(fromCrafted, /SECRET/);
    const text = run('pdftotext', [outputs[0], '-']);
    assert.doesNotMatch(text, /F ?1/);
    assert.match(text, /F ?2/);
    assert.match(fromCrafted, /KEPTNAME/);
    assert.match(fromCrafted, /\(Kept name\)/);
    assert.match(fromCrafted, /KEPTREPLY/);
    // The real form: page 1's fields are gone, page 3's stay with their values.
    assert.doesNotMatch(fromReal, /Text Box 1|Check Box 1|\(r1\)/);
    assert.match(fromReal, /\(Text Box 2\)/);
    assert.match(fromReal, /\(r2\)/);
    // Each output opens with its contents page.
    assert.equal(pageCount(outputs[0], ''), 2);
    assert.equal(pageCount(outputs[1], ''), 3);
    await shot(app, 'dossier-removed-masked-page-report-en', '.auto-report');
  } finally {
    await stop(app);
  }
});

test('dossier screen in French', async () => {
  const app = await start({ lang: 'fr-FR' });
  try {
    await click(app, 'Préparer un dossier');
    await see(app, 'Préparer un dossier client');
    await click(app, 'Ajouter des PDF');
    await app.answer({ paths: sources(app) });
    await see(app, 'Nouveaux PDF ajoutés\u00a0: 4.');
    await click(app, 'Contrôler les documents');
    await see(app, 'Points à vérifier\u00a0: 3');
    await fill(app, 'Nom', 'Dupont');
    await openGroups(app);
    await tick(app, 'Ajouter une page de couverture');
    await tick(app, 'Protéger par mot de passe');
    await shot(app, 'dossier-fr', '.auto-check');
    await click(app, 'Tester sur le document sélectionné');
    await see(app, 'Saisissez le titre de la couverture.');
    await shot(app, 'dossier-blocked-fr', '.auto-layout');
  } finally {
    await stop(app);
  }
});

// The test build closes its window on a "close" line, as the window manager's button does.
async function closeWindow(app) {
  const socket = net.createConnection(path.join(app.home, 'run', 'drop'));
  await new Promise((resolve, reject) => (socket.once('connect', resolve), socket.once('error', reject)));
  socket.end('close\n');
}
const today = () => {
  const now = new Date();
  return [now.getFullYear(), now.getMonth() + 1, now.getDate()].map((n) => String(n).padStart(2, '0')).join('-');
};

test('dossier: closing the window during a protected run ends the run first', async () => {
  const app = await start();
  try {
    const out = folder(app, 'out');
    const many = folder(app, 'many');
    const paths = Array.from({ length: 20 }, (_, i) => makePdf(path.join(many, `m${String(i).padStart(2, '0')}.pdf`), 60, { label: 'M' }));
    await click(app, 'Prepare a folder');
    await click(app, 'Add PDFs');
    await app.answer({ paths });
    await see(app, 'New PDFs added: 20.');
    await fill(app, 'Name', 'Dupont SA');
    await tick(app, 'One PDF per document');
    await openGroups(app);
    await tick(app, 'Protect with a password');
    await click(app, 'Generate a password');
    const password = await (await find(app, 'field', 'Password')).evaluate((e) => e.value);
    await noBlocker(app);
    await click(app, 'Prepare the folder');
    await app.answer({ path: out });

    // Once the first output is written, the window is closed; the page's question is answered yes.
    const client = path.join(out, `Dupont SA - ${today()}`);
    const finished = () => (fs.existsSync(client) ? fs.readdirSync(client).filter((name) => !name.startsWith('.')) : []);
    await until('a first output', () => finished().length > 0, 120000, 20);
    await app.page.evaluate(() => {
      window.__asked = [];
      window.confirm = (message) => (window.__asked.push(message), true);
    });
    await closeWindow(app);
    await until('the question', () => app.page.evaluate(() => window.__asked.length > 0).catch(() => true));
    const code = await Promise.race([app.child.exited, sleep(60000).then(() => 'running')]);
    assert.equal(code, 0, app.child.output);

    const left = fs.readdirSync(client);
    assert.deepEqual(
      left.filter((name) => name.startsWith('.')),
      [],
      left.join(', '),
    );
    assert.ok(left.length > 0 && left.length < 20, left.join(', '));
    for (const name of left) {
      const file = path.join(client, name);
      assert.notEqual(spawnSync('pdfinfo', [file], { encoding: 'utf8' }).status, 0, `${name} opens without its password`);
      // Its 60 pages after its contents page.
      assert.equal(pageCount(file, password), 61, name);
    }
  } finally {
    await app.stop();
  }
});

for (const lang of ['en', 'fr']) {
  const texts = {
    en: {
      screen: 'Prepare a folder',
      add: 'Add PDFs',
      added: 'New PDFs added: 1.',
      name: 'Name',
      run: 'Prepare the folder',
      protect: 'Protect with a password',
      generate: 'Generate a password',
      later: 'Later',
      close: 'Close',
      retry: 'Back up the password now',
      plain: (name) => `The documents are in “${name}”.`,
      protected: (name) => `The protected documents are in “${name}”.`,
      expired: 'The 5 minutes are over',
    },
    fr: {
      screen: 'Préparer un dossier',
      add: 'Ajouter des PDF',
      added: 'Nouveaux PDF ajoutés\u00a0: 1.',
      name: 'Nom',
      run: 'Préparer le dossier',
      protect: 'Protéger par mot de passe',
      generate: 'Générer un mot de passe',
      later: 'Plus tard',
      close: 'Fermer',
      retry: 'Sauvegarder le mot de passe maintenant',
      plain: (name) => `Les documents sont dans « ${name} ».`,
      protected: (name) => `Les documents protégés sont dans « ${name} ».`,
      expired: 'Les 5 minutes sont écoulées',
    },
  }[lang];

  test(`dossier: the saved texts of an unprotected run and of an expired hand-off (${lang})`, async () => {
    const app = await start({ lang: lang === 'en' ? 'en-US' : 'fr-FR' });
    try {
      const out = folder(app, 'out');
      const source = makePdf(path.join(folder(app, 'src'), 'a.pdf'), 2, { label: 'A' });
      await click(app, texts.screen);
      await click(app, texts.add);
      await app.answer({ paths: [source] });
      await see(app, texts.added);
      await fill(app, texts.name, 'Dupont SA');
      const dialogText = () => app.page.evaluate(() => document.querySelector('dialog[open] p')?.textContent ?? '');
      const inDialog = (name) =>
        app.page.evaluate(
          (n) => [...document.querySelectorAll('dialog[open] button')].find((b) => b.textContent.trim() === n).click(),
          name,
        );

      // Made twice on the same day: the second folder is numbered, and the dialog names it.
      for (const [n, suffix] of [
        [1, ''],
        [2, ' (2)'],
      ]) {
        await click(app, texts.run);
        await app.answer({ path: out });
        await until(`saved dialog ${n}`, () => app.page.evaluate(() => !!document.querySelector('dialog[open]')));
        assert.equal(await dialogText(), texts.plain(`Dupont SA - ${today()}${suffix}`));
        if (n === 1) await app.screenshot(`dossier-saved-plain-${lang}`);
        await inDialog(texts.close);
      }

      await openGroups(app);
      await tick(app, texts.protect);
      await click(app, texts.generate);
      await noBlocker(app);
      await click(app, texts.run);
      await app.answer({ path: out });
      await until('saved dialog', () => app.page.evaluate(() => !!document.querySelector('dialog[open]')));
      assert.equal(await dialogText(), texts.protected(`Dupont SA - ${today()} (3)`));
      await inDialog(texts.later);

      // The back end forgets the password (as it does after five minutes): the backup is no
      // longer offered, and the report says why.
      assert.equal((await app.invoke('discard_password')).ok, true);
      await click(app, texts.retry);
      await see(app, texts.expired);
      assert.equal(
        await app.page.evaluate((name) => [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === name), texts.retry),
        false,
      );
      await shot(app, `dossier-expired-${lang}`, '.auto-report');
    } finally {
      await stop(app);
    }
  });
}
