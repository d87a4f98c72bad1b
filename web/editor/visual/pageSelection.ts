import { Plugin, TextSelection } from '@milkdown/kit/prose/state';
import type { EditorView } from '@milkdown/kit/prose/view';

/**
 * Keeps a selection the user put in the editor when the program's own late work redraws it.
 *
 * The editor learns of a selection the user put only at the page's next "selectionchange" event,
 * a task of its own. A transaction that only redraws (a card's cover picture arrived, a code
 * block's colours loaded) dispatched before that event would write the editor's older selection
 * back into the page, moving the caret the user had just put; on a busy machine that window is
 * wide. Such a transaction takes the page's selection along instead. A transaction that changes
 * the document is left alone: the page may then hold typing the editor has not read yet, so its
 * selection does not match the editor's document.
 */
export function pageSelectionPlugin(): Plugin {
  let view: EditorView | null = null;
  return new Plugin({
    view(editorView) {
      view = editorView;
      return {
        destroy() {
          view = null;
        },
      };
    },
    appendTransaction(transactions, oldState, newState) {
      if (!view || view.state !== oldState || view.composing || !view.hasFocus()) return null;
      if (transactions.some((tr) => tr.docChanged || tr.selectionSet)) return null;
      if (!(newState.selection instanceof TextSelection)) return null;
      const put = selectionInPage(view);
      if (!put || (put.anchor === newState.selection.anchor && put.head === newState.selection.head)) return null;
      const $anchor = newState.doc.resolve(put.anchor);
      const $head = newState.doc.resolve(put.head);
      if (!$anchor.parent.inlineContent || !$head.parent.inlineContent) return null;
      return newState.tr.setSelection(TextSelection.between($anchor, $head)).setMeta('addToHistory', false);
    },
  });
}

/** The page's selection as document positions, when both its ends lie in the editor's text. */
function selectionInPage(view: EditorView): { anchor: number; head: number } | null {
  const selection = view.dom.ownerDocument.getSelection();
  const { anchorNode, focusNode } = selection ?? {};
  if (!selection || !anchorNode || !focusNode || !view.dom.contains(anchorNode) || !view.dom.contains(focusNode)) return null;
  try {
    return { anchor: view.posAtDOM(anchorNode, selection.anchorOffset), head: view.posAtDOM(focusNode, selection.focusOffset) };
  } catch {
    // A point the editor does not map (inside a widget of its own).
    return null;
  }
}
