import { describe, expect, it } from 'vitest';

import { appleHtmlToMarkdown, isAppleNotesHtml } from './appleHtml';
import { applePasteIdentifier, applePasteInput, cleanPastedMarkdown, replacePasteRegion } from './paste';

/** A clipboard document as the macOS text system writes it. */
function cocoa(body: string, styles = ''): string {
  return `<!DOCTYPE html PUBLIC "-//W3C//DTD HTML 4.01//EN">
<html>
<head>
<meta http-equiv="Content-Type" content="text/html; charset=UTF-8">
<meta http-equiv="Content-Style-Type" content="text/css">
<title></title>
<meta name="Generator" content="Cocoa HTML Writer">
<meta name="CocoaVersion" content="2487.3">
<style type="text/css">
p.p1 {margin: 0.0px 0.0px 0.0px 0.0px; font: 24.0px 'Helvetica Neue'}
p.p2 {margin: 0.0px 0.0px 0.0px 0.0px; font: 16.0px 'Helvetica Neue'}
p.p3 {margin: 0.0px 0.0px 0.0px 0.0px; font: 13.0px 'Helvetica Neue'}
p.p4 {margin: 0.0px 0.0px 0.0px 0.0px; font: 13.0px Menlo}
p.p5 {margin: 0.0px 0.0px 0.0px 0.0px; font: 13.0px 'Helvetica Neue'; min-height: 15.0px}
li.li3 {margin: 0.0px 0.0px 0.0px 0.0px; font: 13.0px 'Helvetica Neue'}
span.s1 {text-decoration: underline}
ul.ul1 {list-style-type: circle}
ul.ul2 {list-style-type: disc}
${styles}
</style>
</head>
<body>
${body}
</body>
</html>`;
}

describe('recognising Apple Notes HTML', () => {
  it.each([
    ['the Cocoa writer', '<meta name="Generator" content="Cocoa HTML Writer"><p>x</p>', true],
    ['a Cocoa version', "<meta name='CocoaVersion' content='2487'>", true],
    ['an interchange newline', '<p>x</p><br class="Apple-interchange-newline">', true],
    ['the Notes paragraph style', '<p style="margin: 0.0px; font: 13.0px \'Helvetica Neue\'">x</p>', true],
    ['a system font paragraph', '<p style="font-family: -apple-system">x</p>', true],
    ['ordinary web HTML', '<html><body><p style="font-family: Arial">Hello <b>web</b></p></body></html>', false],
    ['a system font without paragraphs', '<span style="font-family: -apple-system">x</span>', false],
  ])('%s', (_name, html, expected) => {
    expect(isAppleNotesHtml(html)).toBe(expected);
    if (!expected) expect(appleHtmlToMarkdown(html)).toBeNull();
  });
});

