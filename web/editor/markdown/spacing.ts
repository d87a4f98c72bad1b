/**
 * The file's own spacing. The editor's writer puts one blank line between blocks and none inside
 * lists; where the file had the same two lines with other spacing, the file's spacing is kept.
 */

import { fenceOf, isBlank, isImageLine, isThematicBreak, lineZones, listLineKind, splitLines } from './lines';
import { finish } from './lines';

/** Runs of blank lines the steps below go through between two of their steps. */
const STEP_RUNS = 2000;

const START = '\u0000start';

interface BlankRun {
  previous: string;
  next: string;
  from: number;
  to: number;
}

/**
 * The runs of blank lines between consecutive non-blank lines, outside fenced blocks (the first
 * line's predecessor is START); a run may be empty.
 */
function blankRuns(lines: readonly string[]): BlankRun[] {
  const zones = lineZones(lines);
  const runs: BlankRun[] = [];
  let previous = START;
  let i = 0;
  while (i < lines.length) {
    const from = i;
    while (i < lines.length && zones[i] === 'text' && isBlank(lines[i]!)) i++;
    if (i >= lines.length) break;
    const line = lines[i]!;
    if (from === i || zones[from] === 'text') runs.push({ previous, next: line, from, to: i });
    previous = line;
    i++;
  }
  return runs;
}

/** What kind of line a line is, as far as the blank lines around it go. */
function spacingClass(line: string): string {
  if (line === START) return 'start';
  if (isThematicBreak(line) || /^ {0,3}=+[ \t]*$/.test(line)) return 'rule';
  if (isImageLine(line)) return 'image';
  const kind = listLineKind(line);
  if (kind !== null) return kind;
  if (/^ {0,3}#{1,6}(?:[ \t]|$)/.test(line)) return 'heading';
  if (/^ {0,3}>/.test(line)) return 'quote';
  if (/^ {0,3}\[\^[^\]]+\]:/.test(line)) return 'footnote';
  if (/^ {0,3}\|/.test(line)) return 'table';
  if (fenceOf(line) !== null) return 'fence';
  return /^( {4}|\t)/.test(line) ? 'indented' : 'text';
}

function pairKey(previous: string, next: string): string {
  return `${previous}\u0000${next}`;
}

/**
 * Whether two lines may stand together, read as the blocks they are apart: only where the first
 * ends a block on its own or the second starts one even after a paragraph (a list only with text
 * and, numbered, from 1).
 */
export function mayTouch(previous: string, next: string): boolean {
  if (['heading', 'fence'].includes(spacingClass(previous))) return true;
  const kind = spacingClass(next);
  if (['heading', 'fence', 'footnote', 'quote'].includes(kind)) return true;
  if (kind === 'dash' || kind === 'dot') return /^[ \t]*[-*+•][ \t]+\S/.test(next);
  // A rule of "*" or "_" is never read as a heading underline; "---" only after a paragraph.
  if (kind === 'rule' && isThematicBreak(next)) {
    return /[*_]/.test(next) || !['text', 'indented'].includes(spacingClass(previous));
  }
  return kind === 'ordered' && /^[ \t]*0*1[.)][ \t]+\S/.test(next);
}

/**
 * How many blank lines the baseline (the file as it was) had between two lines of a new text, or
 * undefined when it cannot tell. Two lines that stood together in the baseline get the run they
 * had there (repeated pairs in document order). When one of the two lines was edited (it is gone
 * from the new text) and is still the same kind of line, the run keeps the length it had next to
 * the other, unedited line, unless that would join two blocks that need a blank line between them.
 */
export function fileSpacing(baseline: string, newLines: Iterable<string>): (previous: string, next: string) => number | undefined {
  return finish(fileSpacingSteps(baseline, newLines));
}

/** `fileSpacing` in steps, for a caller that gives the page its turn between them (a long note). */
function* fileSpacingSteps(
  baseline: string,
  newLines: Iterable<string>,
): Generator<void, (previous: string, next: string) => number | undefined, void> {
  const present = new Set(newLines);
  const wanted = new Map<string, number[]>();
  const after = new Map<string, BlankRun[]>();
  const before = new Map<string, BlankRun[]>();
  const push = <T>(map: Map<string, T[]>, key: string, value: T) => {
    const list = map.get(key);
    if (list) list.push(value);
    else map.set(key, [value]);
  };
  const baselineRuns = blankRuns(splitLines(baseline));
  yield;
  for (const [index, run] of baselineRuns.entries()) {
    if (index > 0 && index % STEP_RUNS === 0) yield;
    push(after, run.previous, run);
    push(before, run.next, run);
    push(wanted, pairKey(run.previous, run.next), run.to - run.from);
  }
  // Queues are taken from the front.
  for (const queue of wanted.values()) queue.reverse();
  const besideEdited = (previous: string, next: string): number | undefined => {
    const fromPrevious = (after.get(previous) ?? []).filter((old) => !present.has(old.next));
    const fromNext = (before.get(next) ?? []).filter((old) => !present.has(old.previous));
    let count: number | undefined;
    if (fromPrevious.length === 1 && spacingClass(fromPrevious[0]!.next) === spacingClass(next)) {
      count = fromPrevious[0]!.to - fromPrevious[0]!.from;
    } else if (fromNext.length === 1 && spacingClass(fromNext[0]!.previous) === spacingClass(previous)) {
      count = fromNext[0]!.to - fromNext[0]!.from;
    }
    return count === 0 && !mayTouch(previous, next) ? undefined : count;
  };
  return (previous, next) => wanted.get(pairKey(previous, next))?.pop() ?? besideEdited(previous, next);
}
