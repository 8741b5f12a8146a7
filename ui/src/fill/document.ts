// Reading a form and building the filled, flattened copy, all in the web view.
import {
  PDFCheckBox,
  PDFDict,
  PDFDocument,
  PDFDropdown,
  PDFOptionList,
  PDFName,
  PDFRadioGroup,
  PDFRef,
  PDFTextField,
  PDFArray,
  StandardFonts,
  concatTransformationMatrix,
  drawObject,
  popGraphicsState,
  pushGraphicsState,
  rgb,
  translate,
  clip,
  endPath,
  rectangle,
  type PDFField,
  type PDFFont,
  type PDFPage,
  type PDFImage,
} from 'pdf-lib';
import { i18n } from '../i18n';
import { rotatedFrame, standardFontFor, type FillOverlay, type FillState, type PageBox, type StandardFontName } from './model';

export interface FormFieldInfo {
  name: string;
  readonly: boolean;
  options: string[];
  type: 'text' | 'multiline' | 'checkbox' | 'choice';
  value: string | boolean;
}

const fillText = (key: 'xfaInspect' | 'xfaExport' | 'flatten' | 'latin' | 'protected') => i18n.t(`fill:error.${key}`);

/** A failure whose text already says what to do: passed on as it is. */
class Explained extends Error {}

// Asked after loading, so an owner password alone gets our text and not the writer's own.
async function loadSource(bytes: Uint8Array): Promise<PDFDocument> {
  const doc = await PDFDocument.load(bytes, { ignoreEncryption: true });
  if (doc.isEncrypted) throw new Error(fillText('protected'));
  return doc;
}

/** Decomposed accents (as pasted from file names) are outside the standard encoding until composed. */
export const composed = (text: string) => text.normalize('NFC');

// Asked of the stored form dictionary: the writer's own form access drops XFA silently.
function hasXfa(doc: PDFDocument): boolean {
  const form = doc.catalog.lookupMaybe(PDFName.of('AcroForm'), PDFDict);
  return form?.has(PDFName.of('XFA')) ?? false;
}

function pageBox(page: PDFPage): PageBox {
  const box = page.getCropBox();
  return { x: box.x, y: box.y, width: box.width, height: box.height, rotation: page.getRotation().angle };
}

export async function readFormFields(bytes: Uint8Array): Promise<{ fields: FormFieldInfo[]; pages: PageBox[] }> {
  const doc = await loadSource(bytes);
  if (hasXfa(doc)) throw new Error(fillText('xfaInspect'));
  const fields: FormFieldInfo[] = [];
  for (const field of doc.getForm().getFields()) {
    const base = { name: field.getName(), readonly: field.isReadOnly() };
    if (field instanceof PDFTextField) {
      fields.push({ ...base, options: [], type: field.isMultiline() ? 'multiline' : 'text', value: field.getText() ?? '' });
    } else if (field instanceof PDFCheckBox) {
      fields.push({ ...base, options: [], type: 'checkbox', value: field.isChecked() });
    } else if (field instanceof PDFDropdown) {
      fields.push({ ...base, options: field.getOptions(), type: 'choice', value: field.getSelected()[0] ?? '' });
    } else if (field instanceof PDFRadioGroup) {
      fields.push({ ...base, options: field.getOptions(), type: 'choice', value: field.getSelected() ?? '' });
    }
  }
  return { fields, pages: doc.getPages().map(pageBox) };
}

/** Breaks by character, as the export draws; a character outside the font's encoding throws. */
export function wrapText(text: string, font: PDFFont, size: number, width: number): string[] {
  const lines: string[] = [];
  for (const paragraph of composed(text).replace(/\r/g, '').split('\n')) {
    let line = '';
    for (const char of paragraph) {
      if (line !== '' && font.widthOfTextAtSize(line + char, size) > width) {
        lines.push(line);
        line = '';
      }
      line += char;
    }
    // Measured even when alone, so that an unencodable single character still fails.
    font.widthOfTextAtSize(line, size);
    lines.push(line);
  }
  return lines;
}

/** Whether the box cuts a line off: its baseline lies below the box, or it is wider than the box. */
export function linesOverflow(lines: string[], font: PDFFont, size: number, width: number, height: number): boolean {
  const slack = 1e-6;
  return lines.some((line, index) => size * (1 + 1.2 * index) > height + slack || font.widthOfTextAtSize(line, size) > width + slack);
}

