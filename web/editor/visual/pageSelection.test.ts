// @vitest-environment happy-dom
import { Plugin, PluginKey, TextSelection, type Transaction } from '@milkdown/kit/prose/state';
import { Decoration, DecorationSet, type EditorView } from '@milkdown/kit/prose/view';
import { $prose } from '@milkdown/kit/utils';
import { describe, expect, it } from 'vitest';
import { pageSelectionPlugin } from './pageSelection';
import { destroyTestEditorsAfterEach, testEditorView } from './testing';

destroyTestEditorsAfterEach();

const redraw = new PluginKey<number>('redraw');

/** Draws the count of redraws asked for (`redraw` meta) as a class of the first block, as the cards redraw. */
const redrawPlugin = () =>
  new Plugin<number>({
    key: redraw,
    state: { init: () => 0, apply: (tr, count) => count + (tr.getMeta(redraw) ? 1 : 0) },
    props: {
      decorations: (state) => DecorationSet.create(state.doc, [Decoration.node(0, state.doc.child(0).nodeSize, { class: `drawn-${redraw.getState(state)}` })]),
    },
  });

/** The block and the offset in its text of a page point. */
function point(node: Node | null, offset: number): string {
  const block = (node?.nodeType === 1 ? (node as Element) : node?.parentElement)?.closest('h1, p');
  if (!node || !block) return 'outside';
  const before = document.createRange();
  before.selectNodeContents(block);
  before.setEnd(node, offset);
  return `${block.tagName.toLowerCase()} ${before.toString().length}`;
}

/** Where the page's selection and the editor's stand, as `point`s (anchor, then head). */
function selections(view: EditorView): { page: string[]; editor: string[] } {
  const page = document.getSelection()!;
  const { anchor, head } = view.state.selection;
  const at = (position: number) => {
    const { node, offset } = view.domAtPos(position);
    return point(node, offset);
  };
  return { page: [point(page.anchorNode, page.anchorOffset), point(page.focusNode, page.focusOffset)], editor: [at(anchor), at(head)] };
}

/**
 * An editor on "# Day\n\nMiddle text" whose caret is at the start, focused or not, the user's
 * selection put in the page (the end of "Day"), then the program's transaction `late` dispatched
 * before the page's "selectionchange" event: in the browser that event is a task of its own (this
 * document sends it at once, so it is held back here and sent after `late`, as the browser would).
 */
async function putThenLate(focused: boolean, late: (view: EditorView) => Transaction) {
  const view = await testEditorView('# Day\n\nMiddle text\n', async (editor) => editor.use($prose(() => redrawPlugin())).use($prose(() => pageSelectionPlugin())));
  view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, 1)));
  if (focused) view.dom.focus();
  const range = document.createRange();
  range.selectNodeContents(view.dom.querySelector('h1')!);
  range.collapse(false);
  const hold = (event: Event) => event.stopImmediatePropagation();
  window.addEventListener('selectionchange', hold, { capture: true });
  try {
    document.getSelection()!.removeAllRanges();
    document.getSelection()!.addRange(range);
  } finally {
    window.removeEventListener('selectionchange', hold, { capture: true });
  }
  view.dispatch(late(view));
  document.dispatchEvent(new Event('selectionchange'));
  return selections(view);
}

describe('a selection the user put before the editor read it', () => {
  it.each([
    ['a redraw of the focused editor takes it', true, (view: EditorView) => view.state.tr.setMeta(redraw, true), 'h1 3'],
    ['a transaction that sets its own selection keeps that one', true, (view: EditorView) => view.state.tr.setSelection(TextSelection.create(view.state.doc, 6)), 'p 0'],
    ['an editor without the focus leaves it to the page', false, (view: EditorView) => view.state.tr.setMeta(redraw, true), 'h1 0'],
  ])('%s', async (_name, focused, late, editor) => {
    const seen = await putThenLate(focused, late);
    expect(seen.editor).toEqual([editor, editor]);
    // The editor writes its selection into the page only while it has the focus.
    if (focused) expect(seen.page).toEqual(seen.editor);
  });
});
