import type { Ctx } from '@milkdown/kit/ctx';
import { headingIdGenerator, headingSchema } from '@milkdown/kit/preset/commonmark';
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { type EditorState, Plugin, PluginKey, type Transaction } from '@milkdown/kit/prose/state';
import { Transform } from '@milkdown/kit/prose/transform';
import type { EditorView } from '@milkdown/kit/prose/view';

const key = new PluginKey('heading-ids');

/**
 * Adds to `tr` the steps that set the ids of its document's headings; false when every id is
 * already right.
 */
function setHeadingIds(ctx: Ctx, tr: Transform): boolean {
  const heading = headingSchema.type(ctx);
  const idOf = ctx.get(headingIdGenerator.key);
  const seen = new Map<string, number>();
  let changed = false;
  tr.doc.descendants((node, position) => {
    if (node.type !== heading) return !node.isTextblock;
    if (node.textContent.trim().length === 0) return false;
    let id = idOf(node);
    const count = (seen.get(id) ?? 0) + 1;
    seen.set(id, count);
    if (count > 1) id += `-#${count}`;
    if (node.attrs.id !== id) {
      changed = true;
      tr.setNodeMarkup(position, undefined, { ...node.attrs, id });
    }
    return false;
  });
  return changed;
}

/** Documents `withHeadingIds` made: a view made with one has nothing to set. */
const withIds = new WeakSet<ProseNode>();

/**
 * `doc` with its headings' ids set, for the document an editor is made with: set by the plug-in
 * once the view existed, a long note's headings were drawn twice and every plug-in saw a step
 * of hundreds of changes before the first frame.
 */
export function withHeadingIds(ctx: Ctx, doc: ProseNode): ProseNode {
  const tr = new Transform(doc);
  const result = setHeadingIds(ctx, tr) ? tr.doc : doc;
  withIds.add(result);
  return result;
}

/**
 * Keeps every heading's `id` attribute as the library's own plug-in does (its generator, and
 * "-#2", "-#3"... after repeats; a heading without text keeps what it has), outside the undo
 * history. The library's walks into the text of every block after each change; this one stops at
 * each text block, which in a long note is most of what a key costs.
 *
 * The ids are set in the step that changed the document (an appended transaction), so that the
 * view draws the headings once: set from the view after it had drawn them, every heading of a
 * long note's blocks was drawn twice as they came in. While an input method composes, nothing is
 * set (a heading's markup changed under the composition would end it); the ids follow once it ends.
 */
export function headingIdPlugin(ctx: Ctx): Plugin {
  const idsSet = (state: EditorState): Transaction | null => {
    const tr = state.tr.setMeta('addToHistory', false).setMeta(key, true);
    return setHeadingIds(ctx, tr) ? tr : null;
  };
  let view: EditorView | null = null;
  /** A change came while an input method composed: the ids are set after it. */
  let missed = false;
  const update = (current: EditorView) => {
    missed = false;
    const tr = idsSet(current.state);
    if (tr) current.dispatch(tr);
  };
  return new Plugin({
    key,
    appendTransaction: (transactions, _previous, state) => {
      if (!transactions.some((tr) => tr.docChanged && !tr.getMeta(key))) return null;
      if (view?.composing) {
        missed = true;
        return null;
      }
      return idsSet(state);
    },
    view: (created) => {
      view = created;
      if (!withIds.has(created.state.doc)) update(created);
      return {
        update: (current) => {
          if (missed && !current.composing) update(current);
        },
      };
    },
  });
}
