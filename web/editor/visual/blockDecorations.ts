import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import type { Transaction } from '@milkdown/kit/prose/state';
import { type Decoration, DecorationSet } from '@milkdown/kit/prose/view';

/**
 * Decorations that each depend on one top-level block alone, kept across a change by mapping
 * them and scanning again only the top-level blocks the change touched. A plug-in that scanned
 * the whole document at every change cost a 1 MB note a scan per keystroke.
 *
 * `scan(block, position)` gives the decorations of the top-level block at `position`; what it
 * gives must lie inside the block and must not depend on the blocks around it.
 */
export function mapBlockDecorations(
  tr: Transaction,
  previous: DecorationSet,
  scan: (block: ProseNode, position: number) => Decoration[],
): DecorationSet {
  const doc = tr.doc;
  let set = previous.map(tr.mapping, doc);
  // The touched stretches of the new document, widened to whole top-level blocks.
  const touched: Array<[number, number]> = [];
  tr.mapping.maps.forEach((map, index) => {
    const after = tr.mapping.slice(index + 1);
    map.forEach((_oldFrom, _oldTo, from, to) => {
      touched.push([after.map(from, -1), after.map(to, 1)]);
    });
  });
  if (touched.length === 0) return set;
  const starts = new Set<number>();
  const blocks: Array<[ProseNode, number]> = [];
  for (const [from, to] of touched) {
    const low = Math.max(0, Math.min(from, doc.content.size));
    const high = Math.max(low, Math.min(to, doc.content.size));
    doc.nodesBetween(low, high === low ? Math.min(low + 1, doc.content.size) : high, (block, position) => {
      if (!starts.has(position)) {
        starts.add(position);
        blocks.push([block, position]);
      }
      return false;
    });
  }
  // One removal and one addition for the whole change: a change of many steps (every heading's
  // id set after a long note's blocks came in) cost a rebuild of the set per block otherwise.
  const stale = new Set<Decoration>();
  const decorations: Decoration[] = [];
  for (const [block, position] of blocks) {
    const end = position + block.nodeSize;
    // Whatever reaches into the block goes, also what a split left spanning it and its neighbour.
    for (const d of set.find(position, end)) {
      if ((d.from < end && d.to > position) || (d.from === d.to && d.from > position && d.from < end)) stale.add(d);
    }
    decorations.push(...scan(block, position));
  }
  if (stale.size > 0) set = set.remove([...stale]);
  return decorations.length > 0 ? set.add(doc, decorations) : set;
}

/** The decorations of a whole document, block by block. */
export function blockDecorations(doc: ProseNode, scan: (block: ProseNode, position: number) => Decoration[]): DecorationSet {
  const decorations: Decoration[] = [];
  doc.forEach((block, offset) => decorations.push(...scan(block, offset)));
  return DecorationSet.create(doc, decorations);
}
