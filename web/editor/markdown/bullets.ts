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
  const lines = splitLines(text);
  const zones = lineZones(lines);
  const kinds: ListKind[] = [];
  let stack: number[] = [];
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
    while (stack.length > 0 && stack[stack.length - 1]! > width) stack.pop();
    if (stack[stack.length - 1] !== width) {
      kinds.push(bullet.kind);
      stack.push(width);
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
  const sequence = listKinds(baseline);
  if (hasPendingDash(baseline)) sequence.push('dash');
  if (sequence.length === 0) return text;
  const lines = splitLines(text);
  const zones = lineZones(lines);
  let next = 0;
  let stack: Array<{ width: number; kind: ListKind }> = [];
  let taskMemory = new Map<number, ListKind>();
  let memory = new Map<number, ListKind>();
  const out = lines.map((line, i) => {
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
      return line;
    }
    const width = indentWidth(line);
    while (stack.length > 0 && stack[stack.length - 1]!.width > width) stack.pop();
    let kind: ListKind;
    const top = stack[stack.length - 1];
    if (top !== undefined && top.width === width) {
      kind = top.kind;
    } else {
      kind =
        (next < sequence.length ? sequence[next++] : undefined) ??
        (bullet.isTask ? taskMemory.get(width) : undefined) ??
        memory.get(width) ??
        bullet.kind;
      stack.push({ width, kind });
    }
    if (bullet.isTask) taskMemory.set(width, kind);
    else taskMemory.delete(width);
    memory.set(width, kind);
    if (bullet.bullet === '+' || bullet.bullet === '•') return line;
    const char = kind === 'dash' ? '-' : '*';
    return bullet.indent + char + line.slice(bullet.indent.length + 1);
  });
  return out.join('\n');
}

/** A task item written with "*", "+" or "•" gets "-" as its bullet. */
export function normalizeTaskMarkers(text: string): string {
  const lines = splitLines(text);
  const zones = lineZones(lines);
  return lines
    .map((line, i) => (zones[i] === 'text' ? line.replace(/^([ \t]*)[*+•]([ \t]+\[[ xX]\](?:[ \t]|$))/, '$1-$2') : line))
    .join('\n');
}
