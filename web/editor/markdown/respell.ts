/**
 * Inside a changed stretch, only the lines (and within a line, only the characters) that the
 * user's change reaches are written as the editor spells them: the writer's Markdown for the
 * blocks before and after the edit is compared, and the difference is put into the note's own
 * text of those blocks. This is that comparison, line by line and then character by character
 * (escapes, brackets, table cells and line breaks as the note spells them); it knows nothing of
 * the document's blocks or of where they stand in the note, which `splice.ts` keeps.
 */

import { CHARACTER_REFERENCE, ESCAPABLE, isBlank, isListLine, isThematicBreak, lineZones, referenceValue } from './lines';
import { mayTouch } from './spacing';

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
  const s = source.split('\n');
  const a = before.split('\n');
  const b = after.split('\n');
  const underlined = respellSetextHeading(s, a, b);
  if (underlined !== null) return underlined;
  // The writer fences indented code: what lies between the fences is the code's lines.
  const fenced = (lines: readonly string[]) => lines.length >= 2 && FENCE_LINE.test(lines[0]!) && FENCE_LINE.test(lines[lines.length - 1]!);
  if (fenced(a) && fenced(b) && a[0] === b[0] && a[a.length - 1] === b[b.length - 1] && s.every((line) => isBlankLine(line) || /^( {4}|\t)/.test(line))) {
    // One block still, its lines (new ones too) indented as the note indents it.
    const inner = b.slice(1, -1);
    if (!inner.includes(b[b.length - 1]!)) {
      const indent = /^( {4}|\t)/.exec(s.find((line) => !isBlankLine(line)) ?? '')?.[0] ?? '    ';
      const indented = (lines: readonly string[]) => lines.map((line) => (line === '' ? '' : indent + line));
      return respellLines(s, indented(a.slice(1, -1)), indented(inner))?.join('\n') ?? after;
    }
  }
  return respellLines(s, a, b)?.join('\n') ?? after;
}

const FENCE_LINE = /^ {0,3}(`{3,}|~{3,})/;

/**
 * A line that starts a block other than a paragraph, thematic breaks aside (or may: HTML and
 * tables are taken as such too).
 */
const BLOCK_START = /^(?: {4}|\t| {0,3}(?:(?:[-+*]|\d{1,9}[.)])(?:[ \t]|$)|#{1,6}(?:[ \t]|$)|[<>|]|`{3}|~{3}|(?:=+|-+)[ \t]*$))/;

/**
 * A heading the note underlines ("Title" over "=====" or "-----"), whose text the edit changed
 * and the writer spells with "#" marks: the note's text line takes the change and the underline
 * stays. Null for any other change.
 */
function respellSetextHeading(s: readonly string[], a: readonly string[], b: readonly string[]): string | null {
  if (s.length !== 2 || a.length !== 1 || b.length !== 1) return null;
  const underline = /^ {0,3}(=+|-+)[ \t]*$/.exec(s[1]!);
  if (!underline || isBlankLine(s[0]!)) return null;
  const marks = underline[1]![0] === '=' ? '# ' : '## ';
  if (!a[0]!.startsWith(marks) || !b[0]!.startsWith(marks)) return null;
  const text = respellLine(s[0]!, a[0]!.slice(marks.length), b[0]!.slice(marks.length));
  // A line that would not read as the heading's text over its underline (empty, or starting
  // otherwise than the note's line did and like another block) takes the writer's line.
  if (text.trim() === '') return null;
  const start = (line: string) => /^[ \t]*\S?/.exec(line)![0];
  if (start(text) !== start(s[0]!) && (BLOCK_START.test(text) || isThematicBreak(text))) return null;
  return `${text}\n${s[1]}`;
}

/**
 * Lines that start or end with a heading the note underlines, the writer's heading line kept
 * apart from the other blocks by a blank line: the heading is respelled on its own (its text
 * line taking the change, the underline as the note has it) and the other lines as any lines.
 * Null for any other lines.
 */
