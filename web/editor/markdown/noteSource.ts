/**
 * Where each block of the editor's document stands in the note: the read spans the editor's input
 * gave its top-level blocks (and a list's items, and the blocks of an item holding a list), turned
 * into stretches of the note's text that a save keeps byte for byte or writes again. The
 * stretches of a long note are kept as columns that a save does not copy, with the stretches it
 * wrote and the shift of all those after them laid over the columns (see `Patch`), so that a save
 * costs the blocks it writes, not the note; the pairing of old and new blocks that decides what is
 * written is `splice.ts`'s.
 */

import type { Node as ProseNode } from '@milkdown/kit/prose/model';

import type { EditorInput } from './layout';
import type { LinkTarget } from './referenceLinks';
import { commonPrefix, commonSuffix } from './respell';

/** Where a block stood in the editor's input; for a list, where its items stood, and for an item holding a list, where its blocks stood. */
export interface ReadSpan {
  start: number;
  end: number;
  items?: ReadonlyArray<ReadSpan> | null;
  children?: ReadonlyArray<ReadSpan> | null;
}

/** A top-level block of a document and where it stood in the editor's input it was read from. */
export interface ReadBlock {
  node: ProseNode;
  start: number;
  end: number;
  /** For a list, where each of its items stood. */
  items?: ReadonlyArray<ReadSpan> | null;
}

/** A span `offset` further on, with its items and blocks. */
function shiftSpan(span: ReadSpan, offset: number): ReadSpan {
  if (offset === 0) return span;
  return {
    start: span.start + offset,
    end: span.end + offset,
    items: span.items?.map((item) => shiftSpan(item, offset)) ?? null,
    children: span.children?.map((child) => shiftSpan(child, offset)) ?? null,
  };
}

/**
 * Pairs a freshly read document's top-level blocks with where they stood in the text (one block
 * per top-level node of the Markdown tree); blocks the library added after them (an empty
 * paragraph at the end) stand for no text. Null when the two do not pair.
 */
export function readBlocks(
  doc: ProseNode,
  tops: ReadonlyArray<ReadSpan> | null,
  offset = 0,
): ReadBlock[] | null {
  // An empty text may not go through the Markdown reader at all.
  const empty = doc.content.size === 0 || (doc.childCount === 1 && doc.child(0).content.size === 0);
  if (!tops && !empty) return null;
  tops ??= [];
  if (doc.childCount < tops.length) return null;
  for (let i = tops.length; i < doc.childCount; i++) if (doc.child(i).content.size > 0) return null;
  const blocks: ReadBlock[] = tops.map((top, i) => {
    const node = doc.child(i);
    // Items are told only where the list's items are the items read.
    const items = top.items && top.items.length === node.childCount ? top.items.map((item) => shiftSpan(item, offset)) : null;
    return { node, start: top.start + offset, end: top.end + offset, items };
  });
  for (let i = tops.length; i < doc.childCount; i++) blocks.push({ node: doc.child(i), start: -1, end: -1 });
  return blocks;
}

/** The writer's Markdown for the blocks a save wrote together, and the text it was made against. */
export interface Spelled {
  markdown: string;
  baseline: string;
}

/** A stretch of the note: a block of the document (`node`), or text the editor does not show (null). */
export interface Entry {
  node: ProseNode | null;
  start: number;
  end: number;
  /** Blocks written together share a group: a change of one writes all of them again. */
  group: number;
  /** The text changed under the block (not by a save of it): it is written again at the next save. */
  stale?: boolean;
  /** Set on the blocks a save wrote: the next save of the same blocks need not write them as they were. */
  spelled?: Spelled | null;
}

/** The stretches of a note as columns. */
interface Columns {
  nodes: (ProseNode | null)[];
  starts: Int32Array;
  ends: Int32Array;
  groupOf: Int32Array;
  stale: Uint8Array | null;
}

/**
 * The stretches that saves wrote since the columns were made: the columns' stretches `[from, to)`
 * are replaced by `entries` (offsets in the note as it is), and those from `to` on lie `shift`
 * further on.
 */
interface EntryPatch {
  from: number;
  to: number;
  entries: Entry[];
  shift: number;
}

