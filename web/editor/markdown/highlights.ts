/**
 * Highlight spans: `<span style="background-color: #rgb">text</span>` written in a note. On the
 * way into the visual editor a span becomes its bare text between two invisible markers, so the
 * editor can paint the highlight without owning any HTML.
 */

import { codeRanges, overlapsAny } from './lines';

/** One highlighted text taken out of a note. */
export interface HighlightRecord {
  /** Upper-case "#RGB" or "#RRGGBB". */
  color: string;
  text: string;
  /** Where the text starts in the output of `extractHighlightSpans`. */
  startOffset: number;
  /** How many times the same text occurs, without overlap, earlier in that output. */
  occurrenceIndex: number;
}

const SEP = '\u2063';
/** The start marker of a highlight of `color`. */
export function highlightStartMarker(color: string): string {
  return `${SEP}BG:${color}${SEP}`;
}
/** The end marker of every highlight. */
export const HIGHLIGHT_END_MARKER = `${SEP}/BG${SEP}`;

const MARKER_RE = /\u2063(?:BG:#(?:[0-9a-fA-F]{6}|[0-9a-fA-F]{3})|\/BG)\u2063/g;

const SPAN_RE = /<span\b([^>]*)>([\s\S]*?)<\/span>/gi;
// The hyphen may be any dash a word processor puts in its place.
const BACKGROUND_RE = /background[-\u2010-\u2015\u2212]color\s*:\s*(#(?:[0-9a-fA-F]{6}|[0-9a-fA-F]{3}))(?![0-9a-fA-F])/i;

/** Finds the `style` attribute's value in a tag's attribute text. */
function styleAttribute(attributes: string): string | null {
  const match = /\bstyle\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]+))/i.exec(attributes);
  if (!match) return null;
  return match[1] ?? match[2] ?? match[3] ?? '';
}

/**
 * Replaces every span with a hexadecimal background colour by its inner text (lines trimmed and
 * joined by single spaces) and records each highlight. Spans without such a colour stay as written;
 * a span whose inner text is empty is removed.
 */
export function extractHighlightSpans(text: string): { text: string; highlights: HighlightRecord[] } {
  let out = '';
  let last = 0;
  const pending: Array<{ color: string; text: string; startOffset: number }> = [];
  const code = codeRanges(text);
  for (const match of text.matchAll(SPAN_RE)) {
    if (overlapsAny(code, match.index, match.index + match[0].length)) continue;
    const style = styleAttribute(match[1]!);
    const color = style === null ? null : BACKGROUND_RE.exec(style);
    if (!color) continue;
    out += text.slice(last, match.index);
    last = match.index + match[0].length;
    const inner = match[2]!
      .split('\n')
      .map((line) => line.trim())
      .filter((line) => line !== '')
      .join(' ');
    if (inner === '') continue;
    pending.push({ color: color[1]!.toUpperCase(), text: inner, startOffset: out.length });
    out += inner;
  }
  out += text.slice(last);
  const highlights = pending.map((record) => ({
    ...record,
    occurrenceIndex: countOccurrences(out.slice(0, record.startOffset), record.text),
  }));
  return { text: out, highlights };
}

function countOccurrences(haystack: string, needle: string): number {
  let count = 0;
  let from = 0;
  for (;;) {
    const at = haystack.indexOf(needle, from);
    if (at < 0) return count;
    count++;
    from = at + needle.length;
  }
}

// Block markers that stay in front of the start marker so the line keeps its meaning.
const LEADING_MARKER_RE = /^(?:[ \t]*(?:>[ \t]?|#{1,6}[ \t]+|[-*+•][ \t]+(?:\[[ xX]\][ \t]+)?|\d+[.)][ \t]+))*/;

/**
 * Puts the invisible markers around each recorded highlight, from the last one backwards. A record
 * whose text no longer stands at its offset is skipped.
 */
export function insertHighlightMarkers(text: string, highlights: readonly HighlightRecord[]): string {
  let out = text;
  const ordered = [...highlights].sort((a, b) => b.startOffset - a.startOffset);
  for (const record of ordered) {
    if (out.slice(record.startOffset, record.startOffset + record.text.length) !== record.text) continue;
    const lead = LEADING_MARKER_RE.exec(record.text)![0].length;
    const start = record.startOffset + lead;
    const end = record.startOffset + record.text.length;
    out = out.slice(0, start) + highlightStartMarker(record.color) + out.slice(start, end) + HIGHLIGHT_END_MARKER + out.slice(end);
  }
  return out;
}

interface WrittenSpan {
  color: string;
  text: string;
  source: string;
}

/** The coloured spans of a text as written, with the text the editor shows for each. */
function writtenSpans(text: string): WrittenSpan[] {
  const code = codeRanges(text);
  const spans: WrittenSpan[] = [];
  for (const match of text.matchAll(SPAN_RE)) {
    if (overlapsAny(code, match.index, match.index + match[0].length)) continue;
    const style = styleAttribute(match[1]!);
    const color = style === null ? null : BACKGROUND_RE.exec(style);
    if (!color) continue;
    const inner = match[2]!
      .split('\n')
      .map((line) => line.trim())
      .filter((line) => line !== '')
      .join(' ');
    spans.push({ color: color[1]!.toUpperCase(), text: inner, source: match[0] });
  }
  return spans;
}

const MARKED_RE = /\u2063BG:(#(?:[0-9a-fA-F]{6}|[0-9a-fA-F]{3}))\u2063([^\u2063]*)\u2063\/BG\u2063/g;

/**
 * Turns highlight markers back into spans. A highlight whose colour and text match a span of the
 * baseline (the file as it was) is written exactly as that span was, block markers inside it
 * included; a new one is written `<span style="background-color: #RGB">text</span>`. Markers
 * without a partner are removed.
 */
export function highlightMarkersToSpans(text: string, baseline = ''): string {
  // Most pieces have no highlight: the baseline's spans are not looked for then.
  if (!text.includes('\u2063')) return text;
  const originals = writtenSpans(baseline);
  const used = new Set<WrittenSpan>();
  let out = '';
  let last = 0;
  for (const match of text.matchAll(MARKED_RE)) {
    const color = match[1]!.toUpperCase();
    const inner = match[2]!;
    const before = out + text.slice(last, match.index);
    const original = originals.find(
      (span) => !used.has(span) && span.color === color && span.text.endsWith(inner) && before.endsWith(span.text.slice(0, span.text.length - inner.length)),
    );
    if (original) {
      used.add(original);
      out = before.slice(0, before.length - (original.text.length - inner.length)) + original.source;
    } else {
      out = `${before}<span style="background-color: ${color}">${inner}</span>`;
    }
    last = match.index + match[0].length;
  }
  return removeHighlightMarkers(out + text.slice(last));
}

/** Removes every highlight marker. */
export function removeHighlightMarkers(text: string): string {
  return text.replace(MARKER_RE, '');
}

/** The background of a highlight: its colour at a quarter opacity. */
export function highlightBackground(color: string): string {
  let hex = color.replace(/^#/, '');
  if (hex.length === 3) hex = [...hex].map((digit) => digit + digit).join('');
  const value = Number.parseInt(hex, 16);
  return `rgba(${(value >> 16) & 255}, ${(value >> 8) & 255}, ${value & 255}, 0.25)`;
}
