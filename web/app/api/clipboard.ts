import type { KestovaBridge } from '../bridge';
import type { ClipboardImageSummary, ClipboardSummary } from './types';

/** Images above this many pixels are reported by size only, without pixels. */
export const CLIPBOARD_IMAGE_MAX_PIXELS = 1_000_000;

/** Draws RGBA pixels (Base64) on a canvas and answers it as a PNG data URL. */
export type PngEncoder = (width: number, height: number, rgbaBase64: string) => string;

export function canvasPngEncoder(doc: Document): PngEncoder {
  return (width, height, rgbaBase64) => {
    const bytes = Uint8Array.from(atob(rgbaBase64), (char) => char.charCodeAt(0));
    const canvas = doc.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext('2d');
    if (!context) throw new Error('Canvas 2D context is unavailable.');
    context.putImageData(new ImageData(new Uint8ClampedArray(bytes.buffer), width, height), 0, 0);
    return canvas.toDataURL('image/png');
  };
}

/**
 * Summarises the clipboard for paste handling. Never fails: unreadable text counts as "", and
 * an image that cannot be read is left out (or reported by size only when that much was read).
 */
export async function inspectClipboard(bridge: KestovaBridge, encodePng: PngEncoder): Promise<ClipboardSummary> {
  let text = '';
  try {
    text = (await bridge.clipboard.readText()) ?? '';
  } catch {
    text = '';
  }
  let image: ClipboardImageSummary = { isEmpty: true, size: { width: 0, height: 0 } };
  try {
    const native = await bridge.clipboard.readImage({ maxPixels: CLIPBOARD_IMAGE_MAX_PIXELS });
    if (native) {
      const size = { width: native.width, height: native.height };
      image = { isEmpty: false, size };
      if (native.rgba !== null && size.width * size.height <= CLIPBOARD_IMAGE_MAX_PIXELS) {
        image = { isEmpty: false, size, dataUrl: encodePng(size.width, size.height, native.rgba) };
      }
    }
  } catch {
    // The summary keeps what was read before the failure.
  }
  const availableFormats: string[] = [];
  if (text !== '') availableFormats.push('text/plain');
  if (!image.isEmpty) availableFormats.push('image/*');
  return { availableFormats, text, html: '', rtf: '', image };
}