/** The stretches' patch and the text's: the note's text is the columns' text with the piece the saves wrote laid over it. */
export interface Patch extends EntryPatch {
  /** The note's text is the columns' text with `[at, end)` replaced by `piece`. */
  at: number;
  end: number;
  piece: string;
}

/**
 * The note's text and the stretches of it, in order: each stands for a block of the document, or
 * for text the editor does not show. Read it through the functions below.
 */
export interface NoteSource {
  /** The note's text (read it through `readText`: the text itself may be pieces not yet joined). */
  readonly text: string;
  /** The text when the columns were made. */
  readonly base: string;
  /** Whether the note breaks its lines with CR LF (told once, not at every save of a long note). */
  readonly crlf: boolean;
  readonly columns: Columns;
  readonly patch: Patch | null;
  /** The number of stretches. */
  readonly count: number;
  /** Every empty line of the note is a block of its own (an empty paragraph), and the blocks are its lines. */
  readonly emptyLines: boolean;
  readonly groups: number;
  /** Blocks that stand for no text (the editor's trailing paragraph, an empty paragraph it shows). */
  readonly virtual: ReadonlySet<ProseNode>;
  /**
   * The items of lists, by list, offsets from the list's start. Shared along a note's saves: a
   * list is entered when its text is written, and a later write of the same list replaces it.
   */
  readonly lists: WeakMap<ProseNode, Items>;
  /** Where the lists inside an item stand, by item (shared likewise): a list inside an item is spliced item by item too. */
  readonly parts: WeakMap<ProseNode, ItemParts>;
  /** The lines of link reference definitions among the lines of a block, which the editor does not show (shared likewise). */
  readonly definitions: WeakMap<ProseNode, readonly string[]>;
  /** The note's link reference definitions as the document was read: each label's target by its key. */
  readonly targets: ReadonlyMap<string, LinkTarget>;
  /** The save that made this text, so that a document brought back to the one before it gets that text back. */
  readonly saved?: SavedOver | null;
}

/**
 * A save, told by the blocks it reached: the top-level blocks of the document it wrote
 * (`doc`, the array the document holds, not a copy), of which those from `from` to `to` took
 * the place of the blocks `before` had there (`replaced`).
 */
export interface SavedOver {
  before: NoteSource;
  doc: readonly ProseNode[];
  from: number;
  to: number;
  replaced: readonly ProseNode[];
  /** The stretches of `before` the save wrote anew: `[first, first + count)`, the replaced blocks among them. */
  first: number;
  count: number;
}

/**
 * Where the lists among an item's blocks stand, offsets from the item's start (null for a block
 * that is not such a list), told while the item's text was `length` long: a text of another
 * length is not the one they were told for.
 */
export interface ItemParts {
  length: number;
  lists: ReadonlyArray<{ start: number; end: number } | null>;
}

/**
 * The items of a list: `entries`, those from `from` on lying `shift` further on than their
 * offsets say. A save of one item moves the items after it by changing `shift`, without a new
 * entry for each of them: typing on in one item of a long list costs that item.
 */
export interface Items {
  entries: readonly Entry[];
  from: number;
  shift: number;
}

/** Item `x` with its offsets from the list's start. */
export function itemAt(items: Items, x: number): Entry {
  const entry = items.entries[x]!;
  return x >= items.from && items.shift !== 0 ? moved(entry, items.shift) : entry;
}

/**
 * The items after a save that wrote the items `[a, after)` of `items` as `written`, moving those
 * after them by `shift`. Only items whose own shift must differ from their neighbours' get a new
 * entry: none while the saves stay in one item.
 */
export function itemsAfterSave(items: Items, a: number, after: number, written: readonly Entry[], shift: number): Items {
  const { entries, from, shift: was } = items;
  const n = entries.length;
  const next: Entry[] = [];
  for (let x = 0; x < a; x++) next.push(x >= from && was !== 0 ? moved(entries[x]!, was) : entries[x]!);
  for (const entry of written) next.push(entry);
  const first = next.length;
  // The items after the edit keep their entries, with one shift for all of them.
  const carried = from <= after ? was : 0;
  for (let x = after; x < n; x++) next.push(x >= from && was !== carried ? moved(entries[x]!, was - carried) : entries[x]!);
  return { entries: next, from: first, shift: carried + shift };
}

