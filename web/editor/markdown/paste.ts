/**
 * Cleaning the editor's rendering of pasted Markdown: the editor re-escapes and re-links what it
 * was given, and the pasted lines themselves are the best guide to what the user meant.
 */

import { lineZones, splitLines } from './lines';

/** Bullets "*", "+" and "•" written as "- ", outside fenced blocks. */
function normalizeBullets(text: string): string[] {
  const lines = splitLines(text);
  const zones = lineZones(lines);
  return lines.map((line, i) => (zones[i] === 'text' ? line.replace(/^([ \t]*)[*+•][ \t]+/, '$1- ') : line));
}

const PUNCTUATION_ESCAPE_RE = /\\([!-/:-@[-`{-~])/g;

/**
 * Brings lines of the editor's Markdown back to the pasted lines they stand for: autolinks become
 * the pasted inline links, and escapes, a trailing backslash or trailing asterisks the editor
 * added are dropped when the line then equals a pasted line.
 */
export function cleanPastedMarkdown(markdown: string, pasted: string): string {
  const pastedLines = new Set(normalizeBullets(pasted));
  const links = new Map<string, string>();
  for (const match of pasted.matchAll(/\[((?:[^\]\\]|\\.)*)\]\(([^)\s]+)\)/g)) {
    if (!links.has(match[2]!)) links.set(match[2]!, match[0]);
  }
  const lines = normalizeBullets(markdown);
  const zones = lineZones(lines);
  return lines
    .map((line, i) => {
      if (zones[i] !== 'text') return line;
      let out = line.replace(/<((?:https?:\/\/|mailto:)[^>\s]+)>/g, (whole, url: string) => links.get(url) ?? whole);
      if (out.includes('\\')) {
        const unescaped = out.replace(PUNCTUATION_ESCAPE_RE, '$1');
        if (pastedLines.has(unescaped)) return unescaped;
        if (unescaped.endsWith('\\') && pastedLines.has(unescaped.slice(0, -1))) return unescaped.slice(0, -1);
      }
      if (out.endsWith('\\') && pastedLines.has(out.slice(0, -1))) return out.slice(0, -1);
      if (/(?:\\?\*){2,}$/.test(out)) {
        let shorter = out;
        while (/\\?\*$/.test(shorter)) {
          shorter = shorter.replace(/\\?\*$/, '');
          if (pastedLines.has(shorter)) return shorter;
        }
      }
      return out;
    })
    .join('\n');
}

/** The identifier of one paste: the page clock and a running counter, both in base 36. */
export function applePasteIdentifier(nowMs: number, counter: number): string {
  return `${nowMs.toString(36)}${counter.toString(36)}`;
}

/** The two words that mark where a paste landed in the editor's Markdown. */
export function applePasteMarkers(identifier: string): { start: string; end: string } {
  return { start: `kestovaapplepastestart${identifier}`, end: `kestovaapplepasteend${identifier}` };
}

/** What the editor parses for a paste: start marker, blank line, Markdown, blank line, end marker. */
export function applePasteInput(markdown: string, identifier: string): string {
  const { start, end } = applePasteMarkers(identifier);
  return `${start}\n\n${markdown}\n\n${end}`;
}

/**
 * Puts the converted Markdown, exactly, in place of the editor's rendering of a paste: from the
 * start of the start marker's line to the end of the end marker's line. When a marker is missing
 * the whole Markdown is cleaned against the converted Markdown instead.
 */
export function replacePasteRegion(editorMarkdown: string, identifier: string, converted: string): string {
  const { start, end } = applePasteMarkers(identifier);
  const startAt = editorMarkdown.indexOf(start);
  const endAt = startAt < 0 ? -1 : editorMarkdown.indexOf(end, startAt + start.length);
  if (startAt < 0 || endAt < 0) return cleanPastedMarkdown(editorMarkdown, converted);
  const lineStart = editorMarkdown.lastIndexOf('\n', startAt - 1) + 1;
  const lineEnd = editorMarkdown.indexOf('\n', endAt + end.length);
  return editorMarkdown.slice(0, lineStart) + converted + (lineEnd < 0 ? '' : editorMarkdown.slice(lineEnd));
}
