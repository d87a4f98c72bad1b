import { describe, expect, it } from 'vitest';
import { fakeBridge } from '../testing';
import { inspectClipboard } from './clipboard';

const encode = (width: number, height: number) => `data:image/png;${width}x${height}`;

function clipboard(text: () => Promise<string>, image: { width: number; height: number } | null) {
  const fake = fakeBridge();
  fake.bridge.clipboard.readText = text;
  fake.bridge.clipboard.readImage = async ({ maxPixels }) =>
    image && { ...image, rgba: image.width * image.height <= maxPixels ? 'AAAA' : null };
  return fake.bridge;
}

describe('inspectClipboard', () => {
  it('reports a large image by size only and a small one with a data URL', async () => {
    const large = await inspectClipboard(clipboard(async () => '', { width: 2000, height: 600 }), encode);
    expect(large.image).toEqual({ isEmpty: false, size: { width: 2000, height: 600 } });
    const small = await inspectClipboard(clipboard(async () => '', { width: 1000, height: 1000 }), encode);
    expect(small.image.dataUrl).toBe('data:image/png;1000x1000');
    expect(small.availableFormats).toEqual(['image/*']);
  });

  it('lists text before image and never has html or rtf', async () => {
    const summary = await inspectClipboard(clipboard(async () => 'hi', { width: 2, height: 2 }), encode);
    expect(summary).toMatchObject({ availableFormats: ['text/plain', 'image/*'], text: 'hi', html: '', rtf: '' });
  });

  it('counts unreadable text as empty and keeps the size when the pixels fail', async () => {
    const failing = () => {
      throw new Error('no canvas');
    };
    const summary = await inspectClipboard(
      clipboard(() => Promise.reject('no text'), { width: 4, height: 4 }),
      failing,
    );
    expect(summary).toEqual({
      availableFormats: ['image/*'],
      text: '',
      html: '',
      rtf: '',
      image: { isEmpty: false, size: { width: 4, height: 4 } },
    });
  });

  it('reports an empty clipboard', async () => {
    const summary = await inspectClipboard(clipboard(async () => '', null), encode);
    expect(summary.availableFormats).toEqual([]);
    expect(summary.image).toEqual({ isEmpty: true, size: { width: 0, height: 0 } });
  });
});
