import type { Ctx } from '@milkdown/kit/ctx';
import { bulletListSchema, listItemSchema, orderedListSchema } from '@milkdown/kit/preset/commonmark';
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { Plugin, PluginKey, type EditorState, type Transaction } from '@milkdown/kit/prose/state';

/**
 * Keeps ordered lists' item labels ("1.", "2.", ... from the list's `order`) current after each
 * change the user makes, and turns a bullet list whose first item is ordered into an ordered
 * list, as the library's own plug-in does. Its walk went into the text of every block, which in
 * a long note is most of what a key costs; this one stops at each text block. And it relabels the
 * items of a list it turns ordered where they stand (the library's counted their places from the
 * list's start, as if from the document's).
 */
export function listOrderPlugin(ctx: Ctx): Plugin {
  const label = (attrs: Record<string, unknown>, index: number, order = 1): boolean => {
    const expected = `${index + order}.`;
    if (attrs.label === expected) return false;
    attrs.label = expected;
    return true;
  };
  const appendTransaction = (transactions: readonly Transaction[], _previous: EditorState, state: EditorState) => {
    if (!state.selection || transactions.some((tr) => tr.getMeta('addToHistory') === false || !tr.isGeneric)) return null;
    const ordered = orderedListSchema.type(ctx);
    const bullet = bulletListSchema.type(ctx);
    const item = listItemSchema.type(ctx);
    const tr = state.tr;
    let changed = false;
    state.doc.descendants((node: ProseNode, position: number, parent: ProseNode | null, index: number) => {
      if (node.type === bullet) {
        const first = node.maybeChild(0);
        if (first?.type === item && first.attrs.listType === 'ordered') {
          changed = true;
          tr.setNodeMarkup(position, ordered, { spread: true });
          node.forEach((child, offset, childIndex) => {
            if (child.type !== item) return;
            const attrs = { ...child.attrs };
            if (label(attrs, childIndex)) tr.setNodeMarkup(position + 1 + offset, undefined, attrs);
          });
        }
      } else if (node.type === item && parent?.type === ordered) {
        const attrs = { ...node.attrs };
        let relabel = false;
        if (attrs.listType !== 'ordered') {
          attrs.listType = 'ordered';
          relabel = true;
        }
        // As the library has it: the label's answer stands for both.
        if (parent.maybeChild(0)) relabel = label(attrs, index, (parent.attrs.order as number | undefined) ?? 1);
        if (relabel) {
          tr.setNodeMarkup(position, undefined, attrs);
          changed = true;
        }
      }
      return !node.isTextblock;
    });
    return changed ? tr.setMeta('addToHistory', false) : null;
  };
  return new Plugin({ key: new PluginKey('list-order'), appendTransaction });
}
