import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { MarkRequest } from '../bridge/commands';
import { i18n } from '../i18n';
import { fakeBridge } from '../test/fakeBridge';
import { PdfPreview, type PdfPreviewProps } from './PdfPreview';

vi.mock('../bridge/bridge', () => import('../test/fakeBridge').then((fake) => fake.bridgeModule));

// Documents are fakes whose page count is the decoded text; the renderer does not run in jsdom.
const renderer = vi.hoisted(() => ({
  opened: [] as string[],
  locked: false,
  // When set, the documents' pages come from here instead of never arriving.
  getPage: null as null | ((n: number) => Promise<unknown>),
}));
vi.mock('./renderer', () => ({
  decodeBase64: (text: string) => text,
  openDocument: async (text: string) => {
    renderer.opened.push(text);
    const task = {
      onPassword: null as null | (() => void),
      destroy: vi.fn(),
      promise: new Promise((resolve, reject) =>
        setTimeout(() => {
          if (renderer.locked && task.onPassword) {
            task.onPassword();
            reject(new Error('destroyed'));
          } else {
            const getPage = (n: number) => (renderer.getPage ? renderer.getPage(n) : new Promise(() => {}));
            resolve({ numPages: Number(text.replace(/\D/g, '')), getPage });
          }
        }),
      ),
    };
    return task;
  },
}));

beforeEach(() => {
  renderer.opened = [];
  renderer.locked = false;
  renderer.getPage = null;
  fakeBridge.command.mockImplementation(async (_name, args) => (args?.request ? 'marked-3' : 'plain-30'));
});

const watermark = (text: string): MarkRequest => ({
  path: '/d/a.pdf',
  mode: 'watermark',
  text,
  pages: '',
  position: 'center',
  size: 48,
  rotation: 45,
  opacity: 0.3,
  start: 1,
});

// Lets the reply, the opening and the renders that follow them all happen.
const settle = async () => {
  for (let i = 0; i < 4; i += 1) {
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 5));
    });
  }
};

async function show(props: Partial<PdfPreviewProps> = {}) {
  const view = render(<PdfPreview path="/d/a.pdf" {...props} />);
  await settle();
  return view;
}

