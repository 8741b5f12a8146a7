'use strict';
// Replies too large for the web channel: fetched once, by token, from the application's scheme.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { App } = require('../lib/app');
const { makeImagePdf } = require('../lib/pdf');

// From now on the page records each request for a held reply: its address, status and caching rule.
const recordFetches = (app) =>
  app.page.evaluate(() => {
    window.__heldFetches = [];
    const open = XMLHttpRequest.prototype.open;
    XMLHttpRequest.prototype.open = function (method, url, ...rest) {
      if (String(url).startsWith('/reply/')) {
        const entry = { url: String(url) };
        window.__heldFetches.push(entry);
        this.addEventListener('loadend', () => {
          entry.status = this.status;
          entry.cache = this.getResponseHeader('Cache-Control');
          // The body's bytes, whether the page took it as bytes or as text.
          const body = this.response;
          entry.bytes = typeof body === 'string' ? new TextEncoder().encode(body).length : body ? body.byteLength : 0;
        });
      }
      return open.call(this, method, url, ...rest);
    };
  });

// The reply's length and SHA-256 only: the text itself stays in the page.
const previewDigest = (app, file) =>
  app.page.evaluate(async (f) => {
    try {
      const text = await window.__quorvaneInvoke('preview_pdf', { path: f, request: null });
      const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text)));
      return { length: text.length, digest: Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('') };
    } catch (failure) {
      return { failure };
    }
  }, file);

// Asks the scheme for a held reply again, as a second fetch of the same token would.
const fetchAgain = (app, url) =>
  app.page.evaluate(
    (u) =>
      new Promise((resolve) => {
        const request = new XMLHttpRequest();
        request.open('GET', u);
        request.onload = () => resolve({ status: request.status, length: request.responseText.length });
        request.onerror = () => resolve({ error: true });
        request.send();
      }),
    url,
  );

test('a reply over 1 MB arrives whole through the scheme, once, uncached; a small one keeps the channel', async () => {
  const app = await App.start();
  try {
    const folder = path.join(app.home, 'files');
    const big = makeImagePdf(path.join(folder, 'Big.pdf'), 1, 3_000_000);
    const small = makeImagePdf(path.join(folder, 'Small.pdf'), 1, 300_000);
    await recordFetches(app);

    for (const file of [big, small]) {
      const expected = fs.readFileSync(file).toString('base64');
      const reply = await previewDigest(app, file);
      assert.equal(reply.length, expected.length, path.basename(file));
      assert.equal(reply.digest, crypto.createHash('sha256').update(expected).digest('hex'), path.basename(file));
    }
    const fetches = await app.page.evaluate(() => window.__heldFetches);
    assert.equal(fetches.length, 1, 'only the large reply is fetched');
    const [fetched] = fetches;
    assert.match(fetched.url, /^\/reply\/[0-9a-f]{32}$/);
    assert.equal(fetched.status, 200);
    assert.equal(fetched.cache, 'no-store');
    // The JSON text: the Base64 between its quotes.
    assert.equal(fetched.bytes, fs.readFileSync(big).toString('base64').length + 2);

    // Spent once fetched; an unknown token gets nothing either.
    for (const url of [fetched.url, '/reply/0123456789abcdef0123456789abcdef', '/reply/']) {
      const again = await fetchAgain(app, url);
      assert.ok(again.error || again.status >= 400, `${url}: ${JSON.stringify(again)}`);
    }
  } finally {
    await app.stop();
  }
});
