/**
 * The note's text stays the truth: the editor's document knows, for each of its top-level blocks,
 * the stretch of the note it was read from, and a save puts new Markdown only where blocks
 * changed. The library's documents are persistent (an edit inside one block leaves every other
 * block the same object), so the blocks an edit touched are found by identity, without comparing
 * any text; every other byte of the note is kept as it was, by construction. A list knows the
 * stretch of each of its items too, so that an edit of one item of a long list writes that item.
 *
 * Inside a changed stretch, only the lines (and within a line, only the characters) that the
 * user's change reaches are written as the editor spells them: the writer's Markdown for the
 * blocks before and after the edit is compared, and the difference is put into the note's own
 * text of those blocks (`respell.ts`).
 *
 * A save costs the blocks it writes, not the note: the stretches of a long note are kept as
 * columns that a save does not copy, with the stretches it wrote and the shift of all those after
 * them laid over the columns (see `Patch`); typing on in the same block moves only the overlay.
 *
 * This file pairs the blocks before and after a save (the longest run in order, blocks moved, list
 * items one by one) and puts the replacements together. Beside it: where each block stands and
 * the overlay (`noteSource.ts`), a moved or pasted item's own text (`copiedItems.ts`), the note's
 * markers, numbers and references kept in what is written again (`noteSpelling.ts`), the blank
 * lines and markers that keep blocks apart (`blockSeams.ts`), and the line and character
 * comparison (`respell.ts`). Dependencies go one way, towards `respell.ts`.
 */

import type { Node as ProseNode } from '@milkdown/kit/prose/model';

import { keepListsApart, keepParagraphsApart } from './blockSeams';
import { copiedItems, copiedItemText, itemTexts, knownItemsText, sameItem } from './copiedItems';
import { stripInvisibleRuns } from './invisible';
import { bulletOf, isBlank, isListLine, needsBlankBefore, splitLines } from './lines';
import { entryAt, groupAt, itemAt, itemsAfterSave, LIST_TYPES, moved, nodeAt, patched, place, readText, type Edit, type Entry, type ItemParts, type Items, type NoteSource, type Patch, type SavedOver, type Slot, type Spelled } from './noteSource';
import { bulleted, definitionsIn, keepDefinitions, numbered, numberingOf, respellAround, withNoteDelimiters, withNoteLinks } from './noteSpelling';
import { editorMarkdownToFile, type WriteBackOptions } from './pipeline';
import type { LinkTarget } from './referenceLinks';
import { commonPrefix, commonSuffix } from './respell';

// The write path's entry points stay here for its callers, wherever their code is kept.
export { copiedItemText, itemTexts, rememberCopiedItems, type CopiedItem } from './copiedItems';
export { itemRanges, nestedListRanges, noteSource, readBlocks, readText, rebaseSource, sourceRange, sourceRanges, type NoteSource, type ReadBlock } from './noteSource';
export { respell, respellLine } from './respell';

/** A run of the stretches as an array: the columns' or the patch's. */
interface Segment {
  nodes: readonly (ProseNode | null)[];
  stale: Uint8Array | null;
  /** The run is `nodes[from, to)`; its first stretch has the index `first`. */
  from: number;
  to: number;
  first: number;
}

function segmentsOf(source: NoteSource): Segment[] {
  const { nodes, stale } = source.columns;
  const patch = source.patch;
  if (patch === null) return [{ nodes, stale, from: 0, to: nodes.length, first: 0 }];
  const entries = patch.entries;
  const patchStale = entries.some((entry) => entry.stale) ? Uint8Array.from(entries, (entry) => (entry.stale ? 1 : 0)) : null;
  return [
    { nodes, stale, from: 0, to: patch.from, first: 0 },
    { nodes: entries.map((entry) => entry.node), stale: patchStale, from: 0, to: entries.length, first: patch.from },
    { nodes, stale, from: patch.to, to: nodes.length, first: patch.from + entries.length },
  ];
}

/**
 * How far the stretches of a segment and the children from `i` on are the same blocks (text the
 * editor does not show and children that stand for nothing passed over): the segment's index and
 * the child's where they part.
 */
function scanFront(segment: Segment, children: readonly ProseNode[], i: number, virtual: ReadonlySet<ProseNode>): [number, number] {
  const { nodes, stale, to } = segment;
  const count = children.length;
  let x = segment.from;
  while (x < to) {
    // The common case first, in a loop of its own: the same block on both sides.
    if (stale === null) while (x < to && i < count && nodes[x] === children[i]) {
      x++;
      i++;
    }
    if (x >= to) break;
    const node = nodes[x]!;
    if (node === null) {
      x++;
      continue;
    }
    if (i >= count) break;
    const child = children[i]!;
    if (child === node && (stale === null || stale[x] === 0)) {
      x++;
      i++;
    } else if (virtual.has(child)) i++;
    else break;
  }
  return [x, i];
}

/** `scanFront` from the end: down to the segment's index `low` and the child `low`: the indexes where they part (`x` below `low` when all matched). */
function scanBack(segment: Segment, low: number, children: readonly ProseNode[], j: number, lowChild: number, virtual: ReadonlySet<ProseNode>): [number, number] {
  const { nodes, stale } = segment;
  let x = segment.to - 1;
  while (x >= low) {
    if (stale === null) while (x >= low && j >= lowChild && nodes[x] === children[j]) {
      x--;
      j--;
    }
    if (x < low) break;
    const node = nodes[x]!;
    if (node === null) {
      x--;
      continue;
    }
    if (j < lowChild) break;
    const child = children[j]!;
    if (child === node && (stale === null || stale[x] === 0)) {
      x--;
      j--;
    } else if (virtual.has(child)) j--;
    else break;
  }
  return [x, j];
}

/** The Markdown of some blocks as the note would hold them, given their text in the note now (or ""). */
export type PieceWriter = (nodes: readonly ProseNode[], baseline: string) => string;

/** A piece writer through the editor's serialiser and the write path's conversions. */
export function pieceWriter(
  serialize: (doc: ProseNode) => string,
  options: Omit<WriteBackOptions, 'content' | 'bulletBaseline' | 'codeBlockTexts'>,
): PieceWriter {
  return (nodes, baseline) => {
    if (nodes.length === 0) return '';
    const schema = nodes[0]!.type.schema;
    const codeBlockTexts: string[] = [];
    for (const node of nodes) {
      node.descendants((child) => {
        if (child.type.name === 'code_block') codeBlockTexts.push(child.textContent);
        return !child.isTextblock;
      });
      if (node.type.name === 'code_block') codeBlockTexts.push(node.textContent);
    }
    const markdown = serialize(schema.topNodeType.create(null, nodes as ProseNode[]));
    return editorMarkdownToFile(markdown, { ...options, content: baseline, codeBlockTexts });
  };
}

/** The result of a save: the note's new text and its blocks' sources for the next one. */
export interface Splice {
  /** The new text (with invisible runs when the writer keeps them). */
  text: string;
  /** The sources, over the text without invisible runs. */
  source: NoteSource;
  /**
   * Where the top-level blocks the save wrote lie in the text without invisible runs (their whole
   * stretches, also for a list of which only some items were written); null when that text is the
   * note's text before the save, byte for byte.
   */
  changed: { start: number; end: number } | null;
}

