import { describe, expect, it } from 'vitest';

import { keepAdjacentHeadings, restoreCodeBlockTrailingNewlines } from './blocks';
import { listKinds, normalizeTaskMarkers, restoreBulletMarkers } from './bullets';
import {
  extractHighlightSpans,
  highlightBackground,
  highlightMarkersToSpans,
  insertHighlightMarkers,
  removeHighlightMarkers,
} from './highlights';
import { appendAtEnd, insertAtLineBoundary, linkOnEnter } from './insert';
import { mapCaretOverRuns, newItemMarker, stripInvisibleRuns } from './invisible';
import { inlineReferenceLinks } from './referenceLinks';
import { checklistLines, moveCompletedTasksDown } from './tasks';

describe('bullet characters', () => {
  it.each([
    ['two lists of two kinds', '* a\n\n- b', ['dot', 'dash']],
    ['nested levels', '- a\n  * b\n    - c\n  * d', ['dash', 'dot', 'dash']],
    ['a paragraph ends the lists', '- a\npara\n- b', ['dash', 'dash']],
    ['code is not a list', '```\n* a\n```\n- b', ['dash']],
    ['"***" is a rule', '***\n- b', ['dash']],
  ])('listKinds: %s', (_name, text, kinds) => {
    expect(listKinds(text)).toEqual(kinds);
  });

  it.each([
    ['each list keeps its character after an edit', '* a\n\n- b', '- a edited\n\n- b', '* a edited\n\n- b'],
    ['nested levels keep theirs', '- a\n  * b', '- a\n  - b\n  - c', '- a\n  * b\n  * c'],
    ['a list after a blank line remembers the width', '* a', '- a\n\n- new', '* a\n\n* new'],
    ['a new list past the baseline keeps its own', '* a\n\npara', '- a\n\npara\n\n- new', '* a\n\npara\n\n- new'],
    ['no baseline lists: unchanged', 'para', '* a', '* a'],
    ['a pending dash of the baseline counts', 'para\n-', 'para\n\n* item', 'para\n\n- item'],
    ['plus lines stay text', '+ a\n* b', '+ a\n- b', '+ a\n* b'],
    ['a "•" list keeps its bullet', '• a\n• b', '- a\n- b\n- c', '• a\n• b\n• c'],
    ['fenced code is never touched', '* a\n\n* b', '- a\n\n```\n- x\n```', '* a\n\n```\n- x\n```'],
    // The writer's other bullet sets a list apart from the one before it: they stay apart.
    ['a list set apart from the one before', '- a\n\npara\n\n- b', '- a\n\n* b', '- a\n\n* b'],
    ['a list set apart on the next line', '- a\n\npara\n\n- b', '- a\n* b', '- a\n* b'],
    // The sub-items of an item made a paragraph came from deeper: they give way to the rest of its list.
    ['sub-items moved up before the rest of their list', '- b\n- c\n  - c2\n- d', '- b\n\nc\n\n- c2\n\n* d', '- b\n\nc\n\n* c2\n\n- d'],
  ])('restoreBulletMarkers: %s', (_name, baseline, text, expected) => {
    expect(restoreBulletMarkers(baseline, text)).toBe(expected);
  });

  it('normalizeTaskMarkers writes task items with "-"', () => {
    expect(normalizeTaskMarkers('* [ ] a\n  + [x] b\n• [ ] c\n* plain\n```\n* [ ] code\n```')).toBe(
      '- [ ] a\n  - [x] b\n- [ ] c\n* plain\n```\n* [ ] code\n```',
    );
  });
});