function setFieldValue(field: PDFField, value: string | boolean) {
  if (field instanceof PDFTextField) {
    field.setText(composed(String(value)));
  } else if (field instanceof PDFCheckBox) {
    if (value === true) field.check();
    else field.uncheck();
  } else if (field instanceof PDFDropdown || field instanceof PDFRadioGroup) {
    const text = composed(String(value));
    if (text === '') {
      field.clear();
    } else if (field instanceof PDFDropdown) {
      // The writer would quietly make the list editable to take a value it does not offer.
      if (!field.isEditable() && !field.getOptions().includes(text)) {
        throw new Error(`"${text}" is not an option of the field ${field.getName()}`);
      }
      field.select(text);
    } else {
      field.select(text);
    }
  }
}

function appearanceOf(field: PDFField, widget: ReturnType<PDFField['acroField']['getWidgets']>[number]): PDFRef | undefined {
  // Read as stored: the writer's own getter throws for a widget without appearances.
  let found: unknown = widget.dict.lookupMaybe(PDFName.of('AP'), PDFDict)?.get(PDFName.of('N'));
  if (found instanceof PDFDict && (field instanceof PDFCheckBox || field instanceof PDFRadioGroup)) {
    const state = field.acroField.getValue();
    found = found.get(state) ?? found.get(PDFName.of('Off'));
  }
  return found instanceof PDFRef ? found : undefined;
}

/** Encloses each page's own content in q/Q, so a state it leaves open cannot move what is added. */
function wrapPageContents(doc: PDFDocument) {
  const opening = doc.context.getPushGraphicsStateContentStream();
  for (const page of doc.getPages()) {
    // The writer's normalising of a loaded page may enclose it already; once is enough.
    page.node.normalize();
    const contents = page.node.Contents();
    if (!(contents instanceof PDFArray) || contents.get(0) === opening) continue;
    page.node.wrapContentStreams(opening, doc.context.getPopGraphicsStateContentStream());
  }
}

// The texts a field draws: its value, or the choices of a list.
function fieldTexts(field: PDFField): string[] {
  if (field instanceof PDFTextField) return [field.getText() ?? ''];
  if (field instanceof PDFDropdown || field instanceof PDFOptionList) return [...field.getSelected(), ...field.getOptions()];
  return [];
}

/** The first character of a field's texts that the font cannot encode, or null. */
function unprintable(field: PDFField, font: PDFFont): string | null {
  for (const char of fieldTexts(field).join('')) {
    try {
      font.encodeText(char);
    } catch {
      return char;
    }
  }
  return null;
}

function flatten(doc: PDFDocument, filled: Set<PDFField>, helvetica: PDFFont) {
  const form = doc.getForm();
  const fields = form.getFields();
  for (const field of fields) {
    if (!filled.has(field) && !field.needsAppearancesUpdate()) continue;
    try {
      field.defaultUpdateAppearances(helvetica);
    } catch (failure) {
      const character = unprintable(field, helvetica);
      if (character === null) throw failure;
      throw new Explained(i18n.t('fill:error.flattenField', { field: field.getName(), character }));
    }
  }
  const widgets = new Set<PDFDict>();
  const pages = doc.getPages();
  for (const field of fields) {
    for (const widget of field.acroField.getWidgets()) {
      widgets.add(widget.dict);
      const appearance = appearanceOf(field, widget);
      if (!appearance) {
        // An untouched field without a look (an unsigned signature, typically) is left unpainted.
        if (filled.has(field)) throw new Error(`no appearance for ${field.getName()}`);
        continue;
      }
      const pageRef = widget.P();
      const page =
        pages.find((candidate) => candidate.ref === pageRef) ??
        pages.find((candidate) =>
          candidate.node
            .Annots()
            ?.asArray()
            .some((entry) => doc.context.lookup(entry) === widget.dict),
        );
      if (!page) continue;
      const name = page.node.newXObject('FlatWidget', appearance);
      const rect = widget.getRectangle();
      page.pushOperators(pushGraphicsState(), translate(rect.x, rect.y), drawObject(name), popGraphicsState());
    }
    form.acroForm.removeField(field.acroField);
  }
  for (const page of pages) {
    const annots = page.node.lookupMaybe(PDFName.of('Annots'), PDFArray);
    if (!annots) continue;
    for (let index = annots.size() - 1; index >= 0; index--) {
      const entry = annots.get(index);
      const dict = entry instanceof PDFRef ? doc.context.lookup(entry) : entry;
      if (dict instanceof PDFDict && widgets.has(dict)) annots.remove(index);
    }
  }
}

function colourOf(hex: string) {
  const part = (at: number) => (parseInt(hex.slice(at, at + 2), 16) || 0) / 255;
  return rgb(part(1), part(3), part(5));
}

