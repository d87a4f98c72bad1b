/**
 * Line classes shared by the Markdown rules, and the scanner that tells which lines sit inside a
 * fenced code block or a display-maths block. No rule ever changes such a line: their text is the
 * user's code or TeX, byte for byte.
 */

/** The kind of a list line: a number, a "-" bullet, or any other bullet. */
export type ListKind = 'ordered' | 'dash' | 'dot';

const FENCE_RE = /^ {0,3}(`{3,}|~{3,})(.*)$/;

/** The fence that a line opens or closes, or null. A backtick fence's info text holds no backtick. */
export function fenceOf(line: string): { char: string; length: number; rest: string } | null {
  const match = FENCE_RE.exec(line);
  if (!match) return null;
  const run = match[1]!;
  const rest = match[2]!;
  if (run[0] === '`' && rest.includes('`')) return null;
  return { char: run[0]!, length: run.length, rest };
}

const MATH_OPEN_RE = /^ {0,3}\$\$(.*)$/;

/** Where a line stands relative to the protected blocks (fenced code and display maths). */
export type LineZone = 'text' | 'open' | 'inside' | 'close';

/**
 * Classifies every line: "open" and "close" for the fence (or "$$") lines, "inside" for the
 * protected lines between them (an unclosed block runs to the end), "text" for everything else.
 */
export function lineZones(lines: readonly string[]): LineZone[] {
  const zones: LineZone[] = [];
  let open: { kind: 'fence'; char: string; length: number } | { kind: 'math' } | null = null;
  for (const line of lines) {
    if (open === null) {
      const fence = fenceOf(line);
      if (fence) {
        open = { kind: 'fence', char: fence.char, length: fence.length };
        zones.push('open');
        continue;
      }
      const math = MATH_OPEN_RE.exec(line);
      // "$$x$$" on one line is a whole expression, not an opener.
      if (math && !/\$\$\s*$/.test(math[1]!)) {
        open = { kind: 'math' };
        zones.push('open');
        continue;
      }
      zones.push('text');
      continue;
    }
    if (open.kind === 'fence') {
      const fence = fenceOf(line);
      if (fence && fence.char === open.char && fence.length >= open.length && fence.rest.trim() === '') {
        open = null;
        zones.push('close');
      } else {
        zones.push('inside');
      }
    } else if (/\$\$\s*$/.test(line)) {
      open = null;
      zones.push('close');
    } else {
      zones.push('inside');
    }
  }
  markIndentedCode(lines, zones);
  return zones;
}

/**
 * Marks indented code blocks as protected: a run of lines indented by four or more columns that
 * starts after a blank line, a heading or a closed block (not after a list or a paragraph, which it
 * would continue), with the blank lines inside the run.
 */
function markIndentedCode(lines: readonly string[], zones: LineZone[]): void {
  const isCodeLine = (i: number) => zones[i] === 'text' && !isBlank(lines[i]!) && indentColumns(lines[i]!) >= 4;
  let i = 0;
  while (i < lines.length) {
    if (!isCodeLine(i) || !mayStartIndentedCode(lines, zones, i)) {
      i++;
      continue;
    }
    let end = i;
    let j = i;
    while (j < lines.length && zones[j] === 'text' && (isBlank(lines[j]!) || indentColumns(lines[j]!) >= 4)) {
      if (!isBlank(lines[j]!)) end = j;
      j++;
    }
    for (let k = i; k <= end; k++) zones[k] = 'inside';
    i = end + 1;
  }
}

function mayStartIndentedCode(lines: readonly string[], zones: readonly LineZone[], i: number): boolean {
  if (i === 0) return true;
  const previous = lines[i - 1]!;
  if (zones[i - 1] === 'close') return true;
  // A heading or a setext underline ends the block before, so indented text after it is code.
  if (!isBlank(previous)) return /^ {0,3}(?:#{1,6}(?:[ \t]|$)|=+[ \t]*$|-+[ \t]*$)/.test(previous);
  // Inside a list item or a footnote, an indented line continues it.
  for (let k = i - 1; k >= 0 && zones[k] === 'text'; k--) {
    const line = lines[k]!;
    if (isListLine(line) || /^ {0,3}\[\^[^\]]+\]:/.test(line)) return false;
    if (!isBlank(line) && indentColumns(line) < 2) return true;
  }
  return true;
}

/** True for a line that only white space (spaces, tabs) or nothing makes up. */
export function isBlank(line: string): boolean {
  return /^[ \t]*$/.test(line);
}

const TASK_BOX = String.raw`\[[ xX]\]`;
const LIST_LINE_RE = new RegExp(String.raw`^[ \t]*(?:([-*\u2022])[ \t]+(?:${TASK_BOX}[ \t]+)?|(\d+)[.)][ \t]+)`);
const BULLET_LINE_RE = new RegExp(String.raw`^([ \t]*)([-*+\u2022])([ \t]+(?:${TASK_BOX}(?:[ \t]+|$))?)`);

/** A list line: a "-", "*" or "•" bullet or a number with "." or ")", followed by white space. */
export function isListLine(line: string): boolean {
  return LIST_LINE_RE.test(line) && !isThematicBreak(line);
}

/** The list kind of a list line, or null when the line is none. */
export function listLineKind(line: string): ListKind | null {
  const match = LIST_LINE_RE.exec(line);
  if (!match || isThematicBreak(line)) return null;
  if (match[2] !== undefined) return 'ordered';
  return match[1] === '-' ? 'dash' : 'dot';
}

/** A bullet line ("-", "*", "+" or "•" and white space): its indentation, bullet and kind. */
export function bulletOf(line: string): { indent: string; bullet: string; kind: ListKind; isTask: boolean } | null {
  const match = BULLET_LINE_RE.exec(line);
  if (!match || isThematicBreak(line)) return null;
  const bullet = match[2]!;
  return {
    indent: match[1]!,
    bullet,
    kind: bullet === '-' ? 'dash' : 'dot',
    isTask: new RegExp(TASK_BOX).test(match[3]!),
  };
}

/** "* * *", "- - -" and the like: a rule, never a bullet. */
export function isThematicBreak(line: string): boolean {
  return /^ {0,3}([-*_])([ \t]*\1){2,}[ \t]*$/.test(line);
}

/** Indentation width: leading white space, a tab counting 2. */
export function indentWidth(line: string): number {
  let width = 0;
  for (const char of line) {
    if (char === ' ') width += 1;
    else if (char === '\t') width += 2;
    else break;
  }
  return width;
}

/** Indentation width with tabs advancing to the next multiple of 4 (the completed-task rule). */
export function indentColumns(line: string): number {
  let width = 0;
  for (const char of line) {
    if (char === ' ') width += 1;
    else if (char === '\t') width += 4 - (width % 4);
    else break;
  }
  return width;
}

const IMAGE_LINE_RE = /^[ \t]*!\[[^\]]*\]\((?:<[^>\n]*>|[^\s)]*)(?:[ \t]+(?:"[^"]*"|'[^']*'|\([^)]*\)))?[ \t]*\)[ \t]*$/;

/** A line that holds only an image. */
export function isImageLine(line: string): boolean {
  return IMAGE_LINE_RE.test(line);
}

/** A line that starts with two or more spaces or a tab. */
export function isIndentedLine(line: string): boolean {
  return /^( {2}|\t)/.test(line);
}

/** A line holding only a `br` tag and white space. */
export function isBreakLine(line: string): boolean {
  return /^[ \t]*<br\s*\/?>[ \t]*$/i.test(line);
}

/**
 * The editor's stand-in for an empty line: one U+200B (indented inside a list item or footnote),
 * or an element carrying the marker attribute.
 */
export function isEmptyLinePlaceholder(line: string): boolean {
  return /^[ \t]*\u200b+$/.test(line) || line.includes('data-visual-empty-line');
}

/**
 * Whether line `c` needs a blank line before it when it follows line `p` (both non-blank), so that
 * the editor reads them as separate blocks: images stand alone, and a list begins after a paragraph
 * or after a list of another kind.
 */
export function needsBlankBefore(p: string, c: string): boolean {
  if (isImageLine(p) || isImageLine(c)) return true;
  const cKind = listLineKind(c);
  if (cKind === null) return false;
  const pKind = listLineKind(p);
  // Only a list starting at 1 can interrupt a paragraph; "14. doors" continues it.
  if (pKind === null) return !isIndentedLine(p) && (cKind !== 'ordered' || /^[ \t]*0*1[.)]/.test(c));
  return pKind !== cKind && indentWidth(c) <= indentWidth(p);
}

/** Splits text into lines on "\n" (a final line break gives a last empty line). */
export function splitLines(text: string): string[] {
  return text.split('\n');
}

/**
 * Ranges of the text covered by inline code spans and inline maths, which no rule may change.
 * Spans never cross a blank line; an unmatched opening run protects nothing.
 */
export function protectedInlineRanges(text: string): Array<[number, number]> {
  const ranges: Array<[number, number]> = [];
  const re = /(\\*)(`+|\$+)/g;
  let match: RegExpExecArray | null;
  while ((match = re.exec(text)) !== null) {
    const slashes = match[1]!.length;
    const run = match[2]!;
    const start = match.index + slashes;
    if (slashes % 2 === 1) {
      // An escaped first character: the rest of the run may still open.
      re.lastIndex = start + 1;
      continue;
    }
    const closeAt = findClosingRun(text, start + run.length, run);
    if (closeAt < 0) {
      re.lastIndex = start + run.length;
      continue;
    }
    ranges.push([start, closeAt + run.length]);
    re.lastIndex = closeAt + run.length;
  }
  return ranges;
}

