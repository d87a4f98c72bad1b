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

/** How the editor shows empty lines and single line breaks. */
export interface ConversionOptions {
  emptyLines?: boolean;
  softBreaks?: boolean;
  /** Keep the invisible marker runs (while the editor still needs to find a new item). */
  keepInvisibleRuns?: boolean;
}

/** File text → the visual editor's input. */
export function toEditorMarkdown(text: string, _options: ConversionOptions = {}): string {
  return stripInvisibleRuns(text);
}

/** The visual editor's Markdown → file text. */
export function fromEditorMarkdown(text: string, options: ConversionOptions = {}): string {
  return options.keepInvisibleRuns ? text : stripInvisibleRuns(text);
}

/** What the write path needs besides the editor's Markdown. */
export interface WriteBackOptions extends ConversionOptions {
  /** The note text as the editors hold it now (`content`). */
  content: string;
  /** The text the bullet characters are restored against; default `content`. */
  bulletBaseline?: string;
  /** The raw source field's text when one is shown (split view). */
  rawText?: string;
  /** The texts of the document's code blocks, in order. */
  codeBlockTexts?: readonly string[];
  /** Markdown just pasted from Apple Notes, to clean the editor's rendering of it against. */
  pasteSource?: string | null;
}

/** The editor's Markdown → the note text to commit. */
export function editorMarkdownToFile(markdown: string, options: WriteBackOptions): string {
  const baseline = options.bulletBaseline ?? options.content;
  let text = normalizeTaskMarkers(restoreBulletMarkers(baseline, markdown));
  text = fromEditorMarkdown(text, options);
  text = restoreBulletMarkers(options.rawText ?? baseline, text);
  return keepAdjacentHeadings(options.content, text);
}

/** One highlighted run of a note: `<span style="background-color:#…">text</span>` in the file. */
export interface HighlightSpan {
  color: string;
  text: string;
  startOffset: number;
  occurrenceIndex: number;
}

const HIGHLIGHT_SPAN = /<span\b([^>]*)>([\s\S]*?)<\/span>/gi;
const BACKGROUND = /background[-\u2010-\u2015\u2212]color\s*:\s*(#(?:[0-9a-f]{6}|[0-9a-f]{3}))\b/i;

/**
 * The text with its highlight spans replaced by their inner text, and a record per span.
 * Spans without a hexadecimal background colour stay as written.
 */
export function extractHighlightSpans(text: string): { text: string; highlights: HighlightSpan[] } {
  const highlights: HighlightSpan[] = [];
  let output = '';
  let last = 0;
  for (const match of text.matchAll(HIGHLIGHT_SPAN)) {
    const style = /\bstyle\s*=\s*("([^"]*)"|'([^']*)')/i.exec(match[1]);
    const color = style ? BACKGROUND.exec(style[2] ?? style[3] ?? '') : null;
    if (!color) continue;
    output += text.slice(last, match.index);
    last = match.index + match[0].length;
    const inner = match[2]
      .trim()
      .split('\n')
      .map((line) => line.trim())
      .join(' ');
    if (inner === '') continue;
    let occurrenceIndex = 0;
    for (let at = output.indexOf(inner); at >= 0; at = output.indexOf(inner, at + inner.length)) occurrenceIndex += 1;
    highlights.push({ color: color[1].toUpperCase(), text: inner, startOffset: output.length, occurrenceIndex });
    output += inner;
  }
  return { text: output + text.slice(last), highlights };
}

/** The highlight colour at a quarter opacity, for the background. */
export function highlightBackground(color: string): string {
  const hex = color.replace('#', '');
  const full = hex.length === 3 ? [...hex].map((digit) => digit + digit).join('') : hex;
  const [r, g, b] = [0, 2, 4].map((at) => parseInt(full.slice(at, at + 2), 16));
  return `rgba(${r}, ${g}, ${b}, 0.25)`;
}

