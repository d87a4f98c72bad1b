import { describe, expect, it } from 'vitest';

import { activeAfterCount, countText, findInBlocks, findMatches, findPrefill, stepIndex } from './matches';

const slices = (text: string, query: string, locale?: string) =>
  findMatches(text, query, locale).map(({ from, to }) => [from, text.slice(from, to)]);

describe('findMatches', () => {
  it.each([
    ['letter case is ignored', 'A note, a NOTE, Note.', 'Note', [[2, 'note'], [10, 'NOTE'], [16, 'Note']]],
    ['non-overlapping, scanning on from each end', 'aaaa', 'aa', [[0, 'aa'], [2, 'aa']]],
    ['the search text is trimmed', 'one two', '  two ', [[4, 'two']]],
    ['nothing for an empty or blank search', 'text', '   ', []],
    ['accents fold with their letter', 'Éclair et éCLAIR', 'éclair', [[0, 'Éclair'], [10, 'éCLAIR']]],
    ['German sharp s stays itself', 'Straße STRASSE', 'straße', [[0, 'Straße']]],
    ['Cyrillic', 'Привет ПРИВЕТ', 'привет', [[0, 'Привет'], [7, 'ПРИВЕТ']]],
    ['astral characters keep their offsets', '😀 Notes 😀 notes', 'notes', [[3, 'Notes'], [12, 'notes']]],
  ])('%s', (_name, text, query, expected) => {
    expect(slices(text, query)).toEqual(expected);
  });

  it('Greek, final sigma included', () => {
    expect(slices('Σοφία ΣΟΦΊΑ', 'σοφία')).toEqual([[0, 'Σοφία'], [6, 'ΣΟΦΊΑ']]);
  });

  it('a letter whose lower case is longer never shifts later matches', () => {
    // "İ" lower-cases to two code units; the ranges must still point at the original text.
    const text = 'İİİ note İstanbul NOTE';
    expect(slices(text, 'note')).toEqual([[4, 'note'], [18, 'NOTE']]);
    expect(slices(text, 'İstanbul')).toEqual([[9, 'İstanbul']]);
    expect(slices(text, 'i̇stanbul')).toEqual([[9, 'İstanbul']]);
  });

  it('half of a folded character is not a match', () => {
    expect(slices('İ', 'i')).toEqual([]);
    expect(slices('İi', 'i')).toEqual([[1, 'i']]);
  });

  it('follows the locale given', () => {
    expect(slices('İSTANBUL', 'istanbul', 'tr')).toEqual([[0, 'İSTANBUL']]);
    expect(slices('DIŞ', 'dış', 'tr')).toEqual([[0, 'DIŞ']]);
  });
});

describe('findInBlocks', () => {
  it('maps matches to document positions and never crosses a run or block', () => {
    const blocks = [
      [{ text: 'first note', pos: 1 }],
      [{ text: 'second', pos: 14 }],
      [{ text: 'note', pos: 23 }, { text: 'book', pos: 28 }],
    ];
    expect(findInBlocks(blocks, 'note')).toEqual([{ from: 7, to: 11 }, { from: 23, to: 27 }]);
    expect(findInBlocks(blocks, 'note second')).toEqual([]);
    expect(findInBlocks(blocks, 'notebook')).toEqual([]);
  });
});

describe('the active match and the count', () => {
  it.each([
    [-1, 3, 0],
    [2, 3, 2],
    [5, 3, 0],
    [1, 0, -1],
  ])('index %i with %i matches becomes %i after a recount', (index, count, expected) => {
    expect(activeAfterCount(index, count)).toBe(expected);
  });

  it.each([
    [0, 3, 'next', 1],
    [2, 3, 'next', 0],
    [0, 3, 'previous', 2],
    [0, 1, 'previous', 0],
    [0, 0, 'next', -1],
  ] as const)('from %i of %i, %s goes to %i', (index, count, direction, expected) => {
    expect(stepIndex(index, count, direction)).toBe(expected);
  });

  it.each([
    ['', -1, 0, ''],
    ['note', 0, 4, '1/4'],
    ['none', -1, 0, '0/0'],
  ])('query %j, index %i of %i reads %j', (query, index, count, expected) => {
    expect(countText(query, index, count)).toBe(expected);
  });

  it('prefill collapses white space', () => {
    expect(findPrefill('  two\n\twords  here ')).toBe('two words here');
  });
});
