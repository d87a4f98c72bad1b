import { describe, expect, it } from 'vitest';

import { asFieldText as inField, keepNoteLineEndings, positionAfterReplacement } from './lineEndings';

describe('keepNoteLineEndings', () => {
  it.each([
    ['a CRLF note typed into keeps CRLF', '# A\r\none\r\ntwo\r\n', (f: string) => f.replace('one', 'one more'), '# A\r\none more\r\ntwo\r\n'],
    ['a new line in a CRLF note ends in CRLF', 'a\r\nb\r\n', (f: string) => f.replace('a\n', 'a\nnew\n'), 'a\r\nnew\r\nb\r\n'],
    ['a line break typed at the end of a CRLF note', 'a\r\nb', (f: string) => `${f}\nc`, 'a\r\nb\r\nc'],
    ['deleting a line of a CRLF note', 'a\r\nb\r\nc\r\n', (f: string) => f.replace('b\n', ''), 'a\r\nc\r\n'],
    ['untouched lines of a mixed note keep their own endings', 'a\r\nb\nc\r\n', (f: string) => f.replace('c', 'C'), 'a\r\nb\nC\r\n'],
    ['a lone-CR note keeps CR', 'a\rb\r', (f: string) => f.replace('b', 'bb'), 'a\rbb\r'],
    ['the byte order mark stays', '\uFEFF# A\r\nx\r\n', (f: string) => f.replace('x', 'y'), '\uFEFF# A\r\ny\r\n'],
    ['a field that lost the mark gets it back', '\uFEFFa\nb\n', (f: string) => f.slice(1).replace('b', 'c'), '\uFEFFa\nc\n'],
    ['an LF note is left as the field has it', 'a\nb\n', (f: string) => f.replace('b', 'c'), 'a\nc\n'],
    ['an unchanged field gives the note back byte for byte', 'a\r\nb\nc\r', (f: string) => f, 'a\r\nb\nc\r'],
    ['typing between two equal line breaks keeps both', 'a\r\n\r\nb', (f: string) => f.replace('\n\n', '\nx\n'), 'a\r\nx\r\nb'],
  ])('%s', (_name, note, edit, expected) => {
    expect(keepNoteLineEndings(note, edit(inField(note)))).toBe(expected);
  });

  it('leaves a text with carriage returns alone (it did not come through the field)', () => {
    expect(keepNoteLineEndings('a\r\nb', 'a\r\nc')).toBe('a\r\nc');
  });
});

describe('positionAfterReplacement', () => {
  const before = 'one\ntwo\nthree\n';
  it.each([
    ['before the change stays', 'one\ntwo\nTHREE!\n', 3, 3],
    ['after the change moves with it', 'ONE!\ntwo\nthree\n', 7, 8],
    ['inside the change goes to its end', 'one\n2\nthree\n', 6, 5],
    ['at the end stays at the end', 'zero\none\ntwo\nthree\n', before.length, before.length + 5],
  ])('%s', (_name, after, position, expected) => {
    expect(positionAfterReplacement(before, after, position)).toBe(expected);
  });
});
