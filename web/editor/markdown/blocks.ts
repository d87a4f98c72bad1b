/** Block-level repairs of the editor's Markdown: code blocks' trailing newlines, adjacent headings. */

import { fenceOf, lineZones, splitLines } from './lines';

function trailingBreaks(text: string): number {
  return /\n*$/.exec(text)![0].length;
}

/**
 * The editor's writer drops the line breaks that end a code block's text. Given the texts of the
 * document's code blocks in order, adds the missing breaks before each matching closing fence.
 */
export function restoreCodeBlockTrailingNewlines(markdown: string, codeBlockTexts: readonly string[]): string {
  const wanted = codeBlockTexts.map(trailingBreaks);
  if (wanted.every((count) => count === 0)) return markdown;
  const lines = splitLines(markdown);
  const out: string[] = [];
  let block = 0;
  let open: { marker: string; content: number } | null = null;
  for (const line of lines) {
    if (open === null) {
      const fence = fenceOf(line);
      if (fence) open = { marker: line.trimStart().slice(0, fence.length), content: out.length + 1 };
      out.push(line);
      continue;
    }
    if (line.trim() === open.marker) {
      const content = out.slice(open.content);
      let have = 0;
      for (let k = content.length - 1; k >= 0 && content[k] === ''; k--) have++;
      for (let k = have; k < (wanted[block] ?? 0); k++) out.push('');
      block++;
      open = null;
    }
    out.push(line);
  }
  return out.join('\n');
}

const HEADING_RE = /^#{1,6} \S/;

/**
 * When the current content has two heading lines in a row, the editor's blank line between
 * consecutive headings is taken out again in the new text.
 */
export function keepAdjacentHeadings(content: string, text: string): string {
  const current = splitLines(content);
  const hasPair = current.some((line, i) => i > 0 && HEADING_RE.test(current[i - 1]!) && HEADING_RE.test(line));
  if (!hasPair) return text;
  const lines = splitLines(text);
  const zones = lineZones(lines);
  const heading = (i: number) => zones[i] === 'text' && HEADING_RE.test(lines[i] ?? '');
  return lines.filter((line, i) => !(line === '' && zones[i] === 'text' && heading(i - 1) && heading(i + 1))).join('\n');
}
