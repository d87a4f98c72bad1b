/**
 * A stretch the editor writes again keeps what the note spells its own way and the writer would
 * spell another: a list's bullet and its numbers ("1." each, or ")"), the delimiters of lists
 * after one another, the note's reference links, and the link reference definitions the editor
 * does not show. Each is laid over the writer's Markdown (or taken back from it) before and after
 * the line comparison of `respell.ts`, so that a change writes only what the user changed; which
 * stretch is written again is `splice.ts`'s to say.
 */

import { bulletOf, lineZones, splitLines } from './lines';
import { noteLinkSpeller, type LinkTarget } from './referenceLinks';
import { outdented, respell } from './respell';

/** How the note numbers an ordered list: the character after the numbers, and the one number every item has (or null). */
interface Numbering {
  delimiter: string;
  same: string | null;
}

const ORDERED_MARK = /^([ \t]*)(\d{1,9})([.)])(?=[ \t]|$)/;

/** The numbering of a list, from its text in the note (`read(from, to)`, offsets in the list). */
export function numberingOf(read: (from: number, to: number) => string): Numbering | null {
  let size = 256;
  let text = read(0, size);
  const first = ORDERED_MARK.exec(text);
  if (!first) return null;
  // The second item is the next line at the first one's indent with a number: read on until it is found.
  const next = new RegExp(`\\n${first[1]}(\\d{1,9})[.)](?=[ \\t\\r\\n]|$)`);
  let second = next.exec(text);
  while (second === null && text.length === size) {
    size *= 4;
    text = read(0, size);
    second = next.exec(text);
  }
  return { delimiter: first[3]!, same: second !== null && second[1] === first[2] ? first[2]! : null };
}

/** Items the writer wrote with its bullet, with the one the note's list has (another one would start another list). */
export function bulleted(written: string, bullet: string): string {
  const lines = written.split('\n');
  const first = bulletOf(lines[0] ?? '');
  if (!first || first.bullet === bullet) return written;
  return lines
    .map((line) => {
      const mark = bulletOf(line);
      return mark && mark.indent === first.indent ? `${mark.indent}${bullet}${line.slice(mark.indent.length + 1)}` : line;
    })
    .join('\n');
}

/**
 * Items the writer numbered ("2.") marked as the note marks the list's items: with its delimiter
 * (another one would start another list) and, in a list whose items all have one number ("1."
 * each), with that number.
 */
export function numbered(written: string, numbering: Numbering): string {
  const lines = written.split('\n');
  const indent = ORDERED_MARK.exec(lines[0] ?? '')?.[1];
  if (indent === undefined) return written;
  return lines
    .map((line) => {
      const mark = ORDERED_MARK.exec(line);
      if (!mark || mark[1] !== indent) return line;
      return `${indent}${numbering.same ?? mark[2]}${numbering.delimiter}${line.slice(mark[0].length)}`;
    })
    .join('\n');
}

/**
 * `respell` over the lines the editor shows, the definition lines it does not show put back
 * where they stood among them.
 */
export function respellAround(definitions: readonly string[], current: string, before: () => string, after: string): string {
  if (definitions.length === 0) return respell(current, before(), after);
  const hidden = new Set(definitions);
  const lines = splitLines(current);
  const shown = lines.filter((line) => !hidden.has(line));
  const result = splitLines(respell(shown.join('\n'), before(), after));
  let head = 0;
  while (head < shown.length && head < result.length && shown[head] === result[head]) head++;
  let tail = 0;
  while (tail < shown.length - head && tail < result.length - head && shown[shown.length - 1 - tail] === result[result.length - 1 - tail]) tail++;
  // Each definition goes back after the same shown line as before, or after the changed lines when it stood among them.
  const out = [...result];
  let seen = 0;
  let put = 0;
  lines.forEach((line) => {
    if (!hidden.has(line)) {
      seen++;
      return;
    }
    const at = seen <= head ? seen : seen >= shown.length - tail ? result.length - (shown.length - seen) : result.length - tail;
    out.splice(at + put, 0, line);
    put++;
  });
  return out.join('\n');
}

/**
 * The writer numbers a list "1." and a list right after it "1)", so that the two stay apart; a
 * note may number its lists the other way round. Where the note's text of the blocks (`current`)
 * numbers a list with ")" and the writer's text of the same blocks numbers it ".", the two are
 * swapped at that list's indentation (in the writer's spelling) in the writer's texts before and
 * after the edit: lines written anew then take the note's delimiters, and a list after them keeps
 * its own. Each indentation, a nested list's too, goes by its first list; one the note has no
 * list at goes by the note's delimiter of the list it is nested in.
 */
