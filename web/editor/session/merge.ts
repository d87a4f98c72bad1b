/**
 * The three-way merge of the open note's unsaved text with a version that reached its file
 * meanwhile (a sync download, another program). The same rule as the sync engine's note merge,
 * so that the editor and a sync pass agree on what merges: each side's change is one hunk of
 * lines against the base, and two hunks that do not overlap are both applied. It runs in the
 * page, synchronously, so no keystroke can land between reading the editor's text and putting
 * the merged text back. Pure.
 */

/** Lines with their line feeds; a final piece without one is a line of its own. */
function lines(text: string): string[] {
  return text.match(/[^\n]*\n|[^\n]+$/g) ?? [];
}

interface Hunk {
  start: number;
  end: number;
  lines: string[];
}

/** The one hunk that turns `base` into `other`: what lies between their common prefix and suffix. */
function hunkOf(base: string[], other: string[]): Hunk {
  const shorter = Math.min(base.length, other.length);
  let prefix = 0;
  while (prefix < shorter && base[prefix] === other[prefix]) prefix += 1;
  let suffix = 0;
  while (suffix < shorter - prefix && base[base.length - 1 - suffix] === other[other.length - 1 - suffix]) suffix += 1;
  return { start: prefix, end: base.length - suffix, lines: other.slice(prefix, other.length - suffix) };
}

/** A conflict, cut into the lines all three share before and after it and the three differing middles. */
export interface MergeConflict {
  before: string;
  local: string;
  base: string;
  incoming: string;
  after: string;
}

export type MergeResult = { clean: true; text: string } | { clean: false; conflict: MergeConflict };

export function mergeNoteText(base: string, local: string, incoming: string): MergeResult {
  if (local === base) return { clean: true, text: incoming };
  if (incoming === base || local === incoming) return { clean: true, text: local };
  const baseLines = lines(base);
  const localLines = lines(local);
  const incomingLines = lines(incoming);
  const mine = hunkOf(baseLines, localLines);
  const theirs = hunkOf(baseLines, incomingLines);
  const conflict = (): MergeResult => {
    // With no common base there is nothing shared to set aside.
    const before = base === '' ? 0 : Math.min(mine.start, theirs.start);
    const after = base === '' ? 0 : Math.min(baseLines.length - mine.end, baseLines.length - theirs.end);
    const middle = (all: string[]) => all.slice(before, all.length - after).join('');
    return {
      clean: false,
      conflict: {
        before: baseLines.slice(0, before).join(''),
        local: middle(localLines),
        base: middle(baseLines),
        incoming: middle(incomingLines),
        after: baseLines.slice(baseLines.length - after).join(''),
      },
    };
  };
  if (base === '' || (theirs.start < mine.end && mine.start < theirs.end)) return conflict();
  // In text order; at one start a pure insertion comes first, and of two insertions the incoming lines.
  const localFirst = mine.start < theirs.start || (mine.start === theirs.start && mine.end < theirs.end);
  const [first, second] = localFirst ? [mine, theirs] : [theirs, mine];
  const merged = [
    ...baseLines.slice(0, first.start),
    ...first.lines,
    ...baseLines.slice(first.end, second.start),
    ...second.lines,
    ...baseLines.slice(second.end),
  ];
  // A line without its line feed may only be the last one: anything after it would join it.
  if (merged.slice(0, -1).some((line) => !line.endsWith('\n'))) return conflict();
  return { clean: true, text: merged.join('') };
}
