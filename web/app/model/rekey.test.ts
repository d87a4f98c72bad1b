import { describe, expect, it } from 'vitest';
import { emptyMetadata, type MetadataModel } from './metadata';
import { dropFavoritesUnder, dropMissingFavorites, dropNote, rekeyFolder, rekeyNote } from './rekey';

const model = (extra: Partial<MetadataModel> = {}): MetadataModel => ({ ...emptyMetadata(), ...extra });

describe('rekeyFolder', () => {
  const before = model({
    jiraViewByFolder: { '/r/a': true, '/r': true },
    sortByFolder: { '/r/a': 'name-asc', '/r/ab': 'date-asc' },
    jiraSortByFolder: { '/r/a/sub': 'priority' },
    favoriteByFolder: { '/r/a/sub': true },
    jiraLaneOrderByFolder: { '/r': ['/r/x', '/r/a', '/r/y'], '/r/a': ['/r/a/l1', '/r/a/l2'] },
    noteOrderByFolder: { '/r/a/l1': ['/r/a/l1/n.md', '/r/ab/n.md'] },
    childFolderOrderByParent: { '/r/a': ['/r/a/z', '/r/a/sub'] },
    selectedTagsByFile: { '/r/a/n.md': ['work'], '/r/ab/n.md': ['idea'] },
    priorityByFile: { '/r/a/sub/m.md': 'high' },
    pinnedByFile: { '/r/a/n.md': true },
    favoriteByFile: { '/r/a/n.md': true },
    favoriteTitleByFile: { '/r/a/n.md': 'N' },
  });

  it('rewrites every key and listed path at or under the folder, and nothing beside it', () => {
    const { model: after, changed } = rekeyFolder(before, '/r/a', '/r/b', '/r');
    expect(changed).toBe(true);
    expect(after.jiraViewByFolder).toEqual({ '/r/b': true, '/r': true });
    expect(after.sortByFolder).toEqual({ '/r/b': 'name-asc', '/r/ab': 'date-asc' });
    expect(after.jiraSortByFolder).toEqual({ '/r/b/sub': 'priority' });
    expect(after.favoriteByFolder).toEqual({ '/r/b/sub': true });
    expect(after.noteOrderByFolder).toEqual({ '/r/b/l1': ['/r/b/l1/n.md', '/r/ab/n.md'] });
    expect(after.childFolderOrderByParent).toEqual({ '/r/b': ['/r/b/z', '/r/b/sub'] });
    expect(after.selectedTagsByFile).toEqual({ '/r/b/n.md': ['work'], '/r/ab/n.md': ['idea'] });
    expect(after.priorityByFile).toEqual({ '/r/b/sub/m.md': 'high' });
    expect(after.pinnedByFile).toEqual({ '/r/b/n.md': true });
    expect(after.favoriteByFile).toEqual({ '/r/b/n.md': true });
    expect(after.favoriteTitleByFile).toEqual({ '/r/b/n.md': 'N' });
    // A renamed lane goes last on its board.
    expect(after.jiraLaneOrderByFolder).toEqual({ '/r': ['/r/x', '/r/y', '/r/b'], '/r/b': ['/r/b/l1', '/r/b/l2'] });
  });

  it('a folder moved off a board leaves its lane order; onto a list parent it joins no lane order', () => {
    const { model: after } = rekeyFolder(before, '/r/a', '/s/a', '/s');
    expect(after.jiraLaneOrderByFolder['/r']).toEqual(['/r/x', '/r/y']);
    expect(after.jiraLaneOrderByFolder['/s']).toBeUndefined();
  });

  it('the same path changes nothing', () => {
    expect(rekeyFolder(before, '/r/a', '/r/a', '/r')).toEqual({ model: before, changed: false });
  });
});

describe('rekeyNote', () => {
  const before = model({
    selectedTagsByFile: { '/f/a.md': ['x'] },
    priorityByFile: { '/f/a.md': 'now' },
    pinnedByFile: { '/f/a.md': true, '/f/b.md': false },
    favoriteByFile: { '/f/a.md': true },
    favoriteTitleByFile: { '/f/a.md': 'A' },
    noteOrderByFolder: { '/f': ['/f/b.md', '/f/a.md'] },
  });

  it('moves everything about the note to the new path', () => {
    const { model: after, changed } = rekeyNote(before, '/f/a.md', '/g/a2.md');
    expect(changed).toBe(true);
    expect(after.selectedTagsByFile).toEqual({ '/g/a2.md': ['x'] });
    expect(after.priorityByFile).toEqual({ '/g/a2.md': 'now' });
    expect(after.pinnedByFile).toEqual({ '/g/a2.md': true, '/f/b.md': false });
    expect(after.favoriteByFile).toEqual({ '/g/a2.md': true });
    expect(after.favoriteTitleByFile).toEqual({ '/g/a2.md': 'A' });
    expect(after.noteOrderByFolder).toEqual({ '/f': ['/f/b.md', '/g/a2.md'] });
  });

  it('an explicit "not pinned" does not travel; a note without metadata changes nothing', () => {
    expect(rekeyNote(before, '/f/b.md', '/f/c.md').model.pinnedByFile).toEqual({ '/f/a.md': true });
    expect(rekeyNote(before, '/f/none.md', '/f/other.md').changed).toBe(false);
  });
});

describe('dropNote', () => {
  it('drops everything about the note and takes it out of manual orders', () => {
    const before = model({
      selectedTagsByFile: { '/f/a.md': ['x'] },
      favoriteByFile: { '/f/a.md': true },
      noteOrderByFolder: { '/f': ['/f/a.md', '/f/b.md'] },
    });
    const { model: after, changed } = dropNote(before, '/f/a.md');
    expect(changed).toBe(true);
    expect(after.selectedTagsByFile).toEqual({});
    expect(after.favoriteByFile).toEqual({});
    expect(after.noteOrderByFolder).toEqual({ '/f': ['/f/b.md'] });
    expect(dropNote(after, '/f/a.md').changed).toBe(false);
  });
});

describe('dropping favourites', () => {
  const before = model({
    favoriteByFolder: { '/r/a': true, '/r/ab': true, '/r/a/sub': true },
    favoriteByFile: { '/r/a/n.md': true, '/r/ab/n.md': true, '/gone/n.md': true },
    favoriteTitleByFile: { '/r/a/n.md': 'N', '/r/ab/n.md': 'M' },
  });

  it('under a deleted folder, and not beside it', () => {
    const { model: after, changed } = dropFavoritesUnder(before, '/r/a');
    expect(changed).toBe(true);
    expect(after.favoriteByFolder).toEqual({ '/r/ab': true });
    expect(after.favoriteByFile).toEqual({ '/r/ab/n.md': true, '/gone/n.md': true });
    expect(after.favoriteTitleByFile).toEqual({ '/r/ab/n.md': 'M' });
  });

  it('whose folder is missing from the trees', () => {
    const { model: after } = dropMissingFavorites(before, new Set(['/r', '/r/a', '/r/ab']));
    expect(after.favoriteByFolder).toEqual({ '/r/a': true, '/r/ab': true });
    expect(after.favoriteByFile).toEqual({ '/r/a/n.md': true, '/r/ab/n.md': true });
    expect(dropMissingFavorites(after, new Set(['/r', '/r/a', '/r/ab'])).changed).toBe(false);
  });
});
