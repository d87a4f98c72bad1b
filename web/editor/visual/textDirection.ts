import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { Plugin, PluginKey, type Transaction } from '@milkdown/kit/prose/state';
import { Decoration, DecorationSet } from '@milkdown/kit/prose/view';

const key = new PluginKey<DecorationSet>('text-direction');

const AUTO = { dir: 'auto' };

const wantsDirection = (node: ProseNode) =>
  node.isTextblock || node.type.name === 'list_item' || node.type.name === 'blockquote';

/** The decorations of the blocks from `from` to `to` (every block when no range is given). */
function blockDirections(doc: ProseNode, from = 0, to = doc.content.size): Decoration[] {
  const decorations: Decoration[] = [];
  doc.nodesBetween(from, to, (node, position) => {
    // Code keeps the left-to-right of code.
    if (node.type.spec.code) return false;
    if (wantsDirection(node)) decorations.push(Decoration.node(position, position + node.nodeSize, AUTO));
    return !node.isTextblock;
  });
  return decorations;
}

/**
 * The set after a change: mapped, with only the top-level blocks the change touched looked at
 * again, so that a key in a long note costs a block, not the note.
 */
function updated(set: DecorationSet, tr: Transaction): DecorationSet {
  let next = set.map(tr.mapping, tr.doc);
  const { doc } = tr;
  tr.mapping.maps.forEach((map, index) => {
    const later = tr.mapping.slice(index + 1);
    map.forEach((_oldFrom, _oldTo, newFrom, newTo) => {
      const from = Math.max(0, Math.min(later.map(newFrom, -1), doc.content.size));
      const to = Math.max(from, Math.min(later.map(newTo, 1), doc.content.size));
      const start = doc.resolve(from);
      const end = doc.resolve(to);
      const blockFrom = start.depth > 0 ? start.before(1) : from;
      const blockTo = end.depth > 0 ? end.after(1) : to;
      // `find` also answers the blocks that only touch the range, which are not drawn again.
      const stale = next.find(blockFrom, blockTo).filter((decoration) => decoration.to > blockFrom && decoration.from < blockTo);
      next = next.remove(stale).add(doc, blockDirections(doc, blockFrom, blockTo));
    });
  });
  return next;
}

/**
 * Lets each paragraph, heading, list item, quote and table cell take its direction from its own
 * text (`dir="auto"`), so that an Arabic or Hebrew line reads right to left, with its punctuation
 * on the right side, in a note that also holds left-to-right lines.
 */
export function textDirectionPlugin(): Plugin<DecorationSet> {
  return new Plugin<DecorationSet>({
    key,
    state: {
      init: (_, state) => DecorationSet.create(state.doc, blockDirections(state.doc)),
      apply: (tr, set) => (tr.docChanged ? updated(set, tr) : set),
    },
    props: { decorations: (state) => key.getState(state) },
  });
}
