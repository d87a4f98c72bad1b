/**
 * The file's own spelling of what the user did not edit. The editor's writer spells some things
 * its own way ("1." for "1)", "#" headings for underlined ones, "---" for "***", renumbered lists,
 * reference links written inline); where a stretch of the written text differs from the file only
 * in such spelling, and reads the same in its surroundings, the file's stretch is kept.
 */

import { renderMarkdown } from './escapes';
import { indentColumns, isBlank, lineZones, splitLines, type LineZone } from './lines';
import { referenceKey } from './referenceLinks';

/** Lines matched between two texts, as pairs of indexes in order (a longest common subsequence). */
export function matchLines(a: readonly string[], b: readonly string[], maxEdits = 2000): Array<[number, number]> | null {
  // Common head and tail first: edits are usually few and close together.
  let head = 0;
  while (head < a.length && head < b.length && a[head] === b[head]) head++;
  let tail = 0;
  while (tail < a.length - head && tail < b.length - head && a[a.length - 1 - tail] === b[b.length - 1 - tail]) tail++;
  const middle = matchMiddle(a.slice(head, a.length - tail), b.slice(head, b.length - tail), maxEdits);
  if (middle === null) return null;
  const pairs: Array<[number, number]> = [];
  for (let i = 0; i < head; i++) pairs.push([i, i]);
  for (const [i, j] of middle) pairs.push([i + head, j + head]);
  for (let k = tail; k > 0; k--) pairs.push([a.length - k, b.length - k]);
  return pairs;
}

/**
 * Lines that occur once on each side anchor the match (in their longest common order); the
 * stretches between anchors are matched on their own, so a long note with many differences is
 * still matched piece by piece. A stretch with too many differences stays unmatched.
 */
function matchMiddle(a: readonly string[], b: readonly string[], maxEdits: number): Array<[number, number]> | null {
  const direct = myers(a, b, Math.min(maxEdits, 200));
  if (direct !== null) return direct;
  const count = (lines: readonly string[]) => {
    const counts = new Map<string, number>();
    lines.forEach((line, i) => counts.set(line, counts.has(line) ? -1 : i));
    return counts;
  };
  const inA = count(a);
  const inB = count(b);
  const candidates: Array<[number, number]> = [];
  for (const [line, j] of inB) {
    const i = inA.get(line);
    if (i !== undefined && i >= 0 && j >= 0) candidates.push([i, j]);
  }
  candidates.sort((x, y) => x[0] - y[0]);
  const anchors = increasingByB(candidates);
  if (anchors.length === 0) return [];
  const pairs: Array<[number, number]> = [];
  let previous: [number, number] = [-1, -1];
  for (const anchor of [...anchors, [a.length, b.length] as [number, number]]) {
    const gap = myers(a.slice(previous[0] + 1, anchor[0]), b.slice(previous[1] + 1, anchor[1]), maxEdits) ?? [];
    for (const [i, j] of gap) pairs.push([i + previous[0] + 1, j + previous[1] + 1]);
    if (anchor[0] < a.length) pairs.push(anchor);
    previous = anchor;
  }
  return pairs;
}

/** The longest run of pairs (sorted by their first index) whose second index increases. */
function increasingByB(pairs: ReadonlyArray<[number, number]>): Array<[number, number]> {
  const tails: number[] = [];
  const links = new Int32Array(pairs.length).fill(-1);
  pairs.forEach((pair, k) => {
    let low = 0;
    let high = tails.length;
    while (low < high) {
      const mid = (low + high) >> 1;
      if (pairs[tails[mid]!]![1] < pair[1]) low = mid + 1;
      else high = mid;
    }
    if (low > 0) links[k] = tails[low - 1]!;
    tails[low] = k;
  });
  const run: Array<[number, number]> = [];
  for (let k = tails.length > 0 ? tails[tails.length - 1]! : -1; k >= 0; k = links[k]!) run.push(pairs[k]!);
  return run.reverse();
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

/** A longest common subsequence of two short lists, as index pairs in order. */
function commonSubsequence(a: readonly string[], b: readonly string[]): Array<[number, number]> {
  const table = Array.from({ length: a.length + 1 }, () => new Int32Array(b.length + 1));
  for (let i = a.length - 1; i >= 0; i--) {
    for (let j = b.length - 1; j >= 0; j--) {
      table[i]![j] = a[i] === b[j] ? table[i + 1]![j + 1]! + 1 : Math.max(table[i + 1]![j]!, table[i]![j + 1]!);
    }
  }
  const pairs: Array<[number, number]> = [];
  let i = 0;
  let j = 0;
  while (i < a.length && j < b.length) {
    if (a[i] === b[j]) {
      pairs.push([i, j]);
      i++;
      j++;
    } else if (table[i + 1]![j]! >= table[i]![j + 1]!) i++;
    else j++;
  }
  return pairs;
}

const LINK_DEFINITION_RE = /^ {0,3}\[([^\]^][^\]]*)\]:/;
const ANY_DEFINITION_RE = /^ {0,3}\[(\^?)([^\]]+)\]:/;

