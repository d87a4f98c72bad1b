// @vitest-environment happy-dom
import { syncListOrderPlugin } from '@milkdown/kit/preset/commonmark';
import { $prose } from '@milkdown/kit/utils';
import type { EditorView } from '@milkdown/kit/prose/view';
import { describe, expect, it } from 'vitest';
import { listOrderPlugin } from './listOrder';
import { destroyTestEditorsAfterEach, testEditorView } from './testing';

destroyTestEditorsAfterEach();

const viewOf = (markdown: string, own: boolean): Promise<EditorView> =>
  testEditorView(
    markdown,
    own ? async (editor) => (await editor.remove(syncListOrderPlugin)).use($prose((ctx) => listOrderPlugin(ctx))) : undefined,
  );

/** Each list item as "type listType label". */
function items(view: EditorView): string[] {
  const found: string[] = [];
  view.state.doc.descendants((node, _position, parent) => {
    if (node.type.name === 'list_item') found.push(`${parent?.type.name} ${node.attrs.listType} ${node.attrs.label}`);
  });
  return found;
}

/** The document after `edit`, a change the user makes. */
async function edited(markdown: string, own: boolean, edit: (view: EditorView) => void): Promise<string[]> {
  const view = await viewOf(markdown, own);
  edit(view);
  return items(view);
}

/** Position of the end of the first paragraph holding `text`. */
function endOf(view: EditorView, text: string): number {
  let end = -1;
  view.state.doc.descendants((node, position) => {
    if (end < 0 && node.type.name === 'paragraph' && node.textContent === text) end = position + node.nodeSize - 1;
  });
  return end;
}

describe('ordered list labels', () => {
  const NOTE = 'Intro\n\n3. three\n4. four\n\n   1. inner\n   2. inner two\n5. five\n\n- bullet\n- more\n';
  it.each([
    ['typing in an item', (view: EditorView) => view.dispatch(view.state.tr.insertText('!', endOf(view, 'four')))],
    [
      'an item taken out',
      (view: EditorView) => {
        const end = endOf(view, 'three');
        view.dispatch(view.state.tr.delete(end - 'three'.length - 3, end + 3));
      },
    ],
    ['text typed before the lists', (view: EditorView) => view.dispatch(view.state.tr.insertText('more ', 1))],
  ])('follow the library (%s)', async (_name, edit) => {
    expect(await edited(NOTE, true, edit)).toEqual(await edited(NOTE, false, edit));
  });

  it('a bullet list whose first item is ordered becomes an ordered list labelled from 1', async () => {
    const view = await viewOf('Intro\n\n- a\n- b\n- c\n', true);
    let list = -1;
    view.state.doc.forEach((node, offset) => {
      if (node.type.name === 'bullet_list') list = offset;
    });
    const first = view.state.doc.nodeAt(list + 1)!;
    view.dispatch(view.state.tr.setNodeMarkup(list + 1, undefined, { ...first.attrs, listType: 'ordered' }));
    expect(items(view)).toEqual(['ordered_list ordered 1.', 'ordered_list bullet 2.', 'ordered_list bullet 3.']);
  });
});