function besideSetextHeading(s: readonly string[], a: readonly string[], b: readonly string[]): string[] | null {
  if (s.length < 3 || a.length < 2 || b.length < 2) return null;
  if (isBlank(a[1]!) && isBlank(b[1]!)) {
    const heading = respellSetextHeading(s.slice(0, 2), a.slice(0, 1), b.slice(0, 1));
    const rest = heading === null ? null : respellLines(s.slice(2), a.slice(1), b.slice(1));
    if (rest) return [...heading!.split('\n'), ...rest];
  }
  // A blank line before the note's text line: a heading whose text runs over lines is left alone.
  if (isBlank(a[a.length - 2]!) && isBlank(b[b.length - 2]!) && isBlank(s[s.length - 3]!)) {
    const heading = respellSetextHeading(s.slice(-2), a.slice(-1), b.slice(-1));
    const rest = heading === null ? null : respellLines(s.slice(0, -2), a.slice(0, -1), b.slice(0, -1));
    if (rest) return [...rest, ...heading!.split('\n')];
  }
  return null;
}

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
  /** The writer's blank lines `[from, to)` between two lines the note has together, where new lines go. */
  let apart: { from: number; to: number } | null = null;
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
        // A blank line before them that the change reaches stays blank but may take a ">" (a
        // paragraph joined to the quote before it): without it the quote would end there. It is
        // taken where the note has as many blank lines there as the writer.
        const aGap = k > 0 ? aLines[k - 1]! + 1 : 0;
        const sGap = k > 0 ? sLines[k - 1]! + 1 : 0;
        if (head >= aGap && head < aFrom && aFrom - aGap === sFrom - sGap && isBlankLine(b[head]!)) {
          sFrom = sGap + (head - aGap);
          aFrom = head;
        }
      } else {
        // Only blank lines or new lines: they go before the next line of the note.
        const next = k < aLines.length ? aLines[k]! : a.length;
        sFrom = sTo = k < sLines.length ? sLines[k]! : s.length;
        aTo = Math.max(aFrom, Math.min(aTo, next));
        aFrom = Math.min(aFrom, aTo);
        if (k > 0 && k < aLines.length && next - aLines[k - 1]! > 1 && sLines[k]! - sLines[k - 1]! === 1) apart = { from: aLines[k - 1]! + 1, to: next };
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
  // New lines between two lines the note has together and the writer apart (a paragraph added
  // after a paragraph that a list follows, in a quote) touch the note's lines as those did.
  let middle: readonly string[] | null = apart && betweenLinesTogether(s[sFrom - 1]!, s[sFrom]!, withNoteIndentation(b, apart.from, apart.to + b.length - a.length, a, s));
  // A heading the note underlines, written with the blocks beside it: its lines and the writer's
  // pair by no text, and taken as other lines the change would land after the underline.
  middle ??= respellSetextHeading(sRegion, aRegion, bRegion)?.split('\n') ?? besideSetextHeading(sRegion, aRegion, bRegion);
  if (middle === null && aRegion.length === bRegion.length) {
    const aLines = nonBlank(aRegion);
    const sLines = nonBlank(sRegion);
    const sameShape = aRegion.length === sRegion.length || (aLines.length === sLines.length && aLines.every((at, k) => !isBlankLine(bRegion[at]!) && k >= 0));
    if (sameShape) {
      // Line for line: each changed line is respelled, the note's blank lines stay.
      const lines = [...sRegion];
      const sAt = aRegion.length === sRegion.length ? aRegion.map((_line, k) => k) : [];
      if (sAt.length === 0) aLines.forEach((at, k) => (sAt[at] = sLines[k]!));
      const zones = lineZones(outdented(s));
      // Learnt only when an item moved in or out: it reads every line of the blocks.
      let learnt: ((writer: string) => string | null) | null = null;
      const indent = (writer: string) => {
        learnt ??= indentation(a.length === s.length ? a.map((line, k) => [line, s[k]!]) : aRegion.flatMap((line, k) => (sAt[k] === undefined ? [] : [[line, sRegion[sAt[k]!]!]])));
        return learnt(writer);
      };
      aRegion.forEach((line, k) => {
        const at = sAt[k];
        const after = bRegion[k]!;
        if (at === undefined || line === after) return;
        const moved = zones[sFrom + at] === 'text' ? reindented(sRegion[at]!, line, after, indent) : null;
        lines[at] = moved ?? (zones[sFrom + at] === 'text' ? respellTextLine(sRegion[at]!, line, after) : respellLine(sRegion[at]!, line, after));
      });
      middle = lines;
    }
  }
  // Lines added or taken away (a block split or joined): the change is made to the note's text of
  // the lines where it lies among characters the note and the writer spell alike, so that a
  // reference link, an escape or padding elsewhere on those lines stays as the note has it.
  // Two lines joined across blank ones (Backspace at the start of a paragraph, or a selection
  // from one paragraph into the next deleted): the first keeps the spaces the note starts it
  // with, and the second's text follows it without those that only stood at the start of its
  // line. Spaces or tabs that ended the first paragraph go with the blank lines: in the middle
  // of a line they would read as a space the editor does not show.
  const blank = (lines: readonly string[]) => lines.slice(1, -1).every((line) => line.trim() === '');
  if (middle === null && bRegion.length === 1 && aRegion.length >= 2 && sRegion.length === aRegion.length && blank(aRegion) && blank(sRegion)) {
    const first = /[ \t]$/.test(aRegion[0]!) ? sRegion[0]! : sRegion[0]!.replace(/[ \t]+$/, '');
    const last = sRegion[sRegion.length - 1]!.replace(/^[ \t]+/, '');
    const joined = bRegion[0] === aRegion[0]! + aRegion[aRegion.length - 1]!;
    if (joined && last === aRegion[aRegion.length - 1] && first.endsWith(aRegion[0]!) && /^[ \t]*$/.test(first.slice(0, first.length - aRegion[0]!.length))) {
      middle = [first + last];
    } else {
      middle = respellWithin([first, ...sRegion.slice(1)].join('\n'), aRegion.join('\n'), bRegion[0]!)?.split('\n') ?? null;
    }
  }
  if (middle === null && aRegion.length > 0 && bRegion.length > 0 && sRegion.length > 0) {
    middle = respellWithin(sRegion.join('\n'), aRegion.join('\n'), bRegion.join('\n'))?.split('\n') ?? null;
  }
  if (middle === null && aRegion.length === 0 && sRegion.length === 0) middle = newTableRows(s[sFrom - 1], s[sTo], bRegion);
  // Else the writer's lines stand, those the note spells alike but for their indentation (an
  // item lifted out of a list, its sub-items with it) indented as the note indents where that is learnt.
  middle ??= withNoteIndentation(b, bFrom, bTo, a, s);
  return [...s.slice(0, sFrom), ...middle, ...s.slice(sTo)];
}

