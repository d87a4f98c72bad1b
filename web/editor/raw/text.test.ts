import { describe, expect, it } from 'vitest';

import {
  caretAtLineStart,
  checklistSelection,
  cleanRawInput,
  duplicateLine,
  insertBlock,
  TABLE_TEMPLATE,
  type TextSelection,
} from './text';

/** A field written with "«" and "»" around the selection, or "|" for a caret. */
function field(marked: string): TextSelection {
  if (marked.includes('|')) {
    const at = marked.indexOf('|');
    return { text: marked.replace('|', ''), start: at, end: at };
  }
  const start = marked.indexOf('«');
  const end = marked.indexOf('»') - 1;
  return { text: marked.replace('«', '').replace('»', ''), start, end };
}

function marked(selection: TextSelection): string {
  const { text, start, end } = selection;
  if (start === end) return `${text.slice(0, start)}|${text.slice(start)}`;
  return `${text.slice(0, start)}«${text.slice(start, end)}»${text.slice(end)}`;
}

const RUN = '\u200B\u200C\u200D\u2060\u200B\u200C\u200D\u2060';

describe('cleanRawInput', () => {
  it.each([
    ['no run leaves the field alone', 'plain |text', 'plain |text'],
    ['a caret after a run moves back by its length', `a${RUN}b|c`, 'ab|c'],
    ['a caret inside a run goes to its start', `a${RUN.slice(0, 3)}|${RUN.slice(3)}b`, 'a|b'],
    ['a selection over a run maps both ends', `«a${RUN}b»`, '«ab»'],
    ['a short run is ordinary text', `a\u200B\u200B|`, 'a\u200B\u200B|'],
  ])('%s', (_name, input, expected) => {
    expect(marked(cleanRawInput(field(input)))).toBe(expected);
  });
});

describe('caretAtLineStart', () => {
  it.each([
    ['|text', true],
    ['one\n|two', true],
    ['o|ne', false],
    ['«one»\n', false],
  ])('%j', (input, expected) => {
    expect(caretAtLineStart(field(input))).toBe(expected);
  });
});

describe('duplicateLine', () => {
  it.each([
    ['one\ntw|o\nthree', 'one\ntwo\ntw|o\nthree'],
    ['|only', 'only\n|only'],
    ['last line ä|ö', 'last line äö\nlast line ä|ö'],
    ['a\n|', 'a\n\n|'],
  ])('%j becomes %j', (input, expected) => {
    const { text, start } = field(input);
    const edit = duplicateLine(text, start);
    const result = text.slice(0, edit.at) + edit.insert + text.slice(edit.at);
    expect(marked({ text: result, start: edit.caret, end: edit.caret })).toBe(expected);
  });
});

describe('checklistSelection', () => {
  it.each([
    ['whole lines touched become task lines', 'intro\nbu«y milk\nbr»ead\nend', 'intro\n«- [ ] buy milk\n- [ ] bread»\nend'],
    ['list markers and checked boxes are replaced', '«- one\n* [x] two\n3. three»', '«- [ ] one\n- [ ] two\n- [ ] three»'],
    ['blank lines inside stay blank', '«a\n\nb»', '«- [ ] a\n\n- [ ] b»'],
    ['a selection ending at a line start leaves that line', '«a\n»b', '«- [ ] a»\nb'],
    ['a carriage return stays outside', '«a\r\nb»\r\nc', '«- [ ] a\r\n- [ ] b»\r\nc'],
    ['indentation is kept', '  «café»', '«  - [ ] café»'],
  ])('%s', (_name, input, expected) => {
    expect(marked(checklistSelection(field(input))!)).toBe(expected);
  });

  it.each([['|text'], ['a\n«\n  \n»b']])('%j does nothing', (input) => {
    expect(checklistSelection(field(input))).toBeNull();
  });
});

describe('insertBlock', () => {
  it('puts the table after the caret line with blank lines around', () => {
    expect(marked(insertBlock(field('Intro| text\nnext'), TABLE_TEMPLATE, true))).toBe(
      `Intro text\n\n${TABLE_TEMPLATE}\n|\nnext`,
    );
    expect(marked(insertBlock(field('Intro|'), TABLE_TEMPLATE, true))).toBe(`Intro\n\n${TABLE_TEMPLATE}\n\n|`);
  });
});
