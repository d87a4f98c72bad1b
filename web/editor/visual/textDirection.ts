import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { Plugin, PluginKey } from '@milkdown/kit/prose/state';
import { Decoration, DecorationSet } from '@milkdown/kit/prose/view';

const key = new PluginKey<DecorationSet>('text-direction');

const AUTO = { dir: 'auto' };

function directions(doc: ProseNode): DecorationSet {
  const decorations: Decoration[] = [];
  doc.descendants((node, position) => {
    // Code keeps the left-to-right of code.
    if (node.type.spec.code) return false;
    if (node.isTextblock || node.type.name === 'list_item' || node.type.name === 'blockquote') {
      decorations.push(Decoration.node(position, position + node.nodeSize, AUTO));
    }
    return !node.isTextblock;
  });
  return DecorationSet.create(doc, decorations);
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
      init: (_, state) => directions(state.doc),
      apply: (tr, set) => (tr.docChanged ? directions(tr.doc) : set),
    },
    props: { decorations: (state) => key.getState(state) },
  });
}
