import { describe, expect, it } from 'vitest';
import { buildConflictRows, diffLines, resolvedText, splitConflictSegments, splitLines, thisMacText, wholeNoteConflict } from './segments';

describe('lines and their difference', () => {
  it.each([
    ['', []],
    ['a', ['a']],
    ['a\n', ['a\n']],
    ['a\r\nb', ['a\r\n', 'b']],
    ['\n\n', ['\n', '\n']],
  ])('splits %j', (text, lines) => {
    expect(splitLines(text)).toEqual(lines);
  });

  it('keeps common lines and marks the changed middle', () => {
    const kinds = diffLines('a\nb\nc\nd\n', 'a\nx\nc\nd\ny\n').map((line) => `${line.kind[0]}:${line.text.trim()}`);
    expect(kinds).toEqual(['s:a', 'r:b', 'a:x', 's:c', 's:d', 'a:y']);
  });

  it('shows both sides whole when the table would be too large', () => {
    const local = Array.from({ length: 600 }, (_, i) => `l${i}\n`).join('');
    const incoming = Array.from({ length: 600 }, (_, i) => `i${i}\n`).join('');
    const diff = diffLines(`top\n${local}`, `top\n${incoming}`);
    expect(diff[0]).toEqual({ kind: 'same', text: 'top\n' });
    expect(diff.slice(1, 601).every((line) => line.kind === 'removed')).toBe(true);
    expect(diff.slice(601).every((line) => line.kind === 'added')).toBe(true);
  });
});

describe('conflict rows', () => {
  it('pairs changed runs, pads the shorter side and aligns the base by position', () => {
    expect(buildConflictRows('a\nb\nc\n', 'a\nX\nY\nc\n', 'a\nB\n')).toEqual([
      { local: 'a\n', base: 'a\n', incoming: 'a\n', choice: 'local' },
      { local: 'b\n', base: 'B\n', incoming: 'X\n', choice: 'local' },
      { local: '', base: '', incoming: 'Y\n', choice: 'local' },
      { local: 'c\n', base: '', incoming: 'c\n', choice: 'local' },
    ]);
  });

  it('resolves a stored conflict by the rows chosen', () => {
    const segments = wholeNoteConflict('one\nmine\n', 'one\nold\n', 'one\ntheirs\n');
    expect(thisMacText({ segments })).toBe('one\nmine\n');
    const block = segments[0];
    if (block.kind !== 'conflict') throw new Error('expected a conflict');
    block.lines[1].choice = 'incoming';
    expect(resolvedText(segments)).toBe('one\ntheirs\n');
  });
});

describe('conflict marker blocks', () => {
  const note = [
    'Intro\n',
    '<<<<<<< iCloud edit\n',
    'cloud line\n',
    '||||||| Common base\n',
    'base line\n',
    '=======\n',
    'mac line\n',
    '>>>>>>> This Mac edit\n',
    'Middle\n',
    '<<<<<<< Local edit\n',
    '=======\n',
    'only mine\n',
    '>>>>>>> iCloud edit\n',
  ].join('');

  it('cuts text and blocks, the first section being iCloud’s whatever the label says', () => {
    const segments = splitConflictSegments(note);
    expect(segments?.map((segment) => (segment.kind === 'text' ? segment.text : [segment.local, segment.base, segment.incoming]))).toEqual([
      'Intro\n',
      ['mac line\n', 'base line\n', 'cloud line\n'],
      'Middle\n',
      ['only mine\n', null, ''],
    ]);
    expect(thisMacText({ segments: segments ?? [] })).toBe('Intro\nmac line\nMiddle\nonly mine\n');
  });

  it.each([
    ['no markers', 'plain text\n'],
    ['closing line without its line feed', '<<<<<<< iCloud edit\na\n=======\nb\n>>>>>>> This Mac edit'],
    ['unknown label', '<<<<<<< theirs\na\n=======\nb\n>>>>>>> This Mac edit\n'],
    ['marker inside a line', 'x <<<<<<< iCloud edit\na\n=======\nb\n>>>>>>> This Mac edit\n'],
  ])('finds nothing with %s', (_, text) => {
    expect(splitConflictSegments(text)).toBeNull();
  });
});
