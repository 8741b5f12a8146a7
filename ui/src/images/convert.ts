import { i18n } from '../i18n';

export const MAX_IMAGES = 50;
export const MAX_IMAGE_BYTES = 20_000_000;
export const MAX_SIDE = 4000;
const JPEG_QUALITY = 0.9;

export interface DecodedImage {
  width: number;
  height: number;
  source: CanvasImageSource;
  close(): void;
}

export interface ConvertDeps {
  decode(file: File): Promise<DecodedImage>;
  canvas(): HTMLCanvasElement;
}

const failure = (key: 'tooManyImages' | 'imageTooLarge' | 'conversion' | 'unreadable', name?: string) =>
  new Error(i18n.t(`tools:create.error.${key}`, { name }));

/** At most 4000 pixels a side, and never less than one: a zero side gives an empty JPEG. */
export function scaledSize(width: number, height: number) {
  const scale = Math.min(1, MAX_SIDE / Math.max(width, height));
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

export const browserDeps: ConvertDeps = {
  async decode(file) {
    const bitmap = await createImageBitmap(file);
    return { width: bitmap.width, height: bitmap.height, source: bitmap, close: () => bitmap.close() };
  },
  canvas: () => document.createElement('canvas'),
};

async function convertOne(file: File, deps: ConvertDeps): Promise<string> {
  if (file.size > MAX_IMAGE_BYTES) throw failure('imageTooLarge');
  let image: DecodedImage;
  try {
    image = await deps.decode(file);
  } catch {
    // The decoder's own message is in English whatever the language, and names no file.
    throw failure('unreadable', file.name);
  }
  try {
    const { width, height } = scaledSize(image.width, image.height);
    const canvas = deps.canvas();
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext('2d');
    if (!context) throw failure('conversion');
    // White under transparent pixels, since JPEG has no alpha.
    context.fillStyle = '#ffffff';
    context.fillRect(0, 0, width, height);
    context.drawImage(image.source, 0, 0, width, height);
    return canvas.toDataURL('image/jpeg', JPEG_QUALITY);
  } finally {
    image.close();
  }
}

/** All or nothing: the JPEG data URLs of the picked files, in picking order. */
export async function convertImages(held: number, files: File[], deps: ConvertDeps = browserDeps): Promise<string[]> {
  if (held + files.length > MAX_IMAGES) throw failure('tooManyImages');
  const converted: string[] = [];
  for (const file of files) converted.push(await convertOne(file, deps));
  return converted;
}
