/**
 * The note's text stays the truth: the editor's document knows, for each of its top-level blocks,
 * the stretch of the note it was read from, and a save puts new Markdown only where blocks
 * changed. The library's documents are persistent (an edit inside one block leaves every other
 * block the same object), so the blocks an edit touched are found by identity, without comparing
 * any text; every other byte of the note is kept as it was, by construction.
 *
 * Inside a changed stretch, only the lines (and within a line, only the characters) that the
 * user's change reaches are written as the editor spells them: the writer's Markdown for the
 * blocks before and after the edit is compared, and the difference is put into the note's own
 * text of those blocks.
 */

import type { Node as ProseNode } from '@milkdown/kit/prose/model';

import type { EditorInput } from './layout';
import { stripInvisibleRuns } from './invisible';
import { editorMarkdownToFile, type WriteBackOptions } from './pipeline';

/** A top-level block of a document and where it stood in the editor's input it was read from. */
export interface ReadBlock {
  node: ProseNode;
  start: number;
  end: number;
}

/**
 * Pairs a freshly read document's top-level blocks with where they stood in the text (one block
 * per top-level node of the Markdown tree); blocks the library added after them (an empty
 * paragraph at the end) stand for no text. Null when the two do not pair.
 */
export function readBlocks(doc: ProseNode, tops: ReadonlyArray<{ start: number; end: number }> | null, offset = 0): ReadBlock[] | null {
  // An empty text may not go through the Markdown reader at all.
  const empty = doc.content.size === 0 || (doc.childCount === 1 && doc.child(0).content.size === 0);
  if (!tops && !empty) return null;
  tops ??= [];
  if (doc.childCount < tops.length) return null;
  for (let i = tops.length; i < doc.childCount; i++) if (doc.child(i).content.size > 0) return null;
  const blocks = tops.map((top, i) => ({ node: doc.child(i), start: top.start + offset, end: top.end + offset }));
  for (let i = tops.length; i < doc.childCount; i++) blocks.push({ node: doc.child(i), start: -1, end: -1 });
  return blocks;
}

/** A stretch of the note: a block of the document (`node`), or text the editor does not show (null). */
interface Entry {
  node: ProseNode | null;
  start: number;
  end: number;
  /** Blocks written together share a group: a change of one writes all of them again. */
  group: number;
  /** The text changed under the block (not by a save of it): it is written again at the next save. */
  stale?: boolean;
}

/**
 * The note's text and the stretches of it, in order: each stands for a block of the document, or
 * for text the editor does not show (`nodes[k]` null). Kept as columns, so that a save in a long
 * note copies numbers, not objects.
 */
export interface NoteSource {
  readonly text: string;
  /** Whether the note breaks its lines with CR LF (told once, not at every save of a long note). */
  readonly crlf: boolean;
  readonly nodes: readonly (ProseNode | null)[];
  readonly starts: Int32Array;
  readonly ends: Int32Array;
  /** Blocks written together share a group: a change of one writes all of them again. */
  readonly groupOf: Int32Array;
  /** Stretches whose text changed under them (not by a save of their block): written again at the next save. */
  readonly stale: readonly boolean[] | null;
  readonly groups: number;
  /** Blocks that stand for no text (an empty line shown as a paragraph, the editor's trailing paragraph). */
  readonly virtual: ReadonlySet<ProseNode>;
}

function sourceOf(text: string, entries: readonly Entry[], groups: number, virtual: ReadonlySet<ProseNode>): NoteSource {
  const stale = entries.map((entry) => entry.stale === true);
  return {
    text,
    crlf: text.includes('\r\n'),
    nodes: entries.map((entry) => entry.node),
    starts: Int32Array.from(entries, (entry) => entry.start),
    ends: Int32Array.from(entries, (entry) => entry.end),
    groupOf: Int32Array.from(entries, (entry) => entry.group),
    stale: stale.includes(true) ? stale : null,
    groups,
    virtual,
  };
}

function entriesOf(source: NoteSource): Entry[] {
  return source.nodes.map((node, k) => ({
    node,
    start: source.starts[k]!,
    end: source.ends[k]!,
    group: source.groupOf[k]!,
    stale: source.stale?.[k] === true,
  }));
}

