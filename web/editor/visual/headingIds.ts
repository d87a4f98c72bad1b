import type { Ctx } from '@milkdown/kit/ctx';
import { headingIdGenerator, headingSchema } from '@milkdown/kit/preset/commonmark';
import { Fragment, type Node as ProseNode } from '@milkdown/kit/prose/model';
import { type EditorState, Plugin, PluginKey, type Transaction } from '@milkdown/kit/prose/state';
import { Transform } from '@milkdown/kit/prose/transform';
import type { EditorView } from '@milkdown/kit/prose/view';

const key = new PluginKey('heading-ids');

/**
 * The id the library gives `heading` (its generator, then "-#2", "-#3"... after repeats counted in
 * `seen`), or null for a heading without text, which keeps what it has.
 */
function headingId(idOf: (node: ProseNode) => string, seen: Map<string, number>, heading: ProseNode): string | null {
  if (heading.textContent.trim().length === 0) return null;
  const id = idOf(heading);
  const count = (seen.get(id) ?? 0) + 1;
  seen.set(id, count);
  return count > 1 ? `${id}-#${count}` : id;
}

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
    const id = headingId(idOf, seen, node);
    if (id !== null && node.attrs.id !== id) {
      changed = true;
      tr.setNodeMarkup(position, undefined, { ...node.attrs, id });
    }
    return false;
  });
  return changed;
}

/** Documents `withHeadingIds` made: a view made with one has nothing to set. */
const made = new WeakSet<ProseNode>();

/**
 * `doc` with its headings' ids set, for the document an editor is made with: set by the plug-in
 * once the view existed, a long note's headings were drawn twice and every plug-in saw a step
 * of hundreds of changes before the first frame.
 */
export function withHeadingIds(ctx: Ctx, doc: ProseNode): ProseNode {
  const heading = headingSchema.type(ctx);
  const idOf = ctx.get(headingIdGenerator.key);
  const seen = new Map<string, number>();
  // The headings in document order, as the plug-in's walk meets them; a block is made anew only
  // when a heading inside it changes. (A step per heading copied the note's list of top-level
  // blocks once per heading.)
  const withIds = (node: ProseNode): ProseNode => {
    let children: ProseNode[] | null = null;
    node.forEach((child, _offset, index) => {
      let next = child;
      if (child.type === heading) {
        const id = headingId(idOf, seen, child);
        if (id !== null && child.attrs.id !== id) next = heading.create({ ...child.attrs, id }, child.content, child.marks);
      } else if (!child.isTextblock && child.childCount > 0) {
        next = withIds(child);
      }
      if (next !== child && children === null) {
        children = [];
        for (let earlier = 0; earlier < index; earlier += 1) children.push(node.child(earlier));
      }
      children?.push(next);
    });
    return children === null ? node : node.copy(Fragment.fromArray(children));
  };
  const result = withIds(doc);
  made.add(result);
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
      if (!made.has(created.state.doc)) update(created);
      return {
        update: (current) => {
          if (missed && !current.composing) update(current);
        },
      };
    },
  });
}
