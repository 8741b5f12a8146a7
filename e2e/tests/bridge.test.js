'use strict';
// Replies too large for the web channel: fetched once, by token, from the application's scheme.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { App } = require('../lib/app');

// A one-page PDF of `bytes` bytes: most of it one image stream of random bytes.
function bigPdf(file, bytes) {
  const width = 100;
  const height = Math.floor(bytes / (width * 3));
  const pixels = crypto.randomBytes(width * height * 3);
  const parts = [];
  const offsets = [];
  let size = 0;
  const put = (chunk) => {
    const buffer = Buffer.isBuffer(chunk) ? chunk : Buffer.from(chunk, 'latin1');
    parts.push(buffer);
    size += buffer.length;
  };
  const object = (id, text, stream) => {
    offsets[id] = size;
    put(`${id} 0 obj\n${text}\n`);
    if (stream) put(Buffer.concat([Buffer.from('stream\n'), stream, Buffer.from('\nendstream\n')]));
    put('endobj\n');
  };
  put('%PDF-1.7\n');
  object(1, '<< /Type /Catalog /Pages 2 0 R >>');
  object(2, '<< /Type /Pages /Kids [3 0 R] /Count 1 >>');
  object(3, '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /XObject << /I 4 0 R >> >> /Contents 5 0 R >>');
  object(
    4,
    `<< /Type /XObject /Subtype /Image /Width ${width} /Height ${height} /ColorSpace /DeviceRGB /BitsPerComponent 8 /Length ${pixels.length} >>`,
    pixels,
  );
  const draw = 'q 595 0 0 842 0 0 cm /I Do Q';
  object(5, `<< /Length ${draw.length} >>`, Buffer.from(draw));
  const xref = size;
  put(
    `xref\n0 6\n0000000000 65535 f \n${offsets
      .slice(1)
      .map((o) => `${String(o).padStart(10, '0')} 00000 n \n`)
      .join('')}`,
  );
  put(`trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`);
  fs.writeFileSync(file, Buffer.concat(parts));
  return file;
}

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
    const big = bigPdf(path.join(folder, 'Big.pdf'), 3_000_000);
    const small = bigPdf(path.join(folder, 'Small.pdf'), 300_000);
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
