/**
 * Reference links are written inline for the visual editor, which has no notion of link
 * definitions: `[text][label]`, `[text][]` and `[label]` become `[text](url "title")`, images the
 * same, and the definition lines go. A reference the editor cannot keep would otherwise lose its
 * target, so every defined one is inlined, titles included.
 */

import { isBlank, lineZones, mapOutsideInlineCode, splitLines } from './lines';

const DEFINITION_RE = /^ {0,3}\[((?:[^\]\\]|\\.)+)\]:[ \t]*(<[^>\n]*>|[^\s<]\S*)(?:[ \t]+("[^"]*"|'[^']*'|\([^)]*\)))?[ \t]*$/;
const TITLE_LINE_RE = /^[ \t]*("[^"]*"|'[^']*'|\([^)]*\))[ \t]*$/;

/**
 * The key a label is matched by: trimmed, white space collapsed, case folded (lower case, then
 * upper case, so that "ẞ" and "SS" meet).
 */
export function referenceKey(label: string): string {
  return label.trim().replace(/\s+/g, ' ').toLowerCase().toUpperCase();
}

interface Definition {
  url: string;
  title: string | null;
}

/** Whether a definition may start on line i: not in the middle of a paragraph. */
function mayStartDefinition(lines: readonly string[], zones: readonly string[], i: number, definitions: ReadonlySet<number>): boolean {
  if (i === 0 || definitions.has(i - 1)) return true;
  const previous = lines[i - 1]!;
  return isBlank(previous) || zones[i - 1] === 'close' || /^ {0,3}#{1,6}(?:[ \t]|$)/.test(previous);
}

function target(definition: Definition): string {
  return definition.title === null ? definition.url : `${definition.url} ${definition.title}`;
}

// A link text: brackets may nest one level; escapes are kept.
const TEXT = String.raw`((?:[^\][\\]|\\.|\[(?:[^\][\\]|\\.)*\])*)`;
const REFERENCE_RE = new RegExp(String.raw`(!?)\[${TEXT}\](?:\[((?:[^\][\\]|\\.)*)\]|(?![(:]))`, 'y');

/**
 * Replaces the defined references of a piece of text, left to right. A bracket pair that is not a
 * defined reference is skipped one character at a time, so "[a][b][c]" with only "c" defined
 * still finds "[b][c]".
 */
function inlineReferences(text: string, definitions: ReadonlyMap<string, Definition>): string {
  let out = '';
  let i = 0;
  while (i < text.length) {
    const char = text[i]!;
    if (char === '\\') {
      out += text.slice(i, i + 2);
      i += 2;
      continue;
    }
    if (char === '[' || (char === '!' && text[i + 1] === '[')) {
      REFERENCE_RE.lastIndex = i;
      const match = REFERENCE_RE.exec(text);
      if (match) {
        const [whole, bang, label, ref] = match as unknown as [string, string, string, string | undefined];
        const definition = definitions.get(referenceKey(ref === undefined || ref === '' ? label : ref));
        if (definition !== undefined && referenceKey(label) !== '') {
          out += `${bang}[${label}](${target(definition)})`;
          i += whole.length;
          continue;
        }
      }
    }
    out += char;
    i++;
  }
  return out;
}

/**
 * Inlines the references whose label is defined and removes the definitions. Undefined
 * references, code and text without any definition are left as written. `kept` receives, for
 * each line of the result, the line of `text` it came from.
 */
export function inlineReferenceLinks(text: string, kept?: number[]): string {
  const lines = splitLines(text);
  const zones = lineZones(lines);
  const definitions = new Map<string, Definition>();
  const definitionLines = new Set<number>();
  lines.forEach((line, i) => {
    if (zones[i] !== 'text' || !mayStartDefinition(lines, zones, i, definitionLines)) return;
    const match = DEFINITION_RE.exec(line);
    if (!match || match[1]!.startsWith('^')) return;
    let title = match[3] ?? null;
    definitionLines.add(i);
    const next = lines[i + 1];
    if (title === null && next !== undefined && zones[i + 1] === 'text' && TITLE_LINE_RE.test(next)) {
      title = TITLE_LINE_RE.exec(next)![1]!;
      definitionLines.add(i + 1);
    }
    const key = referenceKey(match[1]!);
    // The first definition of a label wins.
    if (!definitions.has(key)) definitions.set(key, { url: match[2]!, title });
  });
  if (definitions.size === 0) {
    kept?.push(...lines.keys());
    return text;
  }
  const out: string[] = [];
  lines.forEach((line, i) => {
    if (definitionLines.has(i)) return;
    kept?.push(i);
    if (zones[i] !== 'text') {
      out.push(line);
      return;
    }
    out.push(mapOutsideInlineCode(line, (part) => inlineReferences(part, definitions)));
  });
  return out.join('\n');
}
