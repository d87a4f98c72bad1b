/**
 * Finding dollar-delimited maths in the text of one block. Positions are indexes into the text;
 * `from` is the opening dollar and `to` the index after the closing one.
 */

export interface MathMatch {
  from: number;
  to: number;
  expression: string;
}

/**
 * The mark the editor's reader puts before a dollar the note escaped ("\\$"): the document's text
 * holds the dollar alone, and the mark keeps it text (the writer takes it out again).
 */
export const ESCAPED_DOLLAR_MARK = '\u2060';

/**
 * Whether the character at `index` has an odd number of backslashes right before it, or the
 * editor's mark of an escaped dollar.
 */
export function isEscaped(text: string, index: number): boolean {
  if (text[index - 1] === ESCAPED_DOLLAR_MARK) return true;
  let count = 0;
  for (let at = index - 1; at >= 0 && text[at] === '\\'; at -= 1) count += 1;
  return count % 2 === 1;
}

const isBlank = (char: string | undefined) => char !== undefined && /\s/.test(char);

function runLength(text: string, index: number, char: string): number {
  let end = index;
  while (text[end] === char) end += 1;
  return end - index;
}

/** The end of the code span opened by the backtick run at `index` (length `length`), or -1. */
function codeSpanEnd(text: string, index: number, length: number): number {
  for (let at = index + length; at < text.length; ) {
    if (text[at] !== '`') {
      at += 1;
      continue;
    }
    const run = runLength(text, at, '`');
    if (run === length) return at + run;
    at += run;
  }
  return -1;
}

/**
 * Inline maths (`$…$`) left to right: nothing inside a code span counts, an escaped dollar is text,
 * "$$" is skipped as a pair, an opening dollar needs a non-blank after it and a closing one a
 * non-blank before it (so "$5 and $6" is no maths).
 */
export function scanInlineMath(text: string): MathMatch[] {
  const matches: MathMatch[] = [];
  let index = 0;
  while (index < text.length) {
    const char = text[index];
    if (char === '`' && !isEscaped(text, index)) {
      const length = runLength(text, index, '`');
      const end = codeSpanEnd(text, index, length);
      index = end < 0 ? index + length : end;
      continue;
    }
    if (char !== '$' || isEscaped(text, index)) {
      index += 1;
      continue;
    }
    if (text[index + 1] === '$') {
      index += 2;
      continue;
    }
    const next = text[index + 1];
    if (next === undefined || isBlank(next)) {
      index += 1;
      continue;
    }
    let close = -1;
    for (let at = index + 1; at < text.length; at += 1) {
      if (text[at] === '$' && !isEscaped(text, at) && text[at + 1] !== '$' && !isBlank(text[at - 1])) {
        close = at;
        break;
      }
    }
    if (close < 0) {
      index += 1;
      continue;
    }
    matches.push({ from: index, to: close + 1, expression: text.slice(index + 1, close) });
    index = close + 1;
  }
  return matches;
}

/** The expression when the whole text is one `$$…$$` formula (blanks around allowed), else null. */
export function wholeDisplayMath(text: string): string | null {
  const match = /^\s*\$\$((?:(?!\$\$)[\s\S])*)\$\$\s*$/.exec(text);
  const expression = match?.[1]?.trim();
  return expression ? expression : null;
}

/** Every `$$…$$` formula in the text (shortest match, may span lines, not empty once trimmed). */
export function scanDisplayMath(text: string): MathMatch[] {
  const matches: MathMatch[] = [];
  for (const match of text.matchAll(/\$\$([\s\S]+?)\$\$/g)) {
    const expression = match[1].trim();
    if (expression) matches.push({ from: match.index, to: match.index + match[0].length, expression });
  }
  return matches;
}

const overlaps = (a: { from: number; to: number }, b: { from: number; to: number }) => a.from < b.to && b.from < a.to;

/**
 * All maths of a text block, display formulas first, then inline ones; a match that overlaps one
 * of `codeRanges` (text carrying the inline-code mark) or an earlier formula is left as text.
 */
export function blockMath(
  text: string,
  codeRanges: ReadonlyArray<{ from: number; to: number }> = [],
): { whole: string | null; display: MathMatch[]; inline: MathMatch[] } {
  const whole = wholeDisplayMath(text);
  if (whole !== null) return { whole, display: [], inline: [] };
  const free = (match: MathMatch) => !codeRanges.some((range) => overlaps(range, match));
  const display = scanDisplayMath(text).filter(free);
  const inline = scanInlineMath(text).filter((match) => free(match) && !display.some((formula) => overlaps(formula, match)));
  return { whole: null, display, inline };
}
