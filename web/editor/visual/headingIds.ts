import { headingIdGenerator, headingSchema } from '@milkdown/kit/preset/commonmark';
import { Plugin, PluginKey } from '@milkdown/kit/prose/state';
import type { EditorView } from '@milkdown/kit/prose/view';
import { $prose } from '@milkdown/kit/utils';

/**
 * Heading identifiers kept in step with the headings' text, as the kit's own plug-in does it, but
 * without walking the text of every paragraph at every change (a heading is never inside a text
 * block): in a 1 MB note the kit's walk was the largest part of a keystroke.
 */
export const headingIdsPlugin = $prose((ctx) => {
  const key = new PluginKey('heading-ids');
  const update = (view: EditorView) => {
    if (view.composing) return;
    const idOf = ctx.get(headingIdGenerator.key);
    const heading = headingSchema.type(ctx);
    const tr = view.state.tr.setMeta('addToHistory', false);
    let found = false;
    const seen: Record<string, number> = {};
    view.state.doc.descendants((node, position) => {
      if (node.type !== heading) return !node.isTextblock;
      if (node.textContent.trim().length === 0) return false;
      let id = idOf(node);
      if (seen[id]) {
        seen[id] += 1;
        id += `-#${seen[id]}`;
      } else {
        seen[id] = 1;
      }
      if (node.attrs['id'] !== id) {
        found = true;
        tr.setMeta(key, true).setNodeMarkup(position, undefined, { ...node.attrs, id });
      }
      return false;
    });
    if (found) view.dispatch(tr);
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
});
