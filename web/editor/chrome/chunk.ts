/**
 * The document side of the header commands and of find, for the visual editor's script chunk:
 * it needs the editor library, which the page's first paint does not. The handlers reach it
 * through the host once an editor exists.
 */

import { type Editor, editorViewCtx, parserCtx } from '@milkdown/kit/core';
import { undo } from '@milkdown/kit/prose/history';
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { TextSelection } from '@milkdown/kit/prose/state';
import type { EditorView } from '@milkdown/kit/prose/view';
import { $prose } from '@milkdown/kit/utils';

import { findHighlightPlugin } from '../find/highlight';
import type { VisualPlugin } from '../visual/plugins';

export {
  checklistOnSelection,
  insertEmptyTask,
  insertTable,
  removeCheckboxToken,
  textStyleAction,
  withoutCheckboxToken,
} from '../header/actions';
export { findMatchesOf, setFindSearch } from '../find/highlight';

/** Selects a range of the document and scrolls it into view. */
export function selectRange(view: EditorView, from: number, to: number): void {
  view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, from, to)).scrollIntoView());
}

/** One step back in the editor's undo history. */
export function undoStep(view: EditorView): boolean {
  return undo(view.state, view.dispatch);
}

/** The visual editor's find highlights, installed into every editor the chunk builds. */
export const findHighlightVisualPlugin: VisualPlugin = {
  name: 'editor-find-highlight',
  install(editor) {
    editor.use($prose(() => findHighlightPlugin()));
  },
};

/** The editor's view. */
export function viewOf(editor: Editor): EditorView {
  return editor.ctx.get(editorViewCtx);
}

/** Parses the editor's Markdown input into a document of its schema. */
export function parseWith(editor: Editor, editorMarkdown: string): ProseNode {
  return editor.ctx.get(parserCtx)(editorMarkdown);
}