/** Where the text a block of the document stands for lies in the note, or null. */
export function sourceRange(source: NoteSource, node: ProseNode): { start: number; end: number } | null {
  const k = source.nodes.indexOf(node);
  return k < 0 ? null : { start: source.starts[k]!, end: source.ends[k]! };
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
export function noteSource(text: string, input: EditorInput, blocks: readonly ReadBlock[] | null): NoteSource | null {
  const origins = input.origins;
  if (!origins || !blocks) return null;
  const file = lineBounds(text, text.startsWith('\ufeff') ? 1 : 0);
  const shown = lineBounds(input.markdown).starts;
  const entries: Entry[] = [];
  const covered = new Uint8Array(file.starts.length);
  let previous = -1;
  const virtual = new Set<ProseNode>();
  for (const block of blocks) {
    if (block.start < 0) {
      virtual.add(block.node);
      continue;
    }
    if (block.end < block.start) return null;
    const first = lineAt(shown, block.start);
    const last = lineAt(shown, Math.max(block.start, block.end - 1));
    let from = -1;
    let to = -1;
    for (let line = first; line <= last; line++) {
      const origin = origins[line] ?? -1;
      if (origin < 0) continue;
      if (from < 0) from = origin;
      to = origin;
    }
    // A block the conversion added (an empty line shown as a paragraph) stands for no text.
    if (from < 0) {
      virtual.add(block.node);
      continue;
    }
    if (from <= previous || to >= file.starts.length) return null;
    previous = to;
    for (let line = from; line <= to; line++) covered[line] = 1;
    entries.push({ node: block.node, start: file.starts[from]!, end: file.ends[to]!, group: entries.length });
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
  return sourceOf(text, all, all.length, virtual);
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
}

interface Edit {
  from: number;
  to: number;
  /** The replacement, and the same without invisible runs. */
  text: string;
  stored: string;
  /** Stretches inside the stored replacement: the new blocks and the hidden text kept. */
  entries: Entry[];
}

/**
 * Puts the blocks of `doc` that are not blocks of the source's document in place of the
 * stretches of the blocks they replaced; every other byte of the note stays.
 */
export function spliceEdit(source: NoteSource, doc: ProseNode, write: PieceWriter): Splice {
  const { text, nodes, starts, ends, groupOf } = source;
  const n = nodes.length;
  const stale = (k: number) => source.stale !== null && source.stale[k] === true;
  // The document's own list of blocks, read without copying it.
  const children = doc.content.content;
  const count = children.length;
  // Blocks kept, in order: their stretch for each child (-1: new or changed; -2: stands for no text).
  const anchors = new Int32Array(count).fill(-1);
  const kept = new Uint8Array(n);
  const virtual = new Set<ProseNode>();
  const standsForNothing = (child: ProseNode, i: number) => {
    if (!source.virtual.has(child)) return false;
    anchors[i] = -2;
    virtual.add(child);
    return true;
  };
  // The blocks at the start and at the end that an edit did not reach are found by identity alone.
  let i = 0;
  let k = 0;
  for (;;) {
    while (k < n && nodes[k] === null) k++;
    if (i >= count) break;
    if (k < n && children[i] === nodes[k] && !stale(k)) {
      anchors[i++] = k;
      kept[k++] = 1;
    } else if (standsForNothing(children[i]!, i)) i++;
    else break;
  }
  let j = count - 1;
  let m = n - 1;
  for (;;) {
    while (m >= k && nodes[m] === null) m--;
    if (j < i) break;
    if (m >= k && children[j] === nodes[m] && !stale(m)) {
      anchors[j--] = m;
      kept[m--] = 1;
    } else if (standsForNothing(children[j]!, j)) j--;
    else break;
  }
  if (i <= j) {
    const index = new Map<ProseNode, number>();
    for (let e = k; e <= m; e++) if (nodes[e]) index.set(nodes[e]!, e);
    let last = k - 1;
    for (let c = i; c <= j; c++) {
      const child = children[c]!;
      if (standsForNothing(child, c)) continue;
      const e = index.get(child);
      if (e !== undefined && e > last && !stale(e)) {
        anchors[c] = e;
        kept[e] = 1;
        last = e;
      }
    }
  }
  // A block written together with a changed one is written again with it (a group's blocks are
  // neighbours).
  const childOf = new Int32Array(n).fill(-1);
  for (let c = 0; c < count; c++) if (anchors[c]! >= 0) childOf[anchors[c]!] = c;
  const release = (e: number) => {
    if (nodes[e] === null || !kept[e]) return;
    kept[e] = 0;
    anchors[childOf[e]!] = -1;
  };
  for (let e = 0; e < n; e++) {
    if (nodes[e] === null || kept[e]) continue;
    const group = groupOf[e]!;
    for (let x = e - 1; x >= 0 && groupOf[x] === group; x--) release(x);
    for (let x = e + 1; x < n && groupOf[x] === group; x++) release(x);
  }
  const crlf = source.crlf;
  const fileBreaks = (piece: string) => (crlf ? piece.replace(/\n/g, '\r\n') : piece);
  const separator = fileBreaks('\n\n');
  let groups = source.groups;
  const edits: Edit[] = [];
  /** Old stretches [from, to) were replaced by `added`. */
  const replace = (from: number, to: number, added: ProseNode[]) => {
    const blocks: number[] = [];
    for (let e = from; e < to; e++) if (nodes[e] !== null) blocks.push(e);
    if (blocks.length === 0 && added.length === 0) return;
    const group = groups++;
    const newEntries = (offset: number, piece: string): Entry[] =>
      piece === '' ? [] : added.map((node) => ({ node, start: offset, end: offset + piece.length, group }));
    if (blocks.length === 0) {
      const written = write(added, '');
      if (written === '') {
        for (const node of added) virtual.add(node);
        return;
      }
      const piece = fileBreaks(written);
      const stored = stripInvisibleRuns(piece);
      if (from > 0) {
        const at = ends[from - 1]!;
        edits.push({ from: at, to: at, text: separator + piece, stored: separator + stored, entries: newEntries(separator.length, stored) });
      } else if (from < n) {
        const at = starts[from]!;
        edits.push({ from: at, to: at, text: piece + separator, stored: stored + separator, entries: newEntries(0, stored) });
      } else {
        const at = text.startsWith('\ufeff') ? 1 : 0;
        edits.push({ from: at, to: at, text: piece, stored, entries: newEntries(0, stored) });
      }
      return;
    }
    let start = starts[blocks[0]!]!;
    let end = ends[blocks[blocks.length - 1]!]!;
    const baseline = text.slice(start, end).replace(/\r\n?/g, '\n');
    const after = write(added, baseline);
    if (after === '') for (const node of added) virtual.add(node);
    const before = () => write(blocks.map((e) => nodes[e]!), baseline);
    const written = after === '' ? '' : respell(baseline, before(), after);
    const piece = fileBreaks(written);
    const stored = stripInvisibleRuns(piece);
    // Text the editor does not show stays, after the new blocks.
    let replacement = piece;
    let storedReplacement = stored;
    const pieceEntries = newEntries(0, stored);
    for (let e = from; e < to; e++) {
      if (nodes[e] !== null || starts[e]! < start || ends[e]! > end) continue;
      const gap = storedReplacement === '' ? '' : separator;
      const hidden = text.slice(starts[e]!, ends[e]!);
      pieceEntries.push({ node: null, start: storedReplacement.length + gap.length, end: storedReplacement.length + gap.length + hidden.length, group: groups++ });
      replacement += gap + hidden;
      storedReplacement += gap + hidden;
    }
    if (replacement === '') {
      // The blocks went: one of the blank runs around them goes with them.
      if (from > 0) start = ends[from - 1]!;
      else if (to < n) end = starts[to]!;
    }
    edits.push({ from: start, to: end, text: replacement, stored: storedReplacement, entries: pieceEntries });
  };
  let oldAt = 0;
  let run: ProseNode[] = [];
  for (let c = 0; c < count; c++) {
    const e = anchors[c]!;
    if (e === -2) continue;
    if (e < 0) {
      run.push(children[c]!);
      continue;
    }
    if (run.length > 0 || e > oldAt) replace(oldAt, e, run);
    if (run.length > 0) run = [];
    oldAt = e + 1;
  }
  replace(oldAt, n, run);

  // The new text and the stretches over it. Runs of old stretches that stay are copied as runs
  // (their offsets moved by one delta), so the cost beyond the edited blocks is a copy of numbers.
  let out = '';
  let stored = '';
  let at = 0;
  const numberRuns: Array<{ from: number; to: number; shift: number } | Entry[]> = [];
  let total = 0;
  let e = 0;
  const copyBefore = (limit: number) => {
    const shift = stored.length - at;
    const stop = firstAtOrAfter(starts, limit, e);
    let from = e;
    const flush = (to: number) => {
      if (to <= from) return;
      numberRuns.push({ from, to, shift });
      total += to - from;
    };
    // Blocks of a run were replaced.
    for (; e < stop; e++) {
      if (nodes[e] !== null && !kept[e]) {
        flush(e);
        from = e + 1;
      }
    }
    flush(stop);
  };
  for (const edit of edits) {
    copyBefore(edit.from);
    const between = text.slice(at, edit.from);
    out += between;
    stored += between;
    const placed = edit.entries.map((entry) => ({ ...entry, start: stored.length + entry.start, end: stored.length + entry.end }));
    numberRuns.push(placed);
    total += placed.length;
    out += edit.text;
    stored += edit.stored;
    at = edit.to;
    // Stretches inside the replaced text are gone or were moved into the edit.
    e = firstAtOrAfter(starts, edit.to, e);
  }
  copyBefore(Infinity);
  const tail = text.slice(at);
  out += tail;
  stored += tail;
  const nextStarts = new Int32Array(total);
  const nextEnds = new Int32Array(total);
  const nextGroups = new Int32Array(total);
  // The blocks move as one copy; the stretches between the runs kept are replaced in place.
  const cuts: Array<{ from: number; to: number; added: (ProseNode | null)[] }> = [];
  let oldIndex = 0;
  let added: (ProseNode | null)[] = [];
  let w = 0;
  for (const run of numberRuns) {
    if (Array.isArray(run)) {
      for (const entry of run) {
        nextStarts[w] = entry.start;
        nextEnds[w] = entry.end;
        added.push(entry.node);
        nextGroups[w++] = entry.group;
      }
      continue;
    }
    nextStarts.set(starts.subarray(run.from, run.to), w);
    nextEnds.set(ends.subarray(run.from, run.to), w);
    nextGroups.set(groupOf.subarray(run.from, run.to), w);
    if (run.from > oldIndex || added.length > 0) cuts.push({ from: oldIndex, to: run.from, added });
    added = [];
    oldIndex = run.to;
    if (run.shift !== 0) {
      for (let x = w; x < w + run.to - run.from; x++) {
        nextStarts[x] += run.shift;
        nextEnds[x] += run.shift;
      }
    }
    w += run.to - run.from;
  }
  if (n > oldIndex || added.length > 0) cuts.push({ from: oldIndex, to: n, added });
  const nextNodes = nodes.slice();
  for (let c = cuts.length - 1; c >= 0; c--) nextNodes.splice(cuts[c]!.from, cuts[c]!.to - cuts[c]!.from, ...cuts[c]!.added);
  return {
    text: out,
    source: { text: stored, crlf: source.crlf, nodes: nextNodes, starts: nextStarts, ends: nextEnds, groupOf: nextGroups, stale: null, groups, virtual },
  };
}

/** The first index from `from` on whose offset is at least `limit` (the offsets are in order). */
function firstAtOrAfter(offsets: Int32Array, limit: number, from: number): number {
  let low = from;
  let high = offsets.length;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (offsets[mid]! < limit) low = mid + 1;
    else high = mid;
  }
  return low;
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
  return sourceOf(text, entries, source.groups, source.virtual);
}

/** Line differences past which a changed stretch is written as the editor spells it. */
const MAX_LINE_EDITS = 1000;

/**
 * The note's text of some blocks (`source`) with one change made to it: the change that turned
 * the writer's Markdown for the blocks as they were (`before`) into that for the blocks as they
 * are (`after`). Lines the change does not reach keep the note's spelling (tabs, padding,
 * escapes, markers), and so do the characters of a changed line before and after the change
 * when the note and the writer spell them the same.
 */
export function respell(source: string, before: string, after: string): string {
  if (before === after) return source;
  if (source === before) return after;
  const s = source.split('\n');
  const a = before.split('\n');
  const b = after.split('\n');
  // The writer fences indented code: what lies between the fences is the code's lines.
  const fenced = (lines: readonly string[]) => lines.length >= 2 && FENCE_LINE.test(lines[0]!) && FENCE_LINE.test(lines[lines.length - 1]!);
  if (fenced(a) && fenced(b) && a[0] === b[0] && a[a.length - 1] === b[b.length - 1] && s.every((line) => isBlankLine(line) || /^( {4}|\t)/.test(line))) {
    return respellLines(s, a.slice(1, -1), b.slice(1, -1))?.join('\n') ?? after;
  }
  return respellLines(s, a, b)?.join('\n') ?? after;
}

const FENCE_LINE = /^ {0,3}(`{3,}|~{3,})/;

function isBlankLine(line: string): boolean {
  return /^[ \t>]*$/.test(line);
}

/** The lines of `s` with the change from `a` to `b`, or null when the change cannot be placed. */
function respellLines(s: readonly string[], a: readonly string[], b: readonly string[]): string[] | null {
  let head = 0;
  while (head < a.length && head < b.length && a[head] === b[head]) head++;
  let tail = 0;
  while (tail < a.length - head && tail < b.length - head && a[a.length - 1 - tail] === b[b.length - 1 - tail]) tail++;
  let aFrom = head;
  let aTo = a.length - tail;
  let sFrom = aFrom;
  let sTo = aTo;
  if (a.length !== s.length) {
    const aLines = nonBlank(a);
    const sLines = nonBlank(s);
    if (aLines.length === sLines.length) {
      // The same lines with other blank lines between them (the writer's spacing): placed by rank.
      let k = 0;
      while (k < aLines.length && aLines[k]! < aFrom) k++;
      let m = k;
      while (m < aLines.length && aLines[m]! < aTo) m++;
      if (m > k) {
        aFrom = aLines[k]!;
        aTo = aLines[m - 1]! + 1;
        sFrom = sLines[k]!;
        sTo = sLines[m - 1]! + 1;
      } else {
        // Only blank lines or new lines: they go before the next line of the note.
        const next = k < aLines.length ? aLines[k]! : a.length;
        sFrom = sTo = k < sLines.length ? sLines[k]! : s.length;
        aTo = Math.max(aFrom, Math.min(aTo, next));
        aFrom = Math.min(aFrom, aTo);
      }
    } else {
      // The note and the writer break the blocks into lines differently: the lines they share place the change.
      const pairs = myers(a, s, MAX_LINE_EDITS);
      if (pairs === null) return null;
      let low: [number, number] = [-1, -1];
      let high: [number, number] = [a.length, s.length];
      for (const pair of pairs) {
        if (pair[0] < aFrom) low = pair;
        else if (pair[0] >= aTo) {
          high = pair;
          break;
        }
      }
      aFrom = low[0] + 1;
      sFrom = low[1] + 1;
      aTo = high[0];
      sTo = high[1];
    }
  }
  const bFrom = aFrom;
  const bTo = b.length - (a.length - aTo);
  const aRegion = a.slice(aFrom, aTo);
  const bRegion = b.slice(bFrom, bTo);
  const sRegion = s.slice(sFrom, sTo);
  let middle = bRegion;
  if (aRegion.length === bRegion.length) {
    const aLines = nonBlank(aRegion);
    const sLines = nonBlank(sRegion);
    const sameShape = aRegion.length === sRegion.length || (aLines.length === sLines.length && aLines.every((at, k) => !isBlankLine(bRegion[at]!) && k >= 0));
    if (sameShape) {
      // Line for line: each changed line is respelled, the note's blank lines stay.
      middle = [...sRegion];
      const sAt = aRegion.length === sRegion.length ? aRegion.map((_line, k) => k) : [];
      if (sAt.length === 0) aLines.forEach((at, k) => (sAt[at] = sLines[k]!));
      aRegion.forEach((line, k) => {
        const at = sAt[k];
        if (at === undefined) return;
        if (line !== bRegion[k]) middle[at] = respellLine(sRegion[at]!, line, bRegion[k]!);
      });
    }
  }
  return [...s.slice(0, sFrom), ...middle, ...s.slice(sTo)];
}

function nonBlank(lines: readonly string[]): number[] {
  const indexes: number[] = [];
  lines.forEach((line, k) => {
    if (!isBlankLine(line)) indexes.push(k);
  });
  return indexes;
}

function commonPrefix(x: string, y: string, limit = Math.min(x.length, y.length)): number {
  let n = 0;
  while (n < limit && x.charCodeAt(n) === y.charCodeAt(n)) n++;
  return n;
}

function commonSuffix(x: string, y: string, limit = Math.min(x.length, y.length)): number {
  let n = 0;
  while (n < limit && x.charCodeAt(x.length - 1 - n) === y.charCodeAt(y.length - 1 - n)) n++;
  return n;
}

/**
 * One line of the note (`s`) with the change that turned the writer's line `p` into `q`, when
 * the change lies where the note and the writer spell the line the same; else `q`.
 */
export function respellLine(s: string, p: string, q: string): string {
  const pre = commonPrefix(p, q);
  const suf = commonSuffix(p, q, Math.min(p.length, q.length) - pre);
  const changeEnd = p.length - suf;
  const samePrefix = commonPrefix(p, s);
  const sameSuffix = commonSuffix(p, s, Math.min(p.length, s.length) - samePrefix);
  // The change lies in the stretch both spell alike at the start, or in the one at the end.
  if (changeEnd <= samePrefix) return q.slice(0, q.length - suf) + s.slice(changeEnd);
  if (pre >= p.length - sameSuffix) {
    const shift = s.length - p.length;
    return s.slice(0, pre + shift) + q.slice(pre);
  }
  return q;
}

/** Myers' difference algorithm: the matched pairs, or null past `maxEdits` differences. */
function myers(a: readonly string[], b: readonly string[], maxEdits: number): Array<[number, number]> | null {
  const n = a.length;
  const m = b.length;
  const max = Math.min(n + m, maxEdits);
  const offset = max + 1;
  const v = new Int32Array(2 * max + 3);
  const trace: Int32Array[] = [];
  for (let d = 0; d <= max; d++) {
    trace.push(v.slice(offset - d - 1, offset + d + 2));
    for (let k = -d; k <= d; k += 2) {
      let x = k === -d || (k !== d && v[offset + k - 1]! < v[offset + k + 1]!) ? v[offset + k + 1]! : v[offset + k - 1]! + 1;
      let y = x - k;
      while (x < n && y < m && a[x] === b[y]) {
        x++;
        y++;
      }
      v[offset + k] = x;
      if (x >= n && y >= m) return backtrack(trace, a, b, d);
    }
  }
  return null;
}

function backtrack(trace: Int32Array[], a: readonly string[], b: readonly string[], last: number): Array<[number, number]> {
  const pairs: Array<[number, number]> = [];
  let x = a.length;
  let y = b.length;
  for (let d = last; d > 0; d--) {
    const saved = trace[d]!;
    // saved holds v[-d-1 .. d+1] as it was before step d.
    const at = (k: number) => saved[k + d + 1]!;
    const k = x - y;
    const previousK = k === -d || (k !== d && at(k - 1) < at(k + 1)) ? k + 1 : k - 1;
    const previousX = at(previousK);
    const previousY = previousX - previousK;
    while (x > previousX && y > previousY) {
      x--;
      y--;
      pairs.push([x, y]);
    }
    x = previousX;
    y = previousY;
  }
  while (x > 0 && y > 0) {
    x--;
    y--;
    pairs.push([x, y]);
  }
  return pairs.reverse();
}

