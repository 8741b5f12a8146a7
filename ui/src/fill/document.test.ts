import { describe, expect, it } from 'vitest';
import {
  PDFArray,
  PDFDict,
  PDFDocument,
  PDFHexString,
  PDFName,
  PDFRawStream,
  PDFString,
  StandardFonts,
  decodePDFRawStream,
  degrees,
  type PDFPage,
} from 'pdf-lib';
import { bytesToBase64, exportFilledPdf, linesOverflow, readFormFields, wrapText } from './document';
import { newOverlay, type FillOverlay, type FillState } from './model';

const texts = { text: 'Your text', paragraph: 'Your paragraph' };

interface FormOptions {
  rotation?: number;
  xfa?: boolean;
  signature?: boolean;
  pageContent?: string;
  /** Stored as the notes' value, without an appearance, as a form may ship it. */
  notes?: string;
  /** An /Encrypt entry in the trailer, as an owner password alone leaves it. */
  encrypted?: boolean;
}

async function makeForm(options: FormOptions = {}): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  const page = doc.addPage([600, 800]);
  if (options.rotation) page.setRotation(degrees(options.rotation));
  if (options.pageContent) {
    page.node.addContentStream(doc.context.register(doc.context.flateStream(options.pageContent)));
  }
  const form = doc.getForm();
  form.createTextField('name').addToPage(page, { x: 50, y: 700, width: 200, height: 24 });
  const notes = form.createTextField('notes');
  notes.enableMultiline();
  notes.addToPage(page, { x: 50, y: 600, width: 200, height: 60 });
  form.createCheckBox('agree').addToPage(page, { x: 50, y: 560, width: 16, height: 16 });
  const city = form.createDropdown('city');
  city.addOptions(['Paris', 'Lyon']);
  city.select('Lyon');
  city.addToPage(page, { x: 50, y: 520, width: 120, height: 20 });
  const size = form.createRadioGroup('size');
  size.addOptionToPage('S', page, { x: 50, y: 480, width: 14, height: 14 });
  size.addOptionToPage('L', page, { x: 80, y: 480, width: 14, height: 14 });
  const fixed = form.createTextField('fixed');
  fixed.setText('Kept');
  fixed.enableReadOnly();
  fixed.addToPage(page, { x: 50, y: 440, width: 120, height: 20 });
  form.createButton('go').addToPage('Go', page, { x: 300, y: 440, width: 60, height: 20 });
  if (options.signature) addUnsignedSignature(doc, page);
  if (options.notes) {
    notes.acroField.setValue(PDFHexString.fromText(options.notes));
    for (const widget of notes.acroField.getWidgets()) widget.dict.delete(PDFName.of('AP'));
  }
  if (options.encrypted) doc.context.trailerInfo.Encrypt = doc.context.register(doc.context.obj({ Filter: 'Standard', V: 2, R: 3 }));
  if (options.notes || options.encrypted) return doc.save({ updateFieldAppearances: false });
  if (!options.xfa) return doc.save();
  // Set on the stored dictionary: the writer's form access removes it.
  const saved = await PDFDocument.load(await doc.save());
  saved.catalog.lookup(PDFName.of('AcroForm'), PDFDict).set(PDFName.of('XFA'), PDFString.of('<xdp/>'));
  return saved.save({ updateFieldAppearances: false });
}

// The writer cannot create one: a signature widget without an appearance, as forms ship them.
function addUnsignedSignature(doc: PDFDocument, page: PDFPage) {
  const widget = doc.context.obj({
    Type: 'Annot',
    Subtype: 'Widget',
    FT: 'Sig',
    T: PDFString.of('signed'),
    Rect: [300, 600, 500, 650],
    F: 4,
    P: page.ref,
  });
  const ref = doc.context.register(widget);
  page.node.addAnnot(ref);
  doc.getForm().acroForm.addField(ref);
}

const decoded = (object: unknown) =>
  object instanceof PDFRawStream ? Buffer.from(decodePDFRawStream(object).decode()).toString('latin1') : '';

function pageContents(doc: PDFDocument): string[] {
  const contents = doc.getPage(0).node.Contents();
  const entries = contents instanceof PDFArray ? contents.asArray() : [contents];
  return entries.map((entry) => decoded(doc.context.lookup(entry)));
}

