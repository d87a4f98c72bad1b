import { afterEach, describe, expect, it, vi } from 'vitest';
import { Schema, type Node as ProseNode } from '@milkdown/kit/prose/model';
import { EditorState } from '@milkdown/kit/prose/state';
import { EditorView } from '@milkdown/kit/prose/view';
import { noteImageUrl } from '../../app';
import { imageAddressNow, imageContextAt, imageNodePlugin, imageRange, moveRange, rebaseImages, runImageMenu, type ImageMenuDeps } from './imageNodes';

const schema = new Schema({
  nodes: {
    doc: { content: 'block+' },
    paragraph: { group: 'block', content: 'inline*', toDOM: () => ['p', 0] },
    text: { group: 'inline' },
    image: {
      group: 'inline',
      inline: true,
      attrs: { src: { default: '' }, alt: { default: '' }, title: { default: '' } },
      toDOM: (node) => ['img', { src: node.attrs['src'], alt: node.attrs['alt'], title: node.attrs['title'] }],
    },
  },
});

const NOTE = '/n/Trip (2024)/a.md';
const img = (source: string, alt = 'pic') => schema.nodes['image']!.create({ src: noteImageUrl(NOTE, source), alt });
const p = (...content: Array<ProseNode | string>) =>
  schema.nodes['paragraph']!.create(null, content.map((c) => (typeof c === 'string' ? schema.text(c) : c)));

let view: EditorView | null = null;
afterEach(() => {
  view?.destroy();
  view = null;
});

function editor(...blocks: ProseNode[]): EditorView {
  const host = document.createElement('div');
  document.body.append(host);
  const state = EditorState.create({
    doc: schema.nodes['doc']!.create(null, blocks),
    plugins: [imageNodePlugin({ editableNote: () => NOTE, onContextMenu: () => {}, onPointerDown: () => {} })],
  });
  view = new EditorView(host, { state });
  return view;
}

const texts = (v: EditorView) => {
  const out: string[] = [];
  v.state.doc.forEach((block) => out.push(block.content.size === 0 ? '∅' : block.firstChild?.type.name === 'image' ? `img:${block.firstChild.attrs['alt']}` : block.textContent));
  return out;
};

