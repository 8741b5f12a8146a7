import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { createHash } from 'node:crypto';
import { PDFDocument } from 'pdf-lib';
import { fakeBridge } from '../test/fakeBridge';
import { PdfFillEditor } from './PdfFillEditor';

vi.mock('../bridge/bridge', () => import('../test/fakeBridge').then((fake) => fake.bridgeModule));
vi.mock('../preview', async () => {
  const renderer = await import('../preview/renderer');
  return {
    PageCanvas: () => null,
    decodeBase64: renderer.decodeBase64,
    sha256Hex: renderer.sha256Hex,
    openPdf: vi.fn(async () => ({ task: { promise: Promise.resolve({}), destroy: vi.fn() }, digest: '' })),
  };
});

// jsdom has no pointer events: without one, fired pointer events lose their coordinates.
if (typeof window.PointerEvent === 'undefined') {
  class TestPointerEvent extends MouseEvent {
    pointerId: number;
    constructor(type: string, init: PointerEventInit = {}) {
      super(type, init);
      this.pointerId = init.pointerId ?? 1;
    }
  }
  window.PointerEvent = TestPointerEvent as unknown as typeof PointerEvent;
}

let source = '';
let sourceDigest = '';

beforeAll(async () => {
  const doc = await PDFDocument.create();
  for (let n = 0; n < 3; n++) doc.addPage([595, 842]);
  doc.getForm().createTextField('client').addToPage(doc.getPage(0), { x: 50, y: 700, width: 200, height: 20 });
  const bytes = await doc.save();
  source = Buffer.from(bytes).toString('base64');
  sourceDigest = createHash('sha256').update(bytes).digest('hex');
});

const info = { path: '/docs/form.pdf', name: 'form.pdf', size: 1000, pages: 3, protected: false };

function backEnd(
  fill: () => Promise<unknown> = async () => ({ path: '/docs/form-filled.pdf', name: 'form-filled.pdf', hasPassword: false }),
) {
  fakeBridge.documents.choose.mockResolvedValue(info);
  fakeBridge.documents.inspect.mockResolvedValue(info);
  fakeBridge.command.mockImplementation(async (name) => {
    if (name === 'preview_pdf') return source;
    if (name === 'fill_pdf') return fill();
    return null;
  });
}

async function openEditor(props: Partial<Parameters<typeof PdfFillEditor>[0]> = {}) {
  const onDirty = vi.fn();
  const onBusy = vi.fn();
  const view = render(<PdfFillEditor onBusy={onBusy} onDirty={onDirty} {...props} />);
  await userEvent.click(screen.getByRole('button', { name: 'Choose a PDF' }));
  await screen.findByText('form.pdf');
  return { ...view, onDirty, onBusy };
}

const layer = () => screen.getByRole('group', { name: 'Elements added to the page' });
const overlays = () => within(layer()).queryAllByRole('button');

function placeAt(tool: string, x: number, y: number) {
  fireEvent.click(screen.getByRole('button', { name: tool }));
  const target = layer();
  target.getBoundingClientRect = () => ({
    left: 0,
    top: 0,
    width: 595,
    height: 842,
    right: 595,
    bottom: 842,
    x: 0,
    y: 0,
    toJSON: () => ({}),
  });
  fireEvent.pointerDown(target, { clientX: x, clientY: y, pointerId: 1 });
  fireEvent.pointerUp(target, { pointerId: 1 });
}