/** What the splice of some stretches needs to know beyond them. */
interface Level {
  /** The note's text from `start` to `end`. */
  read(start: number, end: number): string;
  /** The blocks are lines, an empty line a block of its own (see `NoteSource`). */
  emptyLines: boolean;
  crlf: boolean;
  /** Between two blocks written anew next to each other or to a kept one (with the note's line breaks). */
  separator: string;
  /** The end of the stretch before the first one, the start of the one after the last (-1: none). */
  endBefore: number;
  startAfter: number;
  /** Those two stretches. */
  entryBefore: Entry | null;
  entryAfter: Entry | null;
  write(nodes: readonly ProseNode[], baseline: string, index: number): string;
  /** Whether a block stands for no text; `written` makes it so. */
  standsForNothing(node: ProseNode): boolean;
  written(node: ProseNode): void;
  lists: WeakMap<ProseNode, Items>;
  parts: WeakMap<ProseNode, ItemParts>;
  definitions: WeakMap<ProseNode, readonly string[]>;
  targets: ReadonlyMap<string, LinkTarget>;
  /** Writes blocks as top-level blocks of a note (`write` may wrap them in the list they are items of). */
  writeBlocks: PieceWriter;
  /** The definitions among the lines of the block whose parts these stretches are. */
  outer: readonly string[];
  /**
   * The own text of a list item written anew, where the writer wrote it as `written`: an item
   * moved from another list or out of one, or cut or copied and pasted; null when not known or
   * when it would read otherwise there.
   */
  itemTextThere(item: ProseNode, written: string, ownBullet?: boolean): string | null;
  /** The own text of a list item (as `itemTextThere`), as the note or the clipboard had it. */
  itemOwnText(item: ProseNode): string | null;
  newGroup(): number;
}

/**
 * Puts the blocks of `doc` that are not blocks of the source's document in place of the
 * stretches of the blocks they replaced; every other byte of the note stays.
 */
export function spliceEdit(source: NoteSource, doc: ProseNode, write: PieceWriter): Splice {
  const text = source.text;
  const read = (start: number, end: number) => readText(source, start, end);
  const n = source.count;
  // The document's own list of blocks, read without copying it.
  const children = doc.content.content;
  const count = children.length;
  const virtual = source.virtual;
  // The blocks at the start and at the end that an edit did not reach are found by identity
  // alone; a changed block's group is taken whole.
  const segments = segmentsOf(source);
  let i = 0;
  let k = 0;
  for (const segment of segments) {
    const [x, at] = scanFront(segment, children, i, virtual);
    k = segment.first + x - segment.from;
    i = at;
    if (x < segment.to) break;
  }
  // Children left that stand for nothing.
  while (k >= n && i < count && virtual.has(children[i]!)) i++;
  // A group the scan entered is taken whole.
  while (k > 0 && k < n && nodeAt(source, k) !== null && nodeAt(source, k - 1) !== null && groupAt(source, k - 1) === groupAt(source, k)) {
    k--;
    while (children[i - 1] !== nodeAt(source, k)) i--;
    i--;
  }
  let j = count - 1;
  let m = n - 1;
  for (let s = segments.length - 1; s >= 0; s--) {
    const segment = segments[s]!;
    if (segment.first + (segment.to - segment.from) <= k) break;
    const low = Math.max(segment.from, segment.from + k - segment.first);
    const [x, at] = scanBack(segment, low, children, j, i, virtual);
    m = segment.first + x - segment.from;
    j = at;
    if (x >= low) break;
  }
  while (m < k && j >= i && virtual.has(children[j]!)) j--;
  while (m >= k && m < n - 1 && nodeAt(source, m) !== null && nodeAt(source, m + 1) !== null && groupAt(source, m + 1) === groupAt(source, m)) {
    m++;
    while (children[j + 1] !== nodeAt(source, m)) j++;
    j++;
  }
  if (i > j && k > m) return { text, source, changed: null };
  const undone = undoneSave(source, children);
  if (undone) return undone;

  let groups = source.groups;
  let added: Set<ProseNode> | null = null;
  const crlf = source.crlf;
  const entryBefore = k > 0 ? entryAt(source, k - 1) : null;
  const entryAfter = m + 1 < n ? entryAt(source, m + 1) : null;
  const level: Level = {
    read,
    emptyLines: source.emptyLines,
    crlf,
    separator: crlf ? '\r\n\r\n' : '\n\n',
    entryBefore,
    entryAfter,
    endBefore: entryBefore?.end ?? -1,
    startAfter: entryAfter?.start ?? -1,
    write: (nodes, baseline) => write(nodes, baseline),
    standsForNothing: (node) => virtual.has(node) || added?.has(node) === true,
    written: (node) => {
      if (virtual.has(node)) return;
      added ??= new Set();
      added.add(node);
    },
    lists: source.lists,
    parts: source.parts,
    definitions: source.definitions,
    targets: source.targets,
    outer: [],
    writeBlocks: write,
    newGroup: () => groups++,
    itemTextThere: (item, written, ownBullet) => itemTextThere(item, written, ownBullet),
    itemOwnText: (item) => itemOwnText(item),
  };
  const old: Entry[] = [];
  for (let x = k; x <= m; x++) old.push(entryAt(source, x));
  // The text of each list item the edit reached, by identity, told when first asked.
  let ownTexts: Map<ProseNode, string> | null = null;
  const ownText = (item: ProseNode) => {
    if (ownTexts === null) {
      const wanted = new Set<ProseNode>();
      const lists: ProseNode[] = [];
      for (const entry of old) {
        if (!entry.node || !LIST_TYPES.has(entry.node.type.name)) continue;
        lists.push(entry.node);
        entry.node.descendants((child) => {
          if (child.type.name === 'list_item') wanted.add(child);
          return !child.isTextblock;
        });
      }
      ownTexts = new Map(itemTexts(source, doc.type.create(null, lists), wanted).map(({ node, text: own }) => [node, own]));
      // A list of one item that a save wrote (its items not told one by one) is that item's text.
      for (let e = 0; e < old.length; e++) {
        const node = old[e]!.node;
        const alone = (e === 0 || old[e - 1]!.group !== old[e]!.group) && (e === old.length - 1 || old[e + 1]!.group !== old[e]!.group);
        if (alone && node && LIST_TYPES.has(node.type.name) && node.childCount === 1 && !ownTexts.has(node.firstChild!)) {
          ownTexts.set(node.firstChild!, read(old[e]!.start, old[e]!.end).replace(/\r\n?/g, '\n'));
        }
      }
    }
    const own = ownTexts.get(item);
    if (own !== undefined || item.attrs['listType'] === undefined) return own ?? null;
    // An item moved into a list of the other kind is made anew there, numbered or bulleted.
    return [...ownTexts].find(([node]) => node.attrs['listType'] !== item.attrs['listType'] && sameItem(node, item))?.[1] ?? null;
  };
  /** A list item's own text, as the note or the clipboard had it. */
  const itemOwnText = (item: ProseNode) => ownText(item) ?? copiedItems.find((copy) => sameItem(copy.node, item))?.text ?? null;
  function itemTextThere(item: ProseNode, written: string, ownBullet = false): string | null {
    const own = itemOwnText(item);
    return own === null ? null : copiedItemText(own, written, ownBullet);
  }
  const slots = spliceStretches(old, children.slice(i, j + 1), level);
  // With empty lines as blocks, an empty line left between two lists is a block of its own.
  if (!source.emptyLines) {
    const paragraphAfter = keepParagraphsApart(slots, read, entryBefore, entryAfter, crlf ? '\r\n' : '\n', old);
    // The stretch after the slots was added to them once: it is not added twice.
    if (paragraphAfter) m++;
    m += keepListsApart(slots, read, entryBefore, (x) => (m + 1 + x < n ? entryAt(source, m + 1 + x) : null));
  }
  const { entries, edits } = place(slots);
  const nextVirtual: ReadonlySet<ProseNode> = added === null ? virtual : new Set([...virtual, ...(added as Set<ProseNode>)]);
  const unchanged = { at: 0, end: 0, piece: '' };
  if (edits.length === 0) {
    const entriesPatch = patched(source, k, m + 1, entries, 0);
    const piece = source.patch ?? unchanged;
    const patch: Patch = { ...entriesPatch.patch, at: piece.at, end: piece.end, piece: piece.piece };
    return { text, source: { ...source, columns: entriesPatch.columns, patch, groups, virtual: nextVirtual, saved: null }, changed: null };
  }
  // The text the edits reach, with the text a save wrote before (the piece), written anew.
  const patch = source.patch && (source.patch.at < source.patch.end || source.patch.piece !== '') ? source.patch : null;
  const length = text.length;
  const first = edits[0]!.from;
  const last = edits[edits.length - 1]!.to;
  const from = patch === null ? first : Math.min(first, patch.at);
  const to = patch === null ? last : Math.max(last, patch.at + patch.piece.length);
  let out = '';
  let piece = '';
  let at = from;
  for (const edit of edits) {
    const between = read(at, edit.from);
    out += between + edit.text;
    piece += between + edit.stored;
    at = edit.to;
  }
  const rest = read(at, to);
  piece += rest;
  const head = read(0, from);
  const tail = read(to, length);
  out = read(0, first) + out.slice(first - from) + rest + tail;
  const stored = head + piece + tail;
  const shift = stored.length - length;
  const previousShift = patch === null ? 0 : patch.piece.length - (patch.end - patch.at);
  // The piece is laid over the columns' text; far from the last one, the text is taken whole.
  const baseEnd = to - previousShift;
  const whole = piece.length > MAX_PIECE;
  const overlay = whole ? unchanged : { at: from, end: baseEnd, piece };
  const entriesPatch = patched(source, k, m + 1, entries, shift);
  return {
    changed: changedRange(slots, read),
    text: out,
    source: {
      text: stored,
      base: whole ? stored : source.base,
      crlf,
      columns: entriesPatch.columns,
      patch: { from: entriesPatch.patch.from, to: entriesPatch.patch.to, entries: entriesPatch.patch.entries, shift: entriesPatch.patch.shift, at: overlay.at, end: overlay.end, piece: overlay.piece },
      count: n - (m + 1 - k) + entries.length,
      groups,
      virtual: nextVirtual,
      lists: source.lists,
      parts: source.parts,
      definitions: source.definitions,
      targets: source.targets,
      emptyLines: source.emptyLines,
      saved: savedOver(source, k, old, children, i, j + 1),
    },
  };
}