/**
 * The writer's lines between two lines the note has together (`previous` and `next`) where it
 * puts blank lines, new lines among them: on each side the new lines touch the note's line as the
 * two lines did, where they are still read as the blocks they are (a paragraph after a paragraph
 * keeps its blank line, a list after a paragraph needs none). Without a new line (an empty
 * paragraph, which the writer spells as blank lines) the note's lines stay together.
 */
function betweenLinesTogether(previous: string, next: string, lines: readonly string[]): string[] {
  const kept = nonBlank(lines);
  if (kept.length === 0) return [];
  const first = kept[0]!;
  const last = kept[kept.length - 1]!;
  const start = mayTouch(...outOfQuotes(previous, lines[first]!)) ? first : 0;
  const end = mayTouch(...outOfQuotes(lines[last]!, next)) ? last + 1 : lines.length;
  return lines.slice(start, end);
}

/** Two lines with the quote marks they share taken off (as a quote reads its own lines). */
function outOfQuotes(previous: string, next: string): [string, string] {
  const QUOTE = /^ {0,3}>[ \t]?/;
  while (QUOTE.test(previous) && QUOTE.test(next)) {
    previous = previous.replace(QUOTE, '');
    next = next.replace(QUOTE, '');
  }
  return [previous, next];
}

/**
 * The writer's lines `b[from, to)`; an indented line of text whose text (after the indentation)
 * the writer and the note spell alike in the blocks as they were (the writer's lines `a`, the
 * note's `s`) takes the note's indentation for the writer's one, where that is known.
 */
function withNoteIndentation(b: readonly string[], from: number, to: number, a: readonly string[], s: readonly string[]): string[] {
  const lines = b.slice(from, to);
  if (!lines.some((line) => /^[ \t]/.test(line))) return lines;
  const pairs = linePairs(a, s);
  const alike = new Set<string>();
  for (const [writer, note] of pairs) {
    const text = writer.slice(leadingSpace(writer).length);
    if (text !== '' && text === note.slice(leadingSpace(note).length)) alike.add(text);
  }
  if (alike.size === 0) return lines;
  const indent = indentation(pairs);
  const zones = lineZones(outdented(b));
  return lines.map((line, k) => {
    const lead = leadingSpace(line);
    const mapped = lead !== '' && zones[from + k] === 'text' && alike.has(line.slice(lead.length)) ? indent(lead) : null;
    return mapped === null ? line : mapped + line.slice(lead.length);
  });
}

/** The writer's lines and the note's for the same blocks, line for line or, with other blank lines between, by rank (none when they do not pair). */
function linePairs(a: readonly string[], s: readonly string[]): Array<readonly [string, string]> {
  if (a.length === s.length) return a.map((line, k) => [line, s[k]!] as const);
  const aLines = nonBlank(a);
  const sLines = nonBlank(s);
  return aLines.length === sLines.length ? aLines.map((at, k) => [a[at]!, s[sLines[k]!]!] as const) : [];
}

/**
 * The note's indentation for an indentation of the writer, learnt from lines the two spell alike
 * but for it (a list indented with tabs, which the writer indents with spaces); null where not known.
 */
