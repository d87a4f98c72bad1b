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

/** The note's text and the stretch each block of the document stands for. */
export interface NoteSource {
  readonly text: string;
  readonly entries: readonly Entry[];
  readonly index: ReadonlyMap<ProseNode, number>;
  readonly groups: number;
  /** Blocks that stand for no text (an empty line shown as a paragraph, the editor's trailing paragraph). */
  readonly virtual: ReadonlySet<ProseNode>;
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

function indexOf(entries: readonly Entry[]): Map<ProseNode, number> {
  const index = new Map<ProseNode, number>();
  entries.forEach((entry, k) => {
    if (entry.node) index.set(entry.node, k);
  });
  return index;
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
  return { text, entries: all, index: indexOf(all), groups: all.length, virtual };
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
  const { text, entries, index } = source;
  const children: ProseNode[] = [];
  doc.forEach((child) => children.push(child));
  // Blocks kept, in order: their old place for each child (-1: new or changed).
  const anchors = new Int32Array(children.length).fill(-1);
  const kept = new Uint8Array(entries.length);
  let last = -1;
  // Blocks that stand for no text and are still there stay so; they take no part in a change.
  const virtual = new Set<ProseNode>();
  children.forEach((child, i) => {
    if (source.virtual.has(child)) {
      virtual.add(child);
      anchors[i] = -2;
      return;
    }
    const k = index.get(child);
    if (k !== undefined && k > last && !entries[k]!.stale) {
      anchors[i] = k;
      kept[k] = 1;
      last = k;
    }
  });
  // A block written together with a changed one is written again with it.
  const dirty = new Set<number>();
  entries.forEach((entry, k) => {
    if (entry.node && !kept[k]) dirty.add(entry.group);
  });
  if (dirty.size > 0) {
    children.forEach((_child, i) => {
      const k = anchors[i]!;
      if (k >= 0 && dirty.has(entries[k]!.group)) {
        anchors[i] = -1;
        kept[k] = 0;
      }
    });
  }
  const crlf = /\r\n/.test(text);
  const fileBreaks = (piece: string) => (crlf ? piece.replace(/\n/g, '\r\n') : piece);
  const separator = fileBreaks('\n\n');
  let groups = source.groups;
  const edits: Edit[] = [];
  /** Old entries [from, to) were replaced by `nodes`. */
  const replace = (from: number, to: number, nodes: ProseNode[]) => {
    const blocks = entries.slice(from, to).filter((entry) => entry.node !== null);
    if (blocks.length === 0 && nodes.length === 0) return;
    const group = groups++;
    const newEntries = (offset: number, piece: string): Entry[] =>
      piece === '' ? [] : nodes.map((node) => ({ node, start: offset, end: offset + piece.length, group }));
    if (blocks.length === 0) {
      const written = write(nodes, '');
      if (written === '') {
        for (const node of nodes) virtual.add(node);
        return;
      }
      const piece = fileBreaks(written);
      const stored = stripInvisibleRuns(piece);
      if (from > 0) {
        const at = entries[from - 1]!.end;
        edits.push({ from: at, to: at, text: separator + piece, stored: separator + stored, entries: newEntries(separator.length, stored) });
      } else if (to < entries.length || from < entries.length) {
        const at = entries[from]!.start;
        edits.push({ from: at, to: at, text: piece + separator, stored: stored + separator, entries: newEntries(0, stored) });
      } else {
        const at = text.startsWith('\ufeff') ? 1 : 0;
        edits.push({ from: at, to: at, text: piece, stored, entries: newEntries(0, stored) });
      }
      return;
    }
    let start = blocks[0]!.start;
    let end = blocks[blocks.length - 1]!.end;
    const baseline = text.slice(start, end).replace(/\r\n?/g, '\n');
    const after = write(nodes, baseline);
    if (after === '') for (const node of nodes) virtual.add(node);
    const written = after === '' ? '' : respell(baseline, write(blocks.map((entry) => entry.node!), baseline), after);
    const piece = fileBreaks(written);
    const stored = stripInvisibleRuns(piece);
    // Text the editor does not show stays, after the new blocks.
    const hidden = entries.slice(from, to).filter((entry) => entry.node === null && entry.start >= start && entry.end <= end);
    let replacement = piece;
    let storedReplacement = stored;
    const pieceEntries = newEntries(0, stored);
    for (const entry of hidden) {
      const gap = storedReplacement === '' ? '' : separator;
      pieceEntries.push({ ...entry, start: storedReplacement.length + gap.length, end: storedReplacement.length + gap.length + entry.end - entry.start });
      replacement += gap + text.slice(entry.start, entry.end);
      storedReplacement += gap + text.slice(entry.start, entry.end);
    }
    if (replacement === '') {
      // The blocks went: one of the blank runs around them goes with them.
      if (from > 0) start = entries[from - 1]!.end;
      else if (to < entries.length) end = entries[to]!.start;
    }
    edits.push({ from: start, to: end, text: replacement, stored: storedReplacement, entries: pieceEntries });
  };
  let oldAt = 0;
  let run: ProseNode[] = [];
  children.forEach((child, i) => {
    const k = anchors[i]!;
    if (k === -2) return;
    if (k < 0) {
      run.push(child);
      return;
    }
    replace(oldAt, k, run);
    run = [];
    oldAt = k + 1;
  });
  replace(oldAt, entries.length, run);

  // The new text and the entries over it, in one walk over the old entries and the edits.
  let out = '';
  let stored = '';
  let at = 0;
  const next: Entry[] = [];
  let e = 0;
  const copyEntriesBefore = (limit: number) => {
    for (; e < entries.length && entries[e]!.start < limit; e++) {
      const entry = entries[e]!;
      // Entries inside an edit were replaced (or moved into it).
      if (!kept[e] && entry.node !== null) continue;
      if (edits.some((edit) => edit.from <= entry.start && entry.end <= edit.to && edit.from < edit.to)) continue;
      const shift = stored.length + (entry.start - at);
      next.push({ ...entry, start: shift, end: shift + entry.end - entry.start });
    }
  };
  for (const edit of edits) {
    copyEntriesBefore(edit.from);
    const between = text.slice(at, edit.from);
    out += between;
    stored += between;
    for (const entry of edit.entries) next.push({ ...entry, start: stored.length + entry.start, end: stored.length + entry.end });
    out += edit.text;
    stored += edit.stored;
    at = edit.to;
    // Entries standing inside the replaced stretch are gone or were moved into the edit.
    while (e < entries.length && entries[e]!.start < edit.to) e++;
  }
  copyEntriesBefore(Infinity);
  const tail = text.slice(at);
  out += tail;
  stored += tail;
  return { text: out, source: { text: stored, entries: next, index: indexOf(next), groups, virtual } };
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
  const entries = source.entries.flatMap((entry): Entry[] => {
    if (entry.end < head) return [entry];
    if (entry.start > oldEnd) return [{ ...entry, start: entry.start + shift, end: entry.end + shift }];
    // Hidden text the change reached is now part of the text around it.
    if (entry.node === null) return [];
    return [{ ...entry, start: Math.min(entry.start, head), end: Math.max(entry.end, oldEnd) + shift, stale: true }];
  });
  return { text, entries, index: indexOf(entries), groups: source.groups, virtual: source.virtual };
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