function columnsOf(entries: readonly Entry[]): Columns {
  const stale = entries.some((entry) => entry.stale === true) ? Uint8Array.from(entries, (entry) => (entry.stale ? 1 : 0)) : null;
  return {
    nodes: entries.map((entry) => entry.node),
    starts: Int32Array.from(entries, (entry) => entry.start),
    ends: Int32Array.from(entries, (entry) => entry.end),
    groupOf: Int32Array.from(entries, (entry) => entry.group),
    stale,
  };
}

function sourceOf(text: string, entries: readonly Entry[], groups: number, shared: Pick<NoteSource, 'virtual' | 'lists' | 'parts' | 'definitions' | 'targets' | 'emptyLines'>): NoteSource {
  const { virtual, lists, parts, definitions, targets, emptyLines } = shared;
  return { text, base: text, crlf: text.includes('\r\n'), columns: columnsOf(entries), patch: null, count: entries.length, emptyLines, groups, virtual, lists, parts, definitions, targets };
}

/**
 * The note's text from `start` to `end`, read from the text the columns were made from and the
 * piece the saves since wrote, so that a save does not join a long note's pieces into one text.
 */
export function readText(source: NoteSource, start: number, end: number): string {
  const patch = source.patch;
  if (patch === null) return source.base.slice(start, end);
  const pieceEnd = patch.at + patch.piece.length;
  const shift = patch.piece.length - (patch.end - patch.at);
  if (end <= patch.at) return source.base.slice(start, end);
  if (start >= pieceEnd) return source.base.slice(start - shift, end - shift);
  let out = '';
  if (start < patch.at) out += source.base.slice(start, patch.at);
  out += patch.piece.slice(Math.max(start - patch.at, 0), Math.min(end, pieceEnd) - patch.at);
  if (end > pieceEnd) out += source.base.slice(patch.end, end - shift);
  return out;
}

/** The columns' index of stretch `i` from the patch on (`i` at or past the patch's entries). */
function columnIndex(patch: Patch, i: number): number {
  return i - patch.from - patch.entries.length + patch.to;
}

export function nodeAt(source: NoteSource, i: number): ProseNode | null {
  const patch = source.patch;
  if (patch === null || i < patch.from) return source.columns.nodes[i]!;
  if (i < patch.from + patch.entries.length) return patch.entries[i - patch.from]!.node;
  return source.columns.nodes[columnIndex(patch, i)]!;
}

export function groupAt(source: NoteSource, i: number): number {
  const patch = source.patch;
  if (patch === null || i < patch.from) return source.columns.groupOf[i]!;
  if (i < patch.from + patch.entries.length) return patch.entries[i - patch.from]!.group;
  return source.columns.groupOf[columnIndex(patch, i)]!;
}

/** Stretch `i` with its offsets in the note as it is. */
export function entryAt(source: NoteSource, i: number): Entry {
  const patch = source.patch;
  const c = source.columns;
  let x = i;
  let shift = 0;
  if (patch !== null && i >= patch.from) {
    if (i < patch.from + patch.entries.length) return patch.entries[i - patch.from]!;
    x = columnIndex(patch, i);
    shift = patch.shift;
  }
  return { node: c.nodes[x]!, start: c.starts[x]! + shift, end: c.ends[x]! + shift, group: c.groupOf[x]!, stale: c.stale !== null && c.stale[x] === 1 };
}

function entriesOf(source: NoteSource): Entry[] {
  return Array.from({ length: source.count }, (_, i) => entryAt(source, i));
}

/** Where the text each block stands for lies in the note, by block. */
export function sourceRanges(source: NoteSource): Map<ProseNode, { start: number; end: number }> {
  const ranges = new Map<ProseNode, { start: number; end: number }>();
  for (let i = 0; i < source.count; i++) {
    const entry = entryAt(source, i);
    if (entry.node) ranges.set(entry.node, { start: entry.start, end: entry.end });
  }
  return ranges;
}

/** Where the text a block of the document stands for lies in the note, or null. */
export function sourceRange(source: NoteSource, node: ProseNode): { start: number; end: number } | null {
  for (let i = 0; i < source.count; i++) {
    if (nodeAt(source, i) !== node) continue;
    const entry = entryAt(source, i);
    return { start: entry.start, end: entry.end };
  }
  return null;
}

