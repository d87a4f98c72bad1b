/**
 * The raw field follows the visual editor's edits by replacing only the stretch that changed:
 * setting the whole value of a long note costs the field a new layout of all of it, moves its
 * caret to the end and loses what the user selected there. A save knows where its edit lies in the
 * note, so the field's own text need not be compared with the note's.
 */
import type { ChangedRange } from '../session/entries';
import { asFieldText } from './lineEndings';

/** A replacement of the field's `[start, end)`, which holds `removed`, by `text` (field offsets and line breaks). */
export interface FieldReplacement {
  start: number;
  end: number;
  removed: string;
  text: string;
}

/** How many CRLF pairs lie wholly before `offset` of `text`: each is one character in the field. */
function pairsBefore(text: string, offset: number): number {
  let count = 0;
  for (let at = text.indexOf('\r\n'); at >= 0 && at + 2 <= offset; at = text.indexOf('\r\n', at + 2)) count += 1;
  return count;
}

/**
 * The smallest replacement that turns the field's text of `before` into that of `after`, given
 * that the two notes differ only in `changed` of `after` (the rest of `after` is `before`'s start
 * and end as they were); null when they do not differ. The span is narrowed to the characters
 * that differ, never between the CR and the LF of one line break, so that a caret in the field
 * outside the edit keeps its place.
 */
export function fieldReplacement(before: string, after: string, changed: ChangedRange): FieldReplacement | null {
  let oldEnd = before.length - (after.length - changed.end);
  if (changed.start < 0 || changed.start > changed.end || changed.end > after.length || oldEnd < changed.start) return null;
  let start = changed.start;
  let afterEnd = changed.end;
  while (start < afterEnd && start < oldEnd && before[start] === after[start]) start += 1;
  while (afterEnd > start && oldEnd > start && before[oldEnd - 1] === after[afterEnd - 1]) {
    afterEnd -= 1;
    oldEnd -= 1;
  }
  if (start === oldEnd && start === afterEnd) return null;
  // A CRLF is one character in the field: a span that starts or ends inside one takes it whole.
  if (start > 0 && before[start - 1] === '\r') start -= 1;
  if (before[oldEnd] === '\n' && (before[oldEnd - 1] === '\r' || after[afterEnd - 1] === '\r')) {
    oldEnd += 1;
    afterEnd += 1;
  }
  const removed = asFieldText(before.slice(start, oldEnd));
  const fieldStart = start - pairsBefore(before, start);
  return { start: fieldStart, end: fieldStart + removed.length, removed, text: asFieldText(after.slice(start, afterEnd)) };
}

/**
 * Brings `field`, which shows the note text `before`, to `after` by replacing only what changed
 * (`changed`, where `after` differs). The field's selection, caret and scroll stay where they were,
 * moved by the change's length when they lie after it. False, with the field untouched, when the
 * field does not show `before` where the replacement goes (the caller then sets the whole text).
 */
export function replaceFieldRange(field: HTMLTextAreaElement, before: string, after: string, changed: ChangedRange): boolean {
  const value = field.value;
  const tail = after.length - changed.end;
  if (changed.start < 0 || changed.start > changed.end || tail < 0 || before.length - tail < changed.start) return false;
  if (value.length !== before.length - pairsBefore(before, before.length)) return false;
  // The field must show the edited block as it was (a field that holds another text is set whole).
  let blockStart = changed.start;
  let blockEnd = before.length - tail;
  if (blockStart > 0 && before[blockStart - 1] === '\r') blockStart -= 1;
  if (before[blockEnd] === '\n' && before[blockEnd - 1] === '\r') blockEnd += 1;
  const block = asFieldText(before.slice(blockStart, blockEnd));
  const blockAt = blockStart - pairsBefore(before, blockStart);
  if (value.slice(blockAt, blockAt + block.length) !== block) return false;
  const replacement = fieldReplacement(before, after, changed);
  if (!replacement) return true;
  const { start, end, text } = replacement;
  const scroll = field.scrollTop;
  field.setRangeText(text, start, end, 'preserve');
  if (field.scrollTop !== scroll) field.scrollTop = scroll;
  return true;
}
