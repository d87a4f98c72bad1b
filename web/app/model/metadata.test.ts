import { describe, expect, it } from 'vitest';
import {
  addDefinition,
  addTagToNote,
  applyMetadataDocument,
  deleteDefinition,
  emptyMetadata,
  isPinned,
  metadataDocument,
  priorityClasses,
  priorityColor,
  priorityOrder,
  renameDefinition,
  setPriorityColor,
  togglePin,
  type MetadataModel,
} from './metadata';

const model = (extra: Partial<MetadataModel> = {}): MetadataModel => ({ ...emptyMetadata(), ...extra });

describe('applyMetadataDocument', () => {
  it('puts the built-in priorities first and keeps the custom ones in order', () => {
    const applied = applyMetadataDocument({ availablePriorities: ['low', 'urgent', 'now', 'urgent', 'later'] });
    expect(applied.availablePriorities).toEqual(['now', 'high', 'medium', 'low', 'urgent', 'later']);
  });

  it('keeps only six-digit colours of available priorities', () => {
    const applied = applyMetadataDocument({
      availablePriorities: ['x'],
      priorityColors: { now: '#ABCDEF', high: '#abc', x: '#00ff00"><script>', low: 'red', ghost: '#123456' },
    });
    expect(applied.priorityColors).toEqual({ now: '#ABCDEF' });
  });

  it('reads folders and notes, dropping what does not fit', () => {
    const applied = applyMetadataDocument({
      availableTags: ['b', 'a'],
      folders: {
        '/r': { jiraView: true, favorite: true, sortMode: 'name-asc', jiraSortMode: 'none', childFolderOrder: ['/r/b', '/r/a'] },
        '/s': { jiraView: 'yes', sortMode: 'none', jiraSortMode: 'bogus', noteOrder: 'x', jiraLaneOrder: ['/s/l'] },
      },
      notes: {
        '/r/n.md': { tags: ['a'], priority: 'high', pinned: false, favorite: true, favoriteTitle: '  Title ' },
        '/r/m.md': { tags: [], priority: '', pinned: 'yes', favoriteTitle: '   ' },
        '/r/bad': 'not an object',
      },
    });
    expect(applied).toEqual({
      ...emptyMetadata(),
      availableTags: ['b', 'a'],
      jiraViewByFolder: { '/r': true },
      favoriteByFolder: { '/r': true },
      sortByFolder: { '/r': 'name-asc' },
      jiraSortByFolder: { '/r': 'none' },
      childFolderOrderByParent: { '/r': ['/r/b', '/r/a'] },
      jiraLaneOrderByFolder: { '/s': ['/s/l'] },
      selectedTagsByFile: { '/r/n.md': ['a'], '/r/m.md': [] },
      priorityByFile: { '/r/n.md': 'high' },
      pinnedByFile: { '/r/n.md': false },
      favoriteByFile: { '/r/n.md': true },
      favoriteTitleByFile: { '/r/n.md': 'Title' },
    });
  });

  it('survives a document that is not shaped as expected', () => {
    expect(applyMetadataDocument({ folders: [], notes: null, availableTags: 'x', priorityColors: [] })).toEqual(emptyMetadata());
  });
});

describe('metadataDocument', () => {
  it('writes entries only where something is set, and reads back to the same model', () => {
    const source = model({
      availableTags: ['work'],
      availablePriorities: ['now', 'high', 'medium', 'low', 'later'],
      priorityColors: { later: '#123456' },
      selectedTagsByFile: { '/r/a.md': ['work'], '/r/empty.md': [] },
      priorityByFile: { '/r/b.md': 'later' },
      pinnedByFile: { '/r/c.md': false },
      favoriteByFile: { '/r/d.md': true },
      favoriteTitleByFile: { '/r/d.md': 'Dee', '/r/a.md': 'not a favourite' },
      favoriteByFolder: { '/r': true },
      jiraViewByFolder: { '/r/board': true },
      jiraLaneOrderByFolder: { '/r/board': ['/r/board/l'], '/r/x': [] },
      sortByFolder: { '/r/s': 'date-desc' },
      jiraSortByFolder: { '/r/board': 'none' },
    });
    const document = metadataDocument(source);
    expect(document.notes).toEqual({
      '/r/a.md': { tags: ['work'] },
      '/r/b.md': { tags: [], priority: 'later' },
      '/r/c.md': { tags: [], pinned: false },
      '/r/d.md': { tags: [], favorite: true, favoriteTitle: 'Dee' },
    });
    expect(document.folders).toEqual({
      '/r': { favorite: true },
      '/r/board': { jiraView: true, jiraLaneOrder: ['/r/board/l'], jiraSortMode: 'none' },
      '/r/s': { sortMode: 'date-desc' },
    });
    const back = applyMetadataDocument(JSON.parse(JSON.stringify(document)));
    expect(back.priorityByFile).toEqual(source.priorityByFile);
    expect(back.favoriteTitleByFile).toEqual({ '/r/d.md': 'Dee' });
    expect(back.jiraLaneOrderByFolder).toEqual({ '/r/board': ['/r/board/l'] });
  });
});

describe('priorities', () => {
  it('orders built-ins first, then the rest by name with digits by value', () => {
    expect(priorityOrder(['later', 'low', 'P10', 'now', 'p2', 'Asap'], 'en')).toEqual(['now', 'low', 'Asap', 'later', 'p2', 'P10']);
  });

  it.each([
    [{}, 'now', '#ff4a3d'],
    [{ now: '#000000' }, 'now', '#000000'],
    [{ now: '#000' }, 'now', '#ff4a3d'],
    [{}, 'later', '#5f5f5f'],
    [{ later: '#abcdef' }, 'later', '#abcdef'],
  ])('colour of %j %s is %s', (priorityColors, priority, colour) => {
    expect(priorityColor({ priorityColors }, priority)).toBe(colour);
  });

  it.each([
    [undefined, 'is-passive'],
    ['high', 'has-priority priority-high'],
    ['later', 'has-priority priority-custom'],
  ])('classes of %s', (priority, classes) => expect(priorityClasses(priority).join(' ')).toBe(classes));
});

