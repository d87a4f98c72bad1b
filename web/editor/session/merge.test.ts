import { describe, expect, it } from 'vitest';

import { mergeNoteText } from './merge';

const note = (...paragraphs: string[]) => paragraphs.map((line) => `${line}\n`).join('');
const BASE = note('p1', 'p2', 'p3', 'p4', 'p5', 'p6', 'p7', 'p8', 'p9');

describe('mergeNoteText', () => {
  it.each([
    ['only the file changed', BASE, BASE, note('new')],
    ['only the editor changed', BASE, note('mine'), BASE],
    ['both made the same change', BASE, note('same'), note('same')],
  ])('%s: that side is the result', (_name, base, local, incoming) => {
    const result = mergeNoteText(base, local, incoming);
    expect(result).toEqual({ clean: true, text: local === base ? incoming : local });
  });

  it.each([
    [
      'edits in different paragraphs both stay',
      BASE,
      BASE.replace('p3', 'p3 typed here'),
      BASE.replace('p9', 'p9 from the other computer'),
      BASE.replace('p3', 'p3 typed here').replace('p9', 'p9 from the other computer'),
    ],
    ['a line added at the end and one changed at the top', BASE, `${BASE}p10\n`, BASE.replace('p1', 'P1'), `${BASE.replace('p1', 'P1')}p10\n`],
    ['two insertions at one place: the incoming lines first', note('a', 'b'), note('a', 'mine', 'b'), note('a', 'theirs', 'b'), note('a', 'theirs', 'mine', 'b')],
    ['CRLF lines merge as lines', 'a\r\nb\r\nc\r\n', 'A\r\nb\r\nc\r\n', 'a\r\nb\r\nC\r\n', 'A\r\nb\r\nC\r\n'],
  ])('%s', (_name, base, local, incoming, expected) => {
    expect(mergeNoteText(base, local, incoming)).toEqual({ clean: true, text: expected });
  });

  it('a same-line edit is a conflict over the differing lines only', () => {
    const result = mergeNoteText(BASE, BASE.replace('p5', 'mine'), BASE.replace('p5', 'theirs'));
    expect(result).toEqual({
      clean: false,
      conflict: {
        before: note('p1', 'p2', 'p3', 'p4'),
        local: 'mine\n',
        base: 'p5\n',
        incoming: 'theirs\n',
        after: note('p6', 'p7', 'p8', 'p9'),
      },
    });
  });

  it('overlapping hunks conflict over both of them', () => {
    const result = mergeNoteText(BASE, BASE.replace('p3', 'x').replace('p6', 'y'), BASE.replace('p5', 'z'));
    expect(result.clean).toBe(false);
    if (!result.clean) {
      expect(result.conflict.before).toBe(note('p1', 'p2'));
      expect(result.conflict.after).toBe(note('p7', 'p8', 'p9'));
      expect(result.conflict.local).toBe(note('x', 'p4', 'p5', 'y'));
      expect(result.conflict.incoming).toBe(note('p3', 'p4', 'z', 'p6'));
    }
  });

  it.each([
    ['an empty base', '', 'mine', 'theirs'],
    ['a merge that would join two lines', 'a\nb', 'a\nb\nc', 'a\nB'],
  ])('%s is a conflict', (_name, base, local, incoming) => {
    const result = mergeNoteText(base, local, incoming);
    expect(result.clean).toBe(false);
    if (!result.clean) {
      const { before, local: mine, incoming: theirs, after } = result.conflict;
      expect(before + mine + after).toBe(local);
      expect(before + theirs + after).toBe(incoming);
    }
  });
});