describe('highlight spans', () => {
  it('extracts coloured spans, records them and leaves the others', () => {
    const text = 'A <span style="background-color: #ff0">word</span> and <span style="background-color: red">x</span> word';
    const { text: out, highlights } = extractHighlightSpans(text);
    expect(out).toBe('A word and <span style="background-color: red">x</span> word');
    expect(highlights).toEqual([{ color: '#FF0', text: 'word', startOffset: 2, occurrenceIndex: 0 }]);
  });

  it.each([
    ['lines of the inner text are joined', '<span style="background‐color:#123456">\n  a\n  b\n</span>', 'a b'],
    ['an empty span is removed', 'x<span style="background-color:#fff"> </span>y', 'xy'],
    ['leading white space stays', '  <span style="background-color:#fff">a</span>', '  a'],
    ['spans in code stay', '`<span style="background-color:#fff">a</span>`', '`<span style="background-color:#fff">a</span>`'],
  ])('%s', (_name, text, expected) => {
    expect(extractHighlightSpans(text).text).toBe(expected);
  });

  it('counts earlier occurrences of the same text', () => {
    const { highlights } = extractHighlightSpans('ab ab <span style="background-color:#fff">ab</span>');
    expect(highlights[0]!.occurrenceIndex).toBe(2);
  });

  it('puts markers after block markers, skips moved text and removes them again', () => {
    const marked = insertHighlightMarkers('- [ ] task', [{ color: '#ABC', text: '- [ ] task', startOffset: 0, occurrenceIndex: 0 }]);
    expect(marked).toBe('- [ ] \u2063BG:#ABC\u2063task\u2063/BG\u2063');
    expect(removeHighlightMarkers(marked)).toBe('- [ ] task');
    expect(insertHighlightMarkers('moved', [{ color: '#ABC', text: 'x', startOffset: 0, occurrenceIndex: 0 }])).toBe('moved');
  });

  it.each([
    [
      'a span of the file comes back as written',
      '- [ ] <span style="background-color:#abc">task</span>',
      '- [ ] \u2063BG:#ABC\u2063task\u2063/BG\u2063',
      '- [ ] <span style="background-color:#abc">task</span>',
    ],
    [
      'block markers inside the span stay inside',
      '<span style="background-color:#abc">- [ ] task</span>',
      '- [ ] \u2063BG:#ABC\u2063task\u2063/BG\u2063',
      '<span style="background-color:#abc">- [ ] task</span>',
    ],
    ['an edited highlight is written anew', '<span style="background-color:#abc">old</span>', 'x \u2063BG:#ABC\u2063new\u2063/BG\u2063', 'x <span style="background-color: #ABC">new</span>'],
    ['a lone marker goes', '', 'a\u2063BG:#ABC\u2063b', 'ab'],
  ])('highlightMarkersToSpans: %s', (_name, baseline, text, expected) => {
    expect(highlightMarkersToSpans(text, baseline)).toBe(expected);
  });

  it('gives the background at a quarter opacity', () => {
    expect(highlightBackground('#F80')).toBe('rgba(255, 136, 0, 0.25)');
    expect(highlightBackground('#102030')).toBe('rgba(16, 32, 48, 0.25)');
  });
});

describe('invisible marker runs', () => {
  const run = '\u200b'.repeat(8);
  it('strips runs of eight or more and keeps shorter ones', () => {
    expect(stripInvisibleRuns(`a${run}b\u200bc`)).toBe('ab\u200bc');
  });
  it.each([
    [0, 0],
    [1, 1],
    [4, 1],
    [9, 1],
    [10, 2],
  ])('maps caret %i to %i', (caret, mapped) => {
    expect(mapCaretOverRuns(`a${run}bc`, caret)).toBe(mapped);
  });
  it('new-item markers are invisible runs that encode the identifier', () => {
    const marker = newItemMarker('1:2');
    expect(marker).toHaveLength(4 + 3 * 21);
    expect(stripInvisibleRuns(`x${marker}y`)).toBe('xy');
  });
});

describe('reference links', () => {
  it.each([
    ['full reference with its title', 'see [a][Ref  One]\n\n[ref one]: http://x "t"', 'see [a](http://x "t")\n'],
    ['collapsed reference', '[Ref][]\n\n[ref]: <http://y>', '[Ref](<http://y>)\n'],
    ['shortcut reference', 'a [ref] b\n\n[ref]: /u', 'a [ref](/u) b\n'],
    ['image reference', '![moon][r]\n\n[r]: m.png', '![moon](m.png)\n'],
    ['a title on the next line', '[a]\n\n[a]: /u\n  "t"', '[a](/u "t")\n'],
    ['undefined references stay', '[a][none] [b]\n\n[r]: u', '[a][none] [b]\n'],
    ['an inline link stays', '[r](/x)\n\n[r]: /u', '[r](/x)\n'],
    ['an escaped bracket stays', '\\[r]\n\n[r]: /u', '\\[r]\n'],
    ['no definitions: unchanged', '[a][b]', '[a][b]'],
    ['a definition cannot interrupt a paragraph', 'Foo\n[r]: /u', 'Foo\n[r]: /u'],
    ['footnotes are not links', 'a[^1]\n\n[^1]: note', 'a[^1]\n\n[^1]: note'],
    ['code stays', '`[a][r]`\n```\n[r]: x\n```\n\n[r]: u', '`[a][r]`\n```\n[r]: x\n```\n'],
  ])('%s', (_name, text, expected) => {
    expect(inlineReferenceLinks(text)).toBe(expected);
  });
});

