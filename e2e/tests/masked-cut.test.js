'use strict';
// The prepare-a-folder screen on a real form whose first page is masked with the mouse and
// then removed: the output holds nothing of that page, keeps the other pages' fields and
// values, and the check panel warns of what goes with a masked source.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { App, until } = require('../lib/app');
const { click, tick, see, fill, shot } = require('../lib/screen');

const run = (program, args) => {
  const out = spawnSync(program, args, { encoding: 'utf8' });
  assert.equal(out.status, 0, `${program} ${args.join(' ')}: ${out.stderr}`);
  return out.stdout;
};

// Every word of a file: its objects with every stream decoded, and the text of its pages.
function wordsOf(file) {
  const program = process.env.QVN_E2E_PROGRAM || path.join(__dirname, '..', '..', 'build', 'bundle', 'bin', 'quorvane-e2e');
  const qpdf = path.resolve(path.dirname(program), '..', 'Resources', 'engine', 'qpdf');
  const expanded = `${file}.qdf`;
  spawnSync(qpdf, ['--qdf', '--object-streams=disable', '--decode-level=all', file, expanded]);
  const words = fs.readFileSync(expanded, 'latin1') + run('pdftotext', [file, '-']);
  fs.rmSync(expanded);
  return words;
}

// A rectangle dragged over the top of the first page shown.
async function maskTop(app) {
  await click(app, 'Redact an area');
  const pageBox = await app.page.$('.page-editor-page');
  await pageBox.evaluate((e) => e.scrollIntoView({ block: 'center' }));
  const box = await pageBox.boundingBox();
  await app.page.mouse.move(box.x + box.width * 0.05, box.y + box.height * 0.05);
  await app.page.mouse.down();
  await app.page.mouse.move(box.x + box.width * 0.6, box.y + box.height * 0.2, { steps: 5 });
  await app.page.mouse.move(box.x + box.width * 0.95, box.y + box.height * 0.3, { steps: 5 });
  await app.page.mouse.up();
  await app.page.waitForSelector('.page-editor-page .dossier-mask');
}

test('dossier: a real form masked on page 1, that page removed, keeps none of it and warns', async () => {
  const app = await App.start();
  const pageErrors = [];
  app.page.on('pageerror', (error) => pageErrors.push(error.message));
  await app.page.setViewport({ width: 1400, height: 900 });
  try {
    const out = path.join(app.home, 'files', 'out');
    const src = path.join(app.home, 'files', 'src');
    fs.mkdirSync(out, { recursive: true });
    fs.mkdirSync(src, { recursive: true });
    const form = path.join(src, 'form.pdf');
    fs.copyFileSync(path.join(__dirname, '..', '..', 'tests', 'fixtures', 'public', 'libreoffice-form.pdf'), form);
    assert.match(wordsOf(form), /Where.s my form/);
    assert.match(wordsOf(form), /\(Text Box 1\)/);

    await click(app, 'Prepare a folder');
    await click(app, 'Add PDFs');
    await app.answer({ paths: [form] });
    await see(app, 'New PDFs added: 1.');
    await click(app, 'form.pdf');
    await click(app, 'Edit the pages');
    await app.page.waitForSelector('.page-editor-page canvas', { timeout: 30000 });
    await maskTop(app);
    await click(app, 'Remove page 1');
    await click(app, 'Read');
    await see(app, 'Pages kept: 2');

    // The mask is on a page that goes, yet the output still comes from a masked source.
    await until('the warning of a masked source', () =>
      app.page.evaluate(() => [...document.querySelectorAll('.notice.warning[role="note"]')].some((e) => e.getClientRects().length > 0)),
    );
    const warning = await app.page.evaluate(() => document.querySelector('.notice.warning[role="note"]').textContent);
    assert.match(warning, /scripts/);
    await shot(app, 'dossier-masked-cut-warning-en', '.notice.warning[role="note"]', 'center');

    await fill(app, 'Name', 'Dupont');
    await tick(app, 'One PDF per document');
    await click(app, 'Prepare the folder');
    await app.answer({ path: out });
    await see(app, 'Folder saved');
    const outputs = await app.page.evaluate(() => [...document.querySelectorAll('.auto-report-path')].map((e) => e.textContent));
    assert.equal(outputs.length, 1);
    const words = wordsOf(outputs[0]);
    // Nothing of page 1: its text, its fields and their values.
    assert.doesNotMatch(words, /Where.s my form|Other stuff/);
    assert.doesNotMatch(words, /Text Box 1|Check Box 1|\(r1\)/);
    // Nothing that runs or carries a file.
    assert.doesNotMatch(words, /\/JavaScript|\/Launch|\/EmbeddedFile|javascript:/i);
    // The pages that stay keep their text and their fields with their values.
    assert.match(words, /There are no fields on this page/);
    assert.match(words, /\(Text Box 2\)/);
    assert.match(words, /\(r2\)/);
    await app.screenshot('dossier-masked-cut-report-en');
  } finally {
    await app.screenshot('dossier-masked-cut-last-state').catch(() => {});
    await app.stop();
    assert.deepEqual(pageErrors, []);
  }
});
