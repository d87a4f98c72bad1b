/**
 * The editor's writer escapes punctuation that people leave bare ("$5", "a * b"). A written line
 * that differs from a line of the file only by such escapes, and reads the same, is written as the
 * file had it.
 */

import { micromark } from 'micromark';
import { gfm, gfmHtml } from 'micromark-extension-gfm';
import { math, mathHtml } from 'micromark-extension-math';

import { installLinearEditMap } from './editMap';
import { isBlank, lineZones, splitLines } from './lines';

const ESCAPE_RE = /\\(?=[!-/:-@[-`{-~])/g;

/** How a Markdown reader shows a text. */
export function renderMarkdown(markdown: string): string {
  installLinearEditMap();
  return micromark(markdown, RENDER_OPTIONS);
}

const RENDER_OPTIONS = {
  allowDangerousHtml: true,
  extensions: [gfm(), math()],
  htmlExtensions: [gfmHtml(), mathHtml()],
};

/** Gives lines that only gained escapes back their spelling from the baseline. */
export function restoreEscapedLines(baseline: string, text: string): string {
  const baselineLines = splitLines(baseline);
  const baselineZones = lineZones(baselineLines);
  const known = new Set<string>();
  const byKey = new Map<string, string[]>();
  baselineLines.forEach((line, i) => {
    if (baselineZones[i] !== 'text' || isBlank(line)) return;
    known.add(line);
    const key = line.replace(ESCAPE_RE, '');
    const list = byKey.get(key);
    if (!list) byKey.set(key, [line]);
    else if (!list.includes(line)) list.push(line);
  });
  const lines = splitLines(text);
  const zones = lineZones(lines);
  return lines
    .map((line, i) => {
      if (zones[i] !== 'text' || known.has(line) || !line.includes('\\')) return line;
      const candidates = byKey.get(line.replace(ESCAPE_RE, ''));
      if (!candidates) return line;
      const shown = renderMarkdown(line);
      return candidates.find((candidate) => renderMarkdown(candidate) === shown) ?? line;
    })
    .join('\n');
}
