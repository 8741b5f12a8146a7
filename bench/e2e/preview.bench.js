'use strict';
// From choosing a 200-page, 20 MB PDF to its first page drawn in the protection screen's
// preview, on the real program. Each round starts the program afresh (a first choice after
// start-up, the user's usual case), then chooses a second document in the same run.
// Run from the repository root, after building:
//   QVN_E2E_PROGRAM="$PWD/build/bundle/bin/quorvane-e2e" e2e/run.sh ../bench/e2e/preview.bench.js
// QVN_BENCH_ROUNDS sets the number of rounds (3).
const { test } = require('node:test');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { App, until } = require('../../e2e/lib/app.js');
const { makeImagePdf, watchDrawn, median } = require('./common.js');

const ROUNDS = Number(process.env.QVN_BENCH_ROUNDS || 3);
const PAGES = 200;
const PAGE_BYTES = 100_000;

async function clickChoose(app) {
  await until('the choose button', () =>
    app.page.evaluate(() => {
      const names = ['Choose a PDF', 'Change file'];
      const button = [...document.querySelectorAll('.dropzone button')].find((b) => !b.disabled && names.includes(b.textContent.trim()));
      if (!button) return false;
      button.click();
      return true;
    }),
  );
}

// Counts, in the page, the commands it sends over the channel from now on.
function countCommands(app) {
  return app.page.evaluate(() => {
    const transport = window.qt.webChannelTransport;
    window.__benchSent = {};
    if (!transport.__benchSend) {
      transport.__benchSend = transport.send;
      transport.send = function (message) {
        const data = typeof message === 'string' ? JSON.parse(message) : message;
        if (data && data.method !== undefined && Array.isArray(data.args) && typeof data.args[1] === 'string') {
          window.__benchSent[data.args[1]] = (window.__benchSent[data.args[1]] || 0) + 1;
        }
        return transport.__benchSend.call(this, message);
      };
    }
  });
}

// Milliseconds from the dialog's answer to the first page drawn, and to 12 thumbnails drawn.
async function choose(app, file, dialog) {
  await countCommands(app);
  await clickChoose(app);
  await app.dialog(dialog);
  await watchDrawn(app.page, '.pdf-large-page canvas');
  const start = Date.now();
  await app.answer({ path: file });
  const drawnAt = await until('the first page drawn', () => app.page.evaluate(() => window.__benchDrawn), 60000, 10);
  await until(
    'twelve thumbnails',
    () =>
      app.page.evaluate(() => {
        const canvases = [...document.querySelectorAll('.pdf-thumb canvas')];
        return canvases.length === 12 && canvases.every((c) => c.width > 0);
      }),
    60000,
    10,
  );
  const sent = await app.page.evaluate(() => window.__benchSent);
  return { first: drawnAt - start, sent };
}

test(`first page of a ${PAGES}-page PDF drawn in the preview, from the choice`, async (t) => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'qvn-bench-preview-'));
  try {
    const a = makeImagePdf(path.join(folder, 'Scan A.pdf'), PAGES, PAGE_BYTES);
    const b = makeImagePdf(path.join(folder, 'Scan B.pdf'), PAGES, PAGE_BYTES);
    const size = fs.statSync(a).size;
    // A file chosen seconds after it was written is inspected again by the preview (its file
    // times cannot yet tell a second write apart): the user's documents have sat for longer.
    await new Promise((resolve) => setTimeout(resolve, 2500));
    const cold = [];
    const warm = [];
    let sent = {};
    for (let round = 0; round < ROUNDS; round++) {
      const app = await App.start();
      try {
        const first = await choose(app, a, 1);
        cold.push(first.first);
        sent = first.sent;
        warm.push((await choose(app, b, 2)).first);
      } finally {
        await app.stop();
      }
    }
    // The back end's inspection of the file on this road (choose_pdf; preview_pdf reuses it): its floor.
    const inspections = [];
    const app = await App.start();
    try {
      for (let round = 0; round < ROUNDS; round++) {
        inspections.push(
          await app.page.evaluate(async (f) => {
            const start = performance.now();
            await window.__quorvaneInvoke('inspect_pdf', { path: f });
            return Math.round(performance.now() - start);
          }, a),
        );
      }
    } finally {
      await app.stop();
    }
    const line = (name, values) => `${name}: ${values.join(', ')} ms (median ${median(values)} ms)`;
    const header = `${PAGES} pages, ${(size / 1e6).toFixed(1)} MB, ${os.cpus().length} cores; target under 500 ms`;
    const commands = `commands sent from the click to the drawn page: ${JSON.stringify(sent)}`;
    const floor = line('inspect_pdf of the same file (runs once on this road)', inspections);
    for (const text of [header, line('first choice after start', cold), line('second choice', warm), floor, commands]) {
      t.diagnostic(text);
      console.log(text);
    }
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
});
