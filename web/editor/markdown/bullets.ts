/**
 * Bullet characters. The editor writes every bullet the same way; these rules give each list level
 * back the character ("-" or "*") the file used for it, so an edit in one list leaves the others'
 * bullets alone.
 */

import { bulletOf, indentWidth, isBlank, lineZones, splitLines, type ListKind } from './lines';

/**
 * The kind of each opened bullet-list level, in document order: a blank line or a line that is
 * not a bullet line ends the lists; a bullet line opens a level when its width differs from the
 * innermost open level.
 */
export function listKinds(text: string): ListKind[] {
  return listLevels(text).map((level) => level.kind);
}

/** A list level: its kind, the bullet character the text wrote it with, and how many levels it stood in. */
interface Level {
  kind: ListKind;
  char: string;
  depth: number;
}

/** What sets a list apart from another as the editor reads them: "*", or "-" (and "•"); null for "+", text to the editor. */
function listKey(bullet: string): string | null {
  return bullet === '+' ? null : bullet === '*' ? '*' : '-';
}

/** Whether a bullet line at `width` starts a list of its own after the open level `top`: another key at the same width. */
function apart(top: { width: number; key: string | null } | undefined, width: number, bullet: string): boolean {
  const key = listKey(bullet);
  return top !== undefined && top.width === width && top.key !== null && key !== null && top.key !== key;
}

function listLevels(text: string): Level[] {
  const lines = splitLines(text);
  const zones = lineZones(lines);
  const kinds: Level[] = [];
  // Each open level's width and list key: another key at the same width starts another list.
  let stack: Array<{ width: number; key: string | null }> = [];
  lines.forEach((line, i) => {
    if (zones[i] !== 'text') {
      stack = [];
      return;
    }
    const bullet = isBlank(line) ? null : bulletOf(line);
    if (!bullet) {
      stack = [];
      return;
    }
    const width = indentWidth(line);
    while (stack.length > 0 && stack[stack.length - 1]!.width > width) stack.pop();
    if (apart(stack[stack.length - 1], width, bullet.bullet)) stack.pop();
    if (stack[stack.length - 1]?.width !== width) {
      kinds.push({ kind: bullet.kind, char: bullet.bullet, depth: stack.length });
      stack.push({ width, key: listKey(bullet.bullet) });
    }
  });
  return kinds;
}

/**
 * Whether the baseline ends in a list item the editor has not written yet: a lone "-", or a "*"
 * with only a `br` tag after a dash item of the same indentation.
 */
function hasPendingDash(baseline: string): boolean {
  const lines = splitLines(baseline);
  const last = lines[lines.length - 1] ?? '';
  if (/^[ \t]*-[ \t]*$/.test(last)) return true;
  if (!/^[ \t]*\\?\*[ \t]+<br\s*\/?>[ \t]*$/i.test(last)) return false;
  for (let i = lines.length - 2; i >= 0; i--) {
    if (isBlank(lines[i]!)) continue;
    const bullet = bulletOf(lines[i]!);
    return bullet !== null && bullet.kind === 'dash' && indentWidth(lines[i]!) === indentWidth(last);
  }
  return false;
}