function findClosingRun(text: string, from: number, run: string): number {
  const char = run[0]!;
  let i = from;
  while (i < text.length) {
    if (text[i] === '\n' && /^\n[ \t]*(\n|$)/.test(text.slice(i, i + 200))) return -1;
    if (char === '$' && text[i] === '\\') {
      i += 2;
      continue;
    }
    if (text[i] === char) {
      let j = i;
      while (j < text.length && text[j] === char) j++;
      if (j - i === run.length) return i;
      i = j;
      continue;
    }
    i++;
  }
  return -1;
}

/** For each line, whether its start and its end fall inside a protected inline range. */
export function inlineProtection(lines: readonly string[]): Array<{ startInside: boolean; endInside: boolean }> {
  const text = lines.join('\n');
  const ranges = protectedInlineRanges(text);
  const result: Array<{ startInside: boolean; endInside: boolean }> = [];
  let offset = 0;
  let r = 0;
  for (const line of lines) {
    const start = offset;
    const end = offset + line.length;
    while (r < ranges.length && ranges[r]![1] <= start) r++;
    const inside = (pos: number) => {
      for (let k = r; k < ranges.length && ranges[k]![0] < pos; k++) {
        if (ranges[k]![0] < pos && pos < ranges[k]![1]) return true;
      }
      return false;
    };
    result.push({ startInside: inside(start), endInside: inside(end) });
    offset = end + 1;
  }
  return result;
}