describe('tasks', () => {
  it.each([
    ['checked first moves last', '- [x] a\n- [ ] b\n- [ ] c', '- [ ] b\n- [ ] c\n- [x] a'],
    ['already ordered: untouched', '- [ ] a\n- [x] b', '- [ ] a\n- [x] b'],
    ['items carry their lines', '- [x] a\n  more\n- [ ] b', '- [ ] b\n- [x] a\n  more'],
    [
      'nested items move among their siblings',
      '- [ ] p\n  - [x] c1\n  - [ ] c2\n- [ ] q',
      '- [ ] p\n  - [ ] c2\n  - [x] c1\n- [ ] q',
    ],
    ['a paragraph ends the run', '- [x] a\npara\n- [ ] b', '- [x] a\npara\n- [ ] b'],
    ['blank lines after the run stay there', '- [x] a\n- [ ] b\n\npara', '- [ ] b\n- [x] a\n\npara'],
    ['a tab indents to four columns', '- [x] a\n\tmore\n- [ ] b', '- [ ] b\n- [x] a\n\tmore'],
    ['code is not touched', '```\n- [x] a\n- [ ] b\n```', '```\n- [x] a\n- [ ] b\n```'],
  ])('moveCompletedTasksDown: %s', (_name, text, expected) => {
    expect(moveCompletedTasksDown(text)).toBe(expected);
  });

  it('checklistLines makes open task items', () => {
    expect(checklistLines(['a', '  - b', '- [x] c', '', '3. d', '* [ ]'])).toEqual([
      '- [ ] a',
      '  - [ ] b',
      '- [ ] c',
      '',
      '- [ ] d',
      '- [ ] ',
    ]);
    // A line of a file with Windows line ends keeps its carriage return instead of failing.
    expect(checklistLines(['a\r', 'b'])).toEqual(['- [ ] a\r', '- [ ] b']);
  });
});

describe('block repairs', () => {
  it('adds the trailing line breaks a code block lost', () => {
    expect(restoreCodeBlockTrailingNewlines('```js\na\n```\n\n~~~\nb\n~~~', ['a\n\n', 'b'])).toBe('```js\na\n\n\n```\n\n~~~\nb\n~~~');
    expect(restoreCodeBlockTrailingNewlines('```\na\n```', ['a'])).toBe('```\na\n```');
  });

  it('keeps headings together when the note had them together', () => {
    expect(keepAdjacentHeadings('# A\n## B', '# A\n\n## B\n\ntext')).toBe('# A\n## B\n\ntext');
    expect(keepAdjacentHeadings('# A\n\n## B', '# A\n\n## B')).toBe('# A\n\n## B');
    expect(keepAdjacentHeadings('# A\n## B', '```\n# a\n\n# b\n```')).toBe('```\n# a\n\n# b\n```');
  });
});

describe('insertion at a line boundary', () => {
  it.each([
    ['empty text', '', 0, 'X', false, 'X', 1],
    ['after a line with text', 'abc', 1, 'X', false, 'abc\n\nX', 6],
    ['on an empty line between', 'a\n\n\nb', 2, 'X', false, 'a\n\nX\n\nb', 4],
    ['after a line followed by text', 'a\nb', 0, 'X', false, 'a\n\nX\n\nb', 5],
    ['a table at the end gets two breaks', 'a', 1, '|t|', true, 'a\n\n|t|\n\n', 8],
  ])('%s', (_name, text, caret, markdown, table, expected, expectedCaret) => {
    expect(insertAtLineBoundary(text, caret, markdown, table)).toEqual({ text: expected, caret: expectedCaret });
  });

  it('appends when there is no field', () => {
    expect(appendAtEnd('a\n\n', 'X\n')).toBe('a\n\nX');
    expect(appendAtEnd('', 'X')).toBe('X');
  });
});

describe('link on Enter', () => {
  it.each([
    ['a web address', 'see https://x.org', 'see [https://x.org](https://x.org)\n'],
    ['trailing punctuation stays outside', 'at https://x.org/a.', 'at [https://x.org/a](https://x.org/a).\n'],
    ['a mail address in parentheses', '(mailto:me@x.org', '([mailto:me@x.org](mailto:me@x.org)\n'],
  ])('%s', (_name, text, expected) => {
    expect(linkOnEnter(text, text.length)).toEqual({ text: expected, caret: expected.length });
  });

  it.each([
    ['an address in angle brackets', '<https://x.org'],
    ['a link target', '[a](https://x.org'],
    ['no address', 'plain text'],
    ['an address inside a word', 'xhttps://x.org'],
    ['not a valid address', 'https://'],
  ])('does nothing for %s', (_name, text) => {
    expect(linkOnEnter(text, text.length)).toBeNull();
  });

  it('keeps the text after the caret', () => {
    expect(linkOnEnter('https://a.b rest', 11)).toEqual({ text: '[https://a.b](https://a.b)\n rest', caret: 27 });
  });
});