function indentation(pairs: ReadonlyArray<readonly [string, string]>): (writer: string) => string | null {
  const known = new Map<string, string | null>();
  // Spaces the writer writes for each of the note's tabs, when that is one number throughout.
  let perTab: number | null | undefined;
  for (const [p, s] of pairs) {
    if (isBlank(p) || isBlank(s)) continue;
    const pIndent = leadingSpace(p);
    const sIndent = leadingSpace(s);
    if (p.slice(pIndent.length) !== s.slice(sIndent.length)) continue;
    const seen = known.get(pIndent);
    known.set(pIndent, seen === undefined || seen === sIndent ? sIndent : null);
    if (pIndent === '') continue;
    const width = /^ +$/.test(pIndent) && /^\t+$/.test(sIndent) && pIndent.length % sIndent.length === 0 ? pIndent.length / sIndent.length : null;
    perTab = perTab === undefined || perTab === width ? width : null;
  }
  return (writer) => {
    const found = known.get(writer);
    if (found !== undefined) return found;
    return perTab && /^ +$/.test(writer) && writer.length % perTab === 0 ? '\t'.repeat(writer.length / perTab) : null;
  };
}

/**
 * The note's line `s` at the indentation the edit gave the writer's line (`p` to `q`, its text
 * unchanged: an item moved in or out, an ordered one with its number in its new list); null when
 * the edit changed more or the indentation is not known.
 */
function reindented(s: string, p: string, q: string, indent: (writer: string) => string | null): string | null {
  const pIndent = leadingSpace(p);
  const qIndent = leadingSpace(q);
  if (pIndent === qIndent) return null;
  let text = s.slice(leadingSpace(s).length);
  const pText = p.slice(pIndent.length);
  const qText = q.slice(qIndent.length);
  if (pText !== qText) {
    const number = (line: string) => /^\d{1,9}(?=[.)])/.exec(line)?.[0] ?? null;
    const [pNumber, qNumber, sNumber] = [number(pText), number(qText), number(text)];
    if (pNumber === null || qNumber === null || sNumber === null || pText.slice(pNumber.length) !== qText.slice(qNumber.length)) return null;
    text = qNumber + text.slice(sNumber.length);
  }
  const mapped = indent(qIndent);
  return mapped === null ? null : mapped + text;
}

/**
 * The lines of a nested list's stretch without the indentation they all share, which places the
 * list in its item: read alone, the indented lines would be taken for code.
 */
export function outdented(lines: readonly string[]): readonly string[] {
  const first = lines.find((line) => !isBlank(line));
  if (first === undefined || !/^[ \t]/.test(first) || !isListLine(first)) return lines;
  let shared = leadingSpace(first);
  for (const line of lines) {
    if (isBlank(line)) continue;
    let n = 0;
    while (n < shared.length && line[n] === shared[n]) n++;
    shared = shared.slice(0, n);
  }
  return shared === '' ? lines : lines.map((line) => line.slice(Math.min(shared.length, leadingSpace(line).length)));
}

function leadingSpace(line: string): string {
  return /^[ \t]*/.exec(line)![0];
}

function nonBlank(lines: readonly string[]): number[] {
  const indexes: number[] = [];
  lines.forEach((line, k) => {
    if (!isBlankLine(line)) indexes.push(k);
  });
  return indexes;
}

export function commonPrefix(x: string, y: string, limit = Math.min(x.length, y.length)): number {
  let n = 0;
  while (n < limit && x.charCodeAt(n) === y.charCodeAt(n)) n++;
  return n;
}

export function commonSuffix(x: string, y: string, limit = Math.min(x.length, y.length)): number {
  let n = 0;
  while (n < limit && x.charCodeAt(x.length - 1 - n) === y.charCodeAt(y.length - 1 - n)) n++;
  return n;
}

/**
 * One line of the note (`s`) with the change that turned the writer's line `p` into `q`, when
 * the change lies where the note and the writer spell the line the same (in a table row, the
 * cell's text); else `q`.
 */
export function respellLine(s: string, p: string, q: string): string {
  return respellTableRow(s, p, q) ?? respellWithin(s, p, q) ?? q;
}

/**
 * The text `s` with the change that turned `p` into `q`, when the change lies in the stretch at
 * the start, or the one at the end, that `s` and `p` spell alike; else null. Exact there: the
 * change is made to the same characters it was made to in `p`.
 */
