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
