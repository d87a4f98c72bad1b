import { Fragment, Mark, type Node as ProseNode } from '@milkdown/kit/prose/model';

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

/** A text block's inline content without the spaces and tabs at its two ends. */
function edgesTrimmed(content: Fragment): Fragment {
  const nodes: ProseNode[] = [];
  content.forEach((node) => nodes.push(node));
  const trim = (index: number, edge: RegExp) => {
    const node = nodes[index];
    if (!node?.isText) return;
    const text = node.text!.replace(edge, '');
    if (text === '') nodes.splice(index, 1);
    else nodes[index] = node.type.schema.text(text, node.marks);
  };
  trim(nodes.length - 1, /[ \t]+$/);
  trim(0, /^[ \t]+/);
  return Fragment.from(nodes);
}

/**
 * The block shown stands for the same text as the block a newer text parses to: the same nodes,
 * marks and attributes (a heading's identifier aside, which the editor sets itself), and the same
 * text but for spaces at the two ends of a text block, which a parse of its Markdown drops while
 * the user types them.
 */
export function showsSame(shown: ProseNode, parsed: ProseNode): boolean {
  if (shown === parsed) return true;
  const attrs = 'id' in shown.attrs ? { ...parsed.attrs, id: shown.attrs['id'] } : parsed.attrs;
  if (!shown.hasMarkup(parsed.type, attrs, parsed.marks)) return false;
  if (shown.isTextblock) return edgesTrimmed(shown.content).eq(edgesTrimmed(parsed.content));
  if (shown.isLeaf || shown.childCount !== parsed.childCount) return shown.eq(parsed);
  for (let i = 0; i < shown.childCount; i += 1) if (!showsSame(shown.child(i), parsed.child(i))) return false;
  return true;
}

/**
 * The top-level blocks a newer text changes in the document shown, as a stretch of positions
 * (null when it changes none): the blocks before and after it stay as shown, with spaces the user
 * just typed at the end of a line, which the newer text holds too but its parse drops.
 */
export function changedBlocks(shown: ProseNode, parsed: ProseNode): ChangedStretch | null {
  const count = Math.min(shown.childCount, parsed.childCount);
  let first = 0;
  let start = 0;
  while (first < count && showsSame(shown.child(first), parsed.child(first))) start += shown.child(first++).nodeSize;
  if (first === count && shown.childCount === parsed.childCount) return null;
  let last = 0;
  let endBefore = shown.content.size;
  let endAfter = parsed.content.size;
  while (last < count - first && showsSame(shown.child(shown.childCount - 1 - last), parsed.child(parsed.childCount - 1 - last))) {
    endBefore -= shown.child(shown.childCount - 1 - last).nodeSize;
    endAfter -= parsed.child(parsed.childCount - 1 - last).nodeSize;
    last += 1;
  }
  return { start, endBefore, endAfter };
}

/** The writer's spelling of a space or tab at an end of a text block, so that it reads back. */
const EDGE_REFERENCE = /&#x20;|&#x9;/g;
const plainEdges = (line: string) => line.replace(EDGE_REFERENCE, (reference) => (reference === '&#x9;' ? '\t' : ' '));
const trailingBlanks = (line: string) => /[ \t]*$/.exec(line)![0];

/**
 * Whether a line of a text (`line`) holds the spaces at the ends of its text block that the
 * writer's line of the block shown (`shown`, spaces plain) has and its line of the block read
 * from that text (`read`) lacks.
 */
function lineHoldsEdgeSpaces(line: string, read: string, shown: string): boolean {
  const blanks = trailingBlanks(shown);
  if (blanks !== trailingBlanks(read) && trailingBlanks(line) !== blanks) return false;
  const was = read.slice(0, read.length - trailingBlanks(read).length);
  const now = shown.slice(0, shown.length - blanks.length);
  if (was === now) return true;
  // Spaces put in at the start of the text (after the marks of a heading, an item or a quote),
  // and nothing else changed: the text's line goes on as the one shown does from the run of
  // blanks they are in, the same run.
  let head = 0;
  while (head < was.length && was[head] === now[head]) head += 1;
  let tail = 0;
  while (tail < was.length - head && was[was.length - 1 - tail] === now[now.length - 1 - tail]) tail += 1;
  if (head + tail !== was.length || tail === 0 || !/^[ \t]+$/.test(now.slice(head, now.length - tail))) return false;
  const words = now.length - tail;
  const run = /[ \t]*$/.exec(now.slice(0, words))![0];
  const ending = now.slice(words - run.length);
  const own = line.slice(0, line.length - trailingBlanks(line).length);
  return own.endsWith(ending) && !/[ \t]$/.test(own.slice(0, own.length - ending.length));
}

/**
 * Whether the text a block was read from (`text`) holds the spaces at the ends of its text blocks
 * that the block shown has and the block read from it lacks (its parse drops them), given the
 * editor's Markdown of the two (`shown`, `read`): the block shown then stands for that text as it
 * is, so that what is typed next to those spaces is saved there. False where it cannot be told
 * line by line, and for spaces typed and not yet in the text, which the next save writes.
 */
export function holdsEdgeSpaces(text: string, read: string, shown: string): boolean {
  const lines = (markdown: string) => markdown.replace(/\n+$/, '').split('\n');
  const t = text.replace(/\r\n?/g, '\n').split('\n');
  const r = lines(read);
  const s = lines(shown);
  if (r.length !== s.length || t.length !== r.length) return false;
  return r.every((line, i) => line === s[i] || lineHoldsEdgeSpaces(t[i]!, plainEdges(line), plainEdges(s[i]!)));
}