function respellWithin(s: string, p: string, q: string): string | null {
  const pre = commonPrefix(p, q);
  const suf = commonSuffix(p, q, Math.min(p.length, q.length) - pre);
  const changeEnd = p.length - suf;
  let samePrefix = commonPrefix(p, s);
  let sameSuffix = commonSuffix(p, s, Math.min(p.length, s.length) - samePrefix);
  const sUnits = s.includes('\\') || s.includes('&') ? escapedUnits(s) : null;
  if (sUnits !== null) {
    // The stretches alike end and start between the note's characters, not inside an escape or a
    // reference ("&amp;" against the writer's "&"): a change there would split it.
    const { starts } = sUnits;
    let k = 0;
    while (k + 1 < starts.length && starts[k + 1]! <= samePrefix) k++;
    samePrefix = starts[k]!;
    let m = starts.length - 1;
    while (m > 0 && starts[m - 1]! >= s.length - sameSuffix) m--;
    sameSuffix = s.length - starts[m]!;
  }
  // Characters only the note has, where the change touches both stretches alike.
  const noteOnly = pre === p.length - sameSuffix && samePrefix === pre ? s.slice(pre, s.length - sameSuffix) : '';
  // Text typed at the start of a line goes after the indentation only the note has (that of
  // code, which the writer fences).
  const indentation = noteOnly !== '' && (pre === 0 || s[pre - 1] === '\n') && /^[ \t]+$/.test(noteOnly);
  // Lines joined, nothing put between them: blank lines only the note has beside the line breaks
  // taken out go with them (the stretch alike may end among them).
  if (pre === q.length - suf && /^\s*\n\s*$/.test(p.slice(pre, changeEnd))) {
    const aligned = respellAligned(s, p, q, pre, changeEnd, sUnits);
    if (aligned !== null) return aligned;
  }
  if (changeEnd <= samePrefix && !indentation) return q.slice(0, q.length - suf) + s.slice(changeEnd);
  // A change right after characters only the note has (the closing marks of a heading, before
  // a joined line) could go before or after them: the writer's text stands then. White space
  // only the note has comes before the change.
  const onlyNote = /\S/.test(noteOnly);
  if (pre >= p.length - sameSuffix && !onlyNote) {
    const shift = s.length - p.length;
    return literalBrackets(s.slice(0, pre + shift), s[pre + shift], q, pre) + q.slice(pre);
  }
  const pastEscapes = respellPastEscapes(s, p, q, pre, changeEnd, sUnits);
  // New lines are left to the caller, which indents them as the note indents its lines.
  return pastEscapes ?? (q.slice(pre, q.length - suf).includes('\n') ? null : respellAligned(s, p, q, pre, changeEnd, sUnits));
}

/** A text's characters: each one's value and where it starts (and the text's end). */
interface Units {
  values: string[];
  starts: number[];
}

/**
 * A text as characters, an escaped character ("\[") or a character reference ("&amp;") counting
 * as the character it stands for: each one's value and where it starts (and the text's end).
 */
function escapedUnits(text: string): Units {
  const values: string[] = [];
  const starts: number[] = [];
  for (let i = 0; i < text.length; ) {
    starts.push(i);
    const char = text[i]!;
    if (char === '\\' && i + 1 < text.length && ESCAPABLE.test(text[i + 1]!)) {
      values.push(text[i + 1]!);
      i += 2;
      continue;
    }
    if (char === '&') {
      const reference = CHARACTER_REFERENCE.exec(text.slice(i, i + 40));
      const value = reference ? referenceValue(reference) : null;
      if (value !== null) {
        values.push(value);
        i += reference![0].length;
        continue;
      }
    }
    const whole = String.fromCodePoint(text.codePointAt(i)!);
    values.push(whole);
    i += whole.length;
  }
  starts.push(text.length);
  return { values, starts };
}

/**
 * `respellWithin` where the note and the writer spell the stretch around the change alike but
 * for escapes one of them writes and the other does not (the writer escapes the brackets of a
 * wiki link, "\[\[Note]]"), or a character one of them spells as a reference ("&amp;"): the
 * change, from `pre` to `changeEnd` in `p`, is made to the note's text between the same
 * characters. Null when the change does not lie among such characters.
 */
function respellPastEscapes(s: string, p: string, q: string, pre: number, changeEnd: number, sUnits: Units | null): string | null {
  if (!p.includes('\\') && !s.includes('\\') && !p.includes('&') && !s.includes('&')) return null;
  const pu = escapedUnits(p);
  const su = sUnits ?? escapedUnits(s);
  const pn = pu.values.length;
  const sn = su.values.length;
  // The units the change reaches: from the one holding its start to the first one after it.
  let from = 0;
  while (from + 1 <= pn && pu.starts[from + 1]! <= pre) from++;
  let to = from;
  while (to < pn && pu.starts[to]! < changeEnd) to++;
  let alike = 0;
  while (alike < pn && alike < sn && pu.values[alike] === su.values[alike]) alike++;
  let offset: number | null = null;
  if (to <= alike) offset = 0;
  else {
    let tail = 0;
    while (tail < pn - alike && tail < sn - alike && pu.values[pn - 1 - tail] === su.values[sn - 1 - tail]) tail++;
    // As in `respellWithin`: a change right after characters only the note has stands as the writer has it.
    const onlyNote = from === pn - tail && alike === from && /\S/.test(s.slice(su.starts[alike]!, su.starts[sn - tail]!));
    if (from >= pn - tail && !onlyNote) offset = sn - pn;
  }
  if (offset === null) return null;
  const pStart = pu.starts[from]!;
  const pEnd = pu.starts[to]!;
  const head = su.starts[from + offset]!;
  return literalBrackets(s.slice(0, head), s[head], q, pStart) + q.slice(pStart, q.length - (p.length - pEnd)) + s.slice(su.starts[to + offset]);
}

