'use strict';
// A 60 MB reply crossing the command bridge: `preview_pdf` of a 45 MB PDF answers with its
// 60 MB of Base64 text. Three figures:
// - the whole round trip of `preview_pdf`, as the page sees it;
// - the bridge alone: from the page's request for the held text (the token has arrived) to
//   the value in hand, that is the scheme serving it, the engine delivering it and the page
//   decoding it;
// - the rest (the back end's work, building the reply's JSON and the token's way over the
//   channel), beside `inspect_pdf` on the same file: the qpdf runs of that work.
// Run from the repository root, after building:
//   QVN_E2E_PROGRAM="$PWD/build/bundle/bin/quorvane-e2e" e2e/run.sh ../bench/e2e/bridge.bench.js
const { test } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { App } = require('../../e2e/lib/app.js');
const { makeImagePdf, median } = require('./common.js');

const ROUNDS = Number(process.env.QVN_BENCH_ROUNDS || 3);

// From now on the page notes when it asks the scheme for a held text.
const watchHeldFetches = (app) =>
  app.page.evaluate(() => {
    const open = XMLHttpRequest.prototype.open;
    XMLHttpRequest.prototype.open = function (method, url, ...rest) {
      if (String(url).startsWith('/reply/')) window.__benchHeldAt = performance.now();
      return open.call(this, method, url, ...rest);
    };
  });

// One command sent from the page; only its times, the reply's length and digest come back.
function timed(app, name, args) {
  return app.page.evaluate(
    async (n, a) => {
      window.__benchHeldAt = null;
      const start = performance.now();
      const value = await window.__quorvaneInvoke(n, a);
      const end = performance.now();
      const ms = end - start;
      const bridge = window.__benchHeldAt === null ? null : end - window.__benchHeldAt;
      if (typeof value !== 'string') return { ms, bridge };
      const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(value)));
      const hex = Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('');
      return { ms, bridge, length: value.length, digest: hex };
    },
    name,
    args,
  );
}

test('a 60 MB reply crosses the bridge', async (t) => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'qvn-bench-bridge-'));
  const app = await App.start();
  try {
    const file = makeImagePdf(path.join(folder, 'Large.pdf'), 1, 45_000_000);
    const expected = fs.readFileSync(file).toString('base64');
    const digest = crypto.createHash('sha256').update(expected).digest('hex');
    await watchHeldFetches(app);
    const replies = [];
    const bridges = [];
    const inspections = [];
    for (let round = 0; round < ROUNDS; round++) {
      const reply = await timed(app, 'preview_pdf', { path: file, request: null });
      assert.equal(reply.length, expected.length);
      assert.equal(reply.digest, digest);
      assert.notEqual(reply.bridge, null, 'the reply was held and fetched');
      replies.push(Math.round(reply.ms));
      bridges.push(Math.round(reply.bridge));
      inspections.push(Math.round((await timed(app, 'inspect_pdf', { path: file })).ms));
    }
    const megabytes = expected.length / 1e6;
    const rate = (ms) => (megabytes / (ms / 1000)).toFixed(0);
    const rest = replies.map((ms, i) => ms - bridges[i]);
    const lines = [
      `reply of ${megabytes.toFixed(1)} MB, ${os.cpus().length} cores, load ${os.loadavg()[0].toFixed(1)}; target at least 60 MB/s, on the bridge alone`,
      `(a) preview_pdf, whole round trip: ${replies.join(', ')} ms (median ${median(replies)} ms, ${rate(median(replies))} MB/s)`,
      `(b) the bridge alone, held text asked for to value in hand: ${bridges.join(', ')} ms (median ${median(bridges)} ms, ${rate(median(bridges))} MB/s)`,
      `the rest, back end and reply JSON: ${rest.join(', ')} ms (median ${median(rest)} ms); inspect_pdf of the same file (its qpdf runs): ${inspections.join(', ')} ms (median ${median(inspections)} ms)`,
    ];
    for (const line of lines) {
      t.diagnostic(line);
      console.log(line);
    }
  } finally {
    await app.stop();
    fs.rmSync(folder, { recursive: true, force: true });
  }
});