/**
 * What an undo needs of a save: none where the blocks it reached hold lists or hidden
 * definitions, whose places the sources share along the saves (an undo of them is written as
 * any edit is).
 */
function savedOver(before: NoteSource, first: number, old: readonly Entry[], doc: readonly ProseNode[], from: number, to: number): SavedOver | null {
  const replaced = old.flatMap((entry) => (entry.node ? [entry.node] : []));
  const shared = (node: ProseNode) => {
    if (before.definitions.has(node) || LIST_TYPES.has(node.type.name)) return true;
    let list = false;
    node.descendants((child) => {
      if (LIST_TYPES.has(child.type.name)) list = true;
      return !list && !child.isTextblock;
    });
    return list;
  };
  if (replaced.some(shared) || doc.slice(from, to).some(shared)) return null;
  // One save back only: the sources before it are not kept.
  return { before: { ...before, saved: null }, doc, from, to, replaced, first, count: old.length };
}

/**
 * The note's text before the last save when the document is the one it was before that save
 * (an undo): every block the save did not reach is the same, and those it reached are back to
 * what they were. The text comes back byte for byte, where writing the blocks again would spell
 * them as the editor does (a heading's closing marks, a thematic break, white space at the end
 * of a line). Null for any other document.
 */
function undoneSave(source: NoteSource, children: readonly ProseNode[]): Splice | null {
  const saved = source.saved;
  if (!saved) return null;
  const { doc, from, to, replaced } = saved;
  if (children.length !== doc.length - (to - from) + replaced.length) return null;
  for (let c = 0; c < from; c++) if (children[c] !== doc[c]) return null;
  for (let c = to, d = from + replaced.length; c < doc.length; c++, d++) if (children[d] !== doc[c]) return null;
  for (let x = 0; x < replaced.length; x++) if (!children[from + x]!.eq(replaced[x]!)) return null;
  const before = standingFor(saved, children);
  const was = before.text;
  const now = source.text;
  if (was === now) return { text: was, source: before, changed: null };
  const start = commonPrefix(was, now);
  const end = was.length - commonSuffix(was, now, Math.min(was.length, now.length) - start);
  return { text: was, source: before, changed: { start, end } };
}

/**
 * The sources before a save, their blocks standing for the blocks of `children` that came back in
 * place of those the save replaced. An undo brings back blocks equal to the old ones but not the
 * same nodes, and so does an edit taken back by hand: known by the old nodes, those blocks would
 * read as changed at the next save and be written again together with the block edited beside
 * them, where what only the note spells can be lost (a word typed in an underlined heading went
 * after its underline; the spaces ending a paragraph stayed inside a line Backspace joined).
 */
function standingFor(saved: SavedOver, children: readonly ProseNode[]): NoteSource {
  const { before, from, replaced, first, count } = saved;
  if (replaced.every((node, x) => children[from + x] === node)) return before;
  const entries: Entry[] = [];
  let x = 0;
  for (let e = first; e < first + count; e++) {
    const entry = entryAt(before, e);
    if (entry.node === null) entries.push(entry);
    else if (entry.node === replaced[x]) entries.push(moved(entry, 0, children[from + x++]!));
    else return before;
  }
  if (x !== replaced.length) return before;
  const { columns, patch } = patched(before, first, first + count, entries, 0);
  const piece = before.patch;
  return { ...before, columns, patch: { ...patch, at: piece?.at ?? 0, end: piece?.end ?? 0, piece: piece?.piece ?? '' } };
}

/** Pieces of text over which the text is taken whole rather than the piece grown. */
const MAX_PIECE = 1 << 13;

/** Whether two nodes are lists of one kind and one spelling, so that their items may be matched. */
function sameList(a: ProseNode, b: ProseNode): boolean {
  return a.type === b.type && LIST_TYPES.has(a.type.name) && sameAttrs(a, b);
}

/** Whether two nodes of one type have the same attributes (a type gives all its nodes the same attribute names). */
function sameAttrs(a: ProseNode, b: ProseNode): boolean {
  if (a.attrs === b.attrs) return true;
  for (const key in a.attrs) if (a.attrs[key] !== b.attrs[key]) return false;
  return true;
}

/**
 * Blocks written anew stand as the writer spelled them: where the lists and items inside them
 * stood in the note no longer holds.
 */
function forgetInside(nodes: readonly ProseNode[], level: Level): void {
  for (const node of nodes) {
    if (node.isTextblock) continue;
    node.descendants((child) => {
      if (LIST_TYPES.has(child.type.name)) level.lists.delete(child);
      else level.parts.delete(child);
      return !child.isTextblock;
    });
  }
}

/**
 * What a save makes of the stretches `old` (offsets in the note before it) when the blocks that
 * stand in their place are `kids`: the blocks found among the old ones by identity stay with
 * their text, runs of others are written in place of the runs of old blocks between.
 */
