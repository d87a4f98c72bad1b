import { describe, expect, it } from 'vitest';
import { folder, note } from '../testing';
import { lastPathComponent, normalizeNote, normalizePath, normalizeTrees } from './paths';

describe('normalizePath', () => {
  it.each([
    ['/notes/work/', '/notes/work'],
    ['/notes/work///', '/notes/work'],
    ['C:\\notes\\work\\', 'C:\\notes\\work'],
    ['/notes/work/\\/', '/notes/work'],
    ['/notes/work', '/notes/work'],
    ['/', '/'],
    ['\\', '\\'],
    ['//', ''],
    ['\\/\\', ''],
    ['', ''],
  ])('%j becomes %j', (input, expected) => {
    expect(normalizePath(input)).toBe(expected);
  });
});

describe('tree and note normalisation', () => {
  it('normalises every node of a tree and leaves the input alone', () => {
    const input = [folder('/root/', [folder('/root/a//', [folder('/root/a/b\\')])])];
    const output = normalizeTrees(input);
    expect(output[0].path).toBe('/root');
    expect(output[0].children[0].path).toBe('/root/a');
    expect(output[0].children[0].children[0].path).toBe('/root/a/b');
    expect(output[0].id).toBe('id:/root/');
    expect(input[0].path).toBe('/root/');
  });

  it('normalises only the path of a note', () => {
    expect(normalizeNote(note('/root/a.md/'))).toEqual(note('/root/a.md/', { path: '/root/a.md' }));
  });
});

it('takes the last component after either separator', () => {
  expect(['/a/b.md', 'C:\\x\\y.png', 'plain', '/a/'].map(lastPathComponent)).toEqual(['b.md', 'y.png', 'plain', '']);
});
