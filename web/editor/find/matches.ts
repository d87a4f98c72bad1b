/**
 * Find in note: where a search text occurs in a text, ignoring letter case. Pure; the find bar and
 * the visual editor's highlight plug-in both build on it.
 *
 * Matches are offsets into the text as the user sees it. Lower-casing a whole string can change its
 * length ("İ" becomes "i" plus a combining dot), which would shift every later match; so each
 * character is folded on its own and a match must begin and end on whole characters of the
 * original text.
 */

/** A match as a half-open range of offsets. */
export interface MatchRange {
  from: number;
  to: number;
}

/** The text the find field searches for: its value trimmed. */
export function searchTextOf(query: string): string {
  return query.trim();
}

/** Text that opens the find bar prefilled: runs of white space become one space, then trimmed. */
export function findPrefill(selected: string): string {
  return selected.replace(/\s+/g, ' ').trim();
}

interface Folded {
  text: string;
  /** For each code unit of `text`, the offset of the original character it came from. */
  origin: number[];
  /** For each code unit of `text`, whether it is the first unit of its character's fold. */
  starts: boolean[];
}

function fold(text: string, locale: string | undefined): Folded {
  let folded = '';
  const origin: number[] = [];
  const starts: boolean[] = [];
  let offset = 0;
  for (const char of text) {
    const lower = char.toLocaleLowerCase(locale);
    folded += lower;
    for (let unit = 0; unit < lower.length; unit += 1) {
      origin.push(offset);
      starts.push(unit === 0);
    }
    offset += char.length;
  }
  return { text: folded, origin, starts };
}

/**
 * The non-overlapping occurrences of `query` (trimmed) in `text`, ignoring letter case by the rules
 * of `locale` (the host's when absent), scanning on from each match's end. An empty search text
 * finds nothing.
 */
export function findMatches(text: string, query: string, locale?: string): MatchRange[] {
  const needle = searchTextOf(query);
  if (needle === '' || text === '') return [];
  const hay = fold(text, locale);
  const pin = fold(needle, locale).text;
  const matches: MatchRange[] = [];
  let at = hay.text.indexOf(pin);
  while (at >= 0) {
    const end = at + pin.length;
    // Both ends must fall on whole characters: half of a folded "İ" is not a match.
    const wholeStart = hay.starts[at]!;
    const wholeEnd = end === hay.text.length || hay.starts[end]!;
    if (wholeStart && wholeEnd) {
      matches.push({ from: hay.origin[at]!, to: end === hay.text.length ? text.length : hay.origin[end]! });
      at = hay.text.indexOf(pin, end);
    } else {
      at = hay.text.indexOf(pin, at + 1);
    }
  }
  return matches;
}

/**
 * A text block of a document as runs of text at document positions. Inline nodes that are not text
 * (images, hard breaks) end a run: a match never spans them, as it never spans two blocks.
 */
export type BlockRuns = ReadonlyArray<{ text: string; pos: number }>;

/** Matches of `query` in each block, as document ranges, in document order. */
export function findInBlocks(blocks: Iterable<BlockRuns>, query: string, locale?: string): MatchRange[] {
  const found: MatchRange[] = [];
  for (const runs of blocks) {
    for (const run of runs) {
      for (const match of findMatches(run.text, query, locale)) {
        found.push({ from: run.pos + match.from, to: run.pos + match.to });
      }
    }
  }
  return found;
}

/**
 * After a recount: the active index kept when it is still a match, else the first match; −1 when
 * nothing matches.
 */
export function activeAfterCount(index: number, count: number): number {
  if (count <= 0) return -1;
  return index >= 0 && index < count ? index : 0;
}

/** The index a step moves to, wrapping at both ends; −1 when nothing matches. */
export function stepIndex(index: number, count: number, direction: 'next' | 'previous'): number {
  if (count <= 0) return -1;
  const delta = direction === 'next' ? 1 : -1;
  return (((index + delta + count) % count) + count) % count;
}

/** The find bar's count text: "active/total", empty while the find field is empty. */
export function countText(query: string, index: number, count: number): string {
  if (searchTextOf(query) === '') return '';
  return `${count > 0 ? index + 1 : 0}/${count}`;
}
