import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { Plugin, PluginKey } from '@milkdown/kit/prose/state';
import { Decoration, type DecorationSet } from '@milkdown/kit/prose/view';
import { blockDecorations, mapBlockDecorations } from './blockDecorations';

const key = new PluginKey<DecorationSet>('text-direction');

const AUTO = { dir: 'auto' };

const wantsDirection = (node: ProseNode) =>
  node.isTextblock || node.type.name === 'list_item' || node.type.name === 'blockquote';

/** The decorations of one top-level block at `position`. */
function blockDirections(block: ProseNode, position: number): Decoration[] {
  const decorations: Decoration[] = [];
  const visit = (node: ProseNode, at: number) => {
    // Code keeps the left-to-right of code.
    if (node.type.spec.code) return false;
    if (wantsDirection(node)) decorations.push(Decoration.node(at, at + node.nodeSize, AUTO));
    return !node.isTextblock;
  };
  if (visit(block, position)) block.descendants((node, offset) => visit(node, position + 1 + offset));
  return decorations;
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
      init: (_, state) => blockDecorations(state.doc, blockDirections),
      // Mapped, with only the top-level blocks the change touched looked at again: a key in a
      // long note costs a block, not the note.
      apply: (tr, set) => (tr.docChanged ? mapBlockDecorations(tr, set, blockDirections) : set),
    },
    props: { decorations: (state) => key.getState(state) },
  });
}
