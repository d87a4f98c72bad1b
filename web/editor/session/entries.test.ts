import { describe, expect, it } from 'vitest';
import { note } from '../../app/testing';
import { attachmentCounts, attachmentPreviews } from '../../app';
import { attachmentsMayChange, differingRange, previewTitleOf, refreshListedNote } from './entries';

describe('list entry of the edited note', () => {
  it.each([
    ['# Groceries\n\n- milk', 'Groceries'],
    ['\n   \n**Plan** for _May_', 'Plan for May'],
    ['', 'Shopping list'],
    ['```\ncode\n```', 'Shopping list'],
    ['- [ ] [call](https://x.example) Anna', '[ ] call Anna'],
    ['\r\n \r\t\r\nCarriage\rnext', 'Carriage'],
  ])('titles %j as %j', (text, title) => {
    expect(previewTitleOf('/n/Shopping list.md', text)).toBe(title);
  });

  it('updates every listed copy and reports a changed title once', () => {
    const listed = note('/n/a.md', { previewTitle: 'Old' });
    const onBoard = note('/n/a.md', { previewTitle: 'Old' });
    const other = note('/n/b.md', { previewTitle: 'Other' });
    expect(refreshListedNote([[listed, other], [onBoard]], '/n/a.md', '# New title', 42)).toBe('New title');
    expect([listed.previewTitle, onBoard.previewTitle, listed.mtimeMs, onBoard.mtimeMs]).toEqual(['New title', 'New title', 42, 42]);
    expect(other).toEqual(note('/n/b.md', { previewTitle: 'Other' }));
  });

  it('reports nothing when the title reads the same, and keeps the time without one', () => {
    const listed = note('/n/a.md', { previewTitle: 'Same', mtimeMs: 7 });
    expect(refreshListedNote([[listed]], '/n/a.md', 'Same\nmore text below')).toBeNull();
    expect(listed.mtimeMs).toBe(7);
  });
});

const attachmentsOf = (text: string) => [attachmentCounts(text), attachmentPreviews(text)];

/** Replaces the first `from` of `text` by `to`. */
const edit = (text: string, from: string, to: string) => {
  expect(text.includes(from)).toBe(true);
  return text.replace(from, to);
};

describe('where a text handed back whole after a key differs from the one before', () => {
  it.each([
    ['a letter typed', 'ab\ncd', 'ab\ncxd', { start: 4, end: 5 }],
    ['a letter deleted', 'ab\ncd', 'ab\nd', { start: 3, end: 3 }],
    ['a word replaced', 'one two three', 'one 2 three', { start: 4, end: 5 }],
    ['a repeated letter typed: the end is kept whole', 'aaa', 'aaaa', { start: 3, end: 4 }],
    ['nothing changed', 'same', 'same', { start: 4, end: 4 }],
    ['everything replaced', 'old', 'new', { start: 0, end: 3 }],
    ['a first text', '', 'text', { start: 0, end: 4 }],
  ])('%s', (_name, before, after, range) => {
    expect(differingRange(before, after)).toEqual(range);
    const { start, end } = range;
    expect(after.slice(0, start) + after.slice(end)).toBe(before.slice(0, start) + before.slice(before.length - (after.length - end)));
  });
});

