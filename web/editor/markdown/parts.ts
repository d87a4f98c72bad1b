/**
 * Cuts the editor's Markdown of a long note into parts that read, one after the other, into the
 * same blocks as the whole: the editor opens on the first part and appends the others later.
 *
 * A cut goes only before a line that starts a plain paragraph or a heading after a blank line,
 * outside fenced code and display maths: no block that is open there can continue across it.
 * A note with link reference or footnote definitions (a link may use a definition further
 * down), or with an HTML block that may run over blank lines, is never cut.
 */

/** Every link reference or footnote definition has this, wherever it stands (a quote, a list item, a label over lines). */
const DEFINITION = /\]:/;
const SPANNING_HTML = /<(?:pre|script|style|textarea)[\s>]|<!--|<\?|<![A-Za-z[]/i;
/** Opening fences are taken at any indent (one inside a list item too); closing ones as the reader takes them. */
const OPENING_FENCE = /^\s*(`{3,}|~{3,}|\${2,})/;
const CLOSING_FENCE = /^ {0,3}(`{3,}|~{3,}|\${2,})\s*$/;
/** A line whose first character can only start a paragraph or a heading, never continue a block. */
const PARAGRAPH_START = /^[#A-Za-z\u00C0-\uFFFF]/;

/**
 * `markdown` in parts: the first of about `first` characters, each further one of about `size`
 * (each ends at a cut, so parts may be longer). One part when the text is short or cannot be cut.
 */
export function markdownParts(markdown: string, first: number, size: number): string[] {
  if (markdown.length <= first || DEFINITION.test(markdown) || SPANNING_HTML.test(markdown)) return [markdown];
  const parts: string[] = [];
  let start = 0;
  let want = first;
  let fence: string | null = null;
  let previousBlank = false;
  /** The part so far holds a block: a part of blank lines alone would read as an empty paragraph. */
  let filled = false;
  let at = 0;
  while (at < markdown.length) {
    const end = markdown.indexOf('\n', at);
    const next = end < 0 ? markdown.length : end + 1;
    const line = markdown.slice(at, end < 0 ? markdown.length : end);
    if (fence !== null) {
      const closing = CLOSING_FENCE.exec(line);
      if (closing && closing[1][0] === fence[0] && closing[1].length >= fence.length) fence = null;
      previousBlank = false;
    } else {
      const opening = OPENING_FENCE.exec(line);
      if (opening) {
        fence = opening[1];
        filled = true;
        previousBlank = false;
      } else {
        if (filled && previousBlank && at - start >= want && PARAGRAPH_START.test(line)) {
          parts.push(markdown.slice(start, at));
          start = at;
          want = size;
        }
        previousBlank = line.trim() === '';
        filled ||= !previousBlank;
      }
    }
    at = next;
  }
  parts.push(markdown.slice(start));
  return parts;
}
