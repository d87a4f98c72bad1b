// @vitest-environment happy-dom
import { defaultValueCtx, Editor, editorViewCtx, rootCtx, serializerCtx } from '@milkdown/kit/core';
import { commonmark } from '@milkdown/kit/preset/commonmark';
import { gfm } from '@milkdown/kit/preset/gfm';
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { afterEach, describe, expect, it } from 'vitest';
import { dropTargetAt, handleBlockAt, moveBlock, type RectOf } from './blockMove';

let editors: Editor[] = [];
afterEach(async () => {
  for (const editor of editors) await editor.destroy();
  editors = [];
  document.body.innerHTML = '';
});

async function editorWith(markdown: string) {
  const root = document.createElement('div');
  document.body.append(root);
  const editor = await Editor.make()
    .config((ctx) => {
      ctx.set(rootCtx, root);
      ctx.set(defaultValueCtx, markdown);
    })
    .use(commonmark)
    .use(gfm)
    .create();
  editors.push(editor);
  const view = editor.ctx.get(editorViewCtx);
  return { view, markdown: () => editor.ctx.get(serializerCtx)(view.state.doc).trim() };
}

/** The position inside the first text that holds `text`. */
function inside(doc: ProseNode, text: string): number {
  let found = -1;
  doc.descendants((node, position) => {
    if (found < 0 && node.isText && node.text!.includes(text)) found = position + node.text!.indexOf(text) + 1;
    return found < 0;
  });
  if (found < 0) throw new Error(`no ${text}`);
  return found;
}

/** Every block drawn from y 0 to 100: y 10 is its upper half, y 90 its lower. */
const box: RectOf = () => ({ top: 0, bottom: 100 });
const UPPER = 10;
const LOWER = 90;

describe('moving a block by its handle', () => {
  it.each([
    ['a paragraph below another', 'one\n\ntwo\n\nthree', 'one', 'three', LOWER, 'two\n\nthree\n\none'],
    ['a paragraph above another', 'one\n\ntwo\n\nthree', 'three', 'one', UPPER, 'three\n\none\n\ntwo'],
    ['a list item within its list', '* a\n* b\n* c', 'a', 'c', LOWER, '* b\n* c\n* a'],
    ['a list item out of its list, in a list of its own kind', '1. a\n2. b\n\npara', 'b', 'para', LOWER, '1. a\n\npara\n\n1. b'],
    ['the only item of a list: the list goes with it', '* a\n\npara', 'a', 'para', LOWER, 'para\n\n* a'],
    ['a paragraph into a list, as an item', 'para\n\n* first\n* second', 'para', 'first', LOWER, '* first\n* para\n* second'],
    ['a whole table', 'intro\n\n| h |\n| - |\n| c |\n\nend', 'c', 'intro', UPPER, '| h |\n| - |\n| c |\n\nintro\n\nend'],
  ])('%s', async (_name, markdown, source, onto, y, expected) => {
    const { view, markdown: written } = await editorWith(markdown);
    const range = handleBlockAt(view.state.doc, inside(view.state.doc, source))!;
    const target = dropTargetAt(view.state.doc, inside(view.state.doc, onto), y, box);
    const tr = moveBlock(view.state, range, target);
    expect(tr).not.toBeNull();
    view.dispatch(tr!);
    expect(written()).toBe(expected);
  });

  it.each([
    ['onto itself', 'one\n\ntwo', 'one', 'one', LOWER],
    ['right below itself', 'one\n\ntwo', 'one', 'two', UPPER],
    ['a list below its own list', '* a\n\npara', 'a', 'a', LOWER],
  ])('changes nothing when dropped %s', async (_name, markdown, source, onto, y) => {
    const { view } = await editorWith(markdown);
    const range = handleBlockAt(view.state.doc, inside(view.state.doc, source))!;
    expect(moveBlock(view.state, range, dropTargetAt(view.state.doc, inside(view.state.doc, onto), y, box))).toBeNull();
  });

  it('replaces an empty paragraph it is dropped on, its indicator at the middle', async () => {
    const { view, markdown } = await editorWith('one\n\ntwo');
    const paragraph = view.state.schema.nodes['paragraph']!.create();
    view.dispatch(view.state.tr.insert(view.state.doc.content.size, paragraph));
    const empty = view.state.doc.content.size - 1;
    const target = dropTargetAt(view.state.doc, empty, UPPER, box);
    expect(target).toMatchObject({ from: empty - 1, to: empty + 1, indicatorY: 50 });
    view.dispatch(moveBlock(view.state, handleBlockAt(view.state.doc, inside(view.state.doc, 'one'))!, target)!);
    expect(markdown()).toBe('two\n\none');
    expect(view.state.doc.childCount).toBe(2);
  });

  it('takes the innermost list item for a handle, and gives a list target its attributes', async () => {
    const { view } = await editorWith('* [ ] task\n  * nested');
    const { doc } = view.state;
    const nested = handleBlockAt(doc, inside(doc, 'nested'))!;
    expect(doc.nodeAt(nested.from)?.textContent).toBe('nested');
    const target = dropTargetAt(doc, inside(doc, 'task'), UPPER, box);
    expect(target.insertAs).toBe('listItem');
    expect(target.listItemAttrs?.checked).toBe(false);
  });
});