function spliceStretches(old: readonly Entry[], kids: readonly ProseNode[], level: Level): Slot[] {
  const n = old.length;
  const count = kids.length;
  // Each child's stretch (-1: new or changed; -2: stands for no text).
  const anchors = new Int32Array(count).fill(-1);
  const kept = new Uint8Array(n);
  const index = new Map<ProseNode, number>();
  for (let e = 0; e < n; e++) if (old[e]!.node) index.set(old[e]!.node!, e);
  // Each child's stretch by identity (-1: none), and the longest run of them that keeps its
  // order stays: after a block is moved, only the moved block is out of order, not every block
  // between where it was and where it went.
  const found = new Int32Array(count).fill(-1);
  for (let c = 0; c < count; c++) {
    const child = kids[c]!;
    if (level.standsForNothing(child)) {
      anchors[c] = -2;
      continue;
    }
    const e = index.get(child);
    if (e !== undefined && !old[e]!.stale) found[c] = e;
  }
  for (const c of inOrder(found)) {
    anchors[c] = found[c]!;
    kept[found[c]!] = 1;
  }
  // A block written together with a changed one is written again with it (a group's blocks are
  // neighbours).
  const childOf = new Int32Array(n).fill(-1);
  for (let c = 0; c < count; c++) if (anchors[c]! >= 0) childOf[anchors[c]!] = c;
  const release = (e: number) => {
    if (old[e]!.node === null || !kept[e]) return;
    kept[e] = 0;
    anchors[childOf[e]!] = -1;
  };
  for (let e = 0; e < n; e++) {
    if (old[e]!.node === null || kept[e]) continue;
    const group = old[e]!.group;
    for (let x = e - 1; x >= 0 && old[x]!.group === group; x--) release(x);
    for (let x = e + 1; x < n && old[x]!.group === group; x++) release(x);
  }
  // Blocks moved (found by identity, out of order) whose stretch is theirs alone: their own text
  // goes where they went, and goes from where they were; nothing is written anew.
  const alone = (e: number) => old[e]!.node !== null && (e === 0 || old[e - 1]!.group !== old[e]!.group) && (e === n - 1 || old[e + 1]!.group !== old[e]!.group);
  const movedTo = new Map<ProseNode, number>();
  const movedAway = new Uint8Array(n);
  for (let c = 0; c < count; c++) {
    const e = found[c]!;
    if (e < 0 || anchors[c] !== -1 || !alone(e)) continue;
    movedTo.set(kids[c]!, e);
    if (!kept[e]) movedAway[e] = 1;
  }
  const slots: Slot[] = [];
  const keep = (from: number, to: number) => {
    for (let e = from; e < to; e++) slots.push({ kind: 'entry', entry: old[e]! });
  };
  const fileBreaks = (piece: string) => (level.crlf ? piece.replace(/\n/g, '\r\n') : piece);
  const endBefore = (e: number) => (e > 0 ? old[e - 1]!.end : level.endBefore);
  const startOf = (e: number) => (e < n ? old[e]!.start : level.startAfter);
  /**
   * The text of the stretches from `first` to `last` less those that stand for no block: the
   * text the blocks were written from. What the editor does not show among them is kept apart,
   * after the new blocks, so it must not be respelled into them.
   */
  const shownText = (first: number, last: number) => {
    let text = '';
    let from = old[first]!.start;
    for (let e = first + 1; e < last; e++) {
      if (old[e]!.node !== null) continue;
      text += level.read(from, old[e]!.start);
      from = old[e + 1]!.start;
    }
    return (text + level.read(from, old[last]!.end)).replace(/\r\n?/g, '\n');
  };
  /** The white space between two offsets, or null when there is none to tell or it holds more than white space. */
  const gapBetween = (from: number, to: number) => {
    if (from < 0 || to < 0) return null;
    const gap = level.read(from, to);
    return /^[ \t]*(?:\r?\n[ \t]*)+$/.test(gap) ? gap : null;
  };
  const lineBreaks = (gap: string) => gap.split('\n').length - 1;
  /** Whether two lines next to each other would be read as one block that the editor shows as two (see `replaceLines`). */
  const apartLines = (x: string, y: string) => !isBlank(x) && !isBlank(y) && !(isListLine(x) && isListLine(y)) && !needsBlankBefore(x, y);
  /** Whether a block ends on a line of its own, so that any block may follow it on the next line. */
  const endsItsLine = (node: ProseNode | null | undefined) => node != null && (node.type.name === 'code_block' || node.type.name === 'heading');
  /**
   * The blank run that goes with the stretches `[from, to)` when they move away: the smaller of
   * the runs before and after them, so that a blank line that set the blocks around them apart
   * stays between those blocks; right after a block that ends its line, the run after them, as
   * a block moved there came in. Null when neither can be told.
   */
  const gapAround = (from: number, to: number): { gap: string; before: boolean } | null => {
    const before = gapBetween(endBefore(from), old[from]!.start);
    const after = gapBetween(old[to - 1]!.end, startOf(to));
    const close = before !== null && lineBreaks(before) < 2 && endsItsLine(entryBeforeOf(from)?.node);
    if (before !== null && (after === null || (!close && lineBreaks(before) <= lineBreaks(after)))) return { gap: before, before: true };
    return after === null ? null : { gap: after, before: false };
  };
  /**
   * Old stretches [from, to), each a block moved elsewhere, replaced by `added`, each a block
   * moved here: the stretches go with one blank run around them and the moved blocks' own text
   * comes in, set apart as it was where it stood (a block other than an item by a blank line at
   * least, or with every empty line a block, by an empty line where it would otherwise be read as
   * part of its neighbour). False when that cannot be done.
   */
  const moveText = (from: number, to: number, added: readonly ProseNode[]): boolean => {
    if (to === from && added.length === 0) return false;
    for (let e = from; e < to; e++) if (!movedAway[e]) return false;
    if (!added.every((node) => movedTo.has(node))) return false;
    const edits: Edit[] = [];
    const lineBreak = level.crlf ? '\r\n' : '\n';
    if (to > from) {
      const around = gapAround(from, to);
      if (around === null) return false;
      let start = around.before ? old[from]!.start - around.gap.length : old[from]!.start;
      let end = around.before ? old[to - 1]!.end : old[to - 1]!.end + around.gap.length;
      // With every empty line a block, the lines around them that would read as one block keep
      // an empty line between them, as when the blocks are deleted.
      const before = entryBeforeOf(from);
      if (level.emptyLines && !endsItsLine(before?.node) && apartLines(lineBefore(old[from]!.start, before), lineAfter(old[to - 1]!.end, entryFrom(to)))) {
        start = old[from]!.start;
        end = old[to - 1]!.end;
      }
      edits.push({ from: start, to: end, text: '', stored: '', entries: [] });
    }
    if (added.length > 0) {
      // Each block comes in with the blank run it went with, on the same side: next to the
      // block before when it stood close to the block before it, so that moving it back puts
      // every byte back.
      const gaps = added.map((node) => {
        const e = movedTo.get(node)!;
        const around = gapAround(e, e + 1) ?? { gap: level.separator, before: true };
        const close = !level.emptyLines && node.type.name !== 'list_item' && lineBreaks(around.gap) < 2;
        return { gap: close ? level.separator : around.gap, before: around.before };
      });
      const next = startOf(to);
      const previous = endBefore(from);
      if (next < 0 && previous < 0) return false;
      let afterPrevious = previous >= 0 && (gaps[0]!.before || next < 0);
      // The blank run where they go stays on their other side. A block that is not an item is set
      // apart from its neighbour by a blank line at least: without one there, it goes right after
      // a block that ends on its own line (a heading, code, front matter) or the run gets a line.
      const there = previous >= 0 && next >= 0 ? gapBetween(previous, next) : null;
      let widen = false;
      if (!level.emptyLines && there !== null && lineBreaks(there) < 2 && added.some((node) => node.type.name !== 'list_item')) {
        if (endsItsLine(entryBeforeOf(from)?.node)) afterPrevious = false;
        else widen = true;
      }
      let text = '';
      const entries: Entry[] = [];
      added.forEach((node, x) => {
        const entry = old[movedTo.get(node)!]!;
        if (afterPrevious) text += gaps[x]!.gap;
        const own = level.read(entry.start, entry.end);
        entries.push({ node, start: text.length, end: text.length + own.length, group: entry.group, spelled: entry.spelled ?? null });
        text += own;
        if (!afterPrevious) text += gaps[x]!.gap;
      });
      // A line break more before them (next to the block before) or after them (next to the one after).
      let lead = widen && !afterPrevious ? lineBreak : '';
      let trail = widen && afterPrevious ? lineBreak : '';
      if (level.emptyLines) {
        // With every empty line a block, an empty line sets them apart from a line next to them
        // that they would otherwise be read as one block with (not after a block that ends its line).
        const textOf = (entry: Entry | null) => (entry ? level.read(entry.start, entry.end) : '');
        const firstOf = (text: string) => splitLines(text)[0]!.replace(/\r$/, '');
        const lastOf = (text: string) => text.slice(text.lastIndexOf('\n') + 1);
        const firstMoved = entries[0]!;
        const lastMoved = entries[entries.length - 1]!;
        const before = entryBeforeOf(from);
        if (previous >= 0 && !endsItsLine(before?.node) && apartLines(lastOf(textOf(before)), firstOf(text.slice(firstMoved.start, firstMoved.end)))) lead += lineBreak;
        if (next >= 0 && !endsItsLine(lastMoved.node) && apartLines(lastOf(text.slice(lastMoved.start, lastMoved.end)), firstOf(textOf(entryFrom(to))))) trail += lineBreak;
      }
      for (const entry of entries) {
        entry.start += lead.length;
        entry.end += lead.length;
      }
      text = lead + text + trail;
      const at = afterPrevious ? previous : next;
      const insertion: Edit = { from: at, to: at, text, stored: text, entries };
      // Edits go in the order of the text: an insertion where a removal begins comes first.
      if (edits.length > 0 && at <= edits[0]!.from) edits.unshift(insertion);
      else edits.push(insertion);
    }
    for (const edit of edits) slots.push({ kind: 'edit', edit });
    return true;
  };
  /**
   * A list new where no block was whose items come from elsewhere (an item moved out of its list
   * by its handle, or pasted where no list was), with their own lines; null for any other blocks.
   */
  const newListText = (added: readonly ProseNode[], first: number, keepBullet = true): string | null => {
    // The library's empty paragraph after a list that ends the note stands for no text.
    const list = added.length - emptyAtEnd(added, level) === 1 && LIST_TYPES.has(added[0]!.type.name) ? added[0]! : null;
    if (!list) return null;
    const ordered = list.type.name === 'ordered_list';
    const writeOne = (item: ProseNode, x: number) => {
      const attrs = ordered ? { ...list.attrs, order: Number(list.attrs['order'] ?? 1) + x } : list.attrs;
      return level.write([list.type.create(attrs, item)], '', first);
    };
    // An item alone in its new list keeps its own bullet: no other item there has one to share.
    const ownBullet = keepBullet && !ordered && list.childCount === 1;
    return knownItemsText(list.content.content, writeOne, list.attrs['spread'] === true ? '\n\n' : '\n', (item, written) => level.itemTextThere(item, written, ownBullet));
  };
  /**
   * Blocks among which are lists new where no list was, whose items come from elsewhere (text cut
   * from inside an item with the sub-items and items after it, pasted at the end of a paragraph;
   * an item pasted on a line the user just made after a paragraph): the blocks as the writer
   * writes them, those lists with their items' own lines under the writer's markers, which keep
   * them apart from lists beside them; null when there are none. The only list among them has
   * none beside it to be kept apart from here (the seams with the blocks around are
   * `keepListsApart`'s), and an item alone in it keeps its own bullet.
   */
  const ownListsAmong = (added: readonly ProseNode[], baseline: string, first: number): string | null => {
    const lists = added.filter((node) => LIST_TYPES.has(node.type.name)).length;
    if (added.length < 2 || lists === 0) return null;
    const whole = level.write(added, baseline, first);
    let text = '';
    let at = 0;
    let kept = false;
    added.forEach((node, x) => {
      if (!LIST_TYPES.has(node.type.name)) return;
      const own = newListText([node], first + x, lists === 1);
      if (own === null) return;
      const list = level.write([node], '', first + x);
      const found = whole.indexOf(list, at);
      if (found < 0) return;
      text += whole.slice(at, found) + own;
      at = found + list.length;
      kept = true;
    });
    return kept ? text + whole.slice(at) : null;
  };
  /**
   * The text of blocks written where they were not: items that come from elsewhere (moved from
   * another list, or cut or copied and pasted) keep their own lines.
   */
  const writeAdded = (added: readonly ProseNode[], baseline: string, first: number): string => {
    const items = added.length > 0 && added.every((node) => node.type.name === 'list_item');
    const own = (baseline === '' ? newListText(added, first) : null) ?? ownListsAmong(added, baseline, first);
    return (
      own ??
      (items ? knownItemsText(added, (node, x) => level.write([node], baseline, first + x), level.separator, level.itemTextThere, level.itemOwnText) : null) ??
      level.write(added, baseline, first)
    );
  };
  /**
   * Two lists side by side of which one took every item of the other (an item moved by its handle
   * out of a list of its own into the list beside it): the emptied list goes with one blank run
   * around it, and the other is spliced item by item. False when that is not what happened.
   */
  const listsJoined = (from: number, to: number, blocks: readonly number[], added: readonly ProseNode[]): boolean => {
    if (level.emptyLines || blocks.length !== 2 || added.length - emptyAtEnd(added, level) !== 1 || blocks[1]! !== blocks[0]! + 1) return false;
    const list = added[0]!;
    if (!LIST_TYPES.has(list.type.name)) return false;
    const items = new Set(list.content.content);
    const kept = blocks.map((e) => {
      const node = old[e]!.node!;
      let count = 0;
      node.forEach((item) => {
        if (items.has(item)) count++;
      });
      return { e, node, count, all: count === node.childCount };
    });
    // The list that grew keeps more of its items than the one emptied had.
    const [grown, emptied] = kept[0]!.count > kept[1]!.count ? [kept[0]!, kept[1]!] : [kept[1]!, kept[0]!];
    if (grown.count === emptied.count || !emptied.all || !sameList(grown.node, list) || !alone(grown.e) || !alone(emptied.e) || old[grown.e]!.stale) return false;
    const around = gapAround(emptied.e, emptied.e + 1);
    if (around === null) return false;
    const slot = spliceItems(old[grown.e]!, list, level);
    if (!slot) return false;
    const start = around.before ? old[emptied.e]!.start - around.gap.length : old[emptied.e]!.start;
    const end = around.before ? old[emptied.e]!.end : old[emptied.e]!.end + around.gap.length;
    const removal: Slot = { kind: 'edit', edit: { from: start, to: end, text: '', stored: '', entries: [] } };
    keep(from, blocks[0]!);
    slots.push(...(emptied.e < grown.e ? [removal, slot] : [slot, removal]));
    keep(blocks[1]! + 1, to);
    for (const node of added.slice(1)) level.written(node);
    return true;
  };
  /**
   * Lists side by side that each stayed a list of its kind (an item moved by its handle from one
   * into the other): each is spliced item by item, and what stands between them stays. False
   * when that is not what happened.
   */
  const listsEachSpliced = (from: number, to: number, blocks: readonly number[], added: readonly ProseNode[]): boolean => {
    if (level.emptyLines || blocks.length < 2 || blocks.length !== added.length - emptyAtEnd(added, level)) return false;
    if (!blocks.every((e, x) => alone(e) && !old[e]!.stale && sameList(old[e]!.node!, added[x]!))) return false;
    const spliced: Slot[] = [];
    for (let x = 0; x < blocks.length; x++) {
      const slot = spliceItems(old[blocks[x]!]!, added[x]!, level);
      if (!slot) return false;
      spliced.push(slot);
    }
    keep(from, blocks[0]!);
    blocks.forEach((e, x) => {
      slots.push(spliced[x]!);
      keep(e + 1, x + 1 < blocks.length ? blocks[x + 1]! : to);
    });
    for (const node of added.slice(blocks.length)) level.written(node);
    return true;
  };
  /** Old stretches [from, to) were replaced by `added`, the children from `first` on. */
  const replace = (from: number, to: number, added: ProseNode[], first: number) => {
    if (moveText(from, to, added)) return;
    const blocks: number[] = [];
    for (let e = from; e < to; e++) if (old[e]!.node !== null) blocks.push(e);
    if (blocks.length === 0 && added.length === 0) {
      keep(from, to);
      return;
    }
    const group = level.newGroup();
    const newEntries = (offset: number, piece: string, spelled: Spelled): Entry[] =>
      piece === '' ? [] : added.map((node) => ({ node, start: offset, end: offset + piece.length, group, spelled }));
    for (const node of added) level.lists.delete(node);
    // The library adds an empty paragraph after a list that ends the note at the first edit: it
    // stands for no text, and the list is still spliced item by item.
    if (listsJoined(from, to, blocks, added)) return;
    if (listsEachSpliced(from, to, blocks, added)) return;
    const nothing = blocks.length === 1 ? emptyAtEnd(added, level) : 0;
    if (blocks.length === 1 && added.length - nothing === 1) {
      const only = old[blocks[0]!]!;
      const alone = (blocks[0]! === 0 || old[blocks[0]! - 1]!.group !== only.group) && (blocks[0]! === n - 1 || old[blocks[0]! + 1]!.group !== only.group);
      const slot = !alone || only.stale ? null : sameList(only.node!, added[0]!) ? spliceItems(only, added[0]!, level) : spliceNested(only, added[0]!, level);
      if (slot) {
        keep(from, blocks[0]!);
        slots.push(slot);
        for (const node of added.slice(1)) level.written(node);
        keep(blocks[0]! + 1, to);
        return;
      }
    }
    const carry = blocks.length === 1 && added.length === 1 ? partsCarried(old[blocks[0]!]!, added[0]!, level) : null;
    forgetInside(added, level);
    if (level.emptyLines) {
      replaceLines(from, to, added, first, blocks, group);
      return;
    }
    if (blocks.length === 0) {
      const written = writeAdded(added, '', first);
      if (written === '') {
        for (const node of added) level.written(node);
        keep(from, to);
        return;
      }
      const spelled = { markdown: written, baseline: '' };
      const piece = fileBreaks(written);
      const stored = stripInvisibleRuns(piece);
      const separator = level.separator;
      const previous = endBefore(from);
      const next = startOf(from);
      let edit: Edit;
      if (previous >= 0) edit = { from: previous, to: previous, text: separator + piece, stored: separator + stored, entries: newEntries(separator.length, stored, spelled) };
      else if (next >= 0) edit = { from: next, to: next, text: piece + separator, stored: stored + separator, entries: newEntries(0, stored, spelled) };
      else {
        const at = level.read(0, 1) === '\ufeff' ? 1 : 0;
        edit = { from: at, to: at, text: piece, stored, entries: newEntries(0, stored, spelled) };
      }
      slots.push({ kind: 'edit', edit });
      keep(from, to);
      return;
    }
    const firstBlock = blocks[0]!;
    const lastBlock = blocks[blocks.length - 1]!;
    keep(from, firstBlock);
    const only = old[firstBlock]!;
    const alone = (firstBlock === 0 || old[firstBlock - 1]!.group !== only.group) && (lastBlock === n - 1 || old[lastBlock + 1]!.group !== only.group);
    let start = only.start;
    let end = old[lastBlock]!.end;
    const current = shownText(firstBlock, lastBlock);
    // The writer's Markdown of the blocks as they were is known when a save wrote them as a group.
    const spelled = only.spelled;
    const cached = spelled != null && alone && blocks.every((e) => old[e]!.spelled === spelled) ? spelled : null;
    const baseline = cached?.baseline ?? current;
    const after = writeAdded(added, baseline, first);
    if (after === '') for (const node of added) level.written(node);
    const numbered = withNoteDelimiters(current, () => cached?.markdown ?? level.write(blocks.map((e) => old[e]!.node!), baseline, firstBlock), after);
    const linked = withNoteLinks(current, numbered, level.targets);
    const definitions = definitionsIn(current, [...level.outer, ...blocks.flatMap((e) => level.definitions.get(old[e]!.node!) ?? [])]);
    const written = keepDefinitions(definitions, after === '' ? '' : respellAround(definitions, current, linked.before, linked.after));
    if (definitions.length > 0) for (const node of added) level.definitions.set(node, definitions);
    const piece = fileBreaks(written);
    const stored = stripInvisibleRuns(piece);
    // Text the editor does not show stays, after the new blocks.
    let replacement = piece;
    let storedReplacement = stored;
    const pieceEntries = newEntries(0, stored, { markdown: after, baseline });
    // List items written together are told apart where their lines show where each begins: a
    // later change of one then leaves the others' lines as they are (each is its own group).
    const apart = added.length > 1 && pieceEntries.length === added.length && added.every((node) => node.type.name === 'list_item') ? itemsApart(stored, added.length) : null;
    apart?.forEach((range, x) => {
      pieceEntries[x] = { node: added[x]!, start: range.start, end: range.end, group: level.newGroup() };
    });
    for (let e = firstBlock + 1; e < lastBlock; e++) {
      if (old[e]!.node !== null) continue;
      const gap = storedReplacement === '' ? '' : level.separator;
      const hidden = level.read(old[e]!.start, old[e]!.end);
      pieceEntries.push({ node: null, start: storedReplacement.length + gap.length, end: storedReplacement.length + gap.length + hidden.length, group: level.newGroup() });
      replacement += gap + hidden;
      storedReplacement += gap + hidden;
    }
    carry?.(level.read(start, end), storedReplacement);
    if (replacement === '') {
      // The blocks went: one of the blank runs around them goes with them, the smaller one, so
      // that a blank line setting the blocks around them apart stays.
      const previous = endBefore(firstBlock);
      const next = startOf(lastBlock + 1);
      const around = gapAround(firstBlock, lastBlock + 1);
      if (around !== null && !around.before) end = next;
      else if (previous >= 0) start = previous;
      else if (next >= 0) end = next;
    }
    slots.push({ kind: 'edit', edit: { from: start, to: end, text: replacement, stored: storedReplacement, entries: pieceEntries } });
    keep(lastBlock + 1, to);
  };
  /** The stretch before `e` and the one from `e` on (null: none). */
  const entryBeforeOf = (e: number) => (e > 0 ? old[e - 1]! : level.entryBefore);
  const entryFrom = (e: number) => (e < n ? old[e]! : level.entryAfter);
  /** The line before a stretch (`''` when a blank line stands between). */
  const lineBefore = (at: number, entry: Entry | null) => {
    if (!entry || /\n[^\n]*\n/.test(level.read(entry.end, at))) return '';
    const text = level.read(entry.start, entry.end);
    return text.slice(text.lastIndexOf('\n') + 1);
  };
  const lineAfter = (at: number, entry: Entry | null) => {
    if (!entry || /\n[^\n]*\n/.test(level.read(at, entry.start))) return '';
    const text = level.read(entry.start, entry.end);
    const cut = text.indexOf('\n');
    return cut < 0 ? text : text.slice(0, cut);
  };
  /**
   * With every empty line a block, a run of blocks written anew takes the lines of the old
   * ones; an empty paragraph is an empty line. Next to a block of text it is set apart by an
   * empty line where the editor's own writing would set it apart.
   */
  const replaceLines = (from: number, to: number, added: ProseNode[], first: number, blocks: number[], group: number) => {
    const lineBreak = level.crlf ? '\r\n' : '\n';
    const previous = entryBeforeOf(blocks.length > 0 ? blocks[0]! : from);
    const next = entryFrom(blocks.length > 0 ? blocks[blocks.length - 1]! + 1 : from);
    let start: number;
    let end: number;
    if (blocks.length > 0) {
      keep(from, blocks[0]!);
      start = old[blocks[0]!]!.start;
      end = old[blocks[blocks.length - 1]!]!.end;
    } else start = end = previous ? previous.end : next ? next.start : level.read(0, 1) === '\ufeff' ? 1 : 0;
    const current = blocks.length > 0 ? shownText(blocks[0]!, blocks[blocks.length - 1]!) : '';
    const after = level.write(added, current, first);
    const numbered = withNoteDelimiters(current, () => level.write(blocks.map((e) => old[e]!.node!), current, blocks[0]!), after);
    const linked = withNoteLinks(current, numbered, level.targets);
    const definitions = definitionsIn(current, blocks.flatMap((e) => level.definitions.get(old[e]!.node!) ?? []));
    let written = added.length === 0 ? '' : blocks.length === 0 ? after : respellAround(definitions, current, linked.before, linked.after);
    written = added.length === 0 ? '' : keepDefinitions(definitions, written);
    if (definitions.length > 0) for (const node of added) level.definitions.set(node, definitions);
    // Every block stands for at least one line (an empty paragraph for one empty line, whatever
    // the writer makes of a run of them); text the editor does not show stays, after them.
    // Only text counts: a paragraph of HTML or an image has no text content and is not empty.
    const empty = added.length > 0 && added.every((node) => node.type.name === 'paragraph' && node.content.content.every((child) => child.isText && /^\u200b*$/.test(child.text!)));
    const own = empty || (written === '' && added.length > 0) ? added.map(() => '').join('\n') : written;
    let lines = own;
    const hidden: Entry[] = [];
    for (let e = blocks[0] ?? 0; blocks.length > 0 && e < blocks[blocks.length - 1]!; e++) {
      if (old[e]!.node !== null) continue;
      // A definition right under a line of text would be read as more of its paragraph.
      const gap = lines === '' && added.length === 0 ? '' : hidden.length === 0 && !isBlank(own.slice(own.lastIndexOf('\n') + 1)) ? '\n\n' : '\n';
      const text = level.read(old[e]!.start, old[e]!.end).replace(/\r\n?/g, '\n');
      hidden.push({ node: null, start: lines.length + gap.length, end: lines.length + gap.length + text.length, group: level.newGroup() });
      lines += gap + text;
    }
    const p = lineBefore(start, previous);
    const c = lineAfter(end, next);
    const apart = apartLines;
    let edit: Edit;
    if (added.length === 0 && lines === '') {
      // The lines go with one line break, unless the blocks around them then need an empty line between.
      if (apart(p, c)) edit = { from: start, to: end, text: '', stored: '', entries: [] };
      else if (previous) edit = { from: previous.end, to: end, text: '', stored: '', entries: [] };
      else if (next) edit = { from: start, to: next.start, text: '', stored: '', entries: [] };
      else edit = { from: start, to: end, text: '', stored: '', entries: [] };
    } else {
      const piece = (level.crlf ? lines.replace(/\n/g, lineBreak) : lines);
      const stored = stripInvisibleRuns(piece);
      const firstLine = splitLines(lines)[0]!;
      const lastLine = lines.slice(lines.lastIndexOf('\n') + 1);
      // Only where an empty line or nothing stood next to the neighbour: lines the note has together stay so.
      const wasBlank = (line: string | undefined) => blocks.length === 0 || line === undefined || isBlank(line);
      const oldLines = splitLines(current);
      const head = (wasBlank(oldLines[0]) && apart(p, firstLine) ? lineBreak : '') + (blocks.length === 0 && previous ? lineBreak : '');
      const tail = (wasBlank(oldLines[oldLines.length - 1]) && apart(lastLine, c) ? lineBreak : '') + (blocks.length === 0 && !previous && next ? lineBreak : '');
      // Offsets in the stored text (the note's line breaks, no invisible runs).
      const at = (offset: number) => head.length + stripInvisibleRuns(level.crlf ? lines.slice(0, offset).replace(/\n/g, lineBreak) : lines.slice(0, offset)).length;
      const entries: Entry[] = added.map((node) => ({ node, start: at(0), end: at(own.length), group, spelled: null }));
      for (const entry of hidden) entries.push({ ...entry, start: at(entry.start), end: at(entry.end) });
      edit = { from: start, to: end, text: head + piece + tail, stored: head + stored + tail, entries };
    }
    slots.push({ kind: 'edit', edit });
    keep(blocks.length > 0 ? blocks[blocks.length - 1]! + 1 : from, to);
  };
  let oldAt = 0;
  let run: ProseNode[] = [];
  let runStart = 0;
  for (let c = 0; c < count; c++) {
    const e = anchors[c]!;
    if (e === -2) continue;
    if (e < 0) {
      if (run.length === 0) runStart = c;
      run.push(kids[c]!);
      continue;
    }
    if (run.length > 0 || e > oldAt) replace(oldAt, e, run, runStart);
    if (run.length > 0) run = [];
    slots.push({ kind: 'entry', entry: old[e]! });
    oldAt = e + 1;
  }
  replace(oldAt, n, run, runStart);
  return slots;
}

