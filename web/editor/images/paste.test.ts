import { describe, expect, it } from 'vitest';
import { Fragment, Schema, Slice, type Node as ProseNode } from '@milkdown/kit/prose/model';
import { base64Of, blobImageSources, pastedImageName, savePastedImages, withSavedImages, type PasteDeps } from './paste';

const schema = new Schema({
  nodes: {
    doc: { content: 'block+' },
    paragraph: { group: 'block', content: 'inline*' },
    text: { group: 'inline' },
    image: { group: 'inline', inline: true, attrs: { src: { default: '' }, alt: { default: '' }, title: { default: '' } } },
  },
});
const img = (src: string, alt = '') => schema.nodes['image']!.create({ src, alt });
const p = (...content: Array<ProseNode | string>) =>
  schema.nodes['paragraph']!.create(null, content.map((c) => (typeof c === 'string' ? schema.text(c) : c)));
const sliceOf = (...blocks: ProseNode[]) => new Slice(Fragment.from(blocks), 1, 1);
/** The slice's paragraphs, each as its text with images as "[alt](src)". */
const shape = (slice: Slice) => {
  const out: string[] = [];
  slice.content.forEach((block) => {
    let line = '';
    block.forEach((node) => (line += node.isText ? node.text : `[${node.attrs['alt']}](${node.attrs['src']})`));
    out.push(line);
  });
  return out;
};

describe('the name a pasted image is saved under', () => {
  it.each([
    ['', 'image/png', 'image.png'],
    ['', 'image/jpeg', 'image.jpg'],
    ['', 'image/svg+xml', 'image.svg'],
    ['', 'IMAGE/PNG', 'image.png'],
    ['Screen shot.PNG', 'image/png', 'Screen shot.PNG'],
    ['clip.bmp', 'image/png', 'image.png'],
    ['.png', 'image/png', 'image.png'],
    ['photo.heic', 'image/heic', null],
    ['', 'image/bmp', null],
    ['notes.pdf', 'application/pdf', null],
    ['', '', null],
  ])('%j of type %j → %j', (name, type, expected) => {
    expect(pastedImageName(name, type)).toBe(expected);
  });
});

describe('pasted content with blob: images', () => {
  const pasted = sliceOf(p('See ', img('blob:kestova://localhost/1', 'chart'), ' and ', img('blob:kestova://localhost/2')), p(img('https://example.com/a.png'), img('blob:kestova://localhost/1')));

  it('finds each blob: source once, in order, and no other', () => {
    expect(blobImageSources(pasted)).toEqual(['blob:kestova://localhost/1', 'blob:kestova://localhost/2']);
    expect(blobImageSources(sliceOf(p('text', img('notes-image://asset?src=a.png'))))).toEqual([]);
  });

  it('shows the saved files in place of the blob: images, the rest as pasted', () => {
    const saved = new Map([
      ['blob:kestova://localhost/1', { markdownPath: 'images/image.png', alt: 'image' }],
      ['blob:kestova://localhost/2', { markdownPath: 'images/image%202.png', alt: 'image' }],
    ]);
    const shown = withSavedImages(pasted, saved, (path) => `shown:${path}`);
    expect(shape(shown)).toEqual(['See [chart](shown:images/image.png) and [image](shown:images/image%202.png)', '[](https://example.com/a.png)[image](shown:images/image.png)']);
    expect([shown.openStart, shown.openEnd]).toEqual([1, 1]);
  });
});

describe('saving pasted images', () => {
  const png = (bytes: number[]) => new Blob([new Uint8Array(bytes)], { type: 'image/png' });

  function fakeDeps(answer: string | null, failAt = -1) {
    const asked: string[] = [];
    const saves: string[] = [];
    const deps: PasteDeps = {
      askText: async (options) => {
        asked.push(`${options.id}=${options.value}`);
        return answer;
      },
      saveImage: async (note, name, folder, data) => {
        if (saves.length === failAt) throw 'No space left on device';
        saves.push(`${note}|${name}|${folder}|${data}`);
        const taken = saves.filter((s) => s.includes(`|${name}|`)).length;
        const file = taken > 1 ? name.replace('.', ` ${taken}.`) : name;
        return { markdownPath: `${folder}/${encodeURIComponent(file)}`, fileName: file };
      },
    };
    return { deps, asked, saves };
  }

  it('asks for the image folder as a drop does, then saves each image in order', async () => {
    const { deps, asked, saves } = fakeDeps(' Pasted / 2024 ');
    const saved = await savePastedImages('/n/Day.md', [{ data: png([1, 2, 3]), name: '' }, { data: png([255]), name: '' }], deps);
    expect(asked).toEqual(['image-folder-name=images']);
    expect(saves).toEqual(['/n/Day.md|image.png|Pasted - 2024|AQID', '/n/Day.md|image.png|Pasted - 2024|/w==']);
    expect(saved).toEqual([
      { markdownPath: 'Pasted - 2024/image.png', alt: 'image' },
      { markdownPath: 'Pasted - 2024/image%202.png', alt: 'image' },
    ]);
  });

  it.each([
    ['an empty image', [{ data: png([]), name: '' }], 'The pasted image is empty.'],
    ['a file that is no image', [{ data: png([1]), name: '' }, { data: new Blob(['%PDF'], { type: 'application/pdf' }), name: 'a.pdf' }], /^Only PNG, JPEG, GIF, WebP, AVIF and SVG images can be pasted/],
  ])('refuses %s before asking or saving anything', async (_what, images, message) => {
    const { deps, asked, saves } = fakeDeps('images');
    await expect(savePastedImages('/n/Day.md', images, deps)).rejects.toThrow(message);
    expect(asked).toEqual([]);
    expect(saves).toEqual([]);
  });

  it('saves nothing when the folder dialog is cancelled, and stops at a failed save', async () => {
    const cancelled = fakeDeps(null);
    expect(await savePastedImages('/n/Day.md', [{ data: png([1]), name: '' }], cancelled.deps)).toBeNull();
    expect(cancelled.saves).toEqual([]);
    const failing = fakeDeps('images', 1);
    await expect(savePastedImages('/n/Day.md', [{ data: png([1]), name: '' }, { data: png([2]), name: '' }], failing.deps)).rejects.toBe('No space left on device');
    expect(failing.saves).toHaveLength(1);
  });

  it('encodes every byte of a large image', async () => {
    const bytes = Uint8Array.from({ length: 0x8000 * 2 + 3 }, (_, i) => (i * 7) % 256);
    expect(await base64Of(new Blob([bytes]))).toBe(Buffer.from(bytes).toString('base64'));
  });
});