describe('PdfFillEditor', () => {
  it('opens a chosen PDF with its fields, and refuses a protected one keeping the open document', async () => {
    backEnd();
    await openEditor();
    expect(screen.getByText('3 pages')).toBeTruthy();
    expect(screen.getByLabelText('client')).toBeTruthy();
    fakeBridge.documents.choose.mockResolvedValue({ ...info, name: 'locked.pdf', protected: true });
    await userEvent.click(screen.getByRole('button', { name: 'Change document' }));
    expect(await screen.findByText('Unlock this PDF before filling it in.')).toBeTruthy();
    expect(screen.getByText('form.pdf')).toBeTruthy();
  });

  it('places a 22-point check box where clicked, becomes dirty, and clean again once undone', async () => {
    backEnd();
    const { onDirty } = await openEditor();
    placeAt('Checkbox', 595 * 0.5, 842 * 0.25);
    const [box] = overlays();
    // At zoom 1 an A4 page is shown 595 pixels wide: one pixel a point.
    expect(parseFloat(box.style.width)).toBeCloseTo(22, 3);
    expect(parseFloat(box.style.left)).toBeCloseTo(297.5, 3);
    expect(onDirty).toHaveBeenLastCalledWith(true);
    expect(screen.getByText('3 pages · unsaved changes')).toBeTruthy();
    fireEvent.keyDown(window, { key: 'z', ctrlKey: true });
    expect(overlays()).toHaveLength(0);
    expect(onDirty).toHaveBeenLastCalledWith(false);
  });

  it('resizes a text box without changing its text size, and a drag is one history entry', async () => {
    backEnd();
    await openEditor();
    placeAt('Text', 100, 100);
    const [text] = overlays();
    const before = { width: parseFloat(text.style.width), height: parseFloat(text.style.height), font: text.style.fontSize };
    const handle = text.querySelector('[data-handle="resize"]')!;
    fireEvent.pointerDown(handle, { clientX: 300, clientY: 130, pointerId: 2 });
    fireEvent.pointerMove(text, { clientX: 359.5, clientY: 172.1, pointerId: 2 });
    fireEvent.pointerMove(text, { clientX: 359.5, clientY: 214.2, pointerId: 2 });
    fireEvent.pointerUp(text, { pointerId: 2 });
    const [resized] = overlays();
    expect(parseFloat(resized.style.width)).toBeCloseTo(before.width + 59.5, 3);
    expect(parseFloat(resized.style.height)).toBeCloseTo(before.height + 84.2, 3);
    expect(resized.style.fontSize).toBe(before.font);
    fireEvent.keyDown(window, { key: 'z', ctrlKey: true });
    expect(parseFloat(overlays()[0].style.width)).toBeCloseTo(before.width, 3);
  });

  it('keeps an overlay placed at the page corner inside the page', async () => {
    backEnd();
    await openEditor();
    placeAt('Text', 594, 841);
    const [text] = overlays();
    expect(parseFloat(text.style.left) + parseFloat(text.style.width)).toBeCloseTo(595, 3);
    expect(parseFloat(text.style.top) + parseFloat(text.style.height)).toBeCloseTo(842, 3);
  });

  it('copies on one page and pastes on another, shifted', async () => {
    backEnd();
    await openEditor();
    placeAt('Text', 100, 100);
    fireEvent.keyDown(window, { key: 'c', metaKey: true });
    fireEvent.click(screen.getByRole('button', { name: 'Go to page 3' }));
    expect(overlays()).toHaveLength(0);
    fireEvent.keyDown(window, { key: 'v', metaKey: true });
    const [pasted] = overlays();
    expect(parseFloat(pasted.style.left)).toBeCloseTo(100 + 0.025 * 595, 3);
    expect(screen.getByText('Page 3 of 3')).toBeTruthy();
  });

  it('moves the selection with the arrow keys, but not while typing in a field', async () => {
    backEnd();
    await openEditor();
    placeAt('Date', 100, 100);
    fireEvent.keyDown(window, { key: 'ArrowRight', shiftKey: true });
    expect(parseFloat(overlays()[0].style.left)).toBeCloseTo(110, 3);
    fireEvent.keyDown(screen.getByLabelText('client'), { key: 'Delete' });
    expect(overlays()).toHaveLength(1);
    fireEvent.keyDown(window, { key: 'Delete' });
    expect(overlays()).toHaveLength(0);
  });

  it('saves the filled copy with the source digest, and is clean after it', async () => {
    backEnd();
    const { onDirty } = await openEditor();
    await userEvent.type(screen.getByLabelText('client'), 'Jane');
    expect(onDirty).toHaveBeenLastCalledWith(true);
    await userEvent.click(screen.getByRole('button', { name: 'Save a copy' }));
    expect(await screen.findByText('Copy saved')).toBeTruthy();
    const [[, args]] = fakeBridge.calls('fill_pdf');
    expect(args).toMatchObject({ path: '/docs/form.pdf', sourceHash: sourceDigest });
    const saved = await PDFDocument.load(Uint8Array.from(Buffer.from(String(args?.data), 'base64')));
    expect(saved.getForm().getFields()).toHaveLength(0);
    expect(onDirty).toHaveBeenLastCalledWith(false);
  });

  it.each([
    [
      'a changed source',
      () => Promise.reject({ code: 'CHANGED' }),
      'The file changed while it was being processed. Start again with the current document.',
    ],
    ['a cancelled dialog', () => Promise.resolve(null), 'Operation cancelled. No new output was created.'],
  ])('keeps the edits after %s', async (_case, fill, text) => {
    backEnd(fill);
    await openEditor();
    placeAt('Text', 100, 100);
    await userEvent.click(screen.getByRole('button', { name: 'Save a copy' }));
    expect(await screen.findByText(text)).toBeTruthy();
    expect(overlays()).toHaveLength(1);
    expect(screen.getByText('3 pages · unsaved changes')).toBeTruthy();
  });

  it('asks in its own dialog before changing a document with unsaved edits', async () => {
    backEnd();
    await openEditor();
    placeAt('Text', 100, 100);
    const confirm = vi.spyOn(window, 'confirm');
    const ask = async () => {
      await userEvent.click(screen.getByRole('button', { name: 'Change document' }));
      return screen.getByRole('dialog', { name: 'Unsaved changes' });
    };
    let dialog = await ask();
    expect(dialog.textContent).toContain('The changes have not been saved. Change document?');
    // The editor's keys stay out of the dialog: Delete there removes nothing.
    fireEvent.keyDown(within(dialog).getByRole('button', { name: 'Keep editing' }), { key: 'Delete' });
    await userEvent.click(within(dialog).getByRole('button', { name: 'Keep editing' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(overlays()).toHaveLength(1);
    expect(fakeBridge.documents.choose).toHaveBeenCalledTimes(1);
    dialog = await ask();
    await userEvent.click(within(dialog).getByRole('button', { name: 'Discard the changes' }));
    await waitFor(() => expect(fakeBridge.documents.choose).toHaveBeenCalledTimes(2));
    expect(confirm).not.toHaveBeenCalled();
    confirm.mockRestore();
  });

  it('edits a text on a double-click: its text box takes the focus with the text selected', async () => {
    backEnd();
    await openEditor();
    placeAt('Text', 100, 100);
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByLabelText('Text', { selector: 'textarea' })).toBeNull();
    fireEvent.doubleClick(overlays()[0]);
    const box = screen.getByLabelText('Text', { selector: 'textarea' }) as HTMLTextAreaElement;
    expect(document.activeElement).toBe(box);
    expect([box.selectionStart, box.selectionEnd]).toEqual([0, 'Your text'.length]);
    await userEvent.keyboard('Signed in Paris');
    expect(overlays()[0].getAttribute('aria-label')).toBe('Text Signed in Paris');
  });

  it.each([
    ['14', '14', 14],
    ['30', '30', 30],
    ['200', '200', 96],
    ['3', '3', 6],
    ['', '', 6],
    ['1x', '1x', 12],
  ])('takes the text size %j as typed, %j on screen until the field is left, then %d', async (keys, typed, size) => {
    backEnd();
    await openEditor();
    placeAt('Text', 100, 100);
    const field = screen.getByLabelText('Size') as HTMLInputElement;
    await userEvent.clear(field);
    if (keys) await userEvent.type(field, keys);
    expect(field.value).toBe(typed);
    expect(overlays()[0].style.fontSize).toBe('12px');
    await userEvent.tab();
    expect(field.value).toBe(String(size));
    // At zoom 1 a point is a pixel.
    expect(overlays()[0].style.fontSize).toBe(`${size}px`);
  });

  it('opens only the first of several dropped files', async () => {
    backEnd();
    await openEditor();
    await act(async () => fakeBridge.emit('drag-drop', { type: 'drop', paths: ['/docs/a.pdf', '/docs/b.pdf'] }));
    await waitFor(() => expect(fakeBridge.documents.inspect).toHaveBeenCalledWith('/docs/a.pdf'));
    expect(fakeBridge.documents.inspect).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['a GIF', new File(['GIF89a'], 'a.gif', { type: 'image/gif' })],
    ['an image over 10 MB', Object.defineProperty(new File(['x'], 'big.png', { type: 'image/png' }), 'size', { value: 10_000_001 })],
  ])('refuses %s', async (_case, file) => {
    backEnd();
    await openEditor();
    fireEvent.click(screen.getByRole('button', { name: 'Image' }));
    fireEvent.change(screen.getByTestId('fill-picture'), { target: { files: [file] } });
    expect(await screen.findByText('Choose a PNG or JPEG image smaller than 10 MB.')).toBeTruthy();
  });

  it('marks text it cannot encode on the page and refuses to save it', async () => {
    backEnd();
    await openEditor();
    placeAt('Text', 100, 100);
    fireEvent.change(screen.getByLabelText('Text'), { target: { value: 'Ω' } });
    expect(await screen.findByText('This element is not supported.')).toBeTruthy();
    await userEvent.click(screen.getByRole('button', { name: 'Save a copy' }));
    expect(await screen.findByText('Use Latin characters for the added text (French accents are accepted).')).toBeTruthy();
    expect(fakeBridge.calls('fill_pdf')).toHaveLength(0);
  });

  it('says before saving which text its box cuts off, and saves it drawn', async () => {
    backEnd();
    await openEditor();
    placeAt('Text', 100, 100);
    const size = screen.getByLabelText('Size');
    fireEvent.change(size, { target: { value: '96' } });
    fireEvent.blur(size);
    const warning = await screen.findByRole('alert');
    expect(warning.textContent).toContain('Text “Your text” (page 1)');
    await userEvent.click(screen.getByRole('button', { name: 'Save a copy' }));
    await waitFor(() => expect(fakeBridge.calls('fill_pdf')).toHaveLength(1));
    fireEvent.change(size, { target: { value: '12' } });
    fireEvent.blur(size);
    await waitFor(() => expect(screen.queryByRole('alert')).toBeNull());
  });

  it('reports not dirty and not busy when it goes away', async () => {
    backEnd();
    const { unmount, onDirty, onBusy } = await openEditor();
    placeAt('Text', 100, 100);
    unmount();
    expect(onDirty).toHaveBeenLastCalledWith(false);
    expect(onBusy).toHaveBeenLastCalledWith(false);
  });
});
