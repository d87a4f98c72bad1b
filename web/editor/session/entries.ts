import { baseNameWithoutMd, titleFromText, type MarkdownFile } from '../../app';

/**
 * The list entry of a note follows its text while it is edited, before the back end lists it
 * again: the preview title as the back end would give it, and the modification time when known.
 */

/** The preview title a note's text gives: its first non-blank line cleaned of marks, else the file name. */
export function previewTitleOf(path: string, text: string): string {
  return titleFromText(firstFilledLine(text), baseNameWithoutMd(path));
}

/** The first line that is not blank, found without splitting the whole text: this runs per keystroke. */
function firstFilledLine(text: string): string {
  const line = /[^\r\n]*/y;
  let at = 0;
  while (at < text.length) {
    line.lastIndex = at;
    const found = line.exec(text)?.[0] ?? '';
    if (found.trim() !== '') return found;
    at += found.length + (text.startsWith('\r\n', at + found.length) ? 2 : 1);
  }
  return '';
}

/** Where a note's new text differs from its text before: `[start, end)` of the new text. */
export interface ChangedRange {
  start: number;
  end: number;
}

/** An edit of a note's text: the text before it, and where the text after it differs. */
export interface TextEdit {
  before: string;
  changed: ChangedRange;
}

const isBreak = (char: string | undefined) => char === '\n' || char === '\r';

/**
 * Whether the references the attachment rules find (Markdown images and links, and the HTML tags
 * with a source) may differ between `before` and `after`, the two texts differing only in
 * `changed` of `after`. Only the changed lines are read, and a few searches go backwards from
 * them: the rules' patterns run across lines, so an edit of plain lines matters too where it lies
 * inside a label, an address in angle brackets, a tag or a quoted value opened before it, or where
 * it may open or close a link's title. True whenever that cannot be told so cheaply.
 */
export function attachmentsMayChange(before: string, after: string, changed: ChangedRange): boolean {
  const tail = after.length - changed.end;
  if (changed.start < 0 || changed.start > changed.end || tail < 0 || before.length - tail < changed.start) return true;
  // Whole lines: no pattern then starts or ends inside them on a character next to them.
  let start = changed.start;
  let end = changed.end;
  let oldEnd = before.length - (after.length - end);
  while (start > 0 && !isBreak(after[start - 1])) start -= 1;
  while (end < after.length && !isBreak(after[end])) {
    end += 1;
    oldEnd += 1;
  }
  const lines = [before.slice(start, oldEnd), after.slice(start, end)];
  // Blank lines let the space before a link's title run over them; brackets make references.
  if (lines.some((text) => !/\S/.test(text) || /[[\]<>]/.test(text) || /^\s*["'(]/.test(text))) return true;
  if (start === 0) return false;
  const last = (char: string) => before.lastIndexOf(char, start - 1);
  // A label, an address in angle brackets or a tag still open where the lines start.
  if (last('[') > last(']') || last('<') > last('>')) return true;
  const inLines = (char: string) => lines.some((text) => text.includes(char));
  for (const quote of ['"', "'"]) {
    const at = last(quote);
    if (at < 0) continue;
    // A title opened before the lines, which a quote in them would close.
    if (inLines(quote) && at > 0 && /\s/.test(before[at - 1]!)) return true;
    // A quoted value of a tag's attribute, which the lines would be part of.
    if (last('<') >= 0) {
      let sign = at - 1;
      while (sign >= 0 && /\s/.test(before[sign]!)) sign -= 1;
      if (before[sign] === '=') return true;
    }
  }
  // A title in parentheses opened before the lines, which a ")" in them would close.
  const paren = last('(');
  return inLines(')') && paren > last(')') && paren > 0 && /\s/.test(before[paren - 1]!);
}

/**
 * Brings every listed copy of the note at `path` up to `text` (and `mtimeMs` when given), in
 * place. Returns the new preview title when it changed in any copy, else null, so the caller
 * touches the DOM only when the entry would read differently.
 */
export function refreshListedNote(
  lists: readonly (readonly MarkdownFile[])[],
  path: string,
  text: string,
  mtimeMs?: number,
): string | null {
  const title = previewTitleOf(path, text);
  let changed = false;
  for (const list of lists) {
    for (const file of list) {
      if (file.path !== path) continue;
      if (mtimeMs !== undefined) file.mtimeMs = mtimeMs;
      if (file.previewTitle !== title) {
        file.previewTitle = title;
        changed = true;
      }
    }
  }
  return changed ? title : null;
}
