import { note } from '../app/testing';
import { isCurrentAnswer, isSearchActive, resultsAfterNoteChange, searchBody, type SearchView } from './search';
import { describe, expect, it } from 'vitest';

const view = (extra: Partial<SearchView> = {}): SearchView => ({
  searchOpen: true,
  searchQuery: 'abc',
  searchLoading: false,
  searchedQuery: 'abc',
  searchFolderPath: '',
  searchResults: [note('/r/a.md'), note('/r/sub/b.md'), note('/rx/c.md')],
  ...extra,
});

describe('search', () => {
  it.each([
    [{ searchQuery: ' ab ' }, false, false],
    [{ searchQuery: 'abc' }, false, true],
    [{ searchQuery: 'abc' }, true, false],
    [{ searchOpen: false }, false, false],
  ])('%j with board %s is active: %s', (extra, board, active) => {
    expect(isSearchActive(view(extra), board)).toBe(active);
  });

  it.each([
    [{ searchQuery: 'ab' }, 'too-short'],
    [{ searchLoading: true }, 'searching'],
    [{ searchQuery: 'abcd' }, 'searching'],
    [{}, '/r/a.md /r/sub/b.md /rx/c.md'],
    [{ searchFolderPath: '/r' }, '/r/a.md /r/sub/b.md'],
    [{ searchFolderPath: '/r/sub' }, '/r/sub/b.md'],
  ])('body of %j', (extra, expected) => {
    const body = searchBody(view(extra), (path) => path !== '/nowhere');
    expect(body.kind === 'results' ? body.files.map((file) => file.path).join(' ') : body.kind).toBe(expected);
  });

  it('narrows results by the folder filter', () => {
    const body = searchBody(view(), (path) => path.endsWith('c.md'));
    expect(body.kind === 'results' && body.files.map((file) => file.path)).toEqual(['/rx/c.md']);
  });

  it.each([
    [{ generation: 2, query: 'abc' }, { generation: 2, open: true, query: ' abc ' }, true],
    [{ generation: 1, query: 'abc' }, { generation: 2, open: true, query: 'abc' }, false],
    [{ generation: 2, query: 'abc' }, { generation: 2, open: false, query: 'abc' }, false],
    [{ generation: 2, query: 'abc' }, { generation: 2, open: true, query: 'abcd' }, false],
  ])('answer for %j when %j is taken: %s', (asked, now, taken) => {
    expect(isCurrentAnswer(asked, now)).toBe(taken);
  });
});

describe('held results after a note of them changed', () => {
  const results = [note('/n/a.md'), note('/n/b.md'), note('/n/c.md')];
  const paths = (files: readonly { path: string }[]) => files.map((file) => file.path);

  it.each([
    ['deleted', '/n/b.md', null, ['/n/a.md', '/n/c.md']],
    ['renamed', '/n/b.md', note('/n/bee.md'), ['/n/a.md', '/n/bee.md', '/n/c.md']],
    ['moved to another folder', '/n/a.md', note('/m/a.md'), ['/m/a.md', '/n/b.md', '/n/c.md']],
    ['not among them', '/n/x.md', null, ['/n/a.md', '/n/b.md', '/n/c.md']],
  ])('a note %s', (_name, from, to, expected) => {
    expect(paths(resultsAfterNoteChange(results, from, to))).toEqual(expected);
  });
});
