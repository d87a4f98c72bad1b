import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { Plugin, PluginKey } from '@milkdown/kit/prose/state';
import { Decoration, type DecorationSet } from '@milkdown/kit/prose/view';
import { blockDecorations, mapBlockDecorations } from './blockDecorations';

const key = new PluginKey<DecorationSet>('text-direction');

const AUTO = { dir: 'auto' };

const wantsDirection = (node: ProseNode) =>
  node.isTextblock || node.type.name === 'list_item' || node.type.name === 'blockquote';

/**
 * Characters of the right-to-left scripts (Hebrew, Arabic, Syriac, Thaana, N'Ko and the rest of
 * their blocks, their presentation forms, the historic ones beyond the first plane) and the marks
 * and controls that set a right-to-left direction. Wider than the strong right-to-left characters
 * alone: a block it matches by mistake only keeps the attribute it would have had anyway.
 */
const RIGHT_TO_LEFT = /[\u0590-\u08ff\u200f\u202b\u202e\u2067\ufb1d-\ufdff\ufe70-\ufefe]|[\ud802-\ud803\ud83a-\ud83b][\udc00-\udfff]/;

/**
 * The decorations of one top-level block at `position`. In a page laid out left to right, a block
 * without any right-to-left character gets none: each of its paragraphs would take left to right
 * from its text, as it inherits it. A long note's opening made a decoration and drew an attribute
 * for every paragraph, list item and quote, for the direction each inherits anyway.
 */
function blockDirections(block: ProseNode, position: number, page: 'ltr' | 'rtl'): Decoration[] {
  if (page === 'ltr' && !RIGHT_TO_LEFT.test(block.textContent)) return [];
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
 * on the right side, in a note that also holds left-to-right lines. `page` is the direction the
 * editor inherits from the page.
 */
export function textDirectionPlugin(page: 'ltr' | 'rtl' = 'ltr'): Plugin<DecorationSet> {
  const scan = (block: ProseNode, position: number) => blockDirections(block, position, page);
  return new Plugin<DecorationSet>({
    key,
    state: {
      init: (_, state) => blockDecorations(state.doc, scan),
      // Mapped, with only the top-level blocks the change touched looked at again: a key in a
      // long note costs a block, not the note.
      apply: (tr, set) => (tr.docChanged ? mapBlockDecorations(tr, set, scan) : set),
    },
    props: { decorations: (state) => key.getState(state) },
  });
}
