/** Test helpers for the edit ranges the session passes on. */
import type { ChangedRange } from './entries';

/** Where `after` differs from `before`: their common start and end taken off, as offsets of `after`. */
export function differingRange(before: string, after: string): ChangedRange {
  let start = 0;
  while (start < before.length && start < after.length && before[start] === after[start]) start += 1;
  let end = after.length;
  let oldEnd = before.length;
  while (end > start && oldEnd > start && before[oldEnd - 1] === after[end - 1]) {
    end -= 1;
    oldEnd -= 1;
  }
  return { start, end };
}
