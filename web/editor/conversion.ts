/**
 * The Markdown conversions the editors use, in one place. The full set (layout rules, bullet
 * restoration, highlight markers, pasted Apple Notes HTML) lives in ./markdown; until it is there
 * this module holds the two the editor session cannot do without.
 */

/** A run of eight or more of U+200B, U+200C, U+200D and U+2060: an editor marker, never file text. */
const INVISIBLE_RUN = /[\u200B\u200C\u200D\u2060]{8,}/g;

/** The text without its invisible marker runs. */
export function stripInvisibleRuns(text: string): string {
  return text.replace(INVISIBLE_RUN, '');
}

/** File text → the visual editor's input. */
export function toEditorMarkdown(text: string): string {
  return stripInvisibleRuns(text);
}

/** The visual editor's Markdown → file text. */
export function fromEditorMarkdown(text: string, options: { keepInvisibleRuns?: boolean } = {}): string {
  return options.keepInvisibleRuns ? text : stripInvisibleRuns(text);
}
