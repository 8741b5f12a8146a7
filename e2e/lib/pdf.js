// Writes small, valid PDF files for the tests: text pages, or pages of one large image each.
'use strict';
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');

// With `cjk`, each page also draws a line in a Japanese CID font whose encoding is a
// predefined character map, so rendering it needs the renderer's character maps too.
// `info` gives the document information entries (name to text).
function makePdf(file, pages = 1, { label = 'Page', cjk = false, info = null } = {}) {
  const objects = [];
  const kids = [];
  objects[1] = '<< /Type /Catalog /Pages 2 0 R >>';
  objects[3] = '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>';
  let next = 4;
  let fonts = '/F1 3 0 R';
  if (cjk) {
    objects[4] = '<< /Type /Font /Subtype /Type0 /BaseFont /HeiseiMin-W3 /Encoding /UniJIS-UCS2-H /DescendantFonts [5 0 R] >>';
    objects[5] =
      '<< /Type /Font /Subtype /CIDFontType0 /BaseFont /HeiseiMin-W3 /CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) /Supplement 2 >> /FontDescriptor 6 0 R >>';
    objects[6] =
      '<< /Type /FontDescriptor /FontName /HeiseiMin-W3 /Flags 4 /FontBBox [0 -120 1000 880] /ItalicAngle 0 /Ascent 880 /Descent -120 /CapHeight 700 /StemV 80 >>';
    fonts += ' /F2 4 0 R';
    next = 7;
  }
  for (let i = 1; i <= pages; i++) {
    let content = `BT /F1 36 Tf 72 720 Td (${label} ${i}) Tj ET`;
    if (cjk) content += ' BT /F2 36 Tf 72 640 Td <00510075006f007200760061006e0065> Tj ET';
    const contentId = next++;
    const pageId = next++;
    objects[contentId] = `<< /Length ${content.length} >>\nstream\n${content}\nendstream`;
    objects[pageId] =
      `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << ${fonts} >> >> /Contents ${contentId} 0 R >>`;
    kids.push(`${pageId} 0 R`);
  }
  objects[2] = `<< /Type /Pages /Kids [${kids.join(' ')}] /Count ${pages} >>`;
  let infoRef = '';
  if (info) {
    const entries = Object.entries(info).map(([name, text]) => `/${name} (${text})`);
    objects[next] = `<< ${entries.join(' ')} >>`;
    infoRef = ` /Info ${next} 0 R`;
    next += 1;
  }
  let out = '%PDF-1.7\n';
  const offsets = [];
  for (let id = 1; id < next; id++) {
    offsets[id] = Buffer.byteLength(out);
    out += `${id} 0 obj\n${objects[id]}\nendobj\n`;
  }
  const xref = Buffer.byteLength(out);
  out += `xref\n0 ${next}\n0000000000 65535 f \n`;
  for (let id = 1; id < next; id++) out += `${String(offsets[id]).padStart(10, '0')} 00000 n \n`;
  out += `trailer\n<< /Size ${next} /Root 1 0 R${infoRef} >>\nstartxref\n${xref}\n%%EOF\n`;
  fs.writeFileSync(file, out);
  return file;
}

// A PDF whose pages each show one image of incompressible bytes, so the file has the
// size a scan of that many pages has. Each page gets `imageBytes` bytes (RGB, 8 bits).
function makeImagePdf(file, pages, imageBytes) {
  const width = 200;
  const height = Math.max(1, Math.floor(imageBytes / (width * 3)));
  const parts = [];
  const offsets = [];
  let size = 0;
  const put = (chunk) => {
    const buffer = Buffer.isBuffer(chunk) ? chunk : Buffer.from(chunk, 'latin1');
    parts.push(buffer);
    size += buffer.length;
  };
  const object = (id, body, stream) => {
    offsets[id] = size;
    put(`${id} 0 obj\n${body}\n`);
    if (stream) {
      put('stream\n');
      put(stream);
      put('\nendstream\n');
    }
    put('endobj\n');
  };
  put('%PDF-1.7\n%\xe2\xe3\xcf\xd3\n');
  const kids = [];
  let next = 3;
  for (let i = 0; i < pages; i++) {
    const image = next++;
    const content = next++;
    const page = next++;
    const pixels = crypto.randomBytes(width * height * 3);
    object(
      image,
      `<< /Type /XObject /Subtype /Image /Width ${width} /Height ${height} /ColorSpace /DeviceRGB /BitsPerComponent 8 /Length ${pixels.length} >>`,
      pixels,
    );
    const draw = `q 595 0 0 842 0 0 cm /Im0 Do Q`;
    object(content, `<< /Length ${draw.length} >>`, draw);
    object(
      page,
      `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /XObject << /Im0 ${image} 0 R >> >> /Contents ${content} 0 R >>`,
    );
    kids.push(`${page} 0 R`);
  }
  object(1, '<< /Type /Catalog /Pages 2 0 R >>');
  object(2, `<< /Type /Pages /Kids [${kids.join(' ')}] /Count ${pages} >>`);
  const xref = size;
  let table = `xref\n0 ${next}\n0000000000 65535 f \n`;
  for (let id = 1; id < next; id++) table += `${String(offsets[id]).padStart(10, '0')} 00000 n \n`;
  put(table);
  put(`trailer\n<< /Size ${next} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, Buffer.concat(parts));
  return file;
}

// Every stream of a file as text, inflated when it is compressed.
const streams = (file) =>
  [
    ...fs
      .readFileSync(file)
      .toString('latin1')
      .matchAll(/stream\r?\n([\s\S]*?)endstream/g),
  ]
    .map(([, body]) => {
      try {
        return zlib.inflateSync(Buffer.from(body, 'latin1')).toString('latin1');
      } catch {
        return body;
      }
    })
    .join('\n');

// The program's own qpdf, beside the test build under test.
const QPDF = path.join(
  path.dirname(path.dirname(process.env.QVN_E2E_PROGRAM || path.join(__dirname, '..', '..', 'build', 'bundle', 'bin', 'x'))),
  'Resources',
  'engine',
  'qpdf',
);

module.exports = { makePdf, makeImagePdf, streams, QPDF };
