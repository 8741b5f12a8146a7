import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { PdfInfo } from '../bridge/bridge';
import { fakeBridge } from '../test/fakeBridge';
import { OrganizeWorkbench } from './OrganizeWorkbench';

vi.mock('../bridge/bridge', () => import('../test/fakeBridge').then((fake) => fake.bridgeModule));
// The preview draws nothing in jsdom: a stand-in that shows its inputs and offers a move.
vi.mock('../preview', () => ({
  PdfPreview: (props: { path: string; order?: number[]; onMove?: (from: number, to: number) => void }) => (
    <div data-testid="preview" data-path={props.path} data-order={props.order?.join(',') ?? ''}>
      {props.onMove ? (
        <button type="button" onClick={() => props.onMove!(0, 2)}>
          move-first
        </button>
      ) : null}
    </div>
  ),
}));

const doc = (name: string, pages = 4, extra: Partial<PdfInfo> = {}): PdfInfo => ({
  path: `/d/${name}.pdf`,
  name: `${name}.pdf`,
  size: 2000,
  pages,
  protected: false,
  ...extra,
});

const settle = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));

type Replies = Partial<Record<string, unknown>>;
function script(replies: Replies) {
  fakeBridge.command.mockImplementation(async (name, args) => {
    const reply = replies[name];
    if (reply instanceof Error || (typeof reply === 'object' && reply && 'code' in reply)) throw reply;
    return typeof reply === 'function' ? reply(args) : reply;
  });
}

async function mount(documents: PdfInfo[], replies: Replies = {}) {
  script({ choose_pdfs: documents, ...replies });
  const onBusy = vi.fn();
  const view = render(<OrganizeWorkbench onBusy={onBusy} />);
  fireEvent.click(screen.getByRole('button', { name: /Add PDFs/ }));
  await settle();
  return { ...view, onBusy };
}

const tool = (label: string) => fireEvent.click(screen.getByRole('button', { name: new RegExp(`^${label}`) }));
const submit = async (name: RegExp) => {
  fireEvent.click(screen.getByRole('button', { name }));
  await settle();
};

