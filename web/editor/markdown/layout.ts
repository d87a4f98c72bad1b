/**
 * The layout rules between a note file and the visual editor's Markdown. The editor's writer puts
 * blank lines between blocks, writes "\" for line breaks and escapes what people type ("+ item",
 * "1. point" inside a bullet); these rules shape the file for the editor on the way in and undo the
 * writer's habits on the way out. Fenced code, display maths and inline code are never touched.
 */

import { extractHighlightSpans, highlightMarkersToSpans, insertHighlightMarkers } from './highlights';
import { stripInvisibleRuns } from './invisible';
import {
  inlineProtection,
  isBlank,
  isBreakLine,
  isEmptyLinePlaceholder,
  isListLine,
  lineZones,
  mapOutsideInlineCode,
  needsBlankBefore,
  splitLines,
} from './lines';
import { inlineReferenceLinks, type LinkTarget } from './referenceLinks';
import { fileSpacing } from './spacing';
import { finish } from './lines';

/** How the editor shows the note: the two display preferences of the visual editor. */
export interface LayoutOptions {
  /** Every empty line of the file shows as an empty paragraph (`renderEmptyMarkdownLines`). */
  emptyLines: boolean;
  /** Single line breaks show as line breaks (`renderMarkdownSoftBreaks`). */
  softBreaks: boolean;
}

/** The preferences' defaults: empty lines ignored, soft breaks shown. */
export const DEFAULT_LAYOUT: LayoutOptions = { emptyLines: false, softBreaks: true };

const EMPTY_LINE_PLACEHOLDER = '\u200b';

function nearestNonBlank(lines: readonly string[], from: number, step: 1 | -1): string | null {
  for (let i = from; i >= 0 && i < lines.length; i += step) {
    if (!isBlank(lines[i]!)) return lines[i]!;
  }
  return null;
}

function endsWithBlank(out: readonly string[]): boolean {
  return out.length > 0 && isBlank(out[out.length - 1]!);
}

/** An odd run of backslashes at the end: the line ends in a hard break, not in an escaped "\". */
function endsWithBreakBackslash(line: string): boolean {
  const match = /\\+$/.exec(line);
  return match !== null && match[0].length % 2 === 1;
}

/**
 * The forward layout rule: file lines shaped for the editor. `origins` receives, for each line of
 * the result, the line of `text` it came from (-1 for a line the rule added).
 */
export function layoutForEditor(text: string, options: LayoutOptions, origins?: number[]): string {
  const lines = splitLines(text);
  const zones = lineZones(lines);
  const inline = inlineProtection(lines);
  const out: string[] = [];
  const origin: number[] = origins ?? [];
  // Every line goes out through here, with the line it stands for.
  let from = -1;
  const push = (...added: string[]) => {
    for (const line of added) {
      out.push(line);
      // An empty line shown as a paragraph stands for the empty line of the file.
      origin.push(line === '' ? -1 : from);
    }
  };
  let previous: string | null = null;
  lines.forEach((line, i) => {
    from = i;
    const zone = zones[i]!;
    if (zone === 'inside' || zone === 'close') {
      push(line);
      previous = line;
      return;
    }
    if (isBlank(line)) {
      // The text's final line break ends the last line; it is no empty line of its own.
      if (i === lines.length - 1 && line === '') return;
      if (options.emptyLines) {
        if (!endsWithBlank(out)) push('');
        // Inside a list item or a footnote the placeholder takes the indentation of what follows,
        // so that it does not end the container.
        let k = i + 1;
        while (k < lines.length && isBlank(lines[k]!)) k++;
        const indent = k < lines.length && zones[k] === 'text' ? /^[ \t]*/.exec(lines[k]!)![0] : '';
        push(indent + EMPTY_LINE_PLACEHOLDER, '');
        return;
      }
      const before = nearestNonBlank(lines, i - 1, -1);
      const after = nearestNonBlank(lines, i + 1, 1);
      if (endsWithBlank(out) || after === null) return;
      if (before !== null && isListLine(before) && isListLine(after)) return;
      push('');
      return;
    }
    if (previous !== null && !endsWithBlank(out) && needsBlankBefore(previous, line)) push('');
    previous = line;
    if (zone === 'open' || inline[i]!.startInside) {
      push(line);
      return;
    }
    let shaped = line
      .replace(/^([ \t]*)\+([ \t])/, '$1\\+$2')
      .replace(/^([ \t]*)•([ \t])/, '$1-$2')
      .replace(/^([ \t]*(?:\\?[-*+])[ \t]+)(\d+)\.([ \t])/, '$1$2\\.$3');
    // An empty task item: the tag keeps it a task, right after the box so that the item reads as empty.
    if (/^[ \t]*[-*][ \t]+\[[ xX]\][ \t]*$/.test(shaped)) shaped = `${shaped.trimEnd()} <br />`;
    const next = lines[i + 1];
    if (
      options.softBreaks &&
      next !== undefined &&
      !isBlank(next) &&
      zones[i + 1] === 'text' &&
      !isListLine(line) &&
      !inline[i]!.endInside &&
      !/ {2}$/.test(shaped) &&
      !endsWithBreakBackslash(shaped)
    ) {
      shaped += '  ';
    }
    push(shaped);
  });
  return out.join('\n');
}

