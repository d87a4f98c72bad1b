import { describe, expect, it } from 'vitest';

import { fromEditorMarkdown, layoutForEditor, layoutForFile, toEditorMarkdown } from './layout';

const ignored = { emptyLines: false, softBreaks: false };
const soft = { emptyLines: false, softBreaks: true };
const rendered = { emptyLines: true, softBreaks: false };

describe('forward layout rule', () => {
  it.each([
    ['"+" bullets are escaped', '+ a\n+ b', ignored, '\\+ a\n\\+ b'],
    ['"•" bullets become "-"', '• a', ignored, '- a'],
    ['a number after a bullet keeps its "." as text', '- 1. first', ignored, '- 1\\. first'],
    ['an empty task item gets a break tag', '- [ ]', ignored, '- [ ] <br />'],
    ['an empty task item written with a space after its box gets it once', '- [ ] \n\t* [x]\t', ignored, '- [ ] <br />\n\t* [x] <br />'],
    ['a list after a paragraph gets a blank line', 'para\n- a', ignored, 'para\n\n- a'],
    ['a list of another kind gets a blank line', '- a\n1. b', ignored, '- a\n\n1. b'],
    ['a nested list of another kind does not', '- a\n  1. b', ignored, '- a\n  1. b'],
    ['an image line stands alone', 'para\n![](a.png)\npara', ignored, 'para\n\n![](a.png)\n\npara'],
    ['blank runs collapse to one', 'a\n\n\n\nb', ignored, 'a\n\nb'],
    ['blank lines between list items go', '- a\n\n- b', ignored, '- a\n- b'],
    ['trailing blank lines go', 'a\n\n', ignored, 'a'],
    ['soft breaks become hard breaks', 'a\nb\nc', soft, 'a  \nb  \nc'],
    ['list lines take no hard break', '- a\n- b', soft, '- a\n- b'],
    ['a line ending in a break keeps it', 'a\\\nb', soft, 'a\\\nb'],
    ['empty lines become placeholders', 'a\n\n\nb', rendered, 'a\n\n\u200b\n\n\u200b\n\nb'],
    ['fenced code is never touched', '```\n+ a\n\n\n• b\n```', soft, '```\n+ a\n\n\n• b\n```'],
    ['tilde fences with a longer close', '~~~\n+ a\n~~~~\n+ b', ignored, '~~~\n+ a\n~~~~\n\\+ b'],
    ['display maths is never touched', '$$\na \\\\\nb\n$$', soft, '$$\na \\\\\nb\n$$'],
    ['a line ending inside inline code gets no break', 'a `x\ny` b', soft, 'a `x\ny` b'],
  ])('%s', (_name, input, options, expected) => {
    expect(layoutForEditor(input, options)).toBe(expected);
  });
});

