import type { Ctx } from '@milkdown/kit/ctx';
import { headingIdGenerator, headingSchema } from '@milkdown/kit/preset/commonmark';
import { Plugin, PluginKey } from '@milkdown/kit/prose/state';
import type { EditorView } from '@milkdown/kit/prose/view';

const key = new PluginKey('heading-ids');

/**
 * Keeps every heading's `id` attribute as the library's own plug-in does (its generator, and
 * "-#2", "-#3"... after repeats; a heading without text keeps what it has), outside the undo
 * history. The library's walks into the text of every block after each change; this one stops at
 * each text block, which in a long note is most of what a key costs.
 */
export function headingIdPlugin(ctx: Ctx): Plugin {
  const update = (view: EditorView) => {
    if (view.composing) return;
    const heading = headingSchema.type(ctx);
    const idOf = ctx.get(headingIdGenerator.key);
    const seen = new Map<string, number>();
    const tr = view.state.tr.setMeta('addToHistory', false);
    let changed = false;
    view.state.doc.descendants((node, position) => {
      if (node.type !== heading) return !node.isTextblock;
      if (node.textContent.trim().length === 0) return false;
      let id = idOf(node);
      const count = (seen.get(id) ?? 0) + 1;
      seen.set(id, count);
      if (count > 1) id += `-#${count}`;
      if (node.attrs.id !== id) {
        changed = true;
        tr.setMeta(key, true).setNodeMarkup(position, undefined, { ...node.attrs, id });
      }
      return false;
    });
    if (changed) view.dispatch(tr);
  };
  return new Plugin({
    key,
    view: (view) => {
      update(view);
      return {
        update: (current, previous) => {
          if (!current.state.doc.eq(previous.doc)) update(current);
        },
      };
    },
  });
}