/**
 * The backward layout rule: the editor's Markdown shaped back into the file's layout. A blank line
 * around an image line is kept unless `baseline` (the file as it was) had the two lines adjacent:
 * other readers would otherwise show the image inside the paragraph next to it.
 */
export function layoutForFile(text: string, options: LayoutOptions, baseline?: string): string {
  return finish(layoutForFileSteps(text, options, baseline));
}

/** Lines `layoutForFileSteps` lays out between two of its steps. */
const LAYOUT_STEP_LINES = 1000;

/** `layoutForFile` in steps, for a caller that gives the page its turn between them (a long note). */
function* layoutForFileSteps(text: string, options: LayoutOptions, baseline?: string): Generator<void, string, void> {
  const lines = splitLines(text);
  const zones = lineZones(lines);
  yield;
  const inline = inlineProtection(lines);
  const breaks = baseline === undefined ? NO_BREAKS : hardBreakEndings(baseline);
  yield;
  const out: string[] = [];
  for (let i = 0; i < lines.length; i += 1) {
    if (i > 0 && i % LAYOUT_STEP_LINES === 0) yield;
    let line = lines[i]!;
    const zone = zones[i]!;
    if (zone !== 'text' || inline[i]!.startInside) {
      // An empty line shown as a paragraph and joined to the end of code or maths leaves its
      // stand-in there.
      out.push(options.emptyLines && zone === 'inside' ? line.replace(/\u200b+$/, '') : line);
      continue;
    }
    if (isWrittenEmptyParagraph(lines, i)) {
      out.push('');
      continue;
    }
    if (isEmptyLinePlaceholder(line)) {
      if (options.emptyLines) out.push('');
      continue;
    }
    // Text typed into an empty line shown as a paragraph: its stand-in goes.
    if (options.emptyLines && line.includes(EMPTY_LINE_PLACEHOLDER)) line = line.replace(/^([ \t]*)\u200b+(?=\S)/, '$1').replace(/(?<=\S)\u200b+$/, '').replace(/^([ \t]*(?:[-*+]|\d{1,9}[.)])[ \t]+)\u200b+$/, '$1').replace(/^((?:[ \t]*>)+)[ \t]*\u200b+$/, '$1');
    if (isBlank(line)) {
      const prev = lines[i - 1];
      const next = lines[i + 1];
      const touches = (at: number) => at >= 0 && at < lines.length && (isEmptyLinePlaceholder(lines[at]!) || isWrittenEmptyParagraph(lines, at));
      if (touches(i - 1) || touches(i + 1)) continue;
      const before = nearestNonBlank(lines, i - 1, -1);
      const after = nearestNonBlank(lines, i + 1, 1);
      if (before !== null && after !== null && isListLine(before) && isListLine(after)) continue;
      if (options.emptyLines) {
        if (prev !== undefined && next !== undefined && !isBlank(prev) && !isBlank(next) && needsBlankBefore(prev, next)) continue;
        // Not next to a placeholder, so the writer put it between two blocks: the file may not have.
        out.push(WRITER_BLANK);
        continue;
      }
      if (endsWithBlank(out) || after === null) continue;
      out.push('');
      continue;
    }
    if (line.includes('&#x20;')) line = plainEdgeSpace(line, inline[i]!.endInside);
    out.push(fileLine(line, options, i === lines.length - 1 || inline[i]!.endInside, breaks, /^[ \t]*\|/.test(lines[i - 1] ?? ''), lines[i + 1]));
  }
  yield;
  if (baseline === undefined) return out.map((line) => (line === WRITER_BLANK ? '' : line)).join('\n');
  return dropWriterBlanks(baseline, out).join('\n');
}