/**
 * The indices of the longest run of `found` (-1: none) that rises, in order: the children that
 * keep the order of the stretches they were read from.
 */
function inOrder(found: Int32Array): number[] {
  // tails[l]: the child ending the rising run of length l + 1 that ends lowest.
  const tails: number[] = [];
  const before = new Int32Array(found.length).fill(-1);
  for (let c = 0; c < found.length; c++) {
    const e = found[c]!;
    if (e < 0) continue;
    let low = 0;
    let high = tails.length;
    while (low < high) {
      const mid = (low + high) >> 1;
      if (found[tails[mid]!]! < e) low = mid + 1;
      else high = mid;
    }
    before[c] = low > 0 ? tails[low - 1]! : -1;
    tails[low] = c;
  }
  const run: number[] = [];
  for (let c = tails.length > 0 ? tails[tails.length - 1]! : -1; c >= 0; c = before[c]!) run.push(c);
  return run.reverse();
}

/**
 * The items of a changed list matched with the items it had, and only the items that changed
 * written; null when the items of the list as it was are not known.
 */
function spliceItems(entry: Entry, list: ProseNode, level: Level): Slot | null {
  const was = entry.node!;
  const items = level.lists.get(was);
  const n = was.childCount;
  if (!items || items.entries.length !== n) return null;
  const groups = items.entries;
  const kids = list.content.content;
  const count = kids.length;
  // The items at the start and at the end that the edit did not reach, by identity; a changed
  // item's group is taken whole.
  let a = 0;
  while (a < n && a < count && kids[a] === was.child(a)) a++;
  while (a > 0 && a < n && groups[a - 1]!.group === groups[a]!.group) a--;
  let b = 0;
  while (b < n - a && b < count - a && kids[count - 1 - b] === was.child(n - 1 - b)) b++;
  while (b > 0 && b < n - a && groups[n - b - 1]!.group === groups[n - b]!.group) b--;
  const base = entry.start;
  const old: Entry[] = [];
  for (let x = a; x < n - b; x++) old.push(moved(itemAt(items, x), base, was.child(x)));
  // New items are set apart from the others as the note sets its items apart.
  const between = n > 1 ? level.read(base + itemAt(items, 0).end, base + itemAt(items, 1).start) : list.attrs['spread'] === true ? '\n\n' : '\n';
  const lineBreak = level.crlf ? '\r\n' : '\n';
  const separator = (between.match(/\r\n|\r|\n/g)?.length ?? 1) > 1 ? lineBreak + lineBreak : lineBreak;
  const ordered = list.type.name === 'ordered_list';
  const readList = (from: number, to: number) => level.read(base + from, base + Math.min(to, entry.end - base));
  const numbering = ordered ? numberingOf(readList) : null;
  const bullet = ordered ? null : (bulletOf(splitLines(readList(0, 256))[0]!)?.bullet ?? null);
  const inner: Level = {
    ...level,
    separator,
    emptyLines: false,
    endBefore: a > 0 ? base + itemAt(items, a - 1).end : -1,
    startAfter: b > 0 ? base + itemAt(items, n - b).start : -1,
    entryBefore: null,
    entryAfter: null,
    // A run of items is written as a list of its own, numbered from where it stands.
    write: (nodes, baseline, index) => {
      const attrs = ordered ? { ...list.attrs, order: Number(list.attrs['order'] ?? 1) + a + index } : list.attrs;
      const written = level.write([list.type.create(attrs, nodes as ProseNode[])], baseline, 0);
      if (numbering !== null) return numbered(written, numbering);
      // New items alone have no text of the note to take the list's bullet from.
      return bullet !== null && baseline === '' ? bulleted(written, bullet) : written;
    },
    standsForNothing: () => false,
    written: () => {},
    outer: level.definitions.get(was) ?? level.outer,
  };
  if (inner.outer.length > 0) level.definitions.set(list, inner.outer);
  const { entries, edits } = place(spliceStretches(old, kids.slice(a, count - b), inner));
  if (entries.length === count - a - b) {
    // The items before the edit stay as they were; those after it move with it.
    const shift = edits.reduce((sum, edit) => sum + edit.stored.length - (edit.to - edit.from), 0);
    const written = entries.map((item) => moved(item, -base, null));
    level.lists.set(list, itemsAfterSave(items, a, n - b, written, shift));
  } else level.lists.delete(list);
  return { kind: 'list', entry: { node: list, start: entry.start, end: entry.end, group: entry.group }, edits };
}