describe('images in the visual editor', () => {
  it.each([
    ['an image of the note follows it', noteImageUrl(NOTE, 'images/a b.png'), noteImageUrl('/n/Trips/a.md', 'images/a b.png')],
    ['one read at an earlier path too', noteImageUrl('/n/Old/a.md', 'p.png'), noteImageUrl('/n/Trips/a.md', 'p.png')],
    ['another note\'s address written in the note stays', noteImageUrl('/n/Other/b.md', 'p.png'), noteImageUrl('/n/Other/b.md', 'p.png')],
    ['a web image stays', 'https://x.test/w.png', 'https://x.test/w.png'],
    ['an address without a source stays', 'notes-image://asset?note=%2Fn%2FOld%2Fa.md', 'notes-image://asset?note=%2Fn%2FOld%2Fa.md'],
    ['a broken address stays', 'notes-image://asset?%%', 'notes-image://asset?%%'],
  ])('loads from where the note is now: %s', (_name, src, shown) => {
    expect(imageAddressNow(src, new Set([NOTE, '/n/Old/a.md', '/n/Trips/a.md']), '/n/Trips/a.md')).toBe(shown);
  });

  it('shows the images from the note\'s new path after a rename, the document as it was', () => {
    let path = NOTE;
    const host = document.createElement('div');
    document.body.append(host);
    const plugin = imageNodePlugin({ editableNote: () => path, notePath: () => path, onContextMenu: () => {}, onPointerDown: () => {} });
    const web = schema.nodes['image']!.create({ src: 'https://x.test/w.png', alt: 'W' });
    const doc = schema.nodes['doc']!.create(null, [p(img('a.png', 'A')), p('x ', web)]);
    view = new EditorView(host, { state: EditorState.create({ doc, plugins: [plugin] }) });
    const sources = () => [...view!.dom.querySelectorAll('img.visual-editor-image-node')].map((image) => image.getAttribute('src'));
    expect(sources()).toEqual([noteImageUrl(NOTE, 'a.png'), 'https://x.test/w.png']);
    path = '/n/Trips/a.md';
    rebaseImages(view);
    expect(sources()).toEqual([noteImageUrl(path, 'a.png'), 'https://x.test/w.png']);
    expect(view.state.doc).toBe(doc);
    // An image typed in later, or brought back, still holds the old address: it loads from the new one.
    view.dispatch(view.state.tr.insert(0, p(img('b.png', 'B'))));
    expect(sources()).toEqual([noteImageUrl(path, 'b.png'), noteImageUrl(path, 'a.png'), 'https://x.test/w.png']);
    // Back to its first name: the address the document holds is the one loaded.
    path = NOTE;
    rebaseImages(view);
    expect(sources()).toEqual([noteImageUrl(NOTE, 'b.png'), noteImageUrl(NOTE, 'a.png'), 'https://x.test/w.png']);
  });

  it('decorates images and reads their written source back', () => {
    const v = editor(p('one'), p(img('images/a b.png', 'A')), p('x ', img('https://x.test/w.png', 'W')));
    const images = [...v.dom.querySelectorAll('img:not(.ProseMirror-separator)')];
    expect(images.map((i) => [i.className, i.getAttribute('loading'), i.getAttribute('draggable')])).toEqual([
      ['visual-editor-image-node', 'lazy', 'false'],
      ['visual-editor-image-node', 'lazy', 'false'],
    ]);
    const local = imageContextAt(v, images[0]!, NOTE)!;
    expect([local.source, local.canDeleteFile]).toEqual(['images/a b.png', true]);
    const web = imageContextAt(v, images[1]!, NOTE)!;
    expect([web.source, web.canDeleteFile]).toEqual(['https://x.test/w.png', false]);
    // Alone in its paragraph the image takes the paragraph; beside text only itself.
    expect(imageRange(v.state, local.position)).toEqual({ from: local.position - 1, to: local.position + 2 });
    expect(imageRange(v.state, web.position)).toEqual({ from: web.position, to: web.position + 1 });
  });

  it('moves an image between blocks, and not onto itself', () => {
    const v = editor(p('one'), p(img('a.png', 'A')), p('two'));
    
    const context = imageContextAt(v, v.dom.querySelector('img.visual-editor-image-node'), NOTE)!;
    const range = imageRange(v.state, context.position);
    expect(moveRange(v, range, range.from)).toBe(false);
    expect(moveRange(v, range, range.to)).toBe(false);
    expect(texts(v)).toEqual(['one', 'img:A', 'two']);
    expect(moveRange(v, range, v.state.doc.content.size)).toBe(true);
    expect(texts(v)).toEqual(['one', 'two', 'img:A']);
    const again = imageRange(v.state, imageContextAt(v, v.dom.querySelector('img.visual-editor-image-node'), NOTE)!.position);
    expect(moveRange(v, again, 0)).toBe(true);
    expect(texts(v)).toEqual(['img:A', 'one', 'two']);
  });

  function menuDeps(action: string | null, answers: Partial<ImageMenuDeps> = {}): ImageMenuDeps {
    return {
      api: {
        showImageContextMenu: vi.fn(async () => (action ? { action } : null)),
        deleteImageFile: vi.fn(async () => true),
      },
      locale: 'en',
      askText: vi.fn(async () => 'New title'),
      alert: vi.fn(),
      shows: () => true,
      focusEditor: vi.fn(),
      ...answers,
    };
  }

  it.each([
    ['removeImage', ['one', 'two'], false],
    ['removeImageAndDeleteFile', ['one', 'two'], true],
    [null, ['one', 'img:A', 'two'], false],
  ])('menu %s', async (action, blocks, deleted) => {
    const v = editor(p('one'), p(img('images/a.png', 'A')), p('two'));
    const deps = menuDeps(action);
    await runImageMenu(v, imageContextAt(v, v.dom.querySelector('img.visual-editor-image-node'), NOTE)!, deps);
    expect(texts(v)).toEqual(blocks);
    expect(vi.mocked(deps.api.deleteImageFile).mock.calls).toEqual(deleted ? [[NOTE, 'images/a.png']] : []);
  });

  it('retitles an image and reports a failed delete', async () => {
    const v = editor(p(img('images/a.png', 'A')));
    await runImageMenu(v, imageContextAt(v, v.dom.querySelector('img.visual-editor-image-node'), NOTE)!, menuDeps('editImageTitle'));
    expect(v.state.doc.firstChild!.firstChild!.attrs).toMatchObject({ alt: 'New title', title: 'New title' });
    const failing = menuDeps('removeImageAndDeleteFile');
    failing.api.deleteImageFile = vi.fn(async () => Promise.reject('denied'));
    await runImageMenu(v, imageContextAt(v, v.dom.querySelector('img.visual-editor-image-node'), NOTE)!, failing);
    expect(failing.alert).toHaveBeenCalledWith('Could not update image.');
    expect(texts(v)).toEqual(['img:New title']);
  });
});