/**
 * The writer spells a space at the start or end of a block "&#x20;" (what is left after the
 * first or last word is deleted), so that it would read back. Any reader drops such a space, and
 * a plain one is what the user expects in the file. It stays spelled where a plain one would read
 * otherwise: alone in its block, a second one at the start (indented code), or before a character
 * that could start another block.
 */
function plainEdgeSpace(line: string, endsInCode: boolean): string {
  // Not in a list item, whose text would then start a column further in than its other lines.
  let shaped = line.replace(/^((?:[ \t]{0,3}>[ \t]?)*|#{1,6}[ \t]+)&#x20;(?=\p{L})/u, '$1 ');
  if (!endsInCode) {
    // After a backslash the reference is the text "&#x20;" itself; after an ampersand ("Fish &"
    // and a space typed) it is the space alone.
    const end = /(?<!\\)&#x20;$/.exec(shaped);
    const rest = end ? shaped.slice(0, end.index) : '';
    if (end && /\S ?$/.test(rest) && !/^[ \t>]*(?:(?:[-*+]|\d{1,9}[.)]|#{1,6})[ \t]*)?(?:\[[ xX]\][ \t]*)?$/.test(rest)) shaped = `${rest} `;
  }
  return shaped;
}

/**
 * A break tag alone between blank lines: what the writer makes of an empty paragraph. One with
 * text lines around it is the note's own HTML (a break inside a paragraph or an HTML block) and stays.
 */
function isWrittenEmptyParagraph(lines: readonly string[], i: number): boolean {
  const alone = (at: number) => at < 0 || at >= lines.length || isBlank(lines[at]!);
  return isBreakLine(lines[i]!) && alone(i - 1) && alone(i + 1);
}

const WRITER_BLANK = '\u0000blank';

/**
 * With empty lines rendered every blank line of the file is a placeholder, so a blank line the
 * writer put between two blocks is dropped again where the file had the two lines together.
 */
function dropWriterBlanks(baseline: string, lines: readonly string[]): readonly string[] {
  if (!lines.includes(WRITER_BLANK)) return lines;
  const spacing = fileSpacing(
    baseline,
    lines.filter((line) => line !== WRITER_BLANK),
  );
  return lines.flatMap((line, i) => {
    if (line !== WRITER_BLANK) return [line];
    const previous = lines[i - 1];
    const next = lines[i + 1];
    const together = previous !== undefined && next !== undefined && !isBlank(previous) && !isBlank(next) && spacing(previous, next) === 0;
    return together ? [] : [''];
  });
}

/** One non-blank editor line written back in the file's form. */
function fileLine(line: string, options: LayoutOptions, last = true, breaks = NO_BREAKS, afterRow = false, next?: string): string {
  if (line === '\\-') return '-';
  // The writer marks table columns with a single "-"; people write three. Only the line under
  // the header row marks them: a row of cells holding "-" stays.
  if (afterRow && /^\|(?: :?-:? \|)+$/.test(line)) {
    return `|${line.slice(2, -2).split(' | ').map((cell) => cell.replace('-', '---')).join('|')}|`;
  }
  if (/^[ \t]*\\?[-*][ \t]+<br\s*\/?>[ \t]*$/i.test(line)) return '- ';
  // The same inside a quote (a new empty item of a list in a quote): the quote's marks stay.
  const quotedBullet = /^((?:[ \t]*>)+[ \t]*)\\?[-*][ \t]+<br\s*\/?>[ \t]*$/i.exec(line);
  if (quotedBullet) return `${quotedBullet[1]}- `;
  // An empty numbered item or quote line: the writer fills it with a break tag.
  const emptyItem = /^([ \t]*(?:\d+[.)][ \t]|>[ \t]?)+)<br\s*\/?>[ \t]*$/i.exec(line);
  if (emptyItem) return emptyItem[1]!.trimEnd();
  const task = /^([ \t]*)\\?[-*+][ \t]+\\?\[([ xX])\\?\][ \t]*(?:<br\s*\/?>)?[ \t]*$/i.exec(line);
  if (task) return `${task[1]}- [${task[2] === ' ' ? ' ' : 'x'}] `;
  let shaped = mapOutsideInlineCode(line, (part) =>
    // "\&amp;" is an escaped entity: unescaped it would turn into a character.
    part
      .replace(/\\&(?!(?:[A-Za-z][A-Za-z0-9]*|#\d+|#[xX][0-9a-fA-F]+);)/g, '&')
      .replace(/\\\[(!(?:NOTE|TIP|IMPORTANT|WARNING|CAUTION)\])(?![([:])/gi, '[$1')
      // The writer leaves the brackets of a wiki link or an inline footnote unescaped when one
      // piece of text holds it whole; one with formatting inside is written in pieces.
      .replace(/\\\[\\\[(?=[^\n]*?\]\])/g, '[[')
      .replace(/\^\\\[(?=[^\n]*?\])/g, '^['),
  )
    .replace(/^([ \t]*)\\\+([ \t])/, '$1+$2')
    .replace(/^([ \t]*(?:\\?[-*+])[ \t]+\d+)\\\.([ \t])/, '$1.$2');
  if (options.softBreaks && !last) {
    const before = shaped;
    shaped = shaped.replace(/ {2}$/, '');
    if (endsWithBreakBackslash(shaped)) shaped = shaped.slice(0, -1);
    // A line break the file wrote explicitly stays as it was written.
    if (shaped !== before) shaped += breaks.ending(shaped, next) ?? '';
  } else if (!last && endsWithBreakBackslash(shaped)) {
    // The writer spells every line break "\"; the file may have used two spaces.
    const ending = breaks.ending(shaped.slice(0, -1), next);
    if (ending !== undefined) shaped = shaped.slice(0, -1) + ending;
  }
  return shaped;
}

/** The explicit line breaks of a baseline, found for a line the writer wrote (see `hardBreakEndings`). */
interface HardBreaks {
  /** How the baseline ends `line` (its text without a break), `next` following it; undefined where it has no explicit break. */
  ending(line: string, next: string | undefined): string | undefined;
}

const NO_BREAKS: HardBreaks = { ending: () => undefined };

/** Letters and digits at the start of a line that tell it from the others of a baseline. */
const KNOWN_START = 12;

/**
 * A line's letters and digits, without link targets or character references: the same for the
 * note's line and the writer's, which may spell its marks, escapes and links otherwise and end it
 * in another line break.
 */
function lettersOf(line: string): string {
  return line
    .replace(/\]\([^)\s]*(?:\s+"[^"]*")?\)|\]\[[^\]]*\]/g, ']')
    .replace(/&(?:#\d+|#[xX][0-9a-fA-F]+|[A-Za-z][A-Za-z0-9]*);/g, '')
    .replace(/[^\p{L}\p{N}]+/gu, '');
}

/**
 * The lines of the baseline that end in an explicit line break: a line is known by its text
 * without it or, where an edit changed that text (a word typed, the paragraph split or joined
 * there), by the text of the line after it. Neither tells a line the baseline has, or one before
 * a line the baseline has, without a break.
 */
function hardBreakEndings(baseline: string): HardBreaks {
  const lines = splitLines(baseline);
  const zones = lineZones(lines);
  const endings = new Map<string, string>();
  const before = new Map<string, string>();
  const soft = new Set<string>();
  const afterSoft = new Set<string>();
  lines.forEach((line, i) => {
    if (zones[i] !== 'text' || i === lines.length - 1 || isBlank(lines[i + 1]!) || isBlank(line)) return;
    const match = / {2,}$/.exec(line) ?? (endsWithBreakBackslash(line) ? /\\$/.exec(line) : null);
    if (!match) {
      soft.add(line);
      afterSoft.add(lettersOf(lines[i + 1]!));
      return;
    }
    endings.set(line.slice(0, match.index), match[0]);
    before.set(lettersOf(lines[i + 1]!), match[0]);
  });
  const byNext = (next: string | undefined) => {
    const letters = next === undefined ? '' : lettersOf(next);
    if (letters === '' || afterSoft.has(letters)) return undefined;
    const exact = before.get(letters);
    if (exact !== undefined) return exact;
    // The baseline is the text the blocks' last save was written against: an edit since may have
    // changed the line further on. It is known by how it starts, where no other line starts so.
    const start = letters.slice(0, KNOWN_START);
    if (start.length < KNOWN_START || [...afterSoft].some((text) => text.startsWith(start))) return undefined;
    const found = [...before].filter(([text]) => text.startsWith(start));
    return found.length === 1 ? found[0]![1] : undefined;
  };
  return { ending: (line, next) => endings.get(line) ?? (soft.has(line) ? undefined : byNext(next)) };
}

/** Hooks of the image rules, which need the open note's path. */
export interface ImageAddressing {
  /** File Markdown → Markdown whose image targets the editor can load. */
  toDisplay(markdown: string): string;
  /** The reverse: image targets as written in the file. */
  fromDisplay(markdown: string): string;
}

/** Options of `toEditorMarkdown` and `fromEditorMarkdown`. */
export interface ConversionOptions extends Partial<LayoutOptions> {
  images?: ImageAddressing;
  /** Keep the invisible marker runs (while the editor still needs to find a new item). */
  keepInvisibleRuns?: boolean;
  /** The file text the editor was loaded from; keeps blank lines that only the file had. */
  baseline?: string;
}

function layoutOf(options: ConversionOptions): LayoutOptions {
  return {
    emptyLines: options.emptyLines ?? DEFAULT_LAYOUT.emptyLines,
    softBreaks: options.softBreaks ?? DEFAULT_LAYOUT.softBreaks,
  };
}

/**
 * Front matter at the very top of a note: a `---` (YAML) or `+++` (TOML) line, any lines, and the
 * same line again (YAML may also close with `...`). Its length runs to the end of the closing line.
 */
export function frontMatterOf(text: string): { delimiter: string; body: string; length: number; lines: number } | null {
  const open = /^(---|\+\+\+)[ \t]*\n/.exec(text);
  if (!open) return null;
  const delimiter = open[1]!;
  const close = delimiter === '---' ? /^(?:---|\.\.\.)[ \t]*$/m : /^\+\+\+[ \t]*$/m;
  const rest = text.slice(open[0].length);
  const match = close.exec(rest);
  if (!match) return null;
  const body = rest.slice(0, Math.max(0, match.index - 1));
  const end = open[0].length + match.index + match[0].length;
  const length = text[end] === '\n' ? end + 1 : end;
  return { delimiter, body, length, lines: text.slice(0, end).split('\n').length };
}

/** The front matter as the editor shows it: a code block it never changes. */
function frontMatterBlock(delimiter: string, body: string): string {
  let fence = '```';
  while (body.includes(fence)) fence += '`';
  return `${fence}${delimiter === '---' ? 'front-matter' : 'front-matter-toml'}\n${body === '' ? '' : `${body}\n`}${fence}`;
}

/**
 * The visual editor's input for a file text, and for each of its lines the line of the file it
 * came from (-1 for a line the conversion added; null when the conversion moved lines so that
 * this cannot be told, as a highlight over several lines does).
 */
export interface EditorInput {
  markdown: string;
  origins: number[] | null;
  /** The note's link reference definitions, which the input spells inline: each label's target by its key. */
  targets?: ReadonlyMap<string, LinkTarget>;
}

const lineCount = (text: string) => {
  let count = 1;
  for (let at = text.indexOf('\n'); at >= 0; at = text.indexOf('\n', at + 1)) count++;
  return count;
};

/** File text → the visual editor's input, with where each of its lines came from. */
export function editorInput(text: string, options: ConversionOptions = {}): EditorInput {
  const plain = text.replace(/^\ufeff/, '').replace(/\r\n?/g, '\n');
  const front = frontMatterOf(plain);
  const body = front ? plain.slice(front.length) : plain;
  const { text: withoutSpans, highlights } = extractHighlightSpans(options.keepInvisibleRuns ? body : stripInvisibleRuns(body));
  let exact = lineCount(withoutSpans) === lineCount(body);
  // Inlining reference links moves text, so highlights are placed on the text they were found in.
  const kept: number[] = [];
  const targets = new Map<string, LinkTarget>();
  const marked = inlineReferenceLinks(insertHighlightMarkers(withoutSpans, highlights), kept, targets);
  const laidOut: number[] = [];
  const shaped = layoutForEditor(marked, layoutOf(options), laidOut);
  const shown = options.images ? options.images.toDisplay(shaped) : shaped;
  exact &&= lineCount(shown) === lineCount(shaped);
  const offset = front ? front.lines : 0;
  const origins = exact ? laidOut.map((line) => (line < 0 ? -1 : kept[line]! + offset)) : null;
  if (!front) return { markdown: shown, origins, targets };
  const block = frontMatterBlock(front.delimiter, front.body);
  const blockLines = [...Array(lineCount(block)).keys()];
  // The block's lines are the file's first lines one for one, but for an empty body.
  const blockOrigins = front.body === '' ? [0, front.lines - 1] : blockLines;
  return {
    markdown: body.trim() === '' ? block : `${block}\n\n${shown}`,
    origins: origins && (body.trim() === '' ? blockOrigins : [...blockOrigins, -1, ...origins]),
    targets,
  };
}

/** File text → the visual editor's input. */
export function toEditorMarkdown(text: string, options: ConversionOptions = {}): string {
  return editorInput(text, options).markdown;
}

/**
 * The visual editor's Markdown → file text. With a baseline, the text also keeps the file's
 * byte-order mark and Windows line endings, which the editor never sees.
 */
export function fromEditorMarkdown(markdown: string, options: ConversionOptions = {}): string {
  return finish(fromEditorMarkdownSteps(markdown, options));
}

/** `fromEditorMarkdown` in steps, for a caller that gives the page its turn between them. */
export function* fromEditorMarkdownSteps(markdown: string, options: ConversionOptions = {}): Generator<void, string, void> {
  const original = options.baseline;
  const baseline = original?.replace(/^\ufeff/, '').replace(/\r\n?/g, '\n');
  const addressed = options.images ? options.images.fromDisplay(markdown) : markdown;
  const spans = highlightMarkersToSpans(addressed, baseline);
  yield;
  let shaped = withFinalBreaks(
    yield* layoutForFileSteps(spans, layoutOf(options), baseline),
    baseline === undefined ? (/\n$/.test(markdown) ? '\n' : '') : /\n*$/.exec(baseline)![0],
  );
  if (!options.keepInvisibleRuns) shaped = stripInvisibleRuns(shaped);
  if (original === undefined) return shaped;
  if (/\r\n/.test(original) && !/(^|[^\r])\n/.test(original)) shaped = shaped.replace(/\n/g, '\r\n');
  return original.startsWith('\ufeff') ? `\ufeff${shaped}` : shaped;
}

/** Ends a non-empty text with the given line breaks, as the file ended. */
function withFinalBreaks(text: string, breaks: string): string {
  const body = text.replace(/\n+$/, '');
  return body === '' ? body : body + breaks;
}