/**
 * A paragraph that refers to every link and footnote defined in the lines, so that a definition
 * shows in the rendering even where nothing in the lines uses it.
 */
function referencesTo(lines: readonly string[]): string {
  const references = new Set<string>();
  for (const line of lines) {
    const match = ANY_DEFINITION_RE.exec(line);
    if (match) references.add(match[1] === '^' ? `[^${match[2]}]` : `[${match[2]}][]`);
  }
  return [...references].join(' ');
}
const MAX_WINDOW = 400;
// Each comparison renders two small pieces of Markdown; a note respelled in thousands of places
// keeps the file's spelling in the first ones and is written as the editor spells it after that.
const MAX_COMPARISONS = 400;

/**
 * Where the block holding line `at` begins: the nearest line at or before it that starts at the
 * left edge after a blank line (or the text's start), outside code.
 */
function blockStart(lines: readonly string[], zones: readonly string[], at: number): number {
  for (let k = Math.min(at, lines.length - 1); k > 0; k--) {
    if (at - k > MAX_WINDOW) return -1;
    if (zones[k] !== 'inside' && zones[k] !== 'close' && !isBlank(lines[k]!) && indentColumns(lines[k]!) === 0 && isBlank(lines[k - 1]!)) {
      return k;
    }
  }
  return 0;
}

/** Where the block after line `at` ends (exclusive): the next block start, or the text's end. */
function blockEnd(lines: readonly string[], zones: readonly string[], at: number): number {
  for (let k = Math.max(at, 1); k < lines.length; k++) {
    if (k - at > MAX_WINDOW) return -1;
    if (zones[k] !== 'inside' && zones[k] !== 'close' && !isBlank(lines[k]!) && indentColumns(lines[k]!) === 0 && isBlank(lines[k - 1]!)) {
      return k;
    }
  }
  return lines.length;
}

/**
 * Keeps the file's spelling where the written text only respells it: every stretch of `text` that
 * differs from `file`, whose file version reads the same within its block (and with the file's
 * link definitions at hand), is written as the file had it.
 */
export function keepUneditedSpelling(file: string, text: string, emptyLinesShown = false): string {
  return finish(keepUneditedSpellingSteps(file, text, emptyLinesShown));
}

/** Runs steps to their end. */
export function finish<T>(steps: Generator<void, T, void>): T {
  for (;;) {
    const next = steps.next();
    if (next.done) return next.value;
  }
}

/**
 * `keepUneditedSpelling` in steps: it yields after each comparison (the costly part, two pieces
 * of Markdown rendered), so that a caller can let the page handle input in between.
 */