describe('PdfPreview', () => {
  it('asks for the unmarked document and shows its pages, 12 thumbnails at a time', async () => {
    await show();
    expect(fakeBridge.command).toHaveBeenCalledWith('preview_pdf', { path: '/d/a.pdf', request: null });
    expect(screen.getAllByRole('button', { name: /^Enlarge page/ })).toHaveLength(12);
    expect(screen.getByText('1 / 3')).toBeTruthy();
    expect(screen.getByText('Click a thumbnail to enlarge it.')).toBeTruthy();
  });

  it('draws the large page first; the thumbnails wait for it, drawn or failed', async () => {
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue({} as never);
    for (const largeFails of [false, true]) {
      const asked: number[] = [];
      let drawLarge: () => void = () => {};
      renderer.getPage = async (n) => {
        asked.push(n);
        if (largeFails && asked.length === 1) throw new Error('broken page');
        return {
          rotate: 0,
          getViewport: ({ scale }: { scale: number }) => ({ width: 600 * scale, height: 800 * scale }),
          render: () => ({
            cancel: () => {},
            promise: asked.length === 1 ? new Promise<void>((resolve) => (drawLarge = resolve)) : Promise.resolve(),
          }),
        };
      };
      const view = await show();
      if (!largeFails) {
        expect(asked).toEqual([1]);
        await act(async () => drawLarge());
        await settle();
      }
      expect(asked[0]).toBe(1);
      expect(asked.slice(1).sort((a, b) => a - b)).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]);
      view.unmount();
    }
    vi.restoreAllMocks();
  });

  it('a change of language neither reads the document again nor reopens it', async () => {
    await show();
    await act(async () => {
      await i18n.changeLanguage('fr');
    });
    await settle();
    await act(async () => {
      await i18n.changeLanguage('en');
    });
    expect(fakeBridge.command).toHaveBeenCalledTimes(1);
    expect(renderer.opened).toEqual(['plain-30']);
  });

  it.each([
    ['abc', 1, 'Enter'],
    ['0', 1, 'Enter'],
    ['999', 30, 'Enter'],
    ['7', 7, 'Enter'],
    ['', 1, 'blur'],
    ['12', 12, 'blur'],
  ])('a typed page %j shows page %d on %s, and stays as typed until then', async (typed, page, how) => {
    await show();
    const field = screen.getByLabelText('Page') as HTMLInputElement;
    fireEvent.change(field, { target: { value: '' } });
    expect(field.value).toBe('');
    fireEvent.change(field, { target: { value: typed } });
    expect(field.value).toBe(typed);
    expect(screen.getByText('/ 30')).toBeTruthy();
    if (how === 'Enter') fireEvent.keyDown(field, { key: 'Enter' });
    else fireEvent.blur(field);
    expect(field.value).toBe(String(page));
  });

  it.each([
    ['an empty reply', async () => '', 'Preview unavailable.'],
    [
      'a refusal',
      async () => Promise.reject({ code: 'PREVIEW_TOO_LARGE' }),
      'Preview is limited to PDFs of 50 MB. The processing tools remain available.',
    ],
  ])('%s is shown in the preview', async (_name, reply, text) => {
    fakeBridge.command.mockImplementation(reply as () => Promise<unknown>);
    await show();
    expect(screen.getByRole('alert').textContent).toBe(text);
  });

  it('a document that asks for a password shows the locked text', async () => {
    renderer.locked = true;
    await show();
    expect(screen.getByRole('alert').textContent).toBe('Unlock the document to display its pages.');
  });

  it.each([
    [[], 5, [5]],
    [[5], 2, [2, 5]],
    [[2, 5], 5, [2]],
  ])('with %j selected, ticking page %d gives %j', async (selected, page, expected) => {
    const onSelection = vi.fn();
    await show({ selected, onSelection });
    fireEvent.click(screen.getByLabelText(`Choose page ${page}`));
    expect(onSelection).toHaveBeenCalledWith(expected);
  });

  it('moves by positions in the whole list, across thumbnail pages', async () => {
    const onMove = vi.fn();
    await show({ onMove });
    fireEvent.click(screen.getByRole('button', { name: 'Next thumbnails' }));
    fireEvent.click(screen.getAllByRole('button', { name: 'Move earlier' })[0]);
    expect(onMove).toHaveBeenCalledWith(12, 11);
    expect(screen.getByText('Position 13')).toBeTruthy();
  });

  it('shows the marked copy only while its mark is current, and says the settings changed only once they did', async () => {
    const view = await show({ mark: watermark('A') });
    expect(screen.getByText('Update the preview to see the result before saving.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Update the preview' }));
    await settle();
    expect(screen.getByText('Preview of the result')).toBeTruthy();
    expect(renderer.opened.at(-1)).toBe('marked-3');
    view.rerender(<PdfPreview path="/d/a.pdf" mark={watermark('B')} />);
    await settle();
    expect(screen.getByText('Original')).toBeTruthy();
    expect(screen.getByText('The settings have changed: update the preview.')).toBeTruthy();
    expect(renderer.opened.at(-1)).toBe('plain-30');
  });

  it('drops a marked copy that arrives after the mark changed', async () => {
    let answer: (text: string) => void = () => {};
    const view = await show({ mark: watermark('A') });
    fakeBridge.command.mockImplementation(() => new Promise((resolve) => (answer = resolve)));
    fireEvent.click(screen.getByRole('button', { name: 'Update the preview' }));
    view.rerender(<PdfPreview path="/d/a.pdf" mark={watermark('B')} />);
    await act(async () => answer('marked-3'));
    await settle();
    expect(screen.getByText('Original')).toBeTruthy();
    expect(renderer.opened).not.toContain('marked-3');
  });
});