/** Where the text each item of a list block stands for lies in the note, or null when not told. */
export function itemRanges(source: NoteSource, node: ProseNode, range = sourceRange(source, node)): Array<{ start: number; end: number }> | null {
  const items = source.lists.get(node);
  if (!range || !items) return null;
  return items.entries.map((_entry, x) => {
    const item = itemAt(items, x);
    return { start: range.start + item.start, end: range.start + item.end };
  });
}

/**
 * Where the lists among the blocks of a list item lie in the note (null for a block that is not a
 * list known item by item), given where the item lies; null when not told.
 */
export function nestedListRanges(source: NoteSource, item: ProseNode, range: { start: number; end: number }): Array<{ start: number; end: number } | null> | null {
  const parts = source.parts.get(item);
  if (!parts || parts.length !== range.end - range.start) return null;
  return parts.lists.map((at) => at && { start: range.start + at.start, end: range.start + at.end });
}

/** Offsets where the lines of a text start and where their content ends (line breaks as Markdown reads them). */
function lineBounds(text: string, from = 0): { starts: number[]; ends: number[] } {
  const starts = [from];
  const ends: number[] = [];
  const breaks = /\r\n|\r|\n/g;
  breaks.lastIndex = from;
  for (let match = breaks.exec(text); match; match = breaks.exec(text)) {
    ends.push(match.index);
    starts.push(match.index + match[0].length);
  }
  ends.push(text.length);
  return { starts, ends };
}

/** The index of the line holding `offset`. */
function lineAt(starts: readonly number[], offset: number): number {
  let low = 0;
  let high = starts.length - 1;
  while (low < high) {
    const mid = (low + high + 1) >> 1;
    if (starts[mid]! <= offset) low = mid;
    else high = mid - 1;
  }
  return low;
}

/**
 * The source of each block of a document read from `input` (the editor's input for `text`), or
 * null when the conversion moved lines so that it cannot be told. Lines of the note that no block
 * stands for (link definitions the editor does not show) are kept as stretches of their own.
 */