/** Unit differences past which the note's text and the writer's are not aligned. */
const MAX_UNIT_EDITS = 200;

/**
 * `respellWithin` where the note and the writer spell the text around the change otherwise on
 * both sides of it, here and there along the stretch (emphasis marked with "_" against the
 * writer's "*", a character reference or an escape one of them writes, blank lines that hold
 * blanks or come two at a time between two paragraphs joined): the two are aligned character by
 * character, and the change is made to the note's text between the characters that the note and
 * the writer share right before and right after it. Null when no such pair of characters
 * surrounds the change, or when characters only one of them has touch it: the change could go
 * on either side of those.
 */
function respellAligned(s: string, p: string, q: string, pre: number, changeEnd: number, sUnits: Units | null): string | null {
  const pu = escapedUnits(p);
  const su = sUnits ?? escapedUnits(s);
  const pn = pu.values.length;
  const pairs = myers(pu.values, su.values, MAX_UNIT_EDITS);
  if (pairs === null) return null;
  const sOf = new Int32Array(pn).fill(-1);
  for (const [x, y] of pairs) sOf[x] = y;
  let from = 0;
  while (from + 1 <= pn && pu.starts[from + 1]! <= pre) from++;
  let to = from;
  while (to < pn && pu.starts[to]! < changeEnd) to++;
  // The shared characters around the change, with only white space of the writer's between.
  const blank = (units: Units, low: number, high: number) => units.values.slice(low, high).every((value) => /^\s$/.test(value));
  let before = from - 1;
  while (before >= 0 && sOf[before]! < 0) before--;
  let after = to;
  while (after < pn && sOf[after]! < 0) after++;
  if (before < 0 || after >= pn || !blank(pu, before + 1, from) || !blank(pu, to, after)) return null;
  const head = sOf[before]! + 1;
  const tail = sOf[after]!;
  // The note's characters between those: the change's own, and at its edges white space only.
  let first = -1;
  let last = -1;
  for (let x = from; x < to; x++) {
    if (sOf[x]! < 0) continue;
    if (first < 0) first = sOf[x]!;
    last = sOf[x]!;
  }
  if (first < 0 ? (pre === changeEnd && tail > head) || !blank(su, head, tail) : !blank(su, head, first) || !blank(su, last + 1, tail)) return null;
  const pStart = pu.starts[before + 1]!;
  const pEnd = pu.starts[after]!;
  return s.slice(0, su.starts[head]) + q.slice(pStart, q.length - (p.length - pEnd)) + s.slice(su.starts[tail]);
}

/**
 * The note's text `head`, kept before a change that the writer's line `q` spells from `at` on,
 * with the "[" escaped that opens the bracketed text it ends in, where the writer escapes that
 * "[" (the brackets are text) and what follows the "]" is a "[" or "(" before the change or after
 * it but not both (`was` followed it before). A bracketed text before another ("[foo][bar]")
 * reads as text though "foo" names a definition; after a mark put on the other ("[foo]**[bar]**")
 * it would read as a link. The "\\" put in follows a bracketed text before it in turn ("[a][b]").
 */
function literalBrackets(head: string, was: string | undefined, q: string, at: number): string {
  const now = q[at];
  if (was === now || !(was === '[' || was === '(' || now === '[' || now === '(')) return head;
  let text = head;
  let end = head.length;
  let qEnd = at;
  for (;;) {
    const opener = bracketOpener(text, end - 1, false);
    const qOpener = bracketOpener(q, qEnd - 1, true);
    if (opener < 0 || qOpener < 0 || !escapedAt(q, qOpener)) return text;
    text = `${text.slice(0, opener)}\\${text.slice(opener)}`;
    end = opener;
    qEnd = qOpener - 1;
  }
}

/**
 * Where the "[" stands that the unescaped "]" at `close` in `text` closes; -1 where there is none.
 * Escaped brackets count only where `escapedToo` (the writer escapes the "[" of a text's brackets
 * but not the "]").
 */
function bracketOpener(text: string, close: number, escapedToo: boolean): number {
  if (text[close] !== ']' || escapedAt(text, close)) return -1;
  let depth = 0;
  for (let i = close - 1; i >= 0; i--) {
    if ((text[i] !== '[' && text[i] !== ']') || (!escapedToo && escapedAt(text, i))) continue;
    if (text[i] === ']') depth++;
    else if (depth === 0) return i;
    else depth--;
  }
  return -1;
}

