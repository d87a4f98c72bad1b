/** The file form of the editor's highlight markers. Pure text; no editor code. */

const SPAN_START = /\u2063BG:(#[0-9A-Fa-f]{6}|#[0-9A-Fa-f]{3})\u2063/g;
const SPAN_END = '\u2063/BG\u2063';

/**
 * Turns highlight markers back into the spans they stand for, so that an edit elsewhere in the
 * note writes the highlighted text with its `span` instead of dropping the colour. A start
 * marker without an end marker closes at the end of its line; an end marker alone is dropped.
 */
export function highlightMarkersToSpans(markdown: string): string {
  return markdown
    .split('\n')
    .map((line) => {
      if (!line.includes('\u2063')) return line;
      let output = '';
      let last = 0;
      let openSpan = false;
      const pattern = new RegExp(`${SPAN_START.source}|${SPAN_END}`, 'g');
      for (const match of line.matchAll(pattern)) {
        output += line.slice(last, match.index);
        last = match.index + match[0].length;
        if (match[1]) {
          if (openSpan) output += '</span>';
          output += `<span style="background-color:${match[1]}">`;
          openSpan = true;
        } else if (openSpan) {
          output += '</span>';
          openSpan = false;
        }
      }
      output += line.slice(last);
      return openSpan ? `${output}</span>` : output;
    })
    .join('\n');
}