describe('pins', () => {
  const tutorial = '/t';
  const onboarding = '/t/Welcome/Onboarding Kestova 0.3.md';
  const latex = '/t/LaTeX/01 - Fence names.md';

  it.each([
    [onboarding, {}, true],
    [latex, {}, true],
    ['/t/Other/01 - Fence names.md', {}, false],
    ['/u/Onboarding Kestova 0.3.md', {}, false],
    [onboarding, { [onboarding]: false }, false],
    ['/u/a.md', { '/u/a.md': true }, true],
  ])('%s with %j is pinned: %s', (path, pinnedByFile, pinned) => {
    expect(isPinned({ pinnedByFile }, path, tutorial)).toBe(pinned);
  });

  it('unpinning a default pin stores false; pinning again removes it', () => {
    const off = togglePin({}, onboarding, tutorial);
    expect(off).toEqual({ [onboarding]: false });
    expect(togglePin(off, onboarding, tutorial)).toEqual({});
  });

  it('an explicit pin on a default-pinned note can still be taken off', () => {
    expect(togglePin({ [onboarding]: true }, onboarding, tutorial)).toEqual({ [onboarding]: false });
  });

  it('an ordinary note toggles between true and no entry', () => {
    const on = togglePin({}, '/u/a.md', tutorial);
    expect(on).toEqual({ '/u/a.md': true });
    expect(togglePin(on, '/u/a.md', tutorial)).toEqual({});
  });
});

describe('tags on a note', () => {
  it('adding "Work" when "work" exists tags the note "work" and keeps the definitions', () => {
    const next = addTagToNote(model(), '/n.md', ' Work ')!;
    expect(next.availableTags).toEqual(emptyMetadata().availableTags);
    expect(next.selectedTagsByFile['/n.md']).toEqual(['work']);
  });

  it('a new name becomes a definition; a tag already on the note is not added twice', () => {
    const once = addTagToNote(model(), '/n.md', 'fresh')!;
    const twice = addTagToNote(once, '/n.md', 'FRESH')!;
    expect(twice.availableTags.at(-1)).toBe('fresh');
    expect(twice.selectedTagsByFile['/n.md']).toEqual(['fresh']);
    expect(addTagToNote(model(), '/n.md', '   ')).toBeNull();
  });
});

describe('definitions', () => {
  it.each([
    ['tag', '', null],
    ['tag', 'WORK', null],
    ['tag', 'new', ['work', 'private', 'idea', 'todo', 'reference', 'new']],
    ['priority', 'High', null],
  ] as const)('add %s %j', (kind, name, list) => {
    const next = addDefinition(model(), kind, name);
    if (list === null) expect(next).toBeNull();
    else expect(next?.availableTags).toEqual(list);
  });

  it('renaming "idea" to "Todo" while "todo" exists does nothing', () => {
    expect(renameDefinition(model(), 'tag', 'idea', 'Todo')).toBeNull();
    expect(renameDefinition(model(), 'tag', 'idea', ' idea ')).toBeNull();
  });

  it('renaming a tag rewrites notes and merges a duplicate', () => {
    const before = model({ availableTags: ['a', 'b'], selectedTagsByFile: { '/n.md': ['a', 'c'] } });
    const next = renameDefinition(before, 'tag', 'a', 'c')!;
    expect(next.availableTags).toEqual(['c', 'b']);
    expect(next.selectedTagsByFile['/n.md']).toEqual(['c']);
  });

  it('renaming a priority moves its colour and rewrites notes', () => {
    const before = model({ priorityColors: { high: '#111111' }, priorityByFile: { '/n.md': 'high', '/m.md': 'low' } });
    const next = renameDefinition(before, 'priority', 'high', 'urgent')!;
    expect(next.availablePriorities).toEqual(['now', 'urgent', 'medium', 'low']);
    expect(next.priorityColors).toEqual({ urgent: '#111111' });
    expect(next.priorityByFile).toEqual({ '/n.md': 'urgent', '/m.md': 'low' });
  });

  it('deleting a priority clears it from every note and drops its colour', () => {
    const before = model({
      priorityColors: { low: '#222222' },
      priorityByFile: { '/a.md': 'low', '/b.md': 'low', '/c.md': 'low', '/d.md': 'now' },
    });
    const next = deleteDefinition(before, 'priority', 'low');
    expect(next.priorityByFile).toEqual({ '/d.md': 'now' });
    expect(next.priorityColors).toEqual({});
    expect(next.availablePriorities).toEqual(['now', 'high', 'medium']);
  });

  it('deleting a tag takes it off every note', () => {
    const next = deleteDefinition(model({ selectedTagsByFile: { '/a.md': ['work', 'idea'] } }), 'tag', 'work');
    expect(next.selectedTagsByFile['/a.md']).toEqual(['idea']);
    expect(next.availableTags).not.toContain('work');
  });

  it.each([
    ['now', '#00ff00', true],
    ['now', '#0f0', false],
    ['now', '#00ff00;background:url(x)', false],
    ['ghost', '#00ff00', false],
  ])('colour %s %s accepted: %s', (priority, colour, accepted) => {
    expect(setPriorityColor(model(), priority, colour) !== null).toBe(accepted);
  });
});