describe('whether an edit may change the attachments the list entry shows', () => {
  const linked = '# Trip\n\nSee [the plan](plan.pdf) and ![map](map.png).\n\nPacking notes go here.\n\nMore text below.\n';
  it.each([
    ['typing in a paragraph below the title, links above', linked, 'notes go', 'notes now go', false],
    ['typing in the heading', linked, '# Trip', '# Trips', false],
    ['typing beside a link on its line', linked, 'See [the plan]', 'We see [the plan]', false],
    ['typing in a link\'s address', linked, 'plan.pdf', 'plans.pdf', true],
    ['typing in a link\'s label', linked, 'the plan]', 'the plans]', true],
    ['a link whose title is on the next line', '# T\n\n[a](files/x.pdf\n"title")\n', 'x.pdf', 'x.doc', true],
    ['a label opened in the lines and closed below', '# T\n\nsee [open\nlabel](files/noext)\n', 'see [open', 'see [open.zip', true],
    ['typing a link', linked, 'Packing notes', 'Packing [list](list.xlsx) notes', true],
    ['deleting a link', linked, ' and ![map](map.png)', '', true],
    ['emptying a line', linked, 'Packing notes go here.', '', true],
    ['inside a label opened above', '# T\n\n[open label\n\nplain words\n\nend](file)\n', 'plain words', 'plain.pdf words', true],
    ['inside an address in angle brackets', '# T\n\n[a](<docs\n\nplain\n\nmore.pdf>)\n', 'plain', 'plainer', true],
    ['inside an HTML tag', '# T\n\n<img alt=x\n\nsrc\n\n=a.png>\n', 'src', 'srd', true],
    ['inside a quoted source holding ">"', '# T\n\n<img src="a>b\n\nplain\n\nc.png">\n', 'plain', 'plane', true],
    ['a quote closing a title opened above', '# T\n\n[a](x.pdf "title\n\ndont\n\nmore")\n', 'dont', 'don"t', true],
    ['a parenthesis closing a title opened above', '# T\n\n[a](x.pdf (title\n\nsee\n\nmore))\n', 'see', 'see)', true],
    ['a title opened at the start of the lines', '# T\n\n[a](x.pdf\nplain\n)\n', 'plain', '"plain"', true],
    ['an apostrophe in prose after a closed link', "# T\n\nA [link](a.pdf) here.\n\nit is fine\n", 'it is', "it's", false],
    ['parentheses in prose after a closed link', '# T\n\nA [link](a.pdf) here.\n\nsee this\n', 'see this', 'see (this)', false],
    ['a CRLF note typed in below the title', '# T\r\n\r\n[a](b.pdf)\r\n\r\nplain\r\n', 'plain', 'plains', false],
    ['a change at the very start', 'first\n\n[a](b.pdf)\n', 'first', 'First', false],
    ['a change at the very end, without a final line break', '# T\n\n[a](b.pdf)\n\nlast', 'last', 'lastly', false],
  ])('%s', (_name, before, from, to, expected) => {
    const after = edit(before, from, to);
    const mayChange = attachmentsMayChange(before, after, differingRange(before, after));
    expect(mayChange).toBe(expected);
    if (!mayChange) expect(attachmentsOf(after)).toEqual(attachmentsOf(before));
  });

  it('tells nothing from a range that does not fit the texts', () => {
    expect(attachmentsMayChange('abc', 'abcd', { start: 2, end: 9 })).toBe(true);
  });

  // Lines of every kind the attachment rules read, and edits of one line into another, in notes
  // made from them by a fixed sequence: an edit found not to change the attachments never does.
  it('never skips an edit that changes what the attachment rules find', () => {
    const pieces = [
      'plain words', "it's", 'see (this)', '"quoted"', '[label', 'label]', '](file.pdf)', '](<a', 'b.pdf>)', '![img](p.png)',
      '<img src="a>b', 'c.png">', "<audio src='x", "y.mp3'>", '<a', 'href=doc.zip>', 'x.pdf "title', 'end")', '(t', 'z)', '',
      '  ', '[x](y.pdf)', '](noext)', 'a.pdf', 'src', 'See [doc](files/a.pdf) now', 'x ![i](images/p.png) y', '<img src="q.png"> z',
      'a [b](files/c) d', '[e](f.zip "t")', '=s.png>', 'name.docx', '\\', 'text [[wiki]] more', '<source src=m.ogg>', "'", 'tail',
    ];
    let seed = 7;
    const next = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    let skipped = 0;
    for (let round = 0; round < 3000; round++) {
      const lines = Array.from({ length: 3 + next(8) }, () => pieces[next(pieces.length)]!);
      const at = next(lines.length);
      const before = `${lines.join(next(2) ? '\n' : '\n\n')}${next(2) ? '\n' : ''}`;
      lines[at] = next(2) ? pieces[next(pieces.length)]! : `${lines[at]} word`;
      const after = `${lines.join(before.includes('\n\n') ? '\n\n' : '\n')}${before.endsWith('\n') ? '\n' : ''}`;
      if (after === before) continue;
      if (attachmentsMayChange(before, after, differingRange(before, after))) continue;
      skipped += 1;
      expect(attachmentsOf(after), JSON.stringify({ before, after })).toEqual(attachmentsOf(before));
    }
    // The rule does skip: most plain edits are told apart.
    expect(skipped).toBeGreaterThan(600);
  });
});