/*
 * The file-dialect rules of the visual editor's round trip. Until the full rules are here each
 * passes the text through, which keeps the editor's own Markdown.
 */

/** The new text with the list markers of `baseline` at the same list positions. */
export function restoreBulletMarkers(_baseline: string, text: string): string {
  return text;
}

/** Task items written with "*", "+" or "•" get "- ". */
export function normalizeTaskMarkers(text: string): string {
  return text;
}

/** Headings that stood on consecutive lines in `content` stay without a blank line between them. */
export function keepAdjacentHeadings(_content: string, text: string): string {
  return text;
}

/** Checked task items move below the unchecked ones of their list. */
export function moveCompletedTasksDown(text: string): string {
  return text;
}

const FENCE = /^ {0,3}(`{3,}|~{3,})/;
const BULLET_LINE = /^([ \t]*)([-*+•])[ \t]+/;

/** Indentation width: a tab counts 2. */
function indentWidth(whiteSpace: string): number {
  let width = 0;
  for (const char of whiteSpace) width += char === '\t' ? 2 : 1;
  return width;
}

/**
 * The kind of every bullet list level the text opens, in document order: "dash" for "-",
 * "dot" for "*", "+" and "•". Lines inside fenced code blocks are skipped.
 */
export function listKinds(text: string): Array<'dash' | 'dot'> {
  const kinds: Array<'dash' | 'dot'> = [];
  const stack: number[] = [];
  let fence: string | null = null;
  for (const line of text.split('\n')) {
    const opening = FENCE.exec(line);
    if (fence !== null) {
      if (opening && opening[1][0] === fence[0] && opening[1].length >= fence.length) fence = null;
      continue;
    }
    if (opening) {
      fence = opening[1];
      stack.length = 0;
      continue;
    }
    const bullet = BULLET_LINE.exec(line);
    if (!bullet) {
      stack.length = 0;
      continue;
    }
    const width = indentWidth(bullet[1]);
    while (stack.length > 0 && stack[stack.length - 1] > width) stack.pop();
    if (stack[stack.length - 1] !== width) {
      kinds.push(bullet[2] === '-' ? 'dash' : 'dot');
      stack.push(width);
    }
  }
  return kinds;
}

/**
 * Apple Notes HTML from the clipboard → Markdown, or null when the HTML is not Apple Notes HTML
 * (the paste is then the editor's). Until the converter is here, every paste is the editor's.
 */
export function appleHtmlToMarkdown(_html: string): string | null {
  return null;
}

/** The identifier of one Apple Notes paste: the clock and a running counter, in base 36. */
export function applePasteIdentifier(nowMs: number, counter: number): string {
  return `${nowMs.toString(36)}${counter.toString(36)}`;
}

/** The text the editor parses for a paste: start marker, the Markdown, end marker. */
export function applePasteInput(markdown: string, identifier: string): string {
  return `kestovaapplepastestart${identifier}\n\n${markdown}\n\nkestovaapplepasteend${identifier}`;
}

/**
 * The editor's Markdown with the pasted region (from the start marker's line to the end marker's
 * line) replaced by the converted Markdown exactly; without both markers the editor's Markdown is
 * cleaned against the converted one instead.
 */
export function replacePasteRegion(editorMarkdown: string, identifier: string, converted: string): string {
  const start = editorMarkdown.indexOf(`kestovaapplepastestart${identifier}`);
  const endMarker = `kestovaapplepasteend${identifier}`;
  const end = start < 0 ? -1 : editorMarkdown.indexOf(endMarker, start);
  if (start < 0 || end < 0) return editorMarkdown;
  const lineStart = editorMarkdown.lastIndexOf('\n', start) + 1;
  const lineEnd = editorMarkdown.indexOf('\n', end + endMarker.length);
  return editorMarkdown.slice(0, lineStart) + converted + (lineEnd < 0 ? '' : editorMarkdown.slice(lineEnd));
}
