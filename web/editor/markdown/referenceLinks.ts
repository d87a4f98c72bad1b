/**
 * Reference links are written inline for the visual editor, which has no notion of link
 * definitions: `[text][label]`, `[text][]` and `[label]` become `[text](url "title")`, images the
 * same, and the definition lines go. A reference the editor cannot keep would otherwise lose its
 * target, so every defined one is inlined, titles included. On the way back, the writer's inline
 * links are spelled as the note's references again before its text is compared with the note's
 * (`noteLinkSpeller`).
 */

import { CHARACTER_REFERENCE, isBlank, lineZones, mapOutsideInlineCode, referenceValue, splitLines } from './lines';

const DEFINITION_RE = /^ {0,3}\[((?:[^\]\\]|\\.)+)\]:[ \t]*(<[^>\n]*>|[^\s<]\S*)(?:[ \t]+("[^"]*"|'[^']*'|\([^)]*\)))?[ \t]*$/;
const TITLE_LINE_RE = /^[ \t]*("[^"]*"|'[^']*'|\([^)]*\))[ \t]*$/;

/**
 * The key a label is matched by: trimmed, white space collapsed, case folded (lower case, then
 * upper case, so that "ẞ" and "SS" meet).
 */
export function referenceKey(label: string): string {
  return label.trim().replace(/\s+/g, ' ').toLowerCase().toUpperCase();
}

/** Where a link points, as its definition spells it: the destination and the title with its quotes (null: none). */
export interface LinkTarget {
  url: string;
  title: string | null;
}

/** Whether a definition may start on line i: not in the middle of a paragraph. */
function mayStartDefinition(lines: readonly string[], zones: readonly string[], i: number, definitions: ReadonlySet<number>): boolean {
  if (i === 0 || definitions.has(i - 1)) return true;
  const previous = lines[i - 1]!;
  return isBlank(previous) || zones[i - 1] === 'close' || /^ {0,3}#{1,6}(?:[ \t]|$)/.test(previous);
}

function target(definition: LinkTarget): string {
  return definition.title === null ? definition.url : `${definition.url} ${definition.title}`;
}

// A link text: brackets may nest one level; escapes are kept.
const TEXT = String.raw`((?:[^\][\\]|\\.|\[(?:[^\][\\]|\\.)*\])*)`;
const REFERENCE_RE = new RegExp(String.raw`(!?)\[${TEXT}\](?:\[((?:[^\][\\]|\\.)*)\]|(?![(:]))`, 'y');

/** Replaces the defined references of a piece of text with inline links, left to right. */
function inlineReferences(text: string, definitions: ReadonlyMap<string, LinkTarget>): string {
  return eachLink(text, definitions, ({ target: to, spelling, bang, text: label }) => (spelling === null ? null : `${bang}[${label}](${target(to)})`), false);
}

/**
 * Inlines the references whose label is defined and removes the definitions. Undefined
 * references, code and text without any definition are left as written. `kept` receives, for
 * each line of the result, the line of `text` it came from; `targets`, each defined label's
 * target by its key.
 */
export function inlineReferenceLinks(text: string, kept?: number[], targets?: Map<string, LinkTarget>): string {
  const lines = splitLines(text);
  const zones = lineZones(lines);
  const definitions = targets ?? new Map<string, LinkTarget>();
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

// An inline link as the writer spells it: the text, then the destination (in angle brackets or
// bare, balanced parentheses allowed) and an optional title.
const INLINE_RE = new RegExp(
  String.raw`(!?)\[${TEXT}\]\([ \t]*(<(?:[^<>\n\\]|\\.)*>|(?:[^\s()<\\]|\\.|\((?:[^\s()\\]|\\.)*\))+)?(?:[ \t]+("(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*'|\((?:[^()\\]|\\.)*\)))?[ \t]*\)`,
  'y',
);

/** A destination or title as Markdown reads it: escapes and character references stand for their characters. */
function readValue(value: string): string {
  return value.replace(/\\[!-/:-@[-`{-~]|&#?[0-9A-Za-z]{1,32};/g, (whole) => {
    if (whole[0] === '\\') return whole[1]!;
    const reference = CHARACTER_REFERENCE.exec(whole);
    return (reference && referenceValue(reference)) ?? whole;
  });
}

/**
 * A target as a key the same however it is spelled: the note's definition and the writer's
 * inline link differ in angle brackets, quotes, escapes, character references, and in the bytes
 * of a destination that the reader percent-encodes and the writer writes encoded.
 */
function targetKey(url: string, title: string | null): string {
  const bare = readValue(url.startsWith('<') && url.endsWith('>') ? url.slice(1, -1) : url);
  const decoded = bare.replace(/(?:%[0-9A-Fa-f]{2})+/g, (run) => {
    try {
      return decodeURI(run);
    } catch {
      return run;
    }
  });
  return JSON.stringify([decoded, title === null ? null : readValue(title.slice(1, -1))]);
}

/** How the note spells a link: inline (null), or as a reference with its text and its label part ("[a]", "[]" or none). */
type Spelling = { text: string; label: string | undefined } | null;

/** A link found in a text: where it points, how it is spelled, its text, and the character after it ("" at the end). */
interface FoundLink {
  target: LinkTarget;
  spelling: Spelling;
  bang: string;
  text: string;
  next: string;
}

const NO_DEFINITIONS: ReadonlyMap<string, LinkTarget> = new Map();

/**
 * A piece of text with each of its links replaced by what `found` answers for it (null: as
 * written), left to right: the references whose label is defined, and inline links unless
 * `inline` is false. A bracket pair that is neither is skipped one character at a time, so
 * "[a][b][c]" with only "c" defined still finds "[b][c]".
 */
function eachLink(part: string, definitions: ReadonlyMap<string, LinkTarget>, found: (link: FoundLink) => string | null, inline = true): string {
  let out = '';
  let i = 0;
  while (i < part.length) {
    const char = part[i]!;
    if (char === '\\') {
      out += part.slice(i, i + 2);
      i += 2;
      continue;
    }
    if (char === '[' || (char === '!' && part[i + 1] === '[')) {
      REFERENCE_RE.lastIndex = i;
      const reference = REFERENCE_RE.exec(part);
      if (reference) {
        const [whole, bang, text, ref] = reference as unknown as [string, string, string, string | undefined];
        const definition = definitions.get(referenceKey(ref === undefined || ref === '' ? text : ref));
        if (definition !== undefined && referenceKey(text) !== '') {
          const spelling = { text, label: ref === undefined ? undefined : `[${ref}]` };
          out += found({ target: definition, spelling, bang, text, next: part[i + whole.length] ?? '' }) ?? whole;
          i += whole.length;
          continue;
        }
      }
      INLINE_RE.lastIndex = i;
      const link = inline ? INLINE_RE.exec(part) : null;
      if (link) {
        const [whole, bang, text, url, title] = link as unknown as [string, string, string, string | undefined, string | undefined];
        out += found({ target: { url: url ?? '', title: title ?? null }, spelling: null, bang, text, next: part[i + whole.length] ?? '' }) ?? whole;
        i += whole.length;
        continue;
      }
    }
    out += char;
    i++;
  }
  return out;
}

/** Applies `change` to the text of the lines outside code, in order. */
function mapText(text: string, change: (part: string) => string): string {
  const lines = splitLines(text);
  const zones = lineZones(lines);
  return lines.map((line, i) => (zones[i] === 'text' ? mapOutsideInlineCode(line, change) : line)).join('\n');
}

/**
 * The writer spells every link inline: compared with the note's text, each reference link reads
 * as changed, and a change that reaches one link takes the writer's spelling of every link around
 * it. The answer spells a writer's text of the blocks whose note text is `note` with the note's
 * links: the writer's links to a target are matched in order with the note's links to it, and
 * each takes the spelling of its match (past them, the last one's). Null when `note` holds no
 * reference. A link keeps its target either way, its label being defined in the note; its text
 * is the writer's, with the label written out where the text no longer names it.
 */
export function noteLinkSpeller(note: string, definitions: ReadonlyMap<string, LinkTarget>): ((writer: string) => string) | null {
  if (definitions.size === 0 || !note.includes('[')) return null;
  const spellings = new Map<string, Spelling[]>();
  let references = 0;
  mapText(note, (part) =>
    eachLink(part, definitions, ({ target, spelling }) => {
      const key = targetKey(target.url, target.title);
      let list = spellings.get(key);
      if (!list) spellings.set(key, (list = []));
      list.push(spelling);
      if (spelling !== null) references++;
      return null;
    }),
  );
  if (references === 0) return null;
  return (writer) => {
    const seen = new Map<string, number>();
    return mapText(writer, (part) =>
      eachLink(part, NO_DEFINITIONS, ({ target, bang, text, next }) => {
        const key = targetKey(target.url, target.title);
        const list = spellings.get(key);
        if (!list) return null;
        const k = seen.get(key) ?? 0;
        seen.set(key, k + 1);
        const spelling = list[Math.min(k, list.length - 1)]!;
        if (spelling === null) return null;
        const named = referenceKey(text) === referenceKey(spelling.text);
        // Without a label of its own the text is the label: it stays so while it names the same
        // one, a shortcut only where no bracket or parenthesis after it would join it.
        if (spelling.label === '[]' && named) return `${bang}[${text}][]`;
        if (spelling.label === undefined && named && !/[[(:]/.test(next)) return `${bang}[${text}]`;
        const label = spelling.label === undefined || spelling.label === '[]' ? `[${spelling.text}]` : spelling.label;
        return `${bang}[${text}]${label}`;
      }),
    );
  };
}