export function withNoteDelimiters(current: string, before: () => string, after: string): { before: () => string; after: string } {
  const unchanged = { before, after };
  if (after === '' || !/^[ \t]*\d{1,9}\)/m.test(current)) return unchanged;
  const written = before();
  const note = orderedMarks(current);
  const writer = orderedMarks(written);
  // The same items, one marker line each, pair one for one; else only the first lists pair, at one indentation.
  const paired = note.length === writer.length ? writer.length : note.length > 0 && writer.length > 0 && note[0]![1] === writer[0]![1] ? 1 : 0;
  const decided = new Map<string, { note: string; writer: string }>();
  for (let k = 0; k < paired; k++) {
    const indent = writer[k]![1]!;
    if (!decided.has(indent)) decided.set(indent, { note: note[k]![3]!, writer: writer[k]![3]! });
  }
  if (![...decided.values()].some((pair) => pair.note === ')')) return { before: () => written, after };
  // The deepest list the note has that a list at `indent` nests in (one made by Tab in an item).
  const outer = (indent: string) => {
    const keys = [...decided.keys()].filter((k) => k.length < indent.length && indent.startsWith(k));
    return keys.length === 0 ? undefined : decided.get(keys.reduce((a, b) => (b.length > a.length ? b : a)));
  };
  const swapped = (text: string) => {
    const lines = splitLines(text);
    const zones = lineZones(outdented(lines));
    const marks = lines.map((line, i) => (zones[i] === 'text' ? ORDERED_MARK.exec(line) : null));
    const swapping = new Map<string, boolean>();
    for (const mark of marks) {
      if (!mark || swapping.has(mark[1]!)) continue;
      const pair = decided.get(mark[1]!) ?? { note: outer(mark[1]!)?.note, writer: mark[3] };
      swapping.set(mark[1]!, pair.note === ')' && pair.writer === '.');
    }
    return lines
      .map((line, i) => {
        const mark = marks[i];
        if (!mark || !swapping.get(mark[1]!)) return line;
        return `${mark[1]}${mark[2]}${mark[3] === '.' ? ')' : '.'}${line.slice(mark[0].length)}`;
      })
      .join('\n');
  };
  const swappedBefore = swapped(written);
  return { before: () => swappedBefore, after: swapped(after) };
}

/**
 * The writer's texts before and after the edit with the note's reference links where the note's
 * text of the blocks (`current`) has them (see `noteLinkSpeller`): a change that reaches a link
 * then writes only that link, in the note's spelling.
 */
export function withNoteLinks(current: string, texts: { before: () => string; after: string }, targets: ReadonlyMap<string, LinkTarget>): { before: () => string; after: string } {
  const spell = noteLinkSpeller(current, targets);
  if (spell === null) return texts;
  return { before: () => spell(texts.before()), after: spell(texts.after) };
}

/** The markers of the ordered items among the lines of `text` outside code (a nested list's read without the indentation its lines share), in order. */
function orderedMarks(text: string): RegExpExecArray[] {
  const lines = splitLines(text);
  const zones = lineZones(outdented(lines));
  const marks: RegExpExecArray[] = [];
  lines.forEach((line, i) => {
    const mark = zones[i] === 'text' ? ORDERED_MARK.exec(line) : null;
    if (mark) marks.push(mark);
  });
  return marks;
}

/** Which of the definition lines `lines` stand among the lines of `text`, once each. */
export function definitionsIn(text: string, lines: readonly string[]): string[] {
  if (lines.length === 0) return [];
  const have = new Set(splitLines(text));
  return [...new Set(lines)].filter((line) => have.has(line));
}

/**
 * The editor shows no link reference definitions (it reads their links inline): one that stood
 * among the lines of blocks written again and that their new text lacks is put back after it, so
 * that no reference of the note loses its target.
 */
export function keepDefinitions(definitions: readonly string[], written: string): string {
  if (definitions.length === 0) return written;
  const have = new Set(splitLines(written));
  const lost = definitions.filter((line) => !have.has(line));
  if (lost.length === 0) return written;
  return written === '' ? lost.join('\n') : `${written}\n\n${lost.join('\n')}`;
}
