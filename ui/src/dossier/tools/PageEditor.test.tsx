import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { useState } from 'react';
import type { DocumentPlan, LoadedSource } from '../model';
import { PageEditor } from './PageEditor';

vi.mock('../../bridge/bridge', () => import('../../test/fakeBridge').then((fake) => fake.bridgeModule));
vi.mock('../../preview/PageCanvas', () => ({
  PageCanvas: ({ number, width, rotation }: { number: number; width: number; rotation: number }) => (
    <i data-testid={`canvas-${width}`}>{`page ${number} turned ${rotation}`}</i>
  ),
}));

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

const DIGEST = 'aa'.repeat(32);

function opener(pages: number, digest = DIGEST) {
  const release = vi.fn();
  let finish: (source: LoadedSource) => void = () => {};
  const load = vi.fn(
    () =>
      new Promise<LoadedSource>((resolve) => {
        finish = resolve;
      }),
  );
  return { load, release, open: () => act(async () => finish({ doc: { numPages: pages } as never, digest, release })) };
}

function plan(extra: Partial<DocumentPlan> = {}): DocumentPlan {
  return { path: '/d/a.pdf', title: 'a', category: '', order: [1, 2, 3], rotations: {}, masks: {}, ...extra };
}

// The screen's side: it keeps the plan and takes every change.
function Harness({
  start,
  load,
  onPlan,
  onError,
  busy = false,
}: {
  start: DocumentPlan;
  load: (path: string) => Promise<LoadedSource>;
  onPlan: (plan: DocumentPlan) => void;
  onError: (text: string) => void;
  busy?: boolean;
}) {
  const [current, setCurrent] = useState(start);
  return (
    <PageEditor
      path={current.path}
      plan={current}
      busy={busy}
      load={load}
      onError={onError}
      onPlan={(next) => {
        onPlan(next);
        setCurrent(next);
      }}
    />
  );
}

function setup(start: DocumentPlan, pages = 3, digest = DIGEST) {
  const source = opener(pages, digest);
  const onPlan = vi.fn();
  const onError = vi.fn();
  const view = render(<Harness start={start} load={source.load} onPlan={onPlan} onError={onError} />);
  const last = () => onPlan.mock.calls.at(-1)?.[0] as DocumentPlan;
  return { ...source, onPlan, onError, view, last };
}

const button = (name: string) => screen.getByRole('button', { name });

function drag(from: [number, number], to: [number, number]) {
  const box = document.querySelector('.page-editor-page') as HTMLElement;
  vi.spyOn(box, 'getBoundingClientRect').mockReturnValue({ left: 100, top: 50, width: 200, height: 400 } as DOMRect);
  fireEvent.pointerDown(box, { clientX: from[0], clientY: from[1], pointerId: 1 });
  fireEvent.pointerMove(box, { clientX: to[0], clientY: to[1], pointerId: 1 });
  fireEvent.pointerUp(box, { clientX: to[0], clientY: to[1], pointerId: 1 });
}

