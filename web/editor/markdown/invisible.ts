/**
 * Invisible marker runs: eight or more characters from U+200B, U+200C, U+200D and U+2060. The
 * editors use them as internal markers (to find a new list item again after a rebuild); they never
 * reach a file or the raw editor.
 */

const RUN_RE = /[\u200b\u200c\u200d\u2060]{8,}/g;

/** Removes every invisible marker run. */
export function stripInvisibleRuns(text: string): string {
  return text.replace(RUN_RE, '');
}

/**
 * Maps a caret position in `text` to the same place in `stripInvisibleRuns(text)`: a position after
 * a run moves back by the run's length, one inside a run goes to the run's start.
 */
export function mapCaretOverRuns(text: string, caret: number): number {
  let removed = 0;
  for (const match of text.matchAll(RUN_RE)) {
    const start = match.index;
    const end = start + match[0].length;
    if (caret <= start) break;
    if (caret < end) return start - removed;
    removed += end - start;
  }
  return caret - removed;
}

/**
 * The invisible marker for a new list item: U+2060, U+200B, each character of the identifier as 21
 * binary digits (U+200C for 0, U+200D for 1), U+200B, U+2060.
 */
export function newItemMarker(identifier: string): string {
  let bits = '';
  for (const char of identifier) {
    bits += char.codePointAt(0)!.toString(2).padStart(21, '0').replace(/0/g, '\u200c').replace(/1/g, '\u200d');
  }
  return `\u2060\u200b${bits}\u200b\u2060`;
}

/** The identifier for `newItemMarker`: the page clock in milliseconds, ":" and a running counter. */
export function newItemIdentifier(nowMs: number, counter: number): string {
  return `${nowMs}:${counter}`;
}
