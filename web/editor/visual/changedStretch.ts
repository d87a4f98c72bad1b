import { Mark, type Fragment, type Node as ProseNode } from '@milkdown/kit/prose/model';

/**
 * Where a document and the one that replaces it differ, in positions of both. Pure.
 *
 * `markup`: every difference counts, attributes too (a task ticked, a heading's level): the
 * stretch a step must replace. `text`: only what moves positions, the nodes and their text and
 * marks, not attributes: a heading's identifier, which the editor sets itself and a freshly parsed
 * document lacks, is no change there.
 */
export type Difference = 'markup' | 'text';

/** The stretch where a document's content and the content that replaces it differ. */
export interface ChangedStretch {
  start: number;
  /** Its end in the document before. */
  endBefore: number;
  /** Its end in the document after. */
  endAfter: number;
}

const sameNode = (a: ProseNode, b: ProseNode, difference: Difference) =>
  difference === 'markup' ? a.sameMarkup(b) : a.type === b.type && Mark.sameSet(a.marks, b.marks);

function diffStart(a: Fragment, b: Fragment, position: number, difference: Difference): number | null {
  for (let i = 0; ; i += 1) {
    if (i === a.childCount || i === b.childCount) return a.childCount === b.childCount ? null : position;
    const childA = a.child(i);
    const childB = b.child(i);
    if (childA !== childB) {
      if (!sameNode(childA, childB, difference)) return position;
      if (childA.isText && childA.text !== childB.text) {
        const textA = childA.text!;
        const textB = childB.text!;
        let j = 0;
        while (j < textA.length && textA[j] === textB[j]) j += 1;
        // Never between the two halves of one character.
        if (j > 0 && j < textA.length && j < textB.length && isLowSurrogate(textA.charCodeAt(j))) j -= 1;
        return position + j;
      }
      if (childA.content.size || childB.content.size) {
        const inner = diffStart(childA.content, childB.content, position + 1, difference);
        if (inner !== null) return inner;
      }
    }
    position += childA.nodeSize;
  }
}

function diffEnd(a: Fragment, b: Fragment, endA: number, endB: number, difference: Difference): { a: number; b: number } | null {
  for (let iA = a.childCount, iB = b.childCount; ; ) {
    if (iA === 0 || iB === 0) return iA === iB ? null : { a: endA, b: endB };
    const childA = a.child((iA -= 1));
    const childB = b.child((iB -= 1));
    if (childA !== childB) {
      if (!sameNode(childA, childB, difference)) return { a: endA, b: endB };
      if (childA.isText && childA.text !== childB.text) {
        const textA = childA.text!;
        const textB = childB.text!;
        let k = 0;
        while (k < textA.length && k < textB.length && textA[textA.length - 1 - k] === textB[textB.length - 1 - k]) k += 1;
        const cut = textA.length - k;
        if (k > 0 && cut > 0 && cut < textA.length && textB.length - k > 0 && isLowSurrogate(textA.charCodeAt(cut))) k -= 1;
        return { a: endA - k, b: endB - k };
      }
      if (childA.content.size || childB.content.size) {
        const inner = diffEnd(childA.content, childB.content, endA - 1, endB - 1, difference);
        if (inner) return inner;
      }
    }
    endA -= childA.nodeSize;
    endB -= childB.nodeSize;
  }
}

const isLowSurrogate = (code: number) => code >= 0xdc00 && code < 0xe000;

/** The stretch where `before` and `after` differ, or null when they are the same. */
export function changedStretch(before: Fragment, after: Fragment, difference: Difference): ChangedStretch | null {
  const start = diffStart(before, after, 0, difference);
  if (start === null) return null;
  let { a: endBefore, b: endAfter } = diffEnd(before, after, before.size, after.size, difference) ?? { a: before.size, b: after.size };
  // Where the two texts repeat around the change, both ends may fall before the start.
  const overlap = start - Math.min(endBefore, endAfter);
  if (overlap > 0) {
    endBefore += overlap;
    endAfter += overlap;
  }
  return { start, endBefore, endAfter };
}

/**
 * Where a position of the document before a replacement stands after it: unchanged before the
 * stretch that changed, moved by its change in size after it, and at the end of the new stretch
 * inside it.
 */
export function positionAcross(changed: ChangedStretch | null, position: number): number {
  if (!changed || position <= changed.start) return position;
  if (position >= changed.endBefore) return position + changed.endAfter - changed.endBefore;
  return changed.endAfter;
}
