/**
 * Text rules of the raw editor and of the header commands that write into it. Pure: each takes the
 * field's text and selection and returns the new text and selection.
 */

import { insertAtLineBoundary } from '../markdown/insert';
import { mapCaretOverRuns, stripInvisibleRuns } from '../markdown/invisible';
import { checklistLines } from '../markdown/tasks';

/** A text with its selection (start ≤ end). */
export interface TextSelection {
  text: string;
  start: number;
  end: number;
}

/** The table the table command inserts. */
export const TABLE_TEMPLATE = '| Column 1 | Column 2 | Column 3 |\n| --- | --- | --- |\n|  |  |  |';
/** The line the checklist command inserts. */
export const CHECKLIST_LINE = '- [ ] ';

function lineStartOf(text: string, at: number): number {
  return text.lastIndexOf('\n', at - 1) + 1;
}

function lineEndOf(text: string, at: number): number {
  const next = text.indexOf('\n', at);
  return next < 0 ? text.length : next;
}

/** The raw field after an input: invisible marker runs removed, the selection mapped over them. */
export function cleanRawInput(field: TextSelection): TextSelection {
  const text = stripInvisibleRuns(field.text);
  if (text === field.text) return field;
  return {
    text,
    start: mapCaretOverRuns(field.text, field.start),
    end: mapCaretOverRuns(field.text, field.end),
  };
}

/** Whether the selection is collapsed at the start of a line (the text's start or after a break). */
export function caretAtLineStart(field: TextSelection): boolean {
  return field.start === field.end && (field.start === 0 || field.text[field.start - 1] === '\n');
}

/**
 * Duplicating the caret's line below it: what to insert where, and the caret in the copy at the same
 * column. The insertion is a line break and the line, at the line's end.
 */
export function duplicateLine(text: string, caret: number): { at: number; insert: string; caret: number } {
  const start = lineStartOf(text, caret);
  const end = lineEndOf(text, caret);
  const line = text.slice(start, end);
  return { at: end, insert: `\n${line}`, caret: end + 1 + (caret - start) };
}

/**
 * The checklist command on a selection in the raw field: the whole lines it touches become task
 * lines and are selected. A carriage return ending the last line stays outside. Null when the
 * selection is empty or every touched line is blank.
 */
export function checklistSelection(field: TextSelection): TextSelection | null {
  if (field.start === field.end) return null;
  const from = lineStartOf(field.text, field.start);
  // A selection ending at a line's start does not touch that line.
  const last = field.end > field.start && field.text[field.end - 1] === '\n' ? field.end - 1 : field.end;
  let to = lineEndOf(field.text, last);
  if (to > from && field.text[to - 1] === '\r') to -= 1;
  const lines = field.text.slice(from, to).split('\n');
  if (lines.every((line) => line.trim() === '')) return null;
  // Lines of a file with Windows line ends keep their carriage returns outside the conversion.
  const returns = lines.map((line) => (line.endsWith('\r') ? '\r' : ''));
  const converted = checklistLines(lines.map((line, i) => line.slice(0, line.length - returns[i]!.length)))
    .map((line, i) => line + returns[i])
    .join('\n');
  return {
    text: field.text.slice(0, from) + converted + field.text.slice(to),
    start: from,
    end: from + converted.length,
  };
}

/** A block inserted into the raw field at the caret's line boundary; the caret after it. */
export function insertBlock(field: TextSelection, markdown: string, table: boolean): TextSelection {
  const edit = insertAtLineBoundary(field.text, field.end, markdown, table);
  return { text: edit.text, start: edit.caret, end: edit.caret };
}