/**
 * Applies `change` to the parts of a line outside inline code spans (backtick runs closed by a run
 * of the same length) and inline maths. An unmatched run leaves the rest of the line as written.
 */
export function mapOutsideInlineCode(line: string, change: (part: string) => string): string {
  let out = '';
  let i = 0;
  let plainStart = 0;
  while (i < line.length) {
    const char = line[i]!;
    if (char === '\\') {
      i += 2;
      continue;
    }
    if (char !== '`' && char !== '$') {
      i++;
      continue;
    }
    let j = i;
    while (j < line.length && line[j] === char) j++;
    const run = line.slice(i, j);
    const close = findRunInLine(line, j, run);
    if (close < 0) {
      if (char === '`') {
        out += change(line.slice(plainStart, i)) + line.slice(i);
        return out;
      }
      i = j;
      continue;
    }
    out += change(line.slice(plainStart, i)) + line.slice(i, close + run.length);
    i = close + run.length;
    plainStart = i;
  }
  return out + change(line.slice(plainStart));
}

function findRunInLine(line: string, from: number, run: string): number {
  const char = run[0]!;
  let i = from;
  while (i < line.length) {
    if (char === '$' && line[i] === '\\') {
      i += 2;
      continue;
    }
    if (line[i] === char) {
      let j = i;
      while (j < line.length && line[j] === char) j++;
      if (j - i === run.length) return i;
      i = j;
      continue;
    }
    i++;
  }
  return -1;
}

/** Character ranges of fenced code and maths blocks and of inline code and maths spans. */
export function codeRanges(text: string): Array<[number, number]> {
  const lines = splitLines(text);
  const zones = lineZones(lines);
  const ranges: Array<[number, number]> = [];
  let offset = 0;
  let textStart = 0;
  let blockStart = -1;
  const addInline = (from: number, to: number) => {
    for (const [s, e] of protectedInlineRanges(text.slice(from, to))) ranges.push([from + s, from + e]);
  };
  lines.forEach((line, i) => {
    const zone = zones[i]!;
    if (zone === 'open') {
      addInline(textStart, offset);
      blockStart = offset;
    }
    if (zone === 'close' || (zone !== 'text' && i === lines.length - 1)) {
      ranges.push([blockStart, offset + line.length]);
      textStart = offset + line.length;
    }
    offset += line.length + 1;
  });
  if (blockStart < 0 || zones[zones.length - 1] === 'text') addInline(textStart, text.length);
  return ranges.sort((a, b) => a[0] - b[0]);
}

/** Whether [start, end) overlaps one of the ranges. */
export function overlapsAny(ranges: ReadonlyArray<[number, number]>, start: number, end: number): boolean {
  return ranges.some(([s, e]) => s < end && start < e);
}

/** ASCII punctuation, which a backslash escapes. */
export const ESCAPABLE = /[!-/:-@[-`{-~]/;

/** A character reference ("&amp;", "&#169;", "&#xA9;") at the start of a text. */
export const CHARACTER_REFERENCE = /^&(?:#[xX]([0-9a-fA-F]{1,6})|#([0-9]{1,7})|([A-Za-z][A-Za-z0-9]{1,31}));/;

let referenceDecoder: HTMLTextAreaElement | null = null;

/** The character a reference stands for, or null for a name HTML does not know. */
export function referenceValue(match: RegExpExecArray): string | null {
  const hex = match[1];
  const decimal = match[2];
  if (hex !== undefined || decimal !== undefined) {
    const code = hex !== undefined ? parseInt(hex, 16) : parseInt(decimal!, 10);
    // As Markdown reads them: no NUL, no lone surrogates, nothing past Unicode.
    return code === 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff) ? '\ufffd' : String.fromCodePoint(code);
  }
  if (typeof document === 'undefined') return null;
  referenceDecoder ??= document.createElement('textarea');
  referenceDecoder.innerHTML = match[0];
  const value = referenceDecoder.value;
  return value === match[0] ? null : value;
}

/** Runs steps to their end. */
export function finish<T>(steps: Generator<void, T, void>): T {
  for (;;) {
    const next = steps.next();
    if (next.done) return next.value;
  }
}
