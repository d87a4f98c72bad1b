import { describe, expect, it } from 'vitest';

import { keepUneditedSpelling, matchLines } from './unedited';

describe('matching lines', () => {
  it.each([
    ['same', ['a', 'b'], ['a', 'b'], [[0, 0], [1, 1]]],
    ['one changed', ['a', 'b', 'c'], ['a', 'x', 'c'], [[0, 0], [2, 2]]],
    ['one inserted', ['a', 'c'], ['a', 'b', 'c'], [[0, 0], [1, 2]]],
    ['one removed', ['a', 'b', 'c'], ['a', 'c'], [[0, 0], [2, 1]]],
    ['nothing alike', ['a'], ['b'], []],
    ['empty', [], ['b'], []],
  ])('%s', (_name, a, b, pairs) => {
    expect(matchLines(a, b)).toEqual(pairs);
  });

  it('past the limit of differences, matches lines that occur once on each side and what lies between', () => {
    expect(matchLines(['a', 'b', 'c', 'd'], ['x', 'b', 'y', 'd'], 1)).toEqual([[1, 1], [3, 3]]);
    expect(matchLines(['a', 'b', 'c'], ['x', 'y', 'z'], 1)).toEqual([]);
  });
});

describe("keeping the file's spelling", () => {
  it.each([
    ['an underlined heading', 'Title\n=====\n\ntext', '# Title\n\ntext', 'Title\n=====\n\ntext'],
    ['a rule', 'a\n\n***\n\nb', 'a\n\n---\n\nb', 'a\n\n***\n\nb'],
    ['list numbers', '1. a\n1. b', '1. a\n2. b', '1. a\n1. b'],
    ['a reference link and its definition', 'see [x]\n\n[x]: /u', 'see [x](/u)', 'see [x]\n\n[x]: /u'],
    ['next to an edit', '1) a\n\nTitle\n---\n\ntext', '1. a\n\n## Title\n\ntext EDITED', '1) a\n\nTitle\n---\n\ntext EDITED'],
    ['not an edited heading level', 'Title\n=====', '## Title', '## Title'],
    ['not a deleted footnote', 'a[^1]\n\n[^1]: note', 'a[^1]', 'a[^1]'],
    ['not an edited footnote', 'a[^1]\n\n[^1]: note', 'a[^1]\n\n[^1]: other', 'a[^1]\n\n[^1]: other'],
    ['not an indented line that would join the item before', '- one\n\n     two', '- one\n\n```\n two\n```', '- one\n\n```\n two\n```'],
  ])('%s', (_name, file, text, expected) => {
    expect(keepUneditedSpelling(file, text)).toBe(expected);
  });

  it('never changes the number of shown empty lines', () => {
    expect(keepUneditedSpelling('a\n\n\n\nb', 'a\n\nb', true)).toBe('a\n\nb');
    expect(keepUneditedSpelling('a\n\n\n\nb', 'a\n\nb', false)).toBe('a\n\n\n\nb');
  });
});
