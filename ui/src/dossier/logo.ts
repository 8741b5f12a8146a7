// The office logo goes onto the cover as a small JPEG, whatever the user picked.
import { failure, releaseCanvas } from './model';

export const MAX_LOGO_BYTES = 5_000_000;
const MAX_LOGO_SIDE = 1000;
const LOGO_QUALITY = 0.92;

export interface DecodedImage {
  width: number;
  height: number;
  source: CanvasImageSource;
  close(): void;
}

async function decodeImage(file: Blob): Promise<DecodedImage> {
  const bitmap = await createImageBitmap(file);
  return { width: bitmap.width, height: bitmap.height, source: bitmap, close: () => bitmap.close() };
}

/** Never enlarged: the longer side shrinks to 1000 pixels at most. */
export function logoSize(width: number, height: number): { width: number; height: number } {
  const scale = Math.min(1, MAX_LOGO_SIDE / Math.max(width, height));
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

/** The Base64 text (no data-URL prefix) of a JPEG of the chosen image, on white. */
export async function prepareLogo(file: File, decode: (file: Blob) => Promise<DecodedImage> = decodeImage): Promise<string> {
  if ((file.type !== 'image/png' && file.type !== 'image/jpeg') || file.size > MAX_LOGO_BYTES) {
    throw failure('DOSSIER_LOGO');
  }
  let image: DecodedImage;
  try {
    image = await decode(file);
  } catch {
    throw failure('DOSSIER_LOGO');
  }
  const canvas = document.createElement('canvas');
  try {
    const size = logoSize(image.width, image.height);
    canvas.width = size.width;
    canvas.height = size.height;
    const context = canvas.getContext('2d');
    if (!context) throw failure('PROCESS');
    // JPEG has no transparency: what was clear comes out white.
    context.fillStyle = '#fff';
    context.fillRect(0, 0, size.width, size.height);
    context.drawImage(image.source, 0, 0, size.width, size.height);
    const url = canvas.toDataURL('image/jpeg', LOGO_QUALITY);
    return url.slice(url.indexOf(',') + 1);
  } finally {
    image.close();
    releaseCanvas(canvas);
  }
}
