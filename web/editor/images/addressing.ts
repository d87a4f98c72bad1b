/**
 * Image targets between the file and the visual editor. The editor cannot load a path relative
 * to the note, so on the way in every local image target becomes a notes-image address of the
 * open note; on the way out each address becomes the target as the file wrote it. Code is the
 * user's text: nothing inside fenced code or inline code is ever touched, so an `<img>` sample in
 * a code block stays byte for byte.
 */
import { IMAGE_DESCRIPTION, isLoadableSource, noteImageUrl, sourceOfNoteImageUrl } from '../../app/model/attachments';
import { codeRanges } from '../markdown/lines';
import type { ImageAddressing } from '../markdown/layout';

/** Applies `change` to the stretches of `text` outside code, leaving code as written. */
function mapOutsideCode(text: string, change: (part: string) => string): string {
  let out = '';
  let at = 0;
  for (const [start, end] of codeRanges(text)) {
    if (start < at) continue;
    out += change(text.slice(at, start)) + text.slice(start, end);
    at = end;
  }
  return out + change(text.slice(at));
}

const IMG_TAG = /<img\b[^>]*?\bsrc=(?:"([^"]*)"|'([^']*)')[^>]*>/gi;
// A destination is "<…>" (blanks allowed, as the app writes a source with a blank) or a run
// without blanks. A bare source with a parenthesis (even escaped) is left as written: only whole
// destinations are rewritten.
// A description may hold escaped brackets (the app writes "\]" in one it was given) or brackets
// that pair up, and a title its escaped closing mark (the app writes 'Say \"hi\"' for a title
// typed with quotes).
const MARKDOWN_IMAGE = new RegExp(
  String.raw`(!\[${IMAGE_DESCRIPTION}\]\()(?:<([^<>\n]+)>|((?:[^\s()\\]|\\(?![()]))+))((?:\s+(?:"(?:\\.|[^"\\])*"|'(?:\\.|[^'\\])*'|\((?:\\.|[^)\\])*\)))?\s*\))`,
  'g',
);

function altOf(tag: string): string {
  const match = /\balt=(?:"([^"]*)"|'([^']*)')/i.exec(tag);
  return (match?.[1] ?? match?.[2] ?? '').replace(/[[\]]/g, '\\$&');
}

/** File Markdown → editor Markdown: `img` tags become Markdown images; local targets become addresses. */
export function imagesToDisplay(markdown: string, notePath: string | null): string {
  return mapOutsideCode(markdown, (part) =>
    part
      // A source with a blank (which an attribute may hold) is a destination only between "<>".
      .replace(IMG_TAG, (tag: string, double?: string, single?: string) => `![${altOf(tag)}](${asDestination(double ?? single ?? '')})`)
      .replace(MARKDOWN_IMAGE, (whole, open: string, angled: string | undefined, bare: string | undefined, rest: string) => {
        const source = angled ?? bare!;
        return !notePath || isLoadableSource(source) ? whole : `${open}${noteImageUrl(notePath, source)}${rest}`;
      }),
  );
}

/**
 * The end of a Markdown destination that starts at `from` (just after "("): a "<…>" form, or a
 * run with balanced parentheses and backslash escapes up to blank or the closing ")".
 */
function destinationEnd(text: string, from: number): number {
  if (text[from] === '<') {
    const close = text.indexOf('>', from);
    return close < 0 ? -1 : close + 1;
  }
  let depth = 0;
  let i = from;
  while (i < text.length) {
    const c = text[i]!;
    if (c === '\\' && i + 1 < text.length) {
      i += 2;
      continue;
    }
    if (/\s/.test(c)) break;
    if (c === '(') depth++;
    if (c === ')') {
      if (depth === 0) break;
      depth--;
    }
    i++;
  }
  return i;
}

const unescapeDestination = (text: string) => (text.startsWith('<') ? text.slice(1, -1) : text.replace(/\\([!-/:-@[-`{-~])/g, '$1'));

/** A source written back as a destination the Markdown reader takes whole. */
function asDestination(source: string): string {
  let depth = 0;
  let balanced = true;
  for (const c of source) {
    if (c === '(') depth++;
    if (c === ')' && --depth < 0) balanced = false;
  }
  if (depth !== 0) balanced = false;
  return /[\s<>]/.test(source) || !balanced ? `<${source.replace(/[<>]/g, (c) => encodeURIComponent(c))}>` : source;
}

const ADDRESS_START = /notes-image:\/\/asset\?/gi;

/** Editor Markdown → file Markdown: every notes-image address becomes the target it stands for. */
export function imagesFromDisplay(markdown: string): string {
  return mapOutsideCode(markdown, (part) => {
    let out = '';
    let at = 0;
    ADDRESS_START.lastIndex = 0;
    let match: RegExpExecArray | null;
    while ((match = ADDRESS_START.exec(part)) !== null) {
      const start = match.index;
      // Inside a Markdown destination the address may hold escapes and balanced parentheses
      // (an address written before the note's folder name was escaped); elsewhere it ends at ")" or blank.
      const inDestination = part[start - 1] === '(' && part[start - 2] === ']';
      const angled = part[start - 1] === '<' && part[start - 2] === '(';
      let end: number;
      let address: string;
      if (angled) {
        end = part.indexOf('>', start);
        if (end < 0) continue;
        address = part.slice(start, end);
      } else if (inDestination) {
        end = destinationEnd(part, start);
        address = unescapeDestination(part.slice(start, end));
      } else {
        end = start + /^[^)\s]*/.exec(part.slice(start))![0].length;
        address = part.slice(start, end);
      }
      const source = sourceOfNoteImageUrl(address);
      ADDRESS_START.lastIndex = Math.max(end, start + 1);
      if (source === null) continue;
      const from = angled ? start - 1 : start;
      const to = angled ? end + 1 : end;
      out += part.slice(at, from) + (inDestination || angled ? asDestination(source) : source);
      at = to;
    }
    return out + part.slice(at);
  });
}

/** The image hooks of the Markdown conversions for the note at `notePath`. */
export function imageAddressing(notePath: string | null): ImageAddressing {
  return {
    toDisplay: (markdown) => imagesToDisplay(markdown, notePath),
    fromDisplay: imagesFromDisplay,
  };
}
