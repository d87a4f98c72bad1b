import { describe, expect, it } from 'vitest';
import { note } from '../testing';
import { listRows, listSortMode, priorityRank, sortFiles, type SortContext } from './sorting';

const files = [
  note('/f/b10.md', { mtimeMs: 300, previewTitle: 'beta' }),
  note('/f/b2.md', { mtimeMs: 300, previewTitle: 'Alpha' }),
  note('/f/c.md', { mtimeMs: 100, previewTitle: 'Émile' }),
  note('/f/d.md', { mtimeMs: 200, previewTitle: 'delta' }),
];
const priorities: Record<string, string> = { '/f/b10.md': 'low', '/f/c.md': 'now', '/f/d.md': 'zzz' };

function context(pinned: string[] = []): SortContext {
  return {
    isPinned: (path) => pinned.includes(path),
    priorityOf: (path) => priorities[path],
    priorityOrder: ['now', 'high', 'medium', 'low'],
    locale: 'en',
  };
}

const names = (list: { name: string }[]) => list.map((file) => file.name).join(' ');

describe('sortFiles', () => {
  it.each([
    ['date-desc', 'b2.md b10.md d.md c.md'],
    ['date-asc', 'c.md d.md b2.md b10.md'],
    ['name-asc', 'b2.md b10.md d.md c.md'],
    ['name-desc', 'c.md d.md b10.md b2.md'],
    ['filename-asc', 'b2.md b10.md c.md d.md'],
    ['filename-desc', 'd.md c.md b10.md b2.md'],
    // now, low, then the unknown "zzz", then no priority
    ['priority', 'c.md b10.md d.md b2.md'],
    ['priority-asc', 'b2.md d.md b10.md c.md'],
    ['none', 'b10.md b2.md c.md d.md'],
  ])('%s', (mode, expected) => {
    expect(names(sortFiles(files, mode, context()))).toBe(expected);
  });

  it('puts pinned notes first in every mode, each group in the mode order', () => {
    expect(names(sortFiles(files, 'priority-asc', context(['/f/c.md', '/f/b10.md'])))).toBe('b10.md c.md b2.md d.md');
    expect(names(sortFiles(files, 'date-desc', context(['/f/c.md'])))).toBe('c.md b2.md b10.md d.md');
  });
});

describe('priorityRank', () => {
  it('ranks unknown priorities after known ones and none last', () => {
    const order = ['now', 'x'];
    expect([priorityRank('now', order), priorityRank('x', order), priorityRank('y', order), priorityRank(undefined, order)]).toEqual([0, 1, 2, 3]);
  });
});

describe('listSortMode', () => {
  it.each([
    ['name-asc', 'name-asc'],
    ['none', 'date-desc'],
    ['bogus', 'date-desc'],
    [undefined, 'date-desc'],
  ])('%s → %s', (mode, expected) => expect(listSortMode(mode)).toBe(expected));
});

describe('listRows', () => {
  const text = (mode: string, pinned: string[], list = sortFiles(files, mode, context(pinned))) =>
    listRows(list, mode, (path) => pinned.includes(path))
      .map((row) => (row.kind === 'heading' ? `[${row.gap ? 'gap ' : ''}${row.text}]` : row.file.name))
      .join(' ');

  it.each([
    ['date-desc', ['/f/c.md'], '[Pinned] c.md [gap Notes] b2.md b10.md d.md'],
    ['date-desc', [], 'b2.md b10.md d.md c.md'],
    ['date-desc', ['/f/c.md', '/f/d.md', '/f/b2.md', '/f/b10.md'], '[Pinned] b2.md b10.md d.md c.md'],
    ['name-asc', [], '[Sorting by: Title, A-Z] b2.md b10.md d.md c.md'],
    ['priority', ['/f/d.md'], '[Pinned] d.md [gap Sorting by: Priority, high to low] c.md b10.md b2.md'],
    ['date-asc', [], '[Sorting by: Last edited, oldest first] c.md d.md b2.md b10.md'],
    ['filename-desc', [], '[Sorting by: Filename, Z-A] d.md c.md b10.md b2.md'],
    ['none', ['/f/c.md'], '[Pinned] c.md [gap Notes] b10.md b2.md d.md'],
  ])('%s with pins %j', (mode, pinned, expected) => {
    expect(text(mode, pinned)).toBe(expected);
  });
});
