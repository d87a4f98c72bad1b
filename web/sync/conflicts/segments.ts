/**
 * The texts of a note conflict cut into what the review shows: lines of this Mac's and iCloud's
 * side paired row by row, with the last common text beside them for context. Pure.
 */

import type { ConflictRow, ConflictSegment } from '../../app';

export interface DiffLine {
  kind: 'same' | 'removed' | 'added';
  text: string;
}

/** Above this many cells the line table would cost too much memory: the sides are shown whole. */
const MAX_TABLE_CELLS = 250_000;

/** Lines with their line feeds; a carriage return stays part of its line; the empty text has none. */
export function splitLines(text: string): string[] {
  return text.match(/[^\n]*\n|[^\n]+$/g) ?? [];
}

/** The line-by-line difference from `local` to `incoming` (longest common subsequence). */
export function diffLines(local: string, incoming: string): DiffLine[] {
  const a = splitLines(local);
  const b = splitLines(incoming);
  let prefix = 0;
  while (prefix < a.length && prefix < b.length && a[prefix] === b[prefix]) prefix += 1;
  let suffix = 0;
  while (suffix < a.length - prefix && suffix < b.length - prefix && a[a.length - 1 - suffix] === b[b.length - 1 - suffix]) suffix += 1;
  const midA = a.slice(prefix, a.length - suffix);
  const midB = b.slice(prefix, b.length - suffix);
  const same = (text: string): DiffLine => ({ kind: 'same', text });
  const result: DiffLine[] = a.slice(0, prefix).map(same);
  const m = midA.length;
  const n = midB.length;
  if (m * n > MAX_TABLE_CELLS) {
    for (const text of midA) result.push({ kind: 'removed', text });
    for (const text of midB) result.push({ kind: 'added', text });
  } else {
    const width = n + 1;
    const table = new Uint32Array((m + 1) * width);
    for (let i = m - 1; i >= 0; i -= 1) {
      for (let j = n - 1; j >= 0; j -= 1) {
        table[i * width + j] =
          midA[i] === midB[j] ? 1 + table[(i + 1) * width + j + 1] : Math.max(table[(i + 1) * width + j], table[i * width + j + 1]);
      }
    }
    let i = 0;
    let j = 0;
    while (i < m || j < n) {
      if (i < m && j < n && midA[i] === midB[j]) {
        result.push(same(midA[i]));
        i += 1;
        j += 1;
      } else if (i < m && (j >= n || table[(i + 1) * width + j] >= table[i * width + j + 1])) {
        result.push({ kind: 'removed', text: midA[i] });
        i += 1;
      } else {
        result.push({ kind: 'added', text: midB[j] });
        j += 1;
      }
    }
  }
  for (const text of a.slice(a.length - suffix)) result.push(same(text));
  return result;
}

/** The review's rows: changed runs paired side by side, equal lines as context; base by position. */
export function buildConflictRows(local: string, incoming: string, base: string): ConflictRow[] {
  const rows: ConflictRow[] = [];
  let pendingLocal: string[] = [];
  let pendingIncoming: string[] = [];
  const flush = () => {
    for (let k = 0; k < Math.max(pendingLocal.length, pendingIncoming.length); k += 1) {
      rows.push({ local: pendingLocal[k] ?? '', base: '', incoming: pendingIncoming[k] ?? '', choice: 'local' });
    }
    pendingLocal = [];
    pendingIncoming = [];
  };
  for (const line of diffLines(local, incoming)) {
    if (line.kind === 'removed') pendingLocal.push(line.text);
    else if (line.kind === 'added') pendingIncoming.push(line.text);
    else {
      flush();
      rows.push({ local: line.text, base: '', incoming: line.text, choice: 'local' });
    }
  }
  flush();
  const baseLines = splitLines(base);
  rows.forEach((row, k) => {
    row.base = baseLines[k] ?? '';
  });
  return rows;
}

/** A stored conflict shown as one block over the whole note. */
export function wholeNoteConflict(local: string, base: string, incoming: string): ConflictSegment[] {
  return [{ kind: 'conflict', local, base, incoming, lines: buildConflictRows(local, incoming, base) }];
}

// Marker lines start a line and end with a line feed; sections are whole lines, as short as the
// block allows. The first section is iCloud's and the second this Mac's, whatever the labels say.
const CONFLICT_BLOCK =
  /(?<=^|\n)<<<<<<< (?:Local edit|iCloud edit)\n((?:[^\n]*\n)*?)(?:\|\|\|\|\|\|\| Common base\n((?:[^\n]*\n)*?))?=======\n((?:[^\n]*\n)*?)>>>>>>> (?:iCloud edit|This Mac edit)\n/g;

/** The text cut at its conflict marker blocks; null when it has none. */
export function splitConflictSegments(text: string): ConflictSegment[] | null {
  const segments: ConflictSegment[] = [];
  let last = 0;
  for (const match of text.matchAll(CONFLICT_BLOCK)) {
    const start = match.index ?? 0;
    if (start > last) segments.push({ kind: 'text', text: text.slice(last, start) });
    const incoming = match[1];
    const base = match[2] ?? null;
    const local = match[3];
    segments.push({ kind: 'conflict', local, base, incoming, lines: buildConflictRows(local, incoming, base ?? '') });
    last = start + match[0].length;
  }
  if (segments.length === 0) return null;
  if (last < text.length) segments.push({ kind: 'text', text: text.slice(last) });
  return segments;
}

/** The text the choices give. */
export function resolvedText(segments: readonly ConflictSegment[]): string {
  return segments.map((segment) => (segment.kind === 'text' ? segment.text : segment.lines.map((row) => row[row.choice]).join(''))).join('');
}

/** The text with this Mac's side of every row: what the note shows while the conflict is open. */
export function thisMacText(resolution: { segments: readonly ConflictSegment[] }): string {
  return resolution.segments.map((segment) => (segment.kind === 'text' ? segment.text : segment.lines.map((row) => row.local).join(''))).join('');
}