/**
 * An item of which only a list among its blocks changed (a sub-item typed in, added or
 * removed), with only that list's changed items written, each line indented as the list's first
 * line is in the note; null when the item changed otherwise or where its lists stand is not
 * known.
 */
function spliceNested(entry: Entry, item: ProseNode, level: Level): Slot | null {
  const was = entry.node!;
  const parts = level.parts.get(was);
  const n = was.childCount;
  if (!parts || parts.length !== entry.end - entry.start || was.type !== item.type || n !== item.childCount || !sameAttrs(was, item)) return null;
  let changed = -1;
  for (let c = 0; c < n; c++) {
    if (was.child(c) === item.child(c)) continue;
    if (changed >= 0) return null;
    changed = c;
  }
  const stretch = changed < 0 ? null : parts.lists[changed];
  if (!stretch) return null;
  const list = was.child(changed);
  const items = level.lists.get(list);
  // Told for this text of the list: its last item ends where the list does.
  if (!items || items.entries.length === 0 || itemAt(items, items.entries.length - 1).end !== stretch.end - stretch.start) return null;
  const start = entry.start + stretch.start;
  const indent = /^[ \t]*/.exec(level.read(start, start + itemAt(items, 0).end))![0];
  const nested: Level = {
    ...level,
    write: (nodes, baseline) => indentLines(level.writeBlocks(nodes, dedentLines(baseline, indent)), indent),
  };
  const slot = sameList(list, item.child(changed)) ? spliceItems({ node: list, start, end: entry.start + stretch.end, group: entry.group }, item.child(changed), nested) : null;
  if (slot?.kind !== 'list') return null;
  const shift = slot.edits.reduce((sum, edit) => sum + edit.stored.length - (edit.to - edit.from), 0);
  const lists = parts.lists.map((at, c) => (at === null || c < changed ? at : { start: c === changed ? at.start : at.start + shift, end: at.end + shift }));
  level.parts.set(item, { length: parts.length + shift, lists });
  return { kind: 'list', entry: { node: item, start: entry.start, end: entry.end, group: entry.group }, edits: slot.edits };
}

