import { attachmentReferences, baseNameWithoutMd, titleFromText, type MarkdownFile } from '../../app';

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

/**
 * Where `after` differs from `before`, as `[start, end)` of `after`: what lies outside is the same
 * start and end in both. A field that hands back its whole text after each key says no more than
 * that, and the list entry need not read a long note again for a key that changed one line.
 */
export function differingRange(before: string, after: string): ChangedRange {
  const limit = Math.min(before.length, after.length);
  let start = 0;
  while (start < limit && before.charCodeAt(start) === after.charCodeAt(start)) start += 1;
  let tail = 0;
  while (tail < limit - start && before.charCodeAt(before.length - 1 - tail) === after.charCodeAt(after.length - 1 - tail)) tail += 1;
  return { start, end: after.length - tail };
}

/** An edit of a note's text: the text before it, and where the text after it differs. */
export interface TextEdit {
  before: string;
  changed: ChangedRange;
}

const isBreak = (char: string | undefined) => char === '\n' || char === '\r';

/** The last offset of a character at or before an offset, and the character at an offset, of a text. */
interface Prefix {
  last(char: string): number;
  at(offset: number): string | undefined;
}

/**
 * Whether a pattern of the attachment rules may be open at the end of `text`: a label, an address
 * in angle brackets, a tag or a tag's quoted value, or a link's title opened and not closed (for
 * a title, only where it opens with one of `titles`).
 */
function openAtEnd(text: Prefix, titles: readonly string[]): boolean {
  if (text.last('[') > text.last(']') || text.last('<') > text.last('>')) return true;
  const opensTitle = (at: number) => at > 0 && /\s/.test(text.at(at - 1)!);
  for (const quote of ['"', "'"]) {
    const at = text.last(quote);
    if (at < 0) continue;
    if (titles.includes(quote) && opensTitle(at)) return true;
    if (text.last('<') >= 0) {
      let sign = at - 1;
      while (sign >= 0 && /\s/.test(text.at(sign)!)) sign -= 1;
      if (text.at(sign) === '=') return true;
    }
  }
  const paren = text.last('(');
  return titles.includes(')') && paren > text.last(')') && opensTitle(paren);
}

/**
 * Whether the references the attachment rules find (Markdown images and links, and the HTML tags
 * with a source) may differ between `before` and `after`, the two texts differing only in
 * `changed` of `after`. Only the changed lines are read, with a few searches backwards from them
 * and forwards over blanks. The rules' patterns run across lines: the lines are read alone only
 * where no pattern opened before them reaches into them (a label, an address in angle brackets,
 * a tag or a quoted value, or a title a quote in them would close) and none opened in them reaches
 * out. Then lines without brackets change nothing, and other lines change the attachments when
 * the references read from them alone change. True whenever that cannot be told so cheaply.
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
  // The space before a link's title runs over blank lines, up to a quote or parenthesis.
  if (lines.some((text) => !/\S/.test(text) || /^\s*["'(]/.test(text))) return true;
  const closers = ['"', "'", ')'].filter((char) => lines.some((text) => text.includes(char)));
  // Each character is searched for once: a character the note lacks costs a pass over all before the lines.
  const found = new Map<string, number>();
  const lastBefore = (char: string) => {
    let at = found.get(char);
    if (at === undefined) found.set(char, (at = start === 0 ? -1 : before.lastIndexOf(char, start - 1)));
    return at;
  };
  const beforeLines: Prefix = { last: lastBefore, at: (offset) => before[offset] };
  if (openAtEnd(beforeLines, closers)) return true;
  if (!lines.some((text) => /[[\]<>]/.test(text))) return false;
  // Lines with references are read alone when nothing opened in them runs on past them.
  let next = end;
  while (next < after.length && /\s/.test(after[next]!)) next += 1;
  if (/["'(]/.test(after[next] ?? '')) return true;
  for (const text of lines) {
    const through: Prefix = {
      last: (char) => {
        const at = text.lastIndexOf(char);
        return at >= 0 ? start + at : beforeLines.last(char);
      },
      at: (offset) => (offset >= start ? text[offset - start] : before[offset]),
    };
    if (openAtEnd(through, ['"', "'", ')'])) return true;
  }
  return attachmentReferences(lines[0]!) !== attachmentReferences(lines[1]!);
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