/** Whether the character at `i` in `text` is escaped: an odd run of backslashes before it. */
function escapedAt(text: string, i: number): boolean {
  let slashes = 0;
  while (i - slashes > 0 && text[i - slashes - 1] === '\\') slashes++;
  return slashes % 2 === 1;
}

/**
 * `respellLine` for a line of text that ends in an explicit line break (two spaces or "\") in
 * the note: the change is made to the line's text and the ending stays. The write path gives a
 * line that ending only while its text is one the note had, so the writer's line before the edit
 * (`p`) or after it (`q`) may lack it (an edit of the text, or one undone).
 */
function respellTextLine(s: string, p: string, q: string): string {
  const ending = breakEnding(s);
  const pEnding = breakEnding(p);
  const qEnding = breakEnding(q);
  // The writer's line before or after the edit ends so too: the ending is a line break, not a
  // backslash or spaces that end the block.
  if (ending === '' || !(pEnding === ending || (pEnding === '' && qEnding === ending))) return respellLine(s, p, q);
  const body = (line: string, own: string) => line.slice(0, line.length - own.length);
  return respellLine(body(s, ending), body(p, pEnding), body(q, qEnding)) + ending;
}

/** How a line ends in an explicit line break: its run of two or more spaces, its odd "\", or "". */
function breakEnding(line: string): string {
  if (isBlankLine(line)) return '';
  const spaces = / {2,}$/.exec(line);
  if (spaces) return spaces[0];
  const backslashes = /\\+$/.exec(line);
  return backslashes !== null && backslashes[0].length % 2 === 1 ? '\\' : '';
}

/** A table row split at its unescaped pipes: what stands before the first cell (indentation and the opening pipe, if any), the cells, and what follows the last. */
interface TableRow {
  head: string;
  cells: string[];
  tail: string;
}

/**
 * The cells of a table row: the text between each two unescaped pipes, or null for a line that is
 * not such a row. The note may leave out the outer pipes ("a | b"), which the writer always
 * writes (`outerPipes`). A pipe inside inline code splits cells too, as it does for the table syntax.
 */
function tableRow(line: string, outerPipes: boolean): TableRow | null {
  const indent = /^[ \t]*/.exec(line)![0];
  const trimmed = line.trimEnd();
  const end = line.slice(trimmed.length);
  const open = trimmed[indent.length] === '|';
  const cells: string[] = [];
  let start = indent.length + (open ? 1 : 0);
  for (let i = start; i < trimmed.length; i++) {
    if (trimmed[i] === '\\') {
      i++;
      continue;
    }
    if (trimmed[i] !== '|') continue;
    cells.push(trimmed.slice(start, i));
    start = i + 1;
  }
  const close = start === trimmed.length && (cells.length > 0 || !open);
  if (!close) cells.push(trimmed.slice(start));
  if (outerPipes ? !(open && close && trimmed.length - indent.length >= 2) : cells.length < (open || close ? 1 : 2)) return null;
  return { head: indent + (open ? '|' : ''), cells, tail: (close ? '|' : '') + end };
}

function tableCells(line: string): string[] | null {
  return tableRow(line, true)?.cells ?? null;
}

function rowText(row: TableRow): string {
  return row.head + row.cells.join('|') + row.tail;
}

const DELIMITER_CELL = /^:?-+:?$/;

/** A cell with a space on each side, as cells between pipes are written. */
const betweenPipes = (cell: string) => `${/^\s/.test(cell) ? '' : ' '}${cell}${/\s$/.test(cell) ? '' : ' '}`;

/**
 * The writer's row `q` with a run of cells more or fewer than its row `p` and every other cell
 * alike: where the run starts, how many cells `q` has more (fewer, below zero). Null for any other change.
 */
function columnsChanged(p: readonly string[], q: readonly string[]): { at: number; added: number } | null {
  const [short, long] = p.length < q.length ? [p, q] : [q, p];
  let at = 0;
  while (at < short.length && short[at]!.trim() === long[at]!.trim()) at++;
  const added = long.length - short.length;
  for (let k = at; k < short.length; k++) if (short[k]!.trim() !== long[k + added]!.trim()) return null;
  return { at, added: q.length - p.length };
}

/**
 * A cell of a column the editor put in, spelled as the note spells its neighbour `like` in the
 * same row: an empty cell as wide as it, a delimiter cell with as many dashes and colons.
 */
function cellLike(like: string | undefined, text: string): string {
  if (like === undefined) return ` ${text} `;
  const lead = like.slice(0, like.length - like.trimStart().length);
  const trail = like.slice(like.trimEnd().length);
  if (DELIMITER_CELL.test(text) && DELIMITER_CELL.test(like.trim())) {
    const width = Math.max(like.trim().length, text.length);
    const colons = text.length - text.replace(/:/g, '').length;
    return lead + (text.startsWith(':') ? ':' : '') + '-'.repeat(width - colons) + (text.length > 1 && text.endsWith(':') ? ':' : '') + trail;
  }
  if (text === '') return ' '.repeat(Math.max(1, like.length));
  return `${lead || ' '}${text}${trail || ' '}`;
}

