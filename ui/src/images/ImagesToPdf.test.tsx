import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { fakeBridge } from '../test/fakeBridge';
import type { ConvertDeps } from './convert';
import { ImagesToPdf } from './ImagesToPdf';

vi.mock('../bridge/bridge', () => import('../test/fakeBridge').then((fake) => fake.bridgeModule));

// Each picked file becomes a data URL whose base64 part is its name.
const deps: ConvertDeps = {
  decode: async (file) => {
    if (file.name === 'bad.png') throw new Error('decode');
    return { width: 10, height: 10, source: {} as CanvasImageSource, close: () => {} };
  },
  canvas: () => {
    let name = '';
    return {
      width: 0,
      height: 0,
      getContext: () => ({ fillRect: () => {}, drawImage: (source: { name?: string }) => (name = source.name ?? '') }),
      toDataURL: () => `data:image/jpeg;base64,${name}`,
    } as unknown as HTMLCanvasElement;
  },
};
const namedDeps: ConvertDeps = {
  ...deps,
  decode: async (file) => ({ ...(await deps.decode(file)), source: { name: file.name } as unknown as CanvasImageSource }),
};

const settle = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
const pick = async (...names: string[]) => {
  fireEvent.change(screen.getByLabelText('Choose images'), { target: { files: names.map((name) => ({ name, size: 10 })) } });
  await settle();
};
const order = () => screen.getAllByRole('img').map((img) => (img as HTMLImageElement).src.split(',')[1]);

describe('ImagesToPdf', () => {
  it('puts the dragged image at the target place and sends the base64 parts in page order', async () => {
    const onProtect = vi.fn();
    fakeBridge.command.mockResolvedValue({ path: '/d/images.pdf', name: 'images.pdf', hasPassword: false });
    render(<ImagesToPdf onBusy={vi.fn()} onProtect={onProtect} deps={namedDeps} />);
    await pick('1', '2', '3', '4');
    const thumbs = screen.getAllByRole('listitem');
    fireEvent.dragStart(thumbs[0]);
    fireEvent.drop(thumbs[2]);
    expect(order()).toEqual(['2', '3', '1', '4']);
    fireEvent.click(screen.getByRole('button', { name: 'Move image 1 later' }));
    fireEvent.click(screen.getByRole('button', { name: 'Remove image 4' }));
    expect(order()).toEqual(['3', '2', '1']);
    fireEvent.click(screen.getByRole('button', { name: 'Create the PDF' }));
    await settle();
    expect(fakeBridge.calls('images_pdf')[0][1]).toEqual({ images: ['3', '2', '1'] });
    fireEvent.click(screen.getByRole('button', { name: 'Protect this PDF' }));
    expect(onProtect).toHaveBeenCalledWith('/d/images.pdf');
  });

  it('adds none of a batch holding an unreadable image and names it', async () => {
    render(<ImagesToPdf onBusy={vi.fn()} onProtect={vi.fn()} deps={namedDeps} />);
    await pick('1');
    await pick('2', 'bad.png');
    expect(screen.getByRole('alert').textContent).toContain('This image cannot be read: bad.png.');
    expect(order()).toEqual(['1']);
  });

  it('says when the save was cancelled, and closes the result panel on reveal', async () => {
    render(<ImagesToPdf onBusy={vi.fn()} onProtect={vi.fn()} deps={namedDeps} />);
    await pick('1');
    fakeBridge.command.mockResolvedValue(null);
    fireEvent.click(screen.getByRole('button', { name: 'Create the PDF' }));
    await settle();
    expect(screen.getByRole('status').textContent).toBe('Operation cancelled. No new output was created.');
    fakeBridge.command.mockResolvedValue({ path: '/d/images.pdf', name: 'images.pdf', hasPassword: false });
    fireEvent.click(screen.getByRole('button', { name: 'Create the PDF' }));
    await settle();
    expect(screen.queryByRole('button', { name: 'Fill in this PDF' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: /Open the folder/ }));
    await settle();
    expect(fakeBridge.calls('reveal_result')).toHaveLength(1);
    expect(screen.queryByText('PDF created')).toBeNull();
  });

  it('names the folder when no file manager could show it', async () => {
    render(<ImagesToPdf onBusy={vi.fn()} onProtect={vi.fn()} deps={namedDeps} />);
    await pick('1');
    fakeBridge.command.mockImplementation(async (name) => {
      if (name === 'reveal_result') throw { code: 'ACCESS' };
      return { path: '/d/out/images.pdf', name: 'images.pdf', hasPassword: false };
    });
    fireEvent.click(screen.getByRole('button', { name: 'Create the PDF' }));
    await settle();
    fireEvent.click(screen.getByRole('button', { name: /Open the folder/ }));
    await settle();
    expect(screen.getByRole('alert').textContent).toContain('No file manager could show the folder /d/out.');
  });
});
