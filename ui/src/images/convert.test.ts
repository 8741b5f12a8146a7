import { describe, expect, it, vi } from 'vitest';
import { i18n } from '../i18n';
import { convertImages, scaledSize, type ConvertDeps } from './convert';

const file = (name: string, size = 10) => ({ name, size }) as File;

// Decoded sizes come from the name, e.g. "800x600.png"; "broken" cannot be decoded.
function fakeDeps(options: { context?: boolean } = {}) {
  const log: string[] = [];
  const canvases: Array<{ width: number; height: number }> = [];
  const closed = vi.fn();
  const deps: ConvertDeps = {
    async decode(picked) {
      if (picked.name.startsWith('broken')) throw new DOMException('The source image could not be decoded.');
      const [width, height] = picked.name.split('.')[0].split('x').map(Number);
      return { width, height, source: {} as CanvasImageSource, close: closed };
    },
    canvas() {
      const canvas = {
        width: 0,
        height: 0,
        getContext: () =>
          options.context === false
            ? null
            : {
                set fillStyle(value: string) {
                  log.push(`fill ${value}`);
                },
                fillRect: () => log.push('fillRect'),
                drawImage: (_: unknown, x: number, y: number, w: number, h: number) => log.push(`draw ${x},${y},${w},${h}`),
              },
        toDataURL: (type: string, quality: number) => `data:${type};base64,${canvas.width}x${canvas.height}@${quality}`,
      };
      canvases.push(canvas);
      return canvas as unknown as HTMLCanvasElement;
    },
  };
  return { deps, log, canvases, closed };
}

describe('scaledSize', () => {
  it.each([
    [8000, 2000, 4000, 1000],
    [800, 600, 800, 600],
    [4000, 4000, 4000, 4000],
    // A very thin image keeps a side of one pixel instead of none.
    [10000, 1, 4000, 1],
    [1, 9000, 1, 4000],
  ])('%d × %d becomes %d × %d', (width, height, w, h) => {
    expect(scaledSize(width, height)).toEqual({ width: w, height: h });
  });
});

describe('convertImages', () => {
  it('turns each image into a JPEG of quality 0.9 over white, in picking order, and releases it', async () => {
    const { deps, log, closed } = fakeDeps();
    const urls = await convertImages(0, [file('800x600.png'), file('8000x2000.png')], deps);
    expect(urls).toEqual(['data:image/jpeg;base64,800x600@0.9', 'data:image/jpeg;base64,4000x1000@0.9']);
    expect(log.slice(0, 3)).toEqual(['fill #ffffff', 'fillRect', 'draw 0,0,800,600']);
    expect(closed).toHaveBeenCalledTimes(2);
  });

  it.each([
    ['more than 50 images in all', 48, [file('1x1'), file('1x1'), file('1x1')], 'Too many images: 50 at most per PDF.'],
    ['an image over 20,000,000 bytes', 0, [file('1x1'), file('2x2', 20_000_001)], 'This image is too large.'],
    ['an image that cannot be decoded', 0, [file('1x1'), file('broken-scan.heic')], 'This image cannot be read: broken-scan.heic.'],
  ])('fails on %s', async (_, held, files, text) => {
    const { deps } = fakeDeps();
    await expect(convertImages(held, files, deps)).rejects.toThrow(text);
  });

  it('names the unreadable image in the interface language', async () => {
    const { deps } = fakeDeps();
    await i18n.changeLanguage('fr');
    try {
      await expect(convertImages(0, [file('broken.png')], deps)).rejects.toThrow('Cette image est illisible\u00a0: broken.png.');
    } finally {
      await i18n.changeLanguage('en');
    }
  });

  it('fails without a 2D context and still releases the image', async () => {
    const { deps, closed } = fakeDeps({ context: false });
    await expect(convertImages(0, [file('5x5')], deps)).rejects.toThrow('An image could not be converted.');
    expect(closed).toHaveBeenCalled();
  });
});