describe('backward layout rule', () => {
  it.each([
    ['a break line becomes a blank line', 'a\n\n<br />\n\nb', ignored, 'a\n\nb'],
    // The writer puts an empty paragraph between blank lines: a break tag among text lines is the note's HTML.
    ['a break tag among text lines stays', 'a\n<br>\n<br />\n\nb\n<br/>', ignored, 'a\n<br>\n<br />\n\nb\n<br/>'],
    ['placeholders are dropped when empty lines are ignored', 'a\n\n\u200b\n\nb', ignored, 'a\nb'],
    ['placeholders are blank lines when rendered', 'a\n\n\u200b\n\n\u200b\n\nb', rendered, 'a\n\n\nb'],
    ['blank lines between list items go', '- a\n\n- b', ignored, '- a\n- b'],
    ['a lone escaped dash', '\\-', ignored, '-'],
    ['an empty bullet with a break tag', '* <br />', ignored, '- '],
    ['an empty bullet with a break tag in a quote', '> - a\n>\n>   - <br />', ignored, '> - a\n>\n>   - '],
    ['an empty task item', '* \\[ ] <br />', ignored, '- [ ] '],
    ['an empty checked task item', '  - [X]', ignored, '  - [x] '],
    ['escaped ampersand outside code', 'a \\& b `c \\& d`', ignored, 'a & b `c \\& d`'],
    ['a wiki link and a footnote written in pieces keep their brackets', 'See \\[\\[Map|the **goals**]] and ^\\[an **aside**] `\\[\\[x]]`', ignored, 'See [[Map|the **goals**]] and ^[an **aside**] `\\[\\[x]]`'],
    ['escaped plus bullet', '\\+ a', ignored, '+ a'],
    ['number after bullet', '- 1\\. first', ignored, '- 1. first'],
    ['hard breaks lose their marks', 'a  \nb\\\nc', soft, 'a\nb\nc'],
    ['an escaped backslash at a line end stays', 'C:\\\\\nb', soft, 'C:\\\\\nb'],
    ['fenced code is never touched', '```\n\\+ a\n\n\n<br />\n```', soft, '```\n\\+ a\n\n\n<br />\n```'],
    ['maths keeps its escapes', 'a $\\{x\\} \\& y$ b', ignored, 'a $\\{x\\} \\& y$ b'],
  ])('%s', (_name, input, options, expected) => {
    expect(layoutForFile(input, options)).toBe(expected);
  });

  // The note's text (the baseline) wrote the break; the edit changed the text of its line.
  it.each([
    ['a word typed in the line', 'a Q b\\\nnext', 'a b  \nnext', 'a Q b  \nnext'],
    ['the line split before its last word', 'a\n\nb\\\nnext', 'a b\\\nnext', 'a\n\nb\\\nnext'],
    ['the next line spelt otherwise by the writer', 'aQ\\\nthree & a\\_b **four** [x](https://r.example)', 'a  \nthree &amp; a\\_b __four__ [x][r]', 'aQ  \nthree & a\\_b **four** [x](https://r.example)'],
    // A line before a line the note has after a line without a break stays without one.
    ['a line before a line that also follows a soft break', 'xQ\\\nnext\n\ny\\\nnext', 'x\nnext\n\ny  \nnext', 'xQ\nnext\n\ny  \nnext'],
  ])('keeps an explicit line break after %s', (_name, input, baseline, expected) => {
    expect(layoutForFile(input, soft, baseline)).toBe(expected);
  });

  it('keeps the blank lines around an image line', () => {
    const editor = 'para\n\n![](a.png)\n\npara';
    expect(layoutForFile(editor, ignored)).toBe(editor);
    expect(layoutForFile(editor, ignored, editor)).toBe(editor);
  });

  it('with empty lines rendered drops the blank a list needed after a paragraph', () => {
    expect(layoutForFile('para\n\n- a', rendered)).toBe('para\n- a');
  });
});

describe('round trip through both rules', () => {
  it.each([
    ['plus bullets', '+ a\n+ b', ignored],
    ['soft-broken paragraph', 'one\ntwo\nthree', soft],
    ['three empty lines', 'a\n\n\n\nb', rendered],
    ['empty task item', '- [ ] ', ignored],
    ['maths', 'price \\$5 and $\\{x\\}$ and $a \\\\ b$ and $\\,x\\!$\n\n$$\n\\begin{a} x \\\\ y \\end{a}\n$$', soft],
  ])('%s', (_name, file, options) => {
    expect(fromEditorMarkdown(toEditorMarkdown(file, options), { ...options, baseline: file })).toBe(file);
  });

  it('leaves soft-broken lines as they were with soft breaks off', () => {
    expect(toEditorMarkdown('a\nb', ignored)).toBe('a\nb');
  });

  it('never writes invisible marker runs unless asked', () => {
    const marked = 'a\u2060\u200b\u200c\u200c\u200d\u200c\u200d\u200c\u200b\u2060';
    expect(fromEditorMarkdown(marked)).toBe('a');
    expect(fromEditorMarkdown(marked, { keepInvisibleRuns: true })).toBe(marked);
  });

  it('passes image targets through the addressing hooks', () => {
    const images = {
      toDisplay: (md: string) => md.replace('](a.png)', '](shown:a.png)'),
      fromDisplay: (md: string) => md.replace('](shown:a.png)', '](a.png)'),
    };
    expect(toEditorMarkdown('![x](a.png)', { images })).toBe('![x](shown:a.png)');
    expect(fromEditorMarkdown('![x](shown:a.png)', { images })).toBe('![x](a.png)');
  });
});