/** What the first page paints: its content and the forms it draws, nested ones included. */
function paintedText(doc: PDFDocument): string {
  const seen = new Set<unknown>();
  const visit = (resources: PDFDict | undefined): string[] => {
    const xobjects = resources?.lookupMaybe(PDFName.of('XObject'), PDFDict);
    return (xobjects?.values() ?? []).flatMap((ref) => {
      const stream = doc.context.lookup(ref);
      if (!(stream instanceof PDFRawStream) || seen.has(stream)) return [];
      seen.add(stream);
      return [decoded(stream), ...visit(stream.dict.lookupMaybe(PDFName.of('Resources'), PDFDict))];
    });
  };
  return [...pageContents(doc), ...visit(doc.getPage(0).node.Resources())].join('\n');
}

const hex = (text: string) => Buffer.from(text, 'latin1').toString('hex').toUpperCase();

function widgetCount(doc: PDFDocument): number {
  return doc.getPages().reduce((count, page) => {
    const annots = page.node.lookupMaybe(PDFName.of('Annots'), PDFArray);
    const widgets = (annots?.asArray() ?? []).filter((entry) => {
      const annot = doc.context.lookup(entry);
      return annot instanceof PDFDict && annot.get(PDFName.of('Subtype')) === PDFName.of('Widget');
    });
    return count + widgets.length;
  }, 0);
}

const overlay = (kind: FillOverlay['kind'], fields: Partial<FillOverlay> = {}) => newOverlay(kind, { page: 1, ...fields }, texts);

async function exported(source: Uint8Array, state: Partial<FillState>) {
  return PDFDocument.load(await exportFilledPdf(source, { overlays: [], fields: {}, ...state }));
}

describe('readFormFields', () => {
  it('lists the fillable fields in form order with their values, and the page boxes', async () => {
    const { fields, pages } = await readFormFields(await makeForm({ rotation: 90, signature: true }));
    expect(fields).toEqual([
      { name: 'name', readonly: false, options: [], type: 'text', value: '' },
      { name: 'notes', readonly: false, options: [], type: 'multiline', value: '' },
      { name: 'agree', readonly: false, options: [], type: 'checkbox', value: false },
      { name: 'city', readonly: false, options: ['Paris', 'Lyon'], type: 'choice', value: 'Lyon' },
      { name: 'size', readonly: false, options: ['S', 'L'], type: 'choice', value: '' },
      { name: 'fixed', readonly: true, options: [], type: 'text', value: 'Kept' },
    ]);
    expect(pages).toEqual([{ x: 0, y: 0, width: 600, height: 800, rotation: 90 }]);
  });

  it('refuses an XFA form, and a file that is no PDF with the writer’s message', async () => {
    await expect(readFormFields(await makeForm({ xfa: true }))).rejects.toThrow(
      'This XFA form needs to be converted to a standard PDF before it can be filled in.',
    );
    await expect(readFormFields(Uint8Array.from(Buffer.from('not a pdf')))).rejects.toThrow(/PDF/);
  });
});

describe('wrapText', () => {
  const fontPromise = PDFDocument.create().then((doc) => doc.embedFont(StandardFonts.Courier));
  it.each([
    ['ab\r\ncd', 1000, ['ab', 'cd']],
    ['', 1000, ['']],
    ['ab\n', 1000, ['ab', '']],
    // Courier at 10 points: 6 points a character.
    ['abcdefg', 20, ['abc', 'def', 'g']],
    ['abc', 1, ['a', 'b', 'c']],
  ])('%j in %i points', async (text, width, lines) => {
    expect(wrapText(text, await fontPromise, 10, width)).toEqual(lines);
  });

  it('composes decomposed accents and refuses what the encoding lacks', async () => {
    const font = await fontPromise;
    expect(wrapText('Cafe\u0301', font, 10, 1000)).toEqual(['Café']);
    expect(() => wrapText('Ω', font, 10, 1000)).toThrow();
  });
});