describe('converting Apple Notes HTML', () => {
  it.each([
    ['a 24 pt bold first paragraph is a level-1 heading', '<p class="p1"><b>Title</b></p>', '# Title'],
    ['a 16 pt paragraph is a level-2 heading', '<p class="p2">Section</p>', '## Section'],
    ['a 13 pt bold paragraph is a level-3 heading', '<p class="p3"><b>Small</b></p>', '### Small'],
    ['a 13 pt paragraph is text', '<p class="p3">Body <i>text</i> and <b>bold</b></p>', 'Body *text* and **bold**'],
    ['a Menlo paragraph is a code block', '<p class="p4">let x = 1 &lt; 2</p>', '```\nlet x = 1 < 2\n```'],
    ['a circle list is a checklist', '<ul class="ul1"><li class="li3">one</li><li class="li3">two</li></ul>', '- [ ] one\n- [ ] two'],
    ['a checked item of a checklist', '<ul class="ul1"><li>\u2713 done</li><li>open</li></ul>', '- [x] done\n- [ ] open'],
    ['a check-glyph list is all checked', '<ul style="list-style-type: \'\u2713\'"><li>a</li></ul>', '- [x] a'],
    ['an ordered list with a nested list', '<ol><li>a<ul class="ul2"><li>b</li></ul></li><li>c</li></ol>', '1. a\n  - b\n2. c'],
    ['a list directly inside a list is indented after an item', '<ul class="ul2"><li>a</li><ul><li>b</li></ul></ul>', '- a\n  - b'],
    ['a bullet written as text', '<p class="p3">\u2022\u00a0item</p>', '- item'],
    ['a link, underline and strike', '<p class="p3"><a href="https://x.org">site</a> <span class="s1">u</span> <s>gone</s></p>', '[site](https://x.org) <u>u</u> ~~gone~~'],
    ['backslashes and no-break spaces', '<p class="p3">a\\b<span class="Apple-converted-space">\u00a0 </span>c</p>', 'a\\\\b  c'],
    ['line breaks lose the space around them', '<p class="p3">a <br> b</p>', 'a\nb'],
    ['a heading element', '<h2><b>Head</b></h2>', '## Head'],
    ['a quote', '<blockquote><p class="p3">said</p><p class="p3">more</p></blockquote>', '> said\n> more'],
    [
      'a table',
      '<table><tbody><tr><td><p>a</p><p>b</p></td><td>x|y</td></tr><tr><td>c</td></tr></tbody></table>',
      '| a<br>b | x\\|y |\n| --- | --- |\n| c |  |',
    ],
    ['empty paragraphs become single empty lines', '<p class="p3">a</p><p class="p5"><br></p><p class="p3">b</p>', 'a\n\nb'],
    ['one-line paragraphs stay together', '<p class="p3">a</p><p class="p3">b</p>', 'a\nb'],
    ['other elements are skipped', '<div>skip</div><p class="p3">kept</p>', 'kept'],
  ])('%s', (_name, body, expected) => {
    expect(appleHtmlToMarkdown(cocoa(body))).toBe(expected);
  });

  it('writes a quote between a numbered list and a checklist', () => {
    const body =
      '<ol><li>step</li></ol><p class="p3">Remember this</p><p class="p5"><br></p><p class="p5"><br></p>' +
      '<ul class="ul1"><li>task</li></ul>';
    expect(appleHtmlToMarkdown(cocoa(body))).toBe('1. step\n\n> Remember this\n\n\n- [ ] task');
  });

  it('reads HTML without a body and with unclosed elements', () => {
    expect(appleHtmlToMarkdown('<meta name="CocoaVersion" content="1"><p>one<p>two')).toBe('one\ntwo');
  });
});

describe('cleaning pasted Markdown', () => {
  it.each([
    ['an autolink becomes the pasted link', 'see <https://x.org>', 'see [site](https://x.org)', 'see [site](https://x.org)'],
    ['escapes the editor added go', 'a \\* b \\_c\\_', 'a * b _c_', 'a * b _c_'],
    ['a trailing backslash goes', 'line\\', 'line', 'line'],
    ['trailing asterisks go one at a time', 'done\\*\\*', 'done', 'done'],
    ['bullets compare as "-"', '* a\\*', '+ a*', '- a*'],
    ['lines not pasted stay', 'other \\* line', 'a * b', 'other \\* line'],
    ['asterisks that never match stay', 'x\\*\\*', 'y', 'x\\*\\*'],
    ['code stays', '```\nline\\\n```', 'line', '```\nline\\\n```'],
  ])('%s', (_name, markdown, pasted, expected) => {
    expect(cleanPastedMarkdown(markdown, pasted)).toBe(expected);
  });
});

describe('placing a paste in the editor', () => {
  const id = applePasteIdentifier(1_700_000_000_000, 35);
  it('makes identifiers from the clock and the counter in base 36', () => {
    expect(id).toBe(`${(1_700_000_000_000).toString(36)}z`);
  });

  it('replaces the marked region with the converted Markdown exactly', () => {
    const input = applePasteInput('# Title', id);
    const editor = `before\n\n${input.replace('# Title', '# Title\\*')}\n\nafter\n`;
    expect(replacePasteRegion(editor, id, '# Title\n- [ ] task')).toBe('before\n\n# Title\n- [ ] task\n\nafter\n');
  });

  it('cleans the whole Markdown when a marker is gone', () => {
    expect(replacePasteRegion('a \\* b\n', id, 'a * b')).toBe('a * b\n');
  });
});