describe('OrganizeWorkbench', () => {
  it('merges every document in list order, after a move', async () => {
    const { onBusy } = await mount([doc('a', 2), doc('b', 3)], {
      organize_pdf: { path: '/d/merged.pdf', pages: 5, originalSize: 0, finalSize: 0 },
    });
    expect(screen.getByText('5 pages in total')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Move down · a.pdf' }));
    await submit(/Merge the PDFs/);
    expect(fakeBridge.calls('organize_pdf')[0][1]).toEqual({
      request: { tool: 'merge', inputs: ['/d/b.pdf', '/d/a.pdf'], pages: '', angle: 90, quality: 'lossless' },
    });
    expect(screen.getByText('5 pages · /d/merged.pdf')).toBeTruthy();
    expect(onBusy.mock.calls.map(([flag]) => flag)).toContain(true);
    expect(onBusy).toHaveBeenLastCalledWith(false);
  });

  it('refuses a batch holding a protected file and adds none of it', async () => {
    await mount([doc('a'), doc('locked', undefined, { protected: true })]);
    expect(screen.getByRole('alert').textContent).toContain('Unlock the protected PDFs before organising them.');
    expect(screen.getByText('No document')).toBeTruthy();
  });

  it('adds a dropped file once, through inspect_pdf', async () => {
    await mount([doc('a')], { inspect_pdf: (args: { path: string }) => doc(args.path.slice(3, -4)) });
    act(() => fakeBridge.emit('drag-drop', { type: 'drop', paths: ['/d/a.pdf', '/d/b.pdf'] }));
    await settle();
    expect(fakeBridge.calls('inspect_pdf').map(([, args]) => args)).toEqual([{ path: '/d/a.pdf' }, { path: '/d/b.pdf' }]);
    expect(screen.getByText('2 documents added')).toBeTruthy();
  });

  it.each([
    ['Extract', /Extract the pages/, '2-3', { tool: 'extract', pages: '2,3' }],
    ['Delete', /Delete the pages/, '1', { tool: 'delete', pages: '1' }],
    ['Rotate', /Rotate the pages/, '4', { tool: 'rotate', pages: '4' }],
  ])('sends the chosen pages for %s', async (label, action, range, request) => {
    await mount([doc('a')], { organize_pdf: { path: '/d/out.pdf', pages: 2, originalSize: 1, finalSize: 1 } });
    tool(label);
    if (label !== 'Delete') fireEvent.change(screen.getByLabelText(/^Pages to/), { target: { value: 'custom' } });
    fireEvent.change(screen.getByLabelText('Pages'), { target: { value: range } });
    await submit(action);
    expect(fakeBridge.calls('organize_pdf')[0][1]).toMatchObject({ request: { ...request, inputs: ['/d/a.pdf'] } });
  });

  it('sends the page order of a reorder, and a move clears the shown result', async () => {
    await mount([doc('a', 4)], { organize_pdf: { path: '/d/out.pdf', pages: 4, originalSize: 1, finalSize: 1 } });
    tool('Reorder');
    fireEvent.click(await screen.findByRole('button', { name: 'move-first' }));
    expect(screen.getByTestId('preview').dataset.order).toBe('2,3,1,4');
    await submit(/Save the new order/);
    expect(fakeBridge.calls('organize_pdf')[0][1]).toMatchObject({ request: { tool: 'reorder', pages: '2,3,1,4' } });
    expect(screen.getByText('New PDF saved')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'move-first' }));
    expect(screen.queryByText('New PDF saved')).toBeNull();
  });

  it('splits into groups, or one file per page with an empty list', async () => {
    await mount([doc('a', 6)], { split_pdf: ['/d/a/part_001.pdf', '/d/a/part_002.pdf'] });
    tool('Split');
    await submit(/Split the PDF/);
    fireEvent.change(screen.getByLabelText('Split mode'), { target: { value: 'ranges' } });
    fireEvent.change(screen.getByLabelText('Groups'), { target: { value: '1-2; 3-6' } });
    await submit(/Split the PDF/);
    expect(fakeBridge.calls('split_pdf').map(([, args]) => args)).toEqual([
      { path: '/d/a.pdf', ranges: [] },
      { path: '/d/a.pdf', ranges: ['1-2', '3-6'] },
    ]);
    expect(screen.getByText('2 files created')).toBeTruthy();
  });

  it('sends nothing for a document too large to split page by page', async () => {
    await mount([doc('a', 1001)]);
    tool('Split');
    expect(screen.getByText('Too many parts: group the pages into fewer files.')).toBeTruthy();
    expect((screen.getByRole('button', { name: /Split the PDF/ }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('says so when the compressed copy is the original, kept because nothing was saved', async () => {
    await mount([doc('a')], { organize_pdf: { path: '/d/same.pdf', pages: 4, originalSize: 2000, finalSize: 2000 } });
    tool('Compress');
    await submit(/Compress the PDF/);
    expect(screen.getByText('Not reduced: this file is already compact, so the copy is identical to the original')).toBeTruthy();
    expect(screen.queryByText(/Size reduced/)).toBeNull();
  });

  it('compresses through organize_pdf, or compress_target with a target, and reports the outcome', async () => {
    await mount([doc('a')], {
      organize_pdf: { path: '/d/small.pdf', pages: 4, originalSize: 2000, finalSize: 1500 },
      compress_target: {
        path: '/d/target.pdf',
        pages: 4,
        originalSize: 0,
        finalSize: 3_000_000,
        targetBytes: 1_500_000,
        targetMet: false,
        appliedQuality: 'maximum',
      },
    });
    tool('Compress');
    await submit(/Compress the PDF/);
    expect(screen.getByText('Size reduced by 25.0%')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Show the result' }));
    expect(screen.getByTestId('preview').dataset.path).toBe('/d/small.pdf');

    fireEvent.click(screen.getByLabelText('Aim for a maximum size'));
    fireEvent.change(screen.getByLabelText('Maximum size (MB)'), { target: { value: '1,5' } });
    expect(screen.getByTestId('preview').dataset.path).toBe('/d/a.pdf');
    await submit(/Compress the PDF/);
    expect(fakeBridge.calls('compress_target')[0][1]).toEqual({ path: '/d/a.pdf', targetBytes: 1_500_000, quality: 'lossless' });
    expect(screen.getByText('Target missed: 3 MB for a target of 1.5 MB.').getAttribute('role')).toBe('alert');
    expect(screen.getByText('Size saving unknown')).toBeTruthy();
  });

  it('shows a cancelled dialog as a status, and a failure with its file in the toast', async () => {
    await mount([doc('a')], { organize_pdf: null });
    tool('Extract');
    await submit(/Extract the pages/);
    expect(screen.getByRole('status').textContent).toBe('Operation cancelled. No new output was created.');
    script({ organize_pdf: { code: 'PAGE_RANGE', file: 'a.pdf' } });
    await submit(/Extract the pages/);
    expect(screen.getByRole('alert').textContent).toContain('a.pdf');
    expect(screen.getAllByText('a.pdf').length).toBeGreaterThan(0);
  });
});
