/** Task-list rules: moving completed tasks below open ones, and turning lines into a checklist. */

import { indentColumns, isBlank, lineZones, splitLines } from './lines';

const TASK_RE = /^([ \t]*)[-*+][ \t]+\[([ xX])\][ \t]/;

/**
 * Within every run of sibling task items (same leading white space), puts the open items first and
 * the completed ones after them, each item with the lines it owns. The order inside each group is
 * kept; runs already in that order are left untouched, and nested runs move only among themselves.
 */
export function moveCompletedTasksDown(text: string): string {
  const lines = splitLines(text);
  const zones = lineZones(lines);
  const isTask = (i: number) => zones[i] === 'text' && TASK_RE.test(lines[i]!);
  const reorder = (from: number, to: number) => {
    let i = from;
    while (i < to) {
      if (!isTask(i)) {
        i++;
        continue;
      }
      const indent = TASK_RE.exec(lines[i]!)![1]!;
      const width = indentColumns(lines[i]!);
      const items: Array<{ start: number; end: number; done: boolean }> = [];
      let j = i;
      while (j < to && isTask(j) && TASK_RE.exec(lines[j]!)![1] === indent) {
        let end = j + 1;
        while (end < to) {
          if (isTask(end) && TASK_RE.exec(lines[end]!)![1] === indent) break;
          if (zones[end] === 'text' && !isBlank(lines[end]!) && indentColumns(lines[end]!) <= width) break;
          end++;
        }
        items.push({ start: j, end, done: TASK_RE.exec(lines[j]!)![2] !== ' ' });
        j = end;
      }
      // Blank lines after the run stay after it, whichever item ends up last.
      const lastItem = items[items.length - 1]!;
      while (lastItem.end > lastItem.start + 1 && isBlank(lines[lastItem.end - 1]!)) lastItem.end--;
      j = lastItem.end;
      // Nested runs first, so the item blocks carry their already sorted children.
      for (const item of items) reorder(item.start + 1, item.end);
      const sorted = [...items.filter((item) => !item.done), ...items.filter((item) => item.done)];
      if (sorted.some((item, k) => item !== items[k])) {
        const blocks = sorted.flatMap((item) => lines.slice(item.start, item.end));
        const zoneBlocks = sorted.flatMap((item) => zones.slice(item.start, item.end));
        lines.splice(i, j - i, ...blocks);
        zones.splice(i, j - i, ...zoneBlocks);
      }
      i = j;
    }
  };
  reorder(0, lines.length);
  return lines.join('\n');
}

/**
 * Each non-blank line becomes an open task item: it keeps its indentation, loses a bullet (and
 * its box) or a number marker, and gets "- [ ] " in front. Blank lines stay.
 */
export function checklistLines(lines: readonly string[]): string[] {
  return lines.map((line) => {
    if (isBlank(line)) return line;
    const match = /^([ \t]*)(?:[-*+•][ \t]+(?:\[[ xX]\](?:[ \t]+|$))?|\d+[.)][ \t]+)?([^]*)$/.exec(line)!;
    return `${match[1]}- [ ] ${match[2]}`;
  });
}
