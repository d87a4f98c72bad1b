import type { Ctx } from '@milkdown/kit/ctx';
import { blockquoteAttr, headingAttr, paragraphAttr } from '@milkdown/kit/preset/commonmark';

/**
 * Lets each paragraph, heading and quote take its direction from its own text (`dir="auto"`), so
 * that an Arabic or Hebrew line reads right to left, with its punctuation on the right side, in a
 * note that also holds left-to-right lines. List items take it from their view (listItemView.ts);
 * code keeps the left-to-right of code. The attribute is part of each block's own markup: as a
 * decoration on every block it cost a 40 KB note's opening about a quarter of the time its editor
 * state and view took to be made (the set built, then applied block by block), and every change
 * its mapping. Call it from the editor's `config`.
 */
export function withTextDirections(ctx: Ctx): void {
  for (const attr of [paragraphAttr, headingAttr, blockquoteAttr]) {
    ctx.update(attr.key, (previous) => (node) => ({ ...previous(node), dir: 'auto' }));
  }
}