describe('page editor', () => {
  it('waits for the source before it lets anything change', async () => {
    const { open, onPlan } = setup(plan());
    expect(screen.getByText('Loading the preview…')).toBeTruthy();
    expect((button('Rotate') as HTMLButtonElement).disabled).toBe(true);
    expect((button('Remove page 2') as HTMLButtonElement).disabled).toBe(true);
    await open();
    expect(screen.getByTestId('canvas-640').textContent).toBe('page 1 turned 0');
    expect(screen.getByText('Page 1 · 1/3')).toBeTruthy();
    expect(onPlan).not.toHaveBeenCalled();
  });

  it('turns, moves and removes pages, each change recording the digest shown', async () => {
    const { open, last } = setup(plan({ digest: 'old', redactedPdf: 'JVBE' }));
    await open();
    fireEvent.click(button('Next page'));
    fireEvent.click(button('Rotate'));
    expect(last()).toEqual(plan({ rotations: { '2': 90 }, viewDigest: DIGEST }));
    expect(screen.getByTestId('canvas-640').textContent).toBe('page 2 turned 90');
    fireEvent.click(button('Move page 3 earlier'));
    expect(last().order).toEqual([1, 3, 2]);
    fireEvent.click(button('Remove page 2'));
    expect(last().order).toEqual([1, 3]);
    // The current page went: the first kept page takes its place.
    expect(screen.getByText('Page 1 · 1/2')).toBeTruthy();
    expect((button('Move page 1 earlier') as HTMLButtonElement).disabled).toBe(true);
    expect((button('Move page 3 later') as HTMLButtonElement).disabled).toBe(true);
  });

  it('keeps the last page of the order', async () => {
    const { open } = setup(plan({ order: [2] }));
    await open();
    expect((button('Remove page 2') as HTMLButtonElement).disabled).toBe(true);
  });

  it('draws rectangles in fractions of the page, dropping a click', async () => {
    const { open, last, onPlan } = setup(plan());
    await open();
    fireEvent.click(button('Redact an area'));
    expect(screen.getByText('Draw a rectangle on the page to hide its content.')).toBeTruthy();
    drag([300, 450], [150, 150]);
    expect(last().masks).toEqual({ '1': [{ x: 0.25, y: 0.25, width: 0.75, height: 0.75 }] });
    expect(document.querySelectorAll('.dossier-mask')).toHaveLength(1);
    expect(screen.getByText('Page 1 ▰')).toBeTruthy();
    // Outside the box the point is clamped; a 0.001-wide drag is no rectangle.
    drag([0, 0], [100.2, 600]);
    expect(onPlan).toHaveBeenCalledTimes(1);
    fireEvent.click(button('Undo the last redaction'));
    expect(last().masks).toEqual({});
    expect((button('Undo the last redaction') as HTMLButtonElement).disabled).toBe(true);
  });

  it('locks on a source that changed under its rectangles, until the pages are reset', async () => {
    const masks = { '2': [{ x: 0, y: 0, width: 0.5, height: 0.5 }] };
    const { open, onError, last } = setup(plan({ order: [2, 1], masks, viewDigest: 'bb'.repeat(32) }), 4);
    await open();
    expect(onError).toHaveBeenCalledWith('The file changed while it was being processed. Start again with the current document.');
    expect((button('Rotate') as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(button('Restore all pages'));
    expect(last()).toEqual(plan({ order: [1, 2, 3, 4], viewDigest: DIGEST }));
    expect((button('Rotate') as HTMLButtonElement).disabled).toBe(false);
  });

  it('does not lock when the bytes are the ones the rectangles were drawn on', async () => {
    const masks = { '2': [{ x: 0, y: 0, width: 0.5, height: 0.5 }] };
    const { open, onError } = setup(plan({ masks, viewDigest: DIGEST }));
    await open();
    expect(onError).not.toHaveBeenCalled();
    expect((button('Rotate') as HTMLButtonElement).disabled).toBe(false);
  });

  it('pages its thumbnails by twelve and follows a shrinking order', async () => {
    const order = Array.from({ length: 13 }, (_, index) => index + 1);
    const { open } = setup(plan({ order }), 13);
    await open();
    expect(screen.getAllByRole('button', { name: /^Open page/ })).toHaveLength(12);
    const [previous, next] = screen.getAllByRole('button', { name: /^(Previous|Next) page$/ }).slice(2);
    expect((previous as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(next);
    expect(screen.getAllByRole('button', { name: /^Open page/ }).map((item) => item.getAttribute('aria-label'))).toEqual(['Open page 13']);
    fireEvent.click(button('Remove page 13'));
    expect(screen.getAllByRole('button', { name: /^Open page/ })).toHaveLength(12);
    expect(screen.queryByText('2 / 2')).toBeNull();
  });

  it('releases its source when it goes, also when the load ends afterwards', async () => {
    const early = setup(plan());
    early.view.unmount();
    await early.open();
    expect(early.release).toHaveBeenCalledTimes(1);

    const late = setup(plan());
    await late.open();
    late.view.unmount();
    expect(late.release).toHaveBeenCalledTimes(1);
  });

  it('reports a failed load as the screen error', async () => {
    const onError = vi.fn();
    render(<Harness start={plan()} load={() => Promise.reject({ code: 'DOSSIER_PAGE_LIMIT' })} onPlan={vi.fn()} onError={onError} />);
    await act(async () => {});
    expect(onError).toHaveBeenCalledWith(expect.stringContaining('limited to 200 pages'));
  });
});