/**
 * An item written anew (a block of its own changed, not one of its lists) keeps what is told of
 * the lists among its blocks where the write kept their text byte for byte: the function answers
 * that from the item's text before and after the write.
 */
function partsCarried(entry: Entry, item: ProseNode, level: Level): ((before: string, after: string) => void) | null {
  const was = entry.node!;
  const parts = level.parts.get(was);
  if (!parts || parts.length !== entry.end - entry.start || was.type !== item.type || was.childCount !== item.childCount) return null;
  const lists = parts.lists.map((at, c) => {
    const node = was.child(c);
    const items = at && node === item.child(c) ? level.lists.get(node) : undefined;
    return at && items ? { at, node, items } : null;
  });
  if (lists.every((list) => list === null)) return null;
  return (before, after) => {
    const head = commonPrefix(before, after);
    const tail = commonSuffix(before, after, Math.min(before.length, after.length) - head);
    const shift = after.length - before.length;
    // A list kept whole with the line break before or after it.
    const kept = lists.map((list) => {
      if (!list) return null;
      const { at, node, items } = list;
      const place = at.end < head ? at : at.start > before.length - tail ? { start: at.start + shift, end: at.end + shift } : null;
      if (place) level.lists.set(node, items);
      return place;
    });
    if (kept.some((place) => place !== null)) level.parts.set(item, { length: after.length, lists: kept });
  };
}