export function noteSource(text: string, input: EditorInput, blocks: readonly ReadBlock[] | null, layout: { emptyLines?: boolean } = {}): NoteSource | null {
  const origins = input.origins;
  if (!origins || !blocks) return null;
  const file = lineBounds(text, text.startsWith('\ufeff') ? 1 : 0);
  const shown = lineBounds(input.markdown).starts;
  const entries: Entry[] = [];
  const covered = new Uint8Array(file.starts.length);
  let previous = -1;
  const virtual = new Set<ProseNode>();
  const lists = new WeakMap<ProseNode, Items>();
  const parts = new WeakMap<ProseNode, ItemParts>();
  const definitions = new WeakMap<ProseNode, readonly string[]>();
  const shownLines = new Uint8Array(file.starts.length);
  for (const origin of origins) if (origin >= 0 && origin < shownLines.length) shownLines[origin] = 1;
  /** The note's lines of a stretch of the input, or null when it came from no line of the note. */
  const fileLines = (start: number, end: number): [number, number] | null => {
    const first = lineAt(shown, start);
    const last = lineAt(shown, Math.max(start, end - 1));
    let from = -1;
    let to = -1;
    for (let line = first; line <= last; line++) {
      const origin = origins[line] ?? -1;
      if (origin < 0) continue;
      if (from < 0) from = origin;
      to = origin;
    }
    return from < 0 ? null : [from, to];
  };
  /**
   * Enters the lists inside the items of `list` (its items read as `spans`, their stretches
   * `items` from `listStart`): a list that begins on a line of its own below its item's first
   * line, after the item's blocks before it, its items on lines of their own.
   */
  const enterItems = (list: ProseNode, spans: ReadonlyArray<ReadSpan>, items: readonly Entry[], listStart: number) => {
    spans.forEach((span, x) => {
      const item = list.child(x);
      const children = span.children;
      if (!children || children.length !== item.childCount) return;
      const itemStart = listStart + items[x]!.start;
      const itemEnd = listStart + items[x]!.end;
      let previous = lineAt(file.starts, itemStart);
      const last = lineAt(file.starts, itemEnd);
      const stretches = children.map((child, c) => {
        const lines = child.end < child.start ? null : fileLines(child.start, child.end);
        if (!lines) return null;
        const above = previous;
        previous = Math.max(previous, lines[1]);
        const node = item.child(c);
        if (!child.items || !LIST_TYPES.has(node.type.name) || child.items.length !== node.childCount || lines[0] <= above || lines[1] > last) return null;
        const start = file.starts[lines[0]]!;
        if (!NESTED_ITEM_LINE.test(text.slice(start, file.ends[lines[0]]!))) return null;
        const nested = itemEntries(child.items, fileLines, file, start, lines[0], lines[1]);
        if (!nested) return null;
        lists.set(node, { entries: nested, from: nested.length, shift: 0 });
        enterItems(node, child.items, nested, start);
        return { start: start - itemStart, end: file.ends[lines[1]]! - itemStart };
      });
      if (stretches.some((stretch) => stretch !== null)) parts.set(item, { length: itemEnd - itemStart, lists: stretches });
    });
  };
  for (const block of blocks) {
    if (block.start < 0) {
      virtual.add(block.node);
      continue;
    }
    if (block.end < block.start) return null;
    const lines = fileLines(block.start, block.end);
    // A block the conversion added (an empty line shown as a paragraph) stands for no text.
    if (!lines) {
      virtual.add(block.node);
      continue;
    }
    const [from, to] = lines;
    if (from <= previous || to >= file.starts.length) return null;
    previous = to;
    for (let line = from; line <= to; line++) covered[line] = 1;
    const start = file.starts[from]!;
    entries.push({ node: block.node, start, end: file.ends[to]!, group: entries.length });
    const items = block.items && itemEntries(block.items, fileLines, file, start, from, to);
    if (items) {
      lists.set(block.node, { entries: items, from: items.length, shift: 0 });
      enterItems(block.node, block.items!, items, start);
    }
    // Lines among the block's that the editor does not show are the definitions it read inline.
    const unseen: string[] = [];
    for (let line = from; line <= to; line++) {
      const content = text.slice(file.starts[line]!, file.ends[line]!);
      if (!shownLines[line] && !/^[ \t]*$/.test(content)) unseen.push(content);
    }
    if (unseen.length > 0) definitions.set(block.node, unseen);
  }
  // Text no block shows, in order among the blocks.
  const hidden: Entry[] = [];
  for (let line = 0; line < file.starts.length; line++) {
    if (covered[line] || /^[ \t]*$/.test(text.slice(file.starts[line]!, file.ends[line]!))) continue;
    const last = hidden[hidden.length - 1];
    if (last && last.end === file.ends[line - 1] && !covered[line - 1]) last.end = file.ends[line]!;
    else hidden.push({ node: null, start: file.starts[line]!, end: file.ends[line]!, group: -1 });
  }
  const all = [...entries, ...hidden].sort((x, y) => x.start - y.start);
  all.forEach((entry, k) => {
    entry.group = k;
  });
  return sourceOf(text, all, all.length, { virtual, lists, parts, definitions, targets: input.targets ?? new Map(), emptyLines: layout.emptyLines === true });
}

/** The first line of a list inside an item: white space, then an item's marker. */
const NESTED_ITEM_LINE = /^[ \t]*(?:[-+*\u2022]|\d{1,9}[.)])(?:[ \t]|$)/;

/** The items of a list block as stretches from the block's start, or null when they do not fall on lines of their own. */
function itemEntries(
  items: ReadonlyArray<{ start: number; end: number }>,
  fileLines: (start: number, end: number) => [number, number] | null,
  file: { starts: number[]; ends: number[] },
  blockStart: number,
  blockFrom: number,
  blockTo: number,
): Entry[] | null {
  const entries: Entry[] = [];
  let previous = blockFrom - 1;
  for (const item of items) {
    const lines = item.end < item.start ? null : fileLines(item.start, item.end);
    if (!lines || lines[0] <= previous || lines[1] > blockTo) return null;
    previous = lines[1];
    entries.push({ node: null, start: file.starts[lines[0]]! - blockStart, end: file.ends[lines[1]]! - blockStart, group: entries.length });
  }
  if (entries[0]!.start !== 0) return null;
  return entries;
}

/** A replacement of the text `[from, to)` (offsets in the note before the save). */
export interface Edit {
  from: number;
  to: number;
  /** The replacement, and the same without invisible runs. */
  text: string;
  stored: string;
  /** Stretches inside the stored replacement: the new blocks and the hidden text kept. */
  entries: Entry[];
}