function dataUrlBytes(url: string): Uint8Array {
  const binary = atob(url.slice(url.indexOf(',') + 1));
  const bytes = new Uint8Array(binary.length);
  for (let index = 0; index < binary.length; index++) bytes[index] = binary.charCodeAt(index);
  return bytes;
}

async function drawOverlay(doc: PDFDocument, page: PDFPage, overlay: FillOverlay, font: (name: StandardFontName) => Promise<PDFFont>) {
  const frame = rotatedFrame(pageBox(page));
  const L = overlay.x * frame.width;
  const W = overlay.width * frame.width;
  const H = overlay.height * frame.height;
  const B = frame.height * (1 - overlay.y) - H;
  const color = colourOf(overlay.color);
  page.pushOperators(pushGraphicsState(), concatTransformationMatrix(...frame.matrix), rectangle(L, B, W, H), clip(), endPath());
  if (overlay.kind === 'image' || overlay.kind === 'signature') {
    if (overlay.image) {
      const bytes = dataUrlBytes(overlay.image);
      const picture: PDFImage = overlay.image.startsWith('data:image/png') ? await doc.embedPng(bytes) : await doc.embedJpg(bytes);
      const scale = Math.min(W / picture.width, H / picture.height);
      const width = picture.width * scale;
      const height = picture.height * scale;
      page.drawImage(picture, { x: L + (W - width) / 2, y: B + (H - height) / 2, width, height });
    }
  } else if (overlay.kind === 'checkbox') {
    page.drawRectangle({ x: L + 1, y: B + 1, width: W - 2, height: H - 2, borderColor: color, borderWidth: 1 });
    if (overlay.checked) {
      const thickness = Math.max(1, 0.08 * W);
      const corner = { x: L + 0.43 * W, y: B + 0.25 * H };
      page.drawLine({ start: { x: L + 0.2 * W, y: B + 0.5 * H }, end: corner, thickness, color });
      page.drawLine({ start: corner, end: { x: L + 0.82 * W, y: B + 0.8 * H }, thickness, color });
    }
  } else {
    const face = await font(standardFontFor(overlay));
    let lines: string[];
    try {
      lines = wrapText(overlay.text, face, overlay.size, W);
    } catch {
      throw new Error(fillText('latin'));
    }
    // Every line is drawn, those past the box too: the clip cuts them where the editor does.
    lines.forEach((line, index) => {
      const baseline = B + H - overlay.size * (1 + 1.2 * index);
      const lineWidth = face.widthOfTextAtSize(line, overlay.size);
      const x = overlay.align === 'center' ? L + (W - lineWidth) / 2 : overlay.align === 'right' ? L + W - lineWidth : L;
      page.drawText(line, { x, y: baseline, size: overlay.size, font: face, color });
    });
  }
  page.pushOperators(popGraphicsState());
}

export async function exportFilledPdf(source: Uint8Array, state: FillState): Promise<Uint8Array> {
  const doc = await loadSource(source);
  if (hasXfa(doc)) throw new Error(fillText('xfaExport'));
  const form = doc.getForm();
  const filled = new Set<PDFField>();
  for (const field of form.getFields()) {
    const value = state.fields[field.getName()];
    if (value === undefined || field.isReadOnly()) continue;
    setFieldValue(field, value);
    filled.add(field);
  }
  // Before anything is appended, so the page's own graphics state cannot leak into the fields.
  wrapPageContents(doc);
  const fonts = new Map<StandardFontName, Promise<PDFFont>>();
  if (form.getFields().length > 0) {
    try {
      const helvetica = doc.embedFont(StandardFonts.Helvetica);
      fonts.set('Helvetica', helvetica);
      flatten(doc, filled, await helvetica);
    } catch (failure) {
      throw failure instanceof Explained ? failure : new Error(fillText('flatten'));
    }
  }
  const font = (name: StandardFontName) => {
    let pending = fonts.get(name);
    if (!pending) fonts.set(name, (pending = doc.embedFont(name)));
    return pending;
  };
  const pages = doc.getPages();
  for (const overlay of state.overlays) {
    const page = pages[overlay.page - 1];
    if (page) await drawOverlay(doc, page, overlay, font);
  }
  return doc.save({ useObjectStreams: false, updateFieldAppearances: false });
}

const SLICE = 32768;

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = '';
  for (let start = 0; start < bytes.length; start += SLICE) {
    binary += String.fromCharCode(...bytes.subarray(start, start + SLICE));
  }
  return btoa(binary);
}
