import { describe, expect, it } from 'vitest';

import { differingRange } from '../session/testing';
import { asFieldText } from './lineEndings';
import { fieldReplacement, replaceFieldRange } from './rangeUpdate';

/** The range of `after` the save reports: the whole lines (the block) where it differs from `before`. */
function blockRange(before: string, after: string) {
  let { start, end } = differingRange(before, after);
  while (start > 0 && after[start - 1] !== '\n') start -= 1;
  while (end < after.length && after[end] !== '\n') end += 1;
  return { start, end };
}

function fieldOf(text: string): HTMLTextAreaElement {
  const field = document.createElement('textarea');
  field.value = text;
  document.body.append(field);
  return field;
}

describe('the raw field follows an edit by replacing only what changed', () => {
  it.each([
    ['a character typed in a paragraph', 'one\n\ntwo words\n\nthree\n', 'one\n\ntwo swords\n\nthree\n', { start: 9, end: 9, removed: '', text: 's' }],
    ['a word deleted', 'one\n\ntwo words\n\nthree\n', 'one\n\ntwo\n\nthree\n', { start: 8, end: 14, removed: ' words', text: '' }],
    ['a line added in a CRLF note', 'a\r\nb\r\nc\r\n', 'a\r\nb\r\nnew\r\nc\r\n', { start: 4, end: 4, removed: '', text: 'new\n' }],
    ['typing after a CRLF', '# T\r\n\r\nbody\r\n', '# T\r\n\r\nbody!\r\n', { start: 9, end: 9, removed: '', text: '!' }],
    ['a CRLF replaced by a character', 'a\r\nb', 'ax\nb', { start: 1, end: 2, removed: '\n', text: 'x\n' }],
    ['a change at the start', 'first\nsecond\n', 'First\nsecond\n', { start: 0, end: 1, removed: 'f', text: 'F' }],
    ['a change at the end without a final break', 'a\n\nlast', 'a\n\nlast one', { start: 7, end: 7, removed: '', text: ' one' }],
    ['the byte order mark kept', '\uFEFFa\r\nb\r\n', '\uFEFFa\r\nbc\r\n', { start: 4, end: 4, removed: '', text: 'c' }],
    ['one of two equal characters deleted', 'aa\nb\n', 'a\nb\n', { start: 1, end: 2, removed: 'a', text: '' }],
  ])('%s', (_name, before, after, expected) => {
    const replacement = fieldReplacement(before, after, blockRange(before, after));
    expect(replacement).toEqual(expected);
    const field = asFieldText(before);
    const { start, end, text } = replacement!;
    expect(field.slice(0, start) + text + field.slice(end)).toBe(asFieldText(after));
  });

  it('finds nothing to replace when the texts are the same', () => {
    expect(fieldReplacement('a\nb\n', 'a\nb\n', { start: 2, end: 3 })).toBeNull();
  });

  it("keeps the field's selection before the edit and moves one after it by the change", () => {
    const before = 'first line\n\nsecond line\n\nthird line\n';
    const after = before.replace('second', 'the second');
    for (const [selection, moved] of [
      [[0, 5], [0, 5]],
      [[26, 31], [30, 35]],
    ] as const) {
      const field = fieldOf(before);
      field.setSelectionRange(selection[0], selection[1]);
      expect(replaceFieldRange(field, before, after, blockRange(before, after))).toBe(true);
      expect(field.value).toBe(after);
      expect([field.selectionStart, field.selectionEnd]).toEqual(moved);
    }
  });

  it.each([
    ['holds another text of the same length', 'a\nB\n'],
    ['holds a text of another length', 'a\nb\nc\n'],
  ])('leaves a field that %s to be set whole', (_name, shown) => {
    const field = fieldOf(shown);
    expect(replaceFieldRange(field, 'a\nb\n', 'a\nbx\n', { start: 2, end: 4 })).toBe(false);
    expect(field.value).toBe(shown);
  });

  it('refuses a range that does not fit the texts', () => {
    const field = fieldOf('a\nb\n');
    expect(replaceFieldRange(field, 'a\nb\n', 'a\nbx\n', { start: 3, end: 9 })).toBe(false);
    expect(field.value).toBe('a\nb\n');
  });
});