describe('exportFilledPdf', () => {
  it('fills and flattens every field, leaving no widget, and keeps read-only values', async () => {
    const doc = await exported(await makeForm(), {
      fields: { name: 'Jane Roe', notes: 'one\ntwo', agree: true, city: 'Paris', size: 'L', fixed: 'Changed' },
    });
    expect(doc.getForm().getFields()).toHaveLength(0);
    expect(widgetCount(doc)).toBe(0);
    const content = paintedText(doc);
    for (const text of ['Jane Roe', 'one', 'two', 'Paris', 'Kept']) expect(content).toContain(hex(text));
    expect(content).not.toContain(hex('Changed'));
    expect(
      pageContents(doc)
        .join('\n')
        .match(/FlatWidget\S* Do/g)?.length,
    ).toBe(8);
  });

  it('saves a choice emptied in the editor with no selection', async () => {
    const doc = await exported(await makeForm(), { fields: { city: '' } });
    expect(paintedText(doc)).not.toContain(hex('Lyon'));
  });

  it('saves a form whose unsigned signature field has no appearance, without painting or keeping it', async () => {
    const doc = await exported(await makeForm({ signature: true }), { fields: { name: 'Jane' } });
    expect(widgetCount(doc)).toBe(0);
    expect(doc.getForm().getFields()).toHaveLength(0);
    expect(
      pageContents(doc)
        .join('\n')
        .match(/FlatWidget\S* Do/g),
    ).toHaveLength(8);
  });

  it.each([
    [
      'a field value',
      { fields: { name: 'Ω' } },
      'The field “name” holds a character the standard fonts cannot print: “Ω”. Change its value, then try again.',
    ],
    [
      'a default value left untouched',
      { notes: 'Łukasz Nowak', fields: { name: 'Jane' } },
      'The field “notes” holds a character the standard fonts cannot print: “Ł”. Change its value, then try again.',
    ],
    ['a document encrypted with an owner password', { encrypted: true }, 'Unlock this PDF before filling it in.'],
    [
      'an overlay',
      { overlays: [overlay('text', { text: 'Ω' })] },
      'Use Latin characters for the added text (French accents are accepted).',
    ],
    ['an XFA form', { xfa: true }, 'XFA forms are not supported.'],
    ['an option the list lacks', { fields: { city: 'Nice' } }, /Nice/],
    ['a text over its maximum length', { maxLength: true, fields: { name: 'toolong' } }, /maxLength=3/],
  ] as const)('refuses %s', async (_case, state, message) => {
    const options = state as FormOptions & { maxLength?: boolean; fields?: FillState['fields']; overlays?: FillOverlay[] };
    let source = await makeForm(options);
    if (options.maxLength) {
      const doc = await PDFDocument.load(source);
      doc.getForm().getTextField('name').setMaxLength(3);
      source = await doc.save();
    }
    await expect(exportFilledPdf(source, { overlays: options.overlays ?? [], fields: options.fields ?? {} })).rejects.toThrow(message);
  });

  it('accepts French accents, also decomposed, in fields and overlays', async () => {
    const doc = await exported(await makeForm(), {
      fields: { name: 'Hélène e\u0301te\u0301' },
      overlays: [overlay('text', { text: 'Noe\u0308l à Orléans' })],
    });
    const content = paintedText(doc);
    expect(content).toContain(hex('Hélène été'));
    expect(content).toContain(hex('Noël à Orléans'));
  });

  it('encloses the page’s own content before the flattened fields and overlays', async () => {
    const doc = await exported(await makeForm({ pageContent: '1 0 0 1 100 100 cm' }), {
      fields: { name: 'Jane' },
      overlays: [overlay('checkbox')],
    });
    const streams = pageContents(doc);
    expect(streams[0].trim()).toBe('q');
    const own = streams.findIndex((stream) => stream.includes('1 0 0 1 100 100 cm'));
    const closing = streams.findIndex((stream, index) => index > own && stream.trim() === 'Q');
    const flattened = streams.findIndex((stream) => /FlatWidget\S* Do/.test(stream));
    expect(own).toBeGreaterThan(0);
    expect(closing).toBeGreaterThan(own);
    expect(flattened).toBeGreaterThan(closing);
  });

  it('places an overlay in the displayed frame of a rotated page, clipped to its box', async () => {
    const doc = await exported(await makeForm({ rotation: 90 }), {
      overlays: [overlay('checkbox', { x: 0, y: 0, width: 0.1, height: 0.1 })],
    });
    const content = pageContents(doc).join('\n');
    // Displayed 800 by 600: the box is 80 by 60 points at the displayed top-left.
    expect(content).toMatch(/q\s+0 1 -1 0 600 0 cm\s+0 540 80 60 re\s+W\s+n/);
  });

  // The box clips what it cannot hold, in the copy as in the editor: nothing placed is left out.
  it.each([
    ['a paragraph longer than its box', { text: 'first\nsecond\nthird', size: 10, height: 27 / 800 }, ['first', 'second', 'third']],
    ['a single line far larger than its box', { text: 'Big', size: 96, height: 30 / 800 }, ['Big']],
  ])('draws every line of %s, inside the box clip', async (_, fields, lines) => {
    const doc = await exported(await makeForm(), { overlays: [overlay('multiline_text', fields)] });
    const content = paintedText(doc);
    for (const line of lines) expect(content).toContain(hex(line));
    expect(pageContents(doc).join('\n')).toMatch(/re\s+W\s+n[\s\S]*BT/);
  });

  it('tells a text its box cuts off from one that fits', async () => {
    const font = await PDFDocument.create().then((doc) => doc.embedFont(StandardFonts.Courier));
    const cases: [string[], number, number, number, boolean][] = [
      [['one', 'two'], 10, 100, 22, false],
      [['one', 'two'], 10, 100, 21.9, true],
      [['Big'], 96, 400, 30, true],
      [['W'], 10, 5, 100, true],
      [[''], 12, 100, 12, false],
    ];
    for (const [lines, size, width, height, cut] of cases) {
      expect(linesOverflow(lines, font, size, width, height), `${lines.join('|')} ${size} in ${width}x${height}`).toBe(cut);
    }
  });

  it('embeds each standard font once and pictures contained in their box', async () => {
    const png = await PDFDocument.create().then(
      () =>
        // A 2 by 1 red PNG.
        'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAIAAAB7QOjdAAAAEElEQVR4nGP4z8DAwMDAAAAe/gH/1fZ88gAAAABJRU5ErkJggg==',
    );
    const source = await makeForm();
    const doc = await exported(source, {
      fields: { name: 'Jane' },
      overlays: [
        overlay('text'),
        overlay('date'),
        overlay('text', { bold: true }),
        overlay('image', { image: png, x: 0, y: 0, width: 0.5, height: 0.5 }),
      ],
    });
    const fonts = (target: PDFDocument, name: string) =>
      target.context
        .enumerateIndirectObjects()
        .filter(([, object]) => object instanceof PDFDict && object.get(PDFName.of('BaseFont'))?.toString() === name).length;
    // The fields and the text overlays share one Helvetica; the source brings its own.
    const before = await PDFDocument.load(source);
    expect(fonts(doc, '/Helvetica') - fonts(before, '/Helvetica')).toBe(1);
    expect(fonts(doc, '/Helvetica-Bold')).toBe(1);
    // 300 by 400 points, so the 2:1 picture is 300 by 150, centred vertically.
    expect(pageContents(doc).join('\n')).toMatch(/1 0 0 1 0 525 cm\s+1 0 0 1 0 0 cm\s+300 0 0 150 0 0 cm/);
  });

  it('writes a classic cross-reference table without object streams', async () => {
    const bytes = await exportFilledPdf(await makeForm(), { overlays: [], fields: {} });
    const text = Buffer.from(bytes).toString('latin1');
    expect(text).toMatch(/\nxref\n/);
    expect(text).not.toContain('/ObjStm');
  });
});

describe('bytesToBase64', () => {
  it('encodes across slices as the standard encoding does', () => {
    const bytes = Uint8Array.from({ length: 70000 }, (_, index) => (index * 7) % 256);
    expect(bytesToBase64(bytes)).toBe(Buffer.from(bytes).toString('base64'));
    expect(bytesToBase64(new Uint8Array())).toBe('');
  });
});