/** Each line of a text that is not empty with `indent` before it. */
function indentLines(text: string, indent: string): string {
  return indent === '' ? text : text.split('\n').map((line) => (line === '' ? line : indent + line)).join('\n');
}

/** Each line of a text with `indent` taken off where it begins with it. */
function dedentLines(text: string, indent: string): string {
  return indent === '' ? text : text.split('\n').map((line) => (line.startsWith(indent) ? line.slice(indent.length) : line)).join('\n');
}

const ITEM_START = /^([ \t]*)(?:[-+*]|\d{1,9}[.)])(?=[ \t\r]|$)/;

/**
 * Where each of `count` list items written one after the other in `text` stands: each begins
 * with a marker at the first one's indent and ends with its last line that is not blank. Null
 * when the lines do not show `count` such beginnings.
 */
function itemsApart(text: string, count: number): { start: number; end: number }[] | null {
  const starts: number[] = [];
  let indent: string | null = null;
  let at = 0;
  for (const line of text.split('\n')) {
    const mark = ITEM_START.exec(line);
    if (at === 0 && !mark) return null;
    if (mark && (indent === null || mark[1] === indent)) {
      indent ??= mark[1]!;
      starts.push(at);
    }
    at += line.length + 1;
  }
  if (starts.length !== count) return null;
  return starts.map((start, x) => ({ start, end: start + text.slice(start, x + 1 < count ? starts[x + 1]! : text.length).trimEnd().length }));
}

/** How many of the blocks at the end of `added` (not the first) are empty paragraphs that the writer writes as nothing. */
function emptyAtEnd(added: readonly ProseNode[], level: Level): number {
  if (level.emptyLines) return 0;
  let count = 0;
  while (count < added.length - 1) {
    const node = added[added.length - 1 - count]!;
    if (node.type.name !== 'paragraph' || node.content.size > 0 || level.write([node], '', 0) !== '') break;
    count++;
  }
  return count;
}

/**
 * Where the slots that wrote text lie after the save (offsets in the text without invisible
 * runs), or null when every edit put back the bytes it replaced.
 */
function changedRange(slots: readonly Slot[], read: (start: number, end: number) => string): { start: number; end: number } | null {
  let start = -1;
  let end = -1;
  let delta = 0;
  let same = true;
  const apply = (edit: Edit) => {
    if (same && edit.stored !== read(edit.from, edit.to)) same = false;
    delta += edit.stored.length - (edit.to - edit.from);
  };
  for (const slot of slots) {
    if (slot.kind === 'entry') continue;
    if (slot.kind === 'edit') {
      if (start < 0) start = slot.edit.from + delta;
      apply(slot.edit);
      end = slot.edit.to + delta;
    } else {
      if (start < 0) start = slot.entry.start + delta;
      for (const edit of slot.edits) apply(edit);
      end = slot.entry.end + delta;
    }
  }
  return same || start < 0 ? null : { start, end };
}
