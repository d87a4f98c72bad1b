import { afterEach, describe, expect, it, vi } from 'vitest';
import { Schema, type Node as ProseNode } from '@milkdown/kit/prose/model';
import { EditorState } from '@milkdown/kit/prose/state';
import { EditorView } from '@milkdown/kit/prose/view';
import { noteImageUrl } from '../../app';
import { imageContextAt, imageNodePlugin, imageRange, moveRange, runImageMenu, type ImageMenuDeps } from './imageNodes';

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