export function* keepUneditedSpellingSteps(file: string, text: string, emptyLinesShown = false): Generator<void, string, void> {
  if (file === text) return text;
  const before = splitLines(file);
  const lines = splitLines(text);
  const pairs = matchLines(before, lines);
  if (pairs === null) return text;
  const beforeZones = lineZones(before);
  // The editor writes reference links inline, so the file's link definitions are the context of
  // every comparison.
  const definitions = new Map<string, string[]>();
  before.forEach((line, i) => {
    const match = LINK_DEFINITION_RE.exec(line);
    if (!match || beforeZones[i] !== 'text') return;
    const key = referenceKey(match[1]!);
    definitions.set(key, [...(definitions.get(key) ?? []), line]);
  });
  /** The file's definitions of the labels a piece of text may use. */
  const definitionsFor = (markdown: string): string => {
    if (definitions.size === 0) return '';
    const used = new Set<string>();
    for (const match of markdown.matchAll(/\[((?:[^\][\\]|\\.)+)\]/g)) used.add(referenceKey(match[1]!));
    return [...used].flatMap((key) => definitions.get(key) ?? []).join('\n');
  };
  const rendered = (markdown: string, probe: string) =>
    renderMarkdown([markdown, probe, definitionsFor(`${markdown}\n${probe}`)].filter((part) => part !== '').join('\n\n'));
  const blankCount = (list: readonly string[]) => list.filter(isBlank).length;

  // The stretches between matched lines, last first so that earlier indexes stay valid.
  const hunks: Array<{ from: [number, number]; to: [number, number] }> = [];
  const anchors: Array<[number, number]> = [[-1, -1], ...pairs, [before.length, lines.length]];
  for (let k = 1; k < anchors.length; k++) {
    const [i0, j0] = anchors[k - 1]!;
    const [i1, j1] = anchors[k]!;
    if (i1 - i0 > 1 || j1 - j0 > 1) hunks.push({ from: [i0 + 1, j0 + 1], to: [i1, j1] });
  }
  // The result is built front to back: what lies before a stretch is final, what lies after it
  // is still as written.
  const zones = lineZones(lines);
  const result: string[] = [];
  const resultZones: LineZone[] = [];
  let done = 0;
  /** Takes the written lines up to `to` as they are. */
  const keepWritten = (to: number) => {
    for (; done < to; done++) {
      result.push(lines[done]!);
      resultZones.push(zones[done]!);
    }
  };
  /**
   * Puts before[bFrom, bTo) in place of the written lines [from, to) when the surroundings then
   * read the same; the block before and the block after are part of the comparison (an indented
   * line put back may belong to the block before, a changed last line may pull in the next).
   */
  let budget = MAX_COMPARISONS;
  const tryReplace = function* (from: number, to: number, bFrom: number, bTo: number): Generator<void, boolean, void> {
    keepWritten(from);
    if (budget-- <= 0) {
      keepWritten(to);
      return false;
    }
    const replacement = before.slice(bFrom, bTo);
    const stretch = lines.slice(from, to);
    const start = result.length === 0 ? 0 : blockStart(result, resultZones, result.length - 1);
    const next = blockEnd(lines, zones, to);
    const end = next < 0 || next >= lines.length ? next : blockEnd(lines, zones, next + 1);
    // Shown empty lines are the user's own: their number is never taken from the file.
    const allowed = start >= 0 && end >= 0 && (!emptyLinesShown || blankCount(replacement) === blankCount(stretch));
    if (allowed) {
      const head = result.slice(start);
      const tail = lines.slice(to, end);
      const written = [...head, ...stretch, ...tail];
      const respelled = [...head, ...replacement, ...tail];
      const probe = referencesTo([...written, ...respelled]);
      const same = rendered(written.join('\n'), probe) === rendered(respelled.join('\n'), probe);
      yield;
      if (same) {
        result.push(...replacement);
        resultZones.push(...beforeZones.slice(bFrom, bTo));
        done = to;
        return true;
      }
    }
    keepWritten(to);
    return false;
  };
  for (const hunk of hunks) {
    const [bFrom, from] = hunk.from;
    const [bTo, to] = hunk.to;
    const original = before.slice(bFrom, bTo);
    const written = lines.slice(from, to);
    if (original.length * written.length > 40_000 || budget <= 0) {
      keepWritten(to);
      continue;
    }
    // Pair the lines that read the same on their own; if the whole stretch cannot be put back,
    // the smaller stretches between and at those pairs are tried, so one edited line costs no
    // other.
    keepWritten(from);
    const mark = result.length;
    if (yield* tryReplace(from, to, bFrom, bTo)) continue;
    result.length = mark;
    resultZones.length = mark;
    done = from;
    const key = (line: string) => (isBlank(line) ? '' : renderMarkdown(line));
    const pairs = commonSubsequence(original.map(key), written.map(key));
    const stops: Array<[number, number]> = [[-1, -1], ...pairs, [original.length, written.length]];
    for (let k = 1; k < stops.length; k++) {
      const [i0, j0] = stops[k - 1]!;
      const [i1, j1] = stops[k]!;
      if (i1 - i0 > 1 || j1 - j0 > 1) yield* tryReplace(from + j0 + 1, from + j1, bFrom + i0 + 1, bFrom + i1);
      if (k < stops.length - 1) {
        if (original[i1] !== written[j1]) yield* tryReplace(from + j1, from + j1 + 1, bFrom + i1, bFrom + i1 + 1);
        else keepWritten(from + j1 + 1);
      }
    }
    keepWritten(to);
  }
  keepWritten(lines.length);
  return result.join('\n');
}