/**
 * A table row of the note (`s`) with the change from the writer's row `p` to `q`, made cell by
 * cell: the cells the change does not reach keep the note's padding and spelling, and a changed
 * cell keeps the spaces around its text. The writer pads a short row of the note with empty
 * cells; they are left out while they stay empty. A column put in or taken out (the table's
 * buttons) puts in or takes out the cells of its run alone, the new ones spelled as their
 * neighbour. Null when the rows do not pair cell for cell.
 */
function respellTableRow(s: string, p: string, q: string): string | null {
  const row = tableRow(s, false);
  const pCells = row && tableCells(p);
  const qCells = pCells && tableCells(q);
  if (!row || !pCells || !qCells) return null;
  let sCells = row.cells;
  if (pCells.length !== qCells.length) {
    const change = columnsChanged(pCells, qCells);
    if (change === null) return null;
    const { at, added } = change;
    const bare = !row.head.endsWith('|') || !row.tail.startsWith('|');
    if (at > sCells.length) return null;
    if (added > 0) {
      const neighbour = sCells[at - 1] ?? sCells[at];
      const made = qCells.slice(at, at + added).map((cell) => {
        const like = cellLike(neighbour, cell.trim());
        return bare ? betweenPipes(like) : like;
      });
      sCells = [...sCells.slice(0, at), ...made, ...sCells.slice(at)];
    } else {
      if (at - added > sCells.length) return null;
      sCells = [...sCells.slice(0, at), ...sCells.slice(at - added)];
    }
    const edited = { head: row.head, cells: sCells, tail: row.tail };
    // A row without its outer pipes is read as one only with two cells or more, and a cell put
    // in at its edge needs the pipe there.
    if (bare && (sCells.length < 2 || (added > 0 && (at === 0 || at === row.cells.length)))) {
      // Every cell now stands between pipes: a space on each side, as in the row's other cells.
      if (!row.head.endsWith('|')) edited.head += '|';
      if (!row.tail.startsWith('|')) edited.tail = `|${row.tail}`;
      edited.cells = sCells.map(betweenPipes);
    }
    return rowText(edited);
  }
  if (sCells.length > pCells.length) return null;
  for (let k = sCells.length; k < pCells.length; k++) if (pCells[k]!.trim() !== '' || qCells[k]!.trim() !== '') return null;
  const cells = sCells.map((cell, k) => {
    const before = pCells[k]!.trim();
    const after = qCells[k]!.trim();
    if (before === after) return cell;
    const text = cell.trim();
    // An empty cell padded to its column's width keeps that width while the text fits in it.
    if (text === '') return ` ${after} `.padEnd(cell.length);
    // A column aligned otherwise: its delimiter cell keeps the note's width.
    if (DELIMITER_CELL.test(text) && DELIMITER_CELL.test(before) && DELIMITER_CELL.test(after)) return cellLike(cell, after);
    const lead = cell.slice(0, cell.length - cell.trimStart().length);
    const trail = cell.slice(cell.trimEnd().length);
    return lead + respellLine(text, before, after) + trail;
  });
  return rowText({ ...row, cells });
}

/**
 * New rows of a table (the writer's `rows`, put in between the note's lines `previous` and
 * `next`), spelled as the note spells the body row beside them: each empty cell as wide as the
 * neighbour's, with outer pipes where that row has them. Without them the row starts with a
 * pipe, which a row whose first cell is empty is read with anyway: the blanks there would be
 * read as its indent (from four on, as indented code). Null where a new row has text, or no body
 * row with as many cells lies beside them.
 */
function newTableRows(previous: string | undefined, next: string | undefined, rows: readonly string[]): string[] | null {
  const written = rows.map((line) => tableCells(line));
  const width = written[0]?.length;
  if (width === undefined || written.some((cells) => cells === null || cells.length !== width || cells.some((cell) => cell.trim() !== ''))) return null;
  const bodyRow = (line: string | undefined) => {
    const row = line === undefined ? null : tableRow(line, false);
    return row && row.cells.length === width && !row.cells.every((cell) => DELIMITER_CELL.test(cell.trim())) ? row : null;
  };
  const like = bodyRow(previous) ?? bodyRow(next);
  if (like === null) return null;
  const cells = like.cells.map((cell) => cellLike(cell, ''));
  const head = like.head.endsWith('|') ? like.head : `${like.head}|`;
  if (head !== like.head) cells[0] = ' '.repeat(Math.max(1, cells[0]!.length - 1));
  return rows.map(() => rowText({ ...like, head, cells }));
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
