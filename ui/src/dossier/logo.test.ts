import { afterEach, describe, expect, it, vi } from 'vitest';
import { logoSize, prepareLogo, type DecodedImage } from './logo';

const png = (bytes = 10) => new File([new Uint8Array(bytes)], 'logo.png', { type: 'image/png' });

function decoded(width: number, height: number) {
  const close = vi.fn();
  const image: DecodedImage = { width, height, source: {} as CanvasImageSource, close };
  return { image, close, decode: vi.fn(async () => image) };
}

afterEach(() => vi.restoreAllMocks());

describe('logo', () => {
  it.each([
    [3000, 1500, 1000, 500],
    [400, 300, 400, 300],
    [5000, 1, 1000, 1],
    [1000, 1000, 1000, 1000],
  ])('sizes %i x %i as %i x %i', (width, height, w, h) => {
    expect(logoSize(width, height)).toEqual({ width: w, height: h });
  });

  it.each([
    ['a GIF', new File([new Uint8Array(10)], 'logo.gif', { type: 'image/gif' })],
    ['a PNG over 5 MB', png(5_000_001)],
  ])('refuses %s without decoding it', async (_, file) => {
    const { decode } = decoded(10, 10);
    await expect(prepareLogo(file, decode)).rejects.toEqual({ code: 'DOSSIER_LOGO' });
    expect(decode).not.toHaveBeenCalled();
  });

  it('refuses an image that does not decode', async () => {
    await expect(prepareLogo(png(), () => Promise.reject(new Error('bad image')))).rejects.toEqual({ code: 'DOSSIER_LOGO' });
  });

  it('draws the image shrunk on white and keeps the Base64 part of the JPEG', async () => {
    const calls: string[] = [];
    const context = {
      set fillStyle(value: string) {
        calls.push(`fill ${value}`);
      },
      fillRect: (...box: number[]) => calls.push(`rect ${box.join(' ')}`),
      drawImage: (_: unknown, ...box: number[]) => calls.push(`draw ${box.join(' ')}`),
    };
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(context as never);
    const toDataURL = vi.spyOn(HTMLCanvasElement.prototype, 'toDataURL').mockReturnValue('data:image/jpeg;base64,/9j/4AAQ');
    const { decode, close } = decoded(3000, 1500);
    expect(await prepareLogo(png(), decode)).toBe('/9j/4AAQ');
    expect(calls).toEqual(['fill #fff', 'rect 0 0 1000 500', 'draw 0 0 1000 500']);
    expect(toDataURL).toHaveBeenCalledWith('image/jpeg', 0.92);
    expect(close).toHaveBeenCalledTimes(1);
  });

  it('fails with PROCESS without a 2D context and still releases the image', async () => {
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);
    const { decode, close } = decoded(10, 10);
    await expect(prepareLogo(png(), decode)).rejects.toEqual({ code: 'PROCESS' });
    expect(close).toHaveBeenCalledTimes(1);
  });
});
