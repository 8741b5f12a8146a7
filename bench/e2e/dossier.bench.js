'use strict';
// Prepare-a-folder on the real program: a 200-page dossier from the run button to the report,
// and the page's JavaScript heap while 50 redacted pages are rasterised.
// Run with: e2e/run.sh ../bench/e2e/dossier.bench.js
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { App, until, sleep } = require('../../e2e/lib/app.js');
const { makePdf } = require('../../e2e/lib/pdf.js');
const { controls } = require('../../e2e/lib/screen.js');

const RUNS = Number(process.env.QVN_BENCH_RUNS) || 3;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const mb = (bytes) => (bytes / 1_000_000).toFixed(1);

const { click, tick, fill } = controls(120000);
const see = (app, text) => until(`"${text}"`, () => app.page.evaluate((t) => document.body.innerText.includes(t), text), 600000, 20);

async function start() {
  const app = await App.start();
  await app.page.setViewport({ width: 1400, height: 900 });
  await click(app, 'Prepare a folder');
  return app;
}

test(`a 200-page dossier, merged with cover, contents, numbers, compression and protection: run button to report (median of ${RUNS})`, async (t) => {
  const app = await start();
  try {
    const src = path.join(app.home, 'files', 'src');
    const out = path.join(app.home, 'files', 'out');
    fs.mkdirSync(src, { recursive: true });
    fs.mkdirSync(out, { recursive: true });
    const paths = Array.from({ length: 20 }, (_, i) =>
      makePdf(path.join(src, `doc${String(i).padStart(2, '0')}.pdf`), 10, {
        label: `D${i}`,
      }),
    );
    await click(app, 'Add PDFs');
    await app.answer({ paths });
    await see(app, 'New PDFs added: 20.');
    await app.page.evaluate(() => document.querySelectorAll('.auto-options details').forEach((d) => (d.open = true)));
    await tick(app, 'Add a cover page');
    await fill(app, 'Title', 'Benchmark');
    await tick(app, 'Number the pages');
    await tick(app, 'Protect with a password');
    await click(app, 'Generate a password');
    await see(app, 'Password generated.');

    // When each stage line first showed, to tell where the time goes.
    await app.page.evaluate(() => {
      window.__stages = [];
      new MutationObserver(() => {
        const text = document.querySelector('.auto-progress p')?.textContent;
        const seen = window.__stages;
        if (text && seen[seen.length - 1]?.[1] !== text) seen.push([performance.now(), text]);
      }).observe(document.body, {
        subtree: true,
        childList: true,
        characterData: true,
      });
    });
    const totals = [];
    const afterDialog = [];
    let stages = [];
    for (let round = 0; round < RUNS; round++) {
      await fill(app, 'Name', `Bench ${round}`);
      await app.page.evaluate(() => (window.__stages = []));
      const started = Date.now();
      await click(app, 'Prepare the folder');
      await app.answer({ path: out });
      const answered = Date.now();
      await see(app, 'Folder saved');
      const ended = Date.now();
      totals.push(ended - started);
      stages = await app.page.evaluate(() => window.__stages);
      afterDialog.push(ended - answered);
      await click(app, 'Later');
      const written = await app.page.evaluate(() => document.querySelector('.auto-report-path')?.textContent);
      assert.ok(written && fs.existsSync(written));
    }
    const line =
      `200 pages (20 × 10), ${os.cpus().length} cores: run button to report median ${(median(totals) / 1000).toFixed(2)} s ` +
      `(runs ${totals.map((ms) => (ms / 1000).toFixed(2)).join(', ')} s); after the folder dialog ${(median(afterDialog) / 1000).toFixed(2)} s`;
    t.diagnostic(line);
    console.log(line);
    // The last run's stages: the time from each one's start to the next.
    const spans = stages.map(([at, text], i) => `${text} ${(((stages[i + 1]?.[0] ?? at) - at) / 1000).toFixed(1)} s`);
    t.diagnostic(`last run by stage: ${spans.join('; ')}`);
    console.log(`last run by stage: ${spans.join('; ')}`);
  } finally {
    await app.stop();
  }
});

test('JS heap of the page while 50 masked pages are rasterised', async (t) => {
  const app = await start();
  try {
    const src = path.join(app.home, 'files', 'src');
    fs.mkdirSync(src, { recursive: true });
    const doc = makePdf(path.join(src, 'masked.pdf'), 50, { label: 'Secret' });
    await click(app, 'Add PDFs');
    await app.answer({ paths: [doc] });
    await see(app, 'New PDFs added: 1.');
    await fill(app, 'Name', 'Heap');
    await click(app, 'Edit the pages');
    await app.page.waitForSelector('.page-editor-page canvas', {
      timeout: 60000,
    });
    await click(app, 'Redact an area');
    for (let page = 1; page <= 50; page++) {
      await until(`page ${page}`, () =>
        app.page.evaluate((n) => document.querySelector('.page-editor-position')?.textContent.includes(`· ${n}/50`), page),
      );
      const box = await app.page.$('.page-editor-page');
      await box.evaluate((e) => e.scrollIntoView({ block: 'center' }));
      const at = await box.boundingBox();
      await app.page.mouse.move(at.x + at.width * 0.1, at.y + at.height * 0.05);
      await app.page.mouse.down();
      await app.page.mouse.move(at.x + at.width * 0.9, at.y + at.height * 0.2, {
        steps: 3,
      });
      await app.page.mouse.up();
      await until(`the rectangle of page ${page}`, () =>
        app.page.evaluate(() => !!document.querySelector('.page-editor-page .dossier-mask')),
      );
      if (page < 50) await click(app, 'Next page');
    }
    const marked = await app.page.evaluate(() => [...document.querySelectorAll('.page-editor-thumb')].length);
    assert.ok(marked > 0);

    const cdp = await app.page.createCDPSession();
    await cdp.send('HeapProfiler.collectGarbage');
    const before = (await cdp.send('Runtime.getHeapUsage')).usedSize;
    const samples = [];
    let sampling = true;
    const sampler = (async () => {
      while (sampling) {
        samples.push((await cdp.send('Runtime.getHeapUsage')).usedSize);
        await sleep(25);
      }
    })();
    const started = Date.now();
    await click(app, 'Prepare the folder');
    // The folder dialog opens once every page is rasterised.
    await app.dialog(app.answered + 1);
    const rasterised = Date.now() - started;
    sampling = false;
    await sampler;
    await app.answer({ cancel: true });
    await see(app, 'No folder chosen: nothing was created.');
    await cdp.send('HeapProfiler.collectGarbage');
    const after = (await cdp.send('Runtime.getHeapUsage')).usedSize;
    const peak = Math.max(...samples);
    const line =
      `50 masked pages (A4, 2400 px long side), ${os.cpus().length} cores: rasterised in ${(rasterised / 1000).toFixed(2)} s; ` +
      `JS heap used ${mb(before)} MB before, peak ${mb(peak)} MB during (${samples.length} samples), ${mb(after)} MB after`;
    t.diagnostic(line);
    console.log(line);
  } finally {
    await app.stop();
  }
});
