/**
 * Reference links are written inline for the visual editor, which has no notion of link
 * definitions: `[text][label]` and `[text][]` become `[text](url)` and the definition lines go.
 */

import { lineZones, mapOutsideInlineCode, splitLines } from './lines';

const DEFINITION_RE = /^ {0,3}\[([^\]]+)\]:[ \t]*(<[^>\n]*>|\S+)(?:[ \t]+("[^"]*"|'[^']*'|\([^)]*\)))?[ \t]*$/;

/** The key a label is matched by: trimmed, white space collapsed, lower case. */
export function referenceKey(label: string): string {
  return label.trim().replace(/\s+/g, ' ').toLowerCase();
}

/**
 * Inlines full and collapsed reference links whose label is defined, and removes the definitions.
 * Images, undefined references, code and text without any definition are left as written.
 */
export function inlineReferenceLinks(text: string): string {
  const lines = splitLines(text);
  const zones = lineZones(lines);
  const urls = new Map<string, string>();
  const definitionLines = new Set<number>();
  lines.forEach((line, i) => {
    if (zones[i] !== 'text') return;
    const match = DEFINITION_RE.exec(line);
    if (!match || match[1]!.startsWith('^')) return;
    const key = referenceKey(match[1]!);
    definitionLines.add(i);
    // The first definition of a label wins.
    if (!urls.has(key)) urls.set(key, match[2]!);
  });
  if (urls.size === 0) return text;
  const out: string[] = [];
  lines.forEach((line, i) => {
    if (definitionLines.has(i)) return;
    if (zones[i] !== 'text') {
      out.push(line);
      return;
    }
    out.push(
      mapOutsideInlineCode(line, (part) =>
        part.replace(/(!?)\[((?:[^\][\\]|\\.)*)\]\[((?:[^\][\\]|\\.)*)\]/g, (whole, bang: string, label: string, ref: string) => {
          if (bang) return whole;
          const url = urls.get(referenceKey(ref === '' ? label : ref));
          return url === undefined ? whole : `[${label}](${url})`;
        }),
      ),
    );
  });
  return out.join('\n');
}
