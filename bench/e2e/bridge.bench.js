'use strict';
// A 60 MB reply crossing the command bridge: `preview_pdf` of a 45 MB PDF answers with its
// 60 MB of Base64 text. The back end's own share (reading the file and the qpdf runs that
// inspect it) is shown beside it as the time of `inspect_pdf` on the same file.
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

// One command sent from the page; only its time, the reply's length and digest come back.
function timed(app, name, args) {
  return app.page.evaluate(
    async (n, a) => {
      const start = performance.now();
      const value = await window.__quorvaneInvoke(n, a);
      const ms = performance.now() - start;
      if (typeof value !== 'string') return { ms };
      const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(value)));
      return { ms, length: value.length, digest: Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('') };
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
    const replies = [];
    const inspections = [];
    for (let round = 0; round < ROUNDS; round++) {
      const reply = await timed(app, 'preview_pdf', { path: file, request: null });
      assert.equal(reply.length, expected.length);
      assert.equal(reply.digest, digest);
      replies.push(Math.round(reply.ms));
      inspections.push(Math.round((await timed(app, 'inspect_pdf', { path: file })).ms));
    }
    const megabytes = expected.length / 1e6;
    const rate = (ms) => (megabytes / (ms / 1000)).toFixed(0);
    const lines = [
      `reply of ${megabytes.toFixed(1)} MB, ${os.cpus().length} cores; target at least 60 MB/s`,
      `preview_pdf: ${replies.join(', ')} ms (median ${median(replies)} ms, ${rate(median(replies))} MB/s)`,
      `inspect_pdf of the same file (the back end's share): ${inspections.join(', ')} ms (median ${median(inspections)} ms)`,
      `without that share: ${rate(median(replies) - median(inspections))} MB/s`,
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