/** Rewrites the bullets of `text` with the characters the baseline used for the same list levels. */
export function restoreBulletMarkers(baseline: string, text: string): string {
  const sequence = listLevels(baseline);
  if (hasPendingDash(baseline)) sequence.push({ kind: 'dash', char: '-', depth: 0 });
  if (sequence.length === 0) return text;
  const lines = splitLines(text);
  const zones = lineZones(lines);
  let next = 0;
  let stack: Array<{ width: number; level: Level; key: string | null }> = [];
  let taskMemory = new Map<number, Level>();
  let memory = new Map<number, Level>();
  /** Each list the text opens: its own level (so that it can change later), the writer's list key, and whether the note had it deeper. */
  interface Opened {
    level: Level;
    key: string | null;
    moved: boolean;
  }
  // The last list at each indentation that nothing but blank lines and deeper lines has followed:
  // one opened after it at that indentation is read as part of it when their bullets are alike.
  let adjacent = new Map<number, Opened>();
  const out = lines.map((line, i): string | (() => string) => {
    if (zones[i] !== 'text') return line;
    if (isBlank(line)) {
      stack = [];
      return line;
    }
    const bullet = bulletOf(line);
    if (!bullet) {
      stack = [];
      taskMemory = new Map();
      memory = new Map();
      adjacent = new Map();
      return line;
    }
    const width = indentWidth(line);
    while (stack.length > 0 && stack[stack.length - 1]!.width > width) stack.pop();
    if (apart(stack[stack.length - 1], width, bullet.bullet)) stack.pop();
    for (const at of [...adjacent.keys()]) if (at > width) adjacent.delete(at);
    let level: Level;
    const top = stack[stack.length - 1];
    if (top !== undefined && top.width === width) {
      level = top.level;
    } else {
      // A list the text opens again where it had one before, in the same run of lists, where the
      // note's next list stood deeper: an item moved out with Shift+Tab took the items after it
      // into its sub-items' list, which is that next list, and the items keep their bullet.
      const again = memory.get(width);
      const joined = again !== undefined && next < sequence.length && sequence[next]!.depth > stack.length;
      if (joined) next++;
      const fromNote = joined || next >= sequence.length ? undefined : sequence[next++];
      const chosen =
        (joined ? again : undefined) ??
        fromNote ??
        (bullet.isTask ? taskMemory.get(width) : undefined) ??
        memory.get(width) ??
        // A list the baseline lacks, inside an item of one it has (an item moved in), takes that
        // list's bullet; the writer's other bullet ("*") sets a list apart from one before it and stays.
        (top !== undefined && bullet.bullet === '-' ? top.level : undefined) ?? { kind: bullet.kind, char: bullet.bullet, depth: stack.length };
      const opened: Opened = { level: { ...chosen }, key: listKey(bullet.bullet), moved: fromNote !== undefined && fromNote.depth > stack.length };
      // The writer sets this list apart from the one right before it with its other bullet: they
      // get different ones here too. The one before gives way when it came from deeper in the note
      // (the sub-items of an item made a paragraph, before the rest of its list); else this one.
      const before = adjacent.get(width);
      if (before && before.key !== null && opened.key !== null && before.key !== opened.key && before.level.kind === opened.level.kind) {
        Object.assign(before.moved ? before.level : opened.level, otherBullet(opened.level));
      }
      adjacent.set(width, opened);
      level = opened.level;
      stack.push({ width, level, key: listKey(bullet.bullet) });
    }
    if (bullet.isTask) taskMemory.set(width, level);
    else taskMemory.delete(width);
    memory.set(width, level);
    if (bullet.bullet === '+' || bullet.bullet === '•') return line;
    // A dot level keeps a "•" the file wrote; every other level is written "-" or "*".
    return () => {
      const char = level.kind === 'dash' ? '-' : level.char === '•' ? '•' : '*';
      return bullet.indent + char + line.slice(bullet.indent.length + 1);
    };
  });
  return out.map((line) => (typeof line === 'string' ? line : line())).join('\n');
}

/** The bullet that sets a list apart from one with `level`'s. */
function otherBullet(level: Level): Pick<Level, 'kind' | 'char'> {
  return level.kind === 'dash' ? { kind: 'dot', char: '*' } : { kind: 'dash', char: '-' };
}

/** A task item written with "*", "+" or "•" gets "-" as its bullet. */
export function normalizeTaskMarkers(text: string): string {
  const lines = splitLines(text);
  const zones = lineZones(lines);
  return lines
    .map((line, i) => (zones[i] === 'text' ? line.replace(/^([ \t]*)[*+•]([ \t]+\[[ xX]\](?:[ \t]|$))/, '$1-$2') : line))
    .join('\n');
}