/**
 * What a save makes of a run of stretches, in order: a stretch kept (offsets before the save), a
 * replacement, or a list whose items were replaced (`edits`) and that stands for the text from its
 * start to its end (offsets before the save) after them.
 */
export type Slot = { kind: 'entry'; entry: Entry } | { kind: 'edit'; edit: Edit } | { kind: 'list'; entry: Entry; edits: Edit[] };

/** Patches over which the columns are made anew rather than the patch grown. */
const MAX_PATCH = 512;

/** The columns and patch of a source whose stretches `[from, to)` became `entries`, those after moved by `shift`. */
export function patched(source: NoteSource, from: number, to: number, entries: Entry[], shift: number): { columns: Columns; patch: EntryPatch } {
  const patch = source.patch;
  if (patch === null) return { columns: source.columns, patch: { from, to, entries, shift } };
  const patchEnd = patch.from + patch.entries.length;
  const low = Math.min(from, patch.from);
  const high = Math.max(to, patchEnd);
  if (high - low > MAX_PATCH + entries.length + (to - from)) {
    // Edits far apart: the columns take the old patch, the new one starts afresh.
    return { columns: columnsOf(entriesOf(source)), patch: { from, to, entries, shift } };
  }
  const merged: Entry[] = [];
  for (let x = low; x < from; x++) merged.push(entryAt(source, x));
  merged.push(...entries);
  for (let x = to; x < high; x++) {
    const entry = entryAt(source, x);
    merged.push(moved(entry, shift));
  }
  // Before the patch, a stretch's index is its columns' index.
  const columnTo = high === patchEnd ? patch.to : columnIndex(patch, high);
  return { columns: source.columns, patch: { from: low, to: columnTo, entries: merged, shift: patch.shift + shift } };
}

/** The list kinds whose items are spliced one by one. */
export const LIST_TYPES = new Set(['bullet_list', 'ordered_list']);

/** An entry moved by `shift`, standing for `node`. */
export function moved(entry: Entry, shift: number, node: ProseNode | null = entry.node): Entry {
  return { node, start: entry.start + shift, end: entry.end + shift, group: entry.group, stale: entry.stale, spelled: entry.spelled };
}

/** The stretches after a save's slots, offsets in the note after it (the text before the first slot unchanged), and the edits in order. */
export function place(slots: readonly Slot[]): { entries: Entry[]; edits: Edit[] } {
  const entries: Entry[] = [];
  const edits: Edit[] = [];
  let delta = 0;
  const apply = (edit: Edit) => {
    edits.push(edit);
    delta += edit.stored.length - (edit.to - edit.from);
  };
  for (const slot of slots) {
    if (slot.kind === 'entry') {
      const entry = slot.entry;
      entries.push(delta === 0 ? entry : moved(entry, delta));
    } else if (slot.kind === 'edit') {
      const at = slot.edit.from + delta;
      for (const entry of slot.edit.entries) entries.push(moved(entry, at));
      apply(slot.edit);
    } else {
      const start = slot.entry.start + delta;
      for (const edit of slot.edits) apply(edit);
      entries.push({ node: slot.entry.node, start, end: slot.entry.end + delta, group: slot.entry.group });
    }
  }
  return { entries, edits };
}

/**
 * The sources after the note's text was changed to `text` by other means than a save of the
 * document (the program's own rewrite of a piece): blocks whose text changed are written again at
 * the next save, the others move with the text.
 */
export function rebaseSource(source: NoteSource, text: string): NoteSource {
  const old = source.text;
  if (old === text) return source;
  const head = commonPrefix(old, text);
  const tail = commonSuffix(old, text, Math.min(old.length, text.length) - head);
  const oldEnd = old.length - tail;
  const shift = text.length - old.length;
  const entries = entriesOf(source).flatMap((entry): Entry[] => {
    if (entry.end < head) return [entry];
    if (entry.start > oldEnd) return [{ ...entry, start: entry.start + shift, end: entry.end + shift }];
    // Hidden text the change reached is now part of the text around it.
    if (entry.node === null) return [];
    return [{ ...entry, start: Math.min(entry.start, head), end: Math.max(entry.end, oldEnd) + shift, stale: true }];
  });
  return sourceOf(text, entries, source.groups, source);
}
