import { listItemBlockComponent, listItemBlockConfig } from '@milkdown/kit/component/list-item-block';
import { describe, expect, it, vi } from 'vitest';

import { TextSelection } from '@milkdown/kit/prose/state';

import { installListItemView, keepingSelection } from './listItemView';
import { destroyTestEditorsAfterEach, testEditorView } from './testing';

const NOTE = '- plain\n- [ ] open\n- [x] done\n\n1. first\n2. second\n';
// Text icons: the test DOM's sanitiser, which the kit's view runs, drops markup the page keeps.
const icons = {
  renderLabel: ({ label, listType, checked }: { label: string; listType: string; checked?: boolean | null }) =>
    checked == null ? (listType === 'bullet' ? ' - ' : label) : checked ? '☑' : '☐',
};

destroyTestEditorsAfterEach();

/** An editor with the kit's list items and their text icons, drawn by our view when `ours`. */
const mount = (markdown: string, ours: boolean) =>
  testEditorView(markdown, async (editor) => {
    const kit = editor.config((ctx) => ctx.set(listItemBlockConfig.key, icons)).use(listItemBlockComponent);
    if (ours) await installListItemView(kit);
    return kit;
  });

/** The editor's markup without what the kit's component library leaves (comments, its mark on the item). */
const markup = (element: Element) => element.innerHTML.replace(/<!--.*?-->/g, '').replaceAll(' data-v-app=""', '');

describe('the list items’ view', () => {
  it('draws what the kit’s view draws, and follows a task being toggled', async () => {
    const kit = await mount(NOTE, false);
    const ours = await mount(NOTE, true);
    expect(ours.dom.querySelectorAll('.milkdown-list-item-block')).toHaveLength(5);
    expect(markup(ours.dom)).toBe(markup(kit.dom));

    for (const view of [kit, ours]) {
      view.dom.querySelectorAll('.label-wrapper')[1]!.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, cancelable: true }));
    }
    for (const view of [kit, ours]) expect(view.state.doc.child(0).child(1).attrs['checked']).toBe(true);
    // The kit's view redraws on the next tick.
    await vi.waitFor(() => expect(markup(ours.dom)).toBe(markup(kit.dom)));
    expect(ours.dom.querySelectorAll('.label.checked')).toHaveLength(2);
  });

  it('gives each item its own copy of an icon drawn from markup', async () => {
    const svg = '<svg viewBox="0 0 2 2"><circle cx="1" cy="1" r="1"></circle></svg>';
    const view = await testEditorView('- [ ] one\n- [ ] two\n- three\n', async (editor) => {
      const kit = editor
        .config((ctx) => ctx.set(listItemBlockConfig.key, { renderLabel: ({ checked }: { checked?: boolean | null }) => (checked == null ? '<span class="dash">-</span>' : svg) }))
        .use(listItemBlockComponent);
      await installListItemView(kit);
      return kit;
    });
    const labels = [...view.dom.querySelectorAll('.label')];
    expect(labels.map((label) => label.innerHTML)).toEqual([svg, svg, '<span class="dash">-</span>']);
    expect(labels[0]!.firstChild).not.toBe(labels[1]!.firstChild);
    labels[0]!.querySelector('circle')!.setAttribute('r', '0');
    expect(labels[1]!.innerHTML).toBe(svg);
  });

  it('shows a number label as text', async () => {
    const view = await mount('1. one\n', true);
    const item = view.state.doc.child(0).child(0);
    // Outside the history, so that the list's own numbering leaves it.
    view.dispatch(view.state.tr.setNodeAttribute(1, 'label', '<img src=x onerror="alert(1)">').setMeta('addToHistory', false));
    expect(item.type.name).toBe('list_item');
    const label = view.dom.querySelector('.label')!;
    expect(label.querySelector('img')).toBeNull();
    expect(label.textContent).toBe('<img src=x onerror="alert(1)">');
  });

  it.each([
    ['restore, a frame later, the selection they saw', false, false, 1],
    ['appended keeping the selection, leave a later selection alone', true, false, 3],
    // Enter in a list item, then a letter typed before the frame: the caret stays after the letter.
    ['leave the caret of text typed before the next frame', false, true, 4],
  ])('items made by a step %s', async (_name, kept, typed, expected) => {
    const view = await mount('Some words\n', true);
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
