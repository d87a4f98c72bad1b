import { listItemBlockComponent } from '@milkdown/kit/component/list-item-block';
import { describe, expect, it } from 'vitest';

import { NodeSelection, TextSelection } from '@milkdown/kit/prose/state';

import { installListItemView, keepingSelection } from './listItemView';
import { destroyTestEditorsAfterEach, testEditorView } from './testing';

const NOTE = '- plain\n- [ ] open\n- [x] done\n  1. first\n  2. second\n';

destroyTestEditorsAfterEach();

/** An editor with the kit's list items, drawn by our view. */
const mount = (markdown: string) =>
  testEditorView(markdown, async (editor) => {
    const kit = editor.use(listItemBlockComponent);
    await installListItemView(kit);
    return kit;
  });

/** Each item as its list, its own classes, its label's classes and text, and its content's classes and first block. */
const items = (root: Element) =>
  [...root.querySelectorAll('li')].map((item) => {
    const [label, content, ...more] = [...item.children];
    const text = label!.firstElementChild ? ` <${label!.firstElementChild.tagName}>` : label!.textContent ? ` "${label!.textContent}"` : '';
    return `${item.parentElement!.tagName} > ${item.className} [${label!.className}${text}] [${content!.className}] ${content!.firstElementChild!.outerHTML}${more.length ? ' and more' : ''}`;
  });

describe('the list items’ view', () => {
  it('draws an item as its label beside its content, and follows a task being toggled', async () => {
    const view = await mount(NOTE);
    const item = 'milkdown-list-item-block list-item';
    const content = 'children content-dom';
    expect(items(view.dom)).toEqual([
      `UL > ${item} [label-wrapper bullet "-"] [${content}] <p>plain</p>`,
      `UL > ${item} [label-wrapper unchecked <svg>] [${content}] <p>open</p>`,
      `UL > ${item} [label-wrapper checked <svg>] [${content}] <p>done</p>`,
      `OL > ${item} [label-wrapper ordered "1."] [${content}] <p>first</p>`,
      `OL > ${item} [label-wrapper ordered "2."] [${content}] <p>second</p>`,
    ]);
    expect(view.dom.querySelector('.label-wrapper')!.getAttribute('contenteditable')).toBe('false');

    const press = (index: number) =>
      view.dom.querySelectorAll('.label-wrapper')[index]!.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, cancelable: true }));
    press(1);
    press(0);
    expect(view.state.doc.child(0).child(1).attrs['checked']).toBe(true);
    expect(view.state.doc.child(0).child(0).attrs['checked']).toBeNull();
    // A ticked box has its tick.
    expect([...view.dom.querySelectorAll('.label-wrapper')].slice(0, 3).map((label) => `${label.className} ${label.querySelectorAll('path').length}`)).toEqual([
      'label-wrapper bullet 0',
      'label-wrapper checked 1',
      'label-wrapper checked 1',
    ]);
  });

  it('marks the item itself when it is selected as a whole', async () => {
    const view = await mount(NOTE);
    const item = view.dom.querySelectorAll('li')[2]!;
    const list = view.state.doc.child(0);
    view.dispatch(view.state.tr.setSelection(NodeSelection.create(view.state.doc, 1 + list.child(0).nodeSize + list.child(1).nodeSize)));
    expect(item.className).toBe('milkdown-list-item-block list-item selected ProseMirror-selectednode');
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, 3)));
    expect(item.className).toBe('milkdown-list-item-block list-item');
  });

  it('shows a number label as text', async () => {
    const view = await mount('1. one\n');
    const item = view.state.doc.child(0).child(0);
    // Outside the history, so that the list's own numbering leaves it.
    view.dispatch(view.state.tr.setNodeAttribute(1, 'label', '<img src=x onerror="alert(1)">').setMeta('addToHistory', false));
    expect(item.type.name).toBe('list_item');
    const label = view.dom.querySelector('.label-wrapper')!;
    expect(label.querySelector('img')).toBeNull();
    expect(label.textContent).toBe('<img src=x onerror="alert(1)">');
  });

  it.each([
    ['restore, a frame later, the selection they saw', false, false, 1],
    ['appended keeping the selection, leave a later selection alone', true, false, 3],
    // Enter in a list item, then a letter typed before the frame: the caret stays after the letter.
    ['leave the caret of text typed before the next frame', false, true, 4],
  ])('items made by a step %s', async (_name, kept, typed, expected) => {
    const view = await mount('Some words\n');
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, 1)));
    const items = view.state.schema.nodes['bullet_list']!.create(null, [
      view.state.schema.nodes['list_item']!.create(null, [view.state.schema.nodes['paragraph']!.create(null, view.state.schema.text('item'))]),
    ]);
    const append = () => view.dispatch(view.state.tr.insert(view.state.doc.content.size, items).setMeta('addToHistory', false));
    if (kept) keepingSelection(view, append);
    else append();
    // The user moves on before the next frame.
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, 3)));
    if (typed) view.dispatch(view.state.tr.insertText('n'));
    await new Promise((resolve) => requestAnimationFrame(resolve));
    await new Promise((resolve) => requestAnimationFrame(resolve));
    expect(view.state.selection.anchor).toBe(expected);
  });
});
