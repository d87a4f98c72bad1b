import type { FeatureSet, NotesApi, Page } from '../app';
import { bootPage } from '../app/startup';
import { fakeApi, fakeBridge, folder, note, pageWindow, settle } from '../app/testing';
import { libraryFeature } from './index';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

/** Boots the page with the library and an editor stand-in that records its save hooks. */
async function boot(overrides: Partial<Record<keyof NotesApi, unknown>> = {}) {
  document.body.innerHTML = '<div id="app"></div>';
  const fake = fakeApi(overrides);
  window.notesApi = fake.api;
  const hooks: string[] = [];
  const editor: FeatureSet = {
    name: 'editor',
    editor: {
      flushPendingSave: async (page) => {
        hooks.push(`flush ${page.state.note.path}`);
      },
      dropPendingSave: async (page) => {
        hooks.push(`drop ${page.state.note.path}`);
      },
    },
  };
  const { page, started } = bootPage(window, libraryFeature, editor);
  await started;
  await settle();
  return { ...fake, page, hooks };
}

const trees = [folder('/r', [folder('/r/a'), folder('/r/b')])];
const library = {
  getTrees: trees,
  listFiles: async (path: string) => (path === '/r/a' ? [note('/r/a/1.md', { previewTitle: 'One' })] : [note(`${path}/x.md`)]),
  readFile: async () => 'text',
  saveMetadata: true,
};

/** Confirms the confirmation dialog once it shows. */
async function confirmDialog() {
  await settle();
  const confirm = document.querySelector<HTMLButtonElement>('.input-dialog .dialog-confirm');
  expect(confirm).not.toBeNull();
  confirm!.click();
  await settle(40);
}

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = '';
});

describe('deleting a folder', () => {
  it('drops the pending save when the open note lies inside, and clears the lanes', async () => {
    const { page, hooks, calls } = await boot({
      ...library,
      getMetadata: { notes: { '/r/a/1.md': { tags: [], favorite: true } } },
      deleteFolder: [folder('/r', [folder('/r/b')])],
      showFolderContextMenu: { action: 'deleteFolder', folderPath: '/r/a' },
    });
    await page.features.navigation.selectFolder(page, '/r/a');
    expect(page.state.note.path).toBe('/r/a/1.md');
    hooks.length = 0;
    page.mount.querySelector('[data-folder="%2Fr%2Fa"] .tree-item-menu')!.dispatchEvent(new MouseEvent('click', { bubbles: true }));
    await confirmDialog();
    expect(hooks).toEqual(['drop /r/a/1.md']);
    expect(calls).toContain('deleteFolder("/r/a")');
    expect(page.state.library.folder).toBe('');
    expect(page.state.note.path).toBe('');
    expect(page.state.metadata.favoriteByFile).toEqual({});
    expect(calls.filter((call) => call.startsWith('saveMetadata')).at(-1)).toContain('"notes":{}');
  });

  it('writes the pending save first when the open note lies elsewhere', async () => {
    const { page, hooks } = await boot({
      ...library,
      deleteFolder: [folder('/r', [folder('/r/a')])],
      showFolderContextMenu: { action: 'deleteFolder', folderPath: '/r/b' },
    });
    await page.features.navigation.selectFolder(page, '/r/a');
    hooks.length = 0;
    page.mount.querySelector('[data-folder="%2Fr%2Fb"] .tree-item-menu')!.dispatchEvent(new MouseEvent('click', { bubbles: true }));
    await confirmDialog();
    expect(hooks).toEqual(['flush /r/a/1.md']);
    expect(page.state.library.folder).toBe('/r/a');
  });

  it('gives the focus to the first root shown, not to the tutorial folded away', async () => {
    const tutorial = folder('/t', [], { isTutorial: true });
    const { page } = await boot({
      ...library,
      getTrees: [tutorial, ...trees],
      getAppState: { tutorialCollapsed: true, dismissedReleaseNotesVersions: ['0.4'] },
      deleteFolder: [tutorial, folder('/r', [folder('/r/a')])],
      showFolderContextMenu: { action: 'deleteFolder', folderPath: '/r/b' },
    });
    expect(page.mount.querySelector('[data-folder="%2Ft"]')).toBeNull();
    page.mount.querySelector('[data-folder="%2Fr%2Fb"] .tree-item-menu')!.dispatchEvent(new MouseEvent('click', { bubbles: true }));
    await confirmDialog();
    expect(page.doc.activeElement).toBe(page.mount.querySelector('.tree-item[data-folder="%2Fr"]'));
  });
});

describe('search', () => {
  it('sends nothing below three characters and only the last query after the quiet time', async () => {
    vi.useFakeTimers();
    const searchNotes = vi.fn(async (query: string) => [note(`/r/a/${query}.md`)]);
    const { page } = await boot({ ...library, searchNotes });
    page.mount.querySelector<HTMLButtonElement>('.file-search-button')!.click();
    const type = (value: string) => {
      const input = page.mount.querySelector<HTMLInputElement>('.file-search-input')!;
      input.value = value;
      input.dispatchEvent(new Event('input', { bubbles: true }));
    };
    type('ab');
    await vi.advanceTimersByTimeAsync(1000);
    expect(searchNotes).not.toHaveBeenCalled();
    expect(page.mount.querySelector('.file-list')!.textContent).toBe('Type at least 3 characters');
    type('abc');
    await vi.advanceTimersByTimeAsync(200);
    type('abcd');
    await vi.advanceTimersByTimeAsync(249);
    expect(searchNotes).not.toHaveBeenCalled();
    expect(page.mount.querySelector('.file-list')!.textContent).toBe('Searching…');
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(searchNotes.mock.calls).toEqual([['abcd']]);
    expect(page.state.library.searchResults.map((file) => file.path)).toEqual(['/r/a/abcd.md']);
  });

  it('keeps the results true to the notes renamed and deleted from them', async () => {
    vi.useFakeTimers();
    const { page } = await boot({
      ...library,
      searchNotes: async () => [note('/r/a/1.md'), note('/r/b/x.md')],
      renameNote: note('/r/a/uno.md'),
      deleteFile: { filePath: '/trash/x.md', permanentlyDeleted: false },
    });
    page.mount.querySelector<HTMLButtonElement>('.file-search-button')!.click();
    const input = page.mount.querySelector<HTMLInputElement>('.file-search-input')!;
    input.value = 'one';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    await vi.advanceTimersByTimeAsync(250);
    await settle();
    const shown = () => [...page.mount.querySelectorAll<HTMLElement>('.file-list .file-item')].map((item) => decodeURIComponent(item.dataset.file!));
    expect(shown()).toEqual(['/r/a/1.md', '/r/b/x.md']);

    const { deleteOpenNote, renameNote } = await import('./noteActions');
    const renaming = renameNote(page, '/r/a/1.md');
    await settle();
    document.querySelector<HTMLButtonElement>('.input-dialog .dialog-confirm')!.click();
    await renaming;
    expect(shown()).toEqual(['/r/a/uno.md', '/r/b/x.md']);

    page.state.library.folder = '/r/b';
    page.state.note.path = '/r/b/x.md';
    const deleting = deleteOpenNote(page);
    await confirmDialog();
    await deleting;
    expect(shown()).toEqual(['/r/a/uno.md']);
  });

  it('drops an answer that arrives after the query changed', async () => {
    vi.useFakeTimers();
    let answer!: (files: unknown[]) => void;
    const searchNotes = vi.fn(() => new Promise((resolve) => (answer = resolve)));
    const { page } = await boot({ ...library, searchNotes });
    page.mount.querySelector<HTMLButtonElement>('.file-search-button')!.click();
    const input = () => page.mount.querySelector<HTMLInputElement>('.file-search-input')!;
    input().value = 'first';
    input().dispatchEvent(new Event('input', { bubbles: true }));
    await vi.advanceTimersByTimeAsync(250);
    input().value = 'second';
    input().dispatchEvent(new Event('input', { bubbles: true }));
    answer([note('/r/a/stale.md')]);
    await settle();
    expect(page.state.library.searchResults).toEqual([]);
    expect(page.state.library.searchLoading).toBe(true);
  });
});

describe('markup from data', () => {
  it('shows names literally and lets only six-digit colours into styles', async () => {
    const odd = '<img src=x onerror="alert(1)">&amp;';
    const { page } = await boot({
      ...library,
      getTrees: [folder('/r', [folder(`/r/${odd}`)])],
      listFiles: async () => [note('/r/n.md', { name: `${odd}.md`, previewTitle: '' })],
      getMetadata: {
        availablePriorities: ['custom'],
        priorityColors: { custom: '#123456;background:url(x)', high: '#abcdef' },
        notes: { '/r/n.md': { tags: [odd], priority: 'custom' } },
      },
    });
    const mount = page.mount;
    expect(mount.querySelector('img')).toBeNull();
    expect([...mount.querySelectorAll('.tree-item-name > span')].map((el) => el.textContent)).toContain(odd);
    expect(mount.querySelector('.file-item-preview')!.textContent).toBe(`${odd}.md`);
    expect(mount.querySelector('.tag-pill')!.textContent).toBe(odd);
    const pill = mount.querySelector<HTMLElement>('.priority-pill')!;
    expect(pill.getAttribute('style')).toBe('--priority-color: #5f5f5f; --jira-priority-accent: #5f5f5f');
  });
});

describe('events from the back end', () => {
  it('takes a synced metadata document over and redraws the list', async () => {
    let document_: Record<string, unknown> = {};
    const { page, listeners } = await boot({ ...library, getMetadata: async () => document_ });
    await page.features.navigation.selectFolder(page, '/r/a');
    expect(page.mount.querySelector('.priority-pill')!.textContent).toBe('Priority');
    document_ = { notes: { '/r/a/1.md': { tags: ['work'], priority: 'now' } } };
    listeners.get('onMetadataChanged')!(null);
    await settle(40);
    expect(page.mount.querySelector('.priority-pill')!.textContent).toBe('now');
    expect(page.mount.querySelector('.tag-pill')!.textContent).toBe('work');
  });

  it('drops favourites whose folder went away outside the app, and saves', async () => {
    let current = trees;
    const { page, listeners, calls } = await boot({
      ...library,
      getTrees: async () => current,
      getMetadata: { folders: { '/r/b': { favorite: true } }, notes: { '/r/b/x.md': { tags: [], favorite: true } } },
    });
    expect(page.mount.querySelectorAll('.favorite-item')).toHaveLength(2);
    current = [folder('/r', [folder('/r/a')])];
    listeners.get('onFolderTreeChanged')!(null);
    await settle(40);
    expect(page.mount.querySelectorAll('.favorite-item')).toHaveLength(0);
    expect(page.state.metadata.favoriteByFolder).toEqual({});
    expect(calls.filter((call) => call.startsWith('saveMetadata')).at(-1)).toContain('"notes":{}');
  });
});

// The item leaves the Favourites section with the focus on it: the focus must not fall to the page.
describe('"Unfavorite note" in the Favourites section', () => {
  it.each([
    ['the first of two', '/r/a/1.md', 'favorite /r/b/x.md'],
    ['the last', '/r/b/x.md', 'tree /r'],
  ])('unfavouriting %s gives the focus to the item that takes its place', async (_which, path, focused) => {
    const { page } = await boot({
      ...library,
      getMetadata: { notes: { '/r/a/1.md': { tags: [], favorite: true }, '/r/b/x.md': { tags: [], favorite: true } } },
      showFavoriteContextMenu: 'unfavorite',
    });
    const item = page.mount.querySelector<HTMLElement>(`[data-favorite-file="${encodeURIComponent(path)}"]`)!;
    item.focus();
    item.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
    await settle(40);
    expect(page.state.metadata.favoriteByFile).not.toHaveProperty([path]);
    const active = page.doc.activeElement as HTMLElement;
    const { favoriteFile, folder: tree } = active.dataset;
    expect(favoriteFile !== undefined ? `favorite ${decodeURIComponent(favoriteFile)}` : tree !== undefined ? `tree ${decodeURIComponent(tree)}` : active.tagName).toBe(focused);
  });
});

// The folder menu of a favourite folder offers "Unfavorite folder": chosen from the Favourites
// section, the item goes away with the focus on it, as a favourite note's does.
describe('"Unfavorite folder" in the Favourites section', () => {
  it.each([
    ['the first of two', '/r/a', 'favorite /r/b'],
    ['the last', '/r/b', 'tree /r'],
  ])('unfavouriting %s gives the focus to the item that takes its place', async (_which, path, focused) => {
    const { page } = await boot({
      ...library,
      getMetadata: { folders: { '/r/a': { favorite: true }, '/r/b': { favorite: true } } },
      showFolderContextMenu: { action: 'toggleFavorite' },
    });
    const item = page.mount.querySelector<HTMLElement>(`[data-favorite-folder="${encodeURIComponent(path)}"]`)!;
    item.focus();
    item.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
    await settle(40);
    expect(page.state.metadata.favoriteByFolder).not.toHaveProperty([path]);
    const active = page.doc.activeElement as HTMLElement;
    const { favoriteFolder, folder: tree } = active.dataset;
    expect(favoriteFolder !== undefined ? `favorite ${decodeURIComponent(favoriteFolder)}` : tree !== undefined ? `tree ${decodeURIComponent(tree)}` : active.tagName).toBe(focused);
  });

  it('keeps the focus on the tree item when the folder is unfavourited from its own item', async () => {
    const { page } = await boot({
      ...library,
      getMetadata: { folders: { '/r/b': { favorite: true } } },
      showFolderContextMenu: { action: 'toggleFavorite' },
    });
    const item = page.mount.querySelector<HTMLElement>(`.tree-item[data-folder="${encodeURIComponent('/r/b')}"]`)!;
    item.focus();
    item.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
    await settle(40);
    expect(page.state.metadata.favoriteByFolder).not.toHaveProperty(['/r/b']);
    expect((page.doc.activeElement as HTMLElement).dataset.folder).toBe(encodeURIComponent('/r/b'));
  });
});

describe('folder events of a sync download', () => {
  it('list the shown folder again only when they name it; the watcher\'s (no folders) always does', async () => {
    const { page, listeners, calls } = await boot(library);
    await page.features.navigation.selectFolder(page, '/r/a');
    const listings = () => calls.filter((call) => call.startsWith('listFiles(')).length;
    const cases = [
      { payload: { folders: ['/r/b', '/r/a/images'] }, listed: 0 },
      { payload: { folders: ['/r/a'] }, listed: 1 },
      { payload: null, listed: 1 },
    ];
    for (const { payload, listed } of cases) {
      const before = listings();
      listeners.get('onFolderTreeChanged')!({ event: 'notes:folder-tree-changed', payload });
      await settle(40);
      expect([payload, listings() - before]).toEqual([payload, listed]);
    }
  });
});

describe('priorities in a priority order', () => {
  it('moves a note at once when its priority changes', async () => {
    const { page } = await boot({
      ...library,
      listFiles: async () => [note('/r/a/1.md', { previewTitle: 'One' }), note('/r/a/2.md', { previewTitle: 'Two' })],
      getMetadata: { folders: { '/r/a': { sortMode: 'priority-asc' } }, notes: { '/r/a/1.md': { tags: [], priority: 'high' } } },
    });
    await page.features.navigation.selectFolder(page, '/r/a');
    const order = () => [...page.mount.querySelectorAll('.file-item .file-item-title')].map((el) => el.textContent);
    // Low to high: without priority first.
    expect(order()).toEqual(['Two', 'One']);
    page.mount.querySelector<HTMLElement>('[data-priority-file="%2Fr%2Fa%2F2.md"]')!.click();
    await settle(40);
    page.mount.querySelector<HTMLElement>('.priority-menu [data-priority="now"]')!.click();
    await settle(40);
    expect(order()).toEqual(['One', 'Two']);
    expect(page.mount.querySelector('.priority-menu')).toBeNull();
  });
});

describe('a note opened while its folder loads', () => {
  /**
   * Boots with an editor stand-in that numbers its opens as the editor session does, and a
   * listing of /r/b that waits until `release` is called.
   */
  async function bootWithSlowListing() {
    let release: () => void = () => {};
    let opens = 0;
    let requested = '';
    const opened: string[] = [];
    const editor: FeatureSet = {
      name: 'editor',
      navigation: {
        async openNote(page, filePath) {
          opens += 1;
          requested = filePath;
          page.state.note.path = filePath;
          opened.push(filePath);
        },
      },
      editor: {
        openRequest: () => ({ generation: opens, path: requested }),
        holdsNote: (page, path) => page.state.note.path === path,
      },
    };
    document.body.innerHTML = '<div id="app"></div>';
    const fake = fakeApi({
      ...library,
      listFiles: (path: string) =>
        path === '/r/b'
          ? new Promise((resolve) => {
              release = () => resolve([note('/r/b/first.md'), note('/r/b/second.md')]);
            })
          : Promise.resolve([note(`${path}/x.md`)]),
    });
    window.notesApi = fake.api;
    const { page, started } = bootPage(window, libraryFeature, editor);
    await started;
    await settle();
    return { page, opened, release: () => release() };
  }

  it.each([
    { name: 'a note of the folder stays open', click: '/r/b/second.md', stored: undefined, open: '/r/b/second.md', opened: ['/r/b/second.md'] },
    { name: 'and wins over the stored note', click: '/r/b/second.md', stored: '/r/b/first.md', open: '/r/b/second.md', opened: ['/r/b/second.md'] },
    { name: 'a note of another folder gives way to the first', click: '/r/a/x.md', stored: undefined, open: '/r/b/first.md', opened: ['/r/a/x.md', '/r/b/first.md'] },
  ])('$name', async ({ click, stored, open, opened: expected }) => {
    const { page, opened, release } = await bootWithSlowListing();
    opened.length = 0;
    const selecting = page.features.navigation.selectFolder(page, '/r/b', { note: stored });
    await settle();
    await page.features.navigation.openNote(page, click);
    release();
    await selecting;
    expect(page.state.library.folder).toBe('/r/b');
    expect(page.state.library.files.map((file) => file.path)).toEqual(['/r/b/first.md', '/r/b/second.md']);
    expect(page.state.note.path).toBe(open);
    expect(opened).toEqual(expected);
  });

  it.each([
    { name: 'opens the first note', between: null, open: '/r/b/first.md', opened: ['/r/b/first.md'] },
    { name: 'leaves a note opened meanwhile open', between: '/r/b/second.md', open: '/r/b/second.md', opened: ['/r/b/second.md'] },
  ])('a click in the folder bar paints the list first, then $name', async ({ between, open, opened: expected }) => {
    const { page, opened, release } = await bootWithSlowListing();
    opened.length = 0;
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((callback) => frames.push(callback));
    page.mount.querySelector<HTMLElement>('.tree [data-folder="%2Fr%2Fb"]')!.click();
    await settle();
    release();
    await settle();
    const listed = [...page.mount.querySelectorAll<HTMLElement>('.lane-list [data-file]')].map((item) => decodeURIComponent(item.dataset.file!));
    expect(listed).toEqual(['/r/b/first.md', '/r/b/second.md']);
    expect(opened).toEqual([]);
    if (between) await page.features.navigation.openNote(page, between);
    for (let frame = 0; frame < 2; frame += 1) for (const callback of frames.splice(0)) callback(0);
    await settle();
    // The opening waits for a task after the second frame: work inside it would hold that frame.
    expect(opened).toEqual(between ? [between] : []);
    await new Promise((resolve) => setTimeout(resolve, 0));
    await settle();
    expect(page.state.note.path).toBe(open);
    expect(opened).toEqual(expected);
  });

  it.each([
    { stored: '/r/b/first.md', opened: ['/r/b/first.md'] },
    { stored: '/r/b/second.md', opened: ['/r/b/first.md', '/r/b/second.md'] },
  ])('the stored note $stored is read once', async ({ stored, opened: expected }) => {
    const { page, opened, release } = await bootWithSlowListing();
    opened.length = 0;
    const selecting = page.features.navigation.selectFolder(page, '/r/b', { note: stored });
    await settle();
    release();
    await selecting;
    expect(page.state.note.path).toBe(stored);
    expect(opened).toEqual(expected);
  });

  it('the stored note gives way to a note opened while the first one opens', async () => {
    const { page, opened, release } = await bootWithSlowListing();
    opened.length = 0;
    const openNote = page.features.navigation.openNote;
    // The user's click lands while the folder's own first note is opening.
    page.features.navigation.openNote = async (p, path) => {
      await openNote(p, path);
      if (path === '/r/b/first.md') await openNote(p, '/r/b/second.md');
    };
    const selecting = page.features.navigation.selectFolder(page, '/r/b', { note: '/r/b/first.md' });
    await settle();
    release();
    await selecting;
    expect(opened).toEqual(['/r/b/first.md', '/r/b/second.md']);
    expect(page.state.note.path).toBe('/r/b/second.md');
  });

  it.each([
    ['a folder', (page: Page) => page.features.navigation.selectFolder(page, '/r/b')],
    ['a favourite note', (page: Page) => page.features.navigation.openNoteInFolder(page, '/r/b/second.md')],
  ])('a folder chosen while %s loads keeps its own note', async (_name, start) => {
    const { page, opened, release } = await bootWithSlowListing();
    opened.length = 0;
    const starting = start(page);
    await settle();
    await page.features.navigation.selectFolder(page, '/r/a');
    release();
    await starting;
    expect(page.state.library.folder).toBe('/r/a');
    expect(page.state.note.path).toBe('/r/a/x.md');
    expect(opened).toEqual(['/r/a/x.md']);
  });
});

// The program's own move or delete of a note comes to every window. The main window gave the
// command and keeps its lists and the metadata (the favourite already re-keyed to the new path);
// a note window has neither to keep. Neither lists again, saves the metadata or closes the note.
describe("the program's own move or delete of a note, told to every window", () => {
  it.each([
    { window: 'main', url: undefined },
    { window: 'note', url: 'kestova://localhost/index.html?note=%2Fr%2Fa%2F1.md' },
  ])('changes nothing in the library of the $window window', async ({ url }) => {
    const fake = fakeApi({ ...library, getMetadata: { notes: { '/r/a/1.md': { tags: [], favorite: true } } } });
    const win = url ? pageWindow({ url, api: fake.api, bridge: fakeBridge().bridge }) : window;
    if (!url) {
      document.body.innerHTML = '<div id="app"></div>';
      window.notesApi = fake.api;
    }
    const { page, started } = bootPage(win, libraryFeature);
    await started;
    await settle();
    if (!url) await page.features.navigation.selectFolder(page, '/r/a');
    page.state.note.path = '/r/a/1.md';
    const calls = fake.calls.length;
    for (const movedTo of ['/r/b/1.md', undefined]) {
      fake.listeners.get('onNoteFileChanged')!({ action: 'deleted', path: '/r/a/1.md', folderPath: '/r/a', mtimeMs: null, size: null, fromApp: true, movedTo });
      await settle(40);
    }
    expect(fake.calls.slice(calls)).toEqual([]);
    expect(page.state.metadata.favoriteByFile).toHaveProperty(['/r/a/1.md']);
    expect(page.state.note.path).toBe('/r/a/1.md');
  });
});

describe('the open note deleted outside the app', () => {
  it.each([
    { dirty: false, open: '' },
    { dirty: true, open: '/r/a/1.md' },
  ])('is closed unless it holds unsaved edits (unsaved: $dirty)', async ({ dirty, open }) => {
    let listed = [note('/r/a/1.md', { previewTitle: 'One' })];
    const { page, listeners } = await boot({ ...library, listFiles: async () => listed });
    await page.features.navigation.selectFolder(page, '/r/a');
    page.state.note.path = '/r/a/1.md';
    page.state.note.dirty = dirty;
    listed = [];
    listeners.get('onNoteFileChanged')!({ action: 'deleted', path: '/r/a/1.md', folderPath: '/r/a', mtimeMs: 0, size: 0 });
    await settle(40);
    expect(page.state.note.path).toBe(open);
  });
});

describe('the keyboard focus when a folder opens', () => {
  // /r/a and /r/n hold notes, /r/b is a board and /r/e is empty; /r/n is a favourite too.
  const listing: Record<string, string[]> = { '/r/a': ['/r/a/1.md'], '/r/n': ['/r/n/1.md', '/r/n/2.md'] };

  /**
   * Boots with an editor stand-in that marks a note open as the editor does: the note's list
   * item takes the focus unless the opening keeps it where it is.
   */
  async function bootFolders() {
    const editor: FeatureSet = {
      name: 'editor',
      navigation: {
        async openNote(page, filePath, options) {
          page.state.note.path = filePath;
          if (!options?.preserveFocus) page.setFocusTarget({ lane: 'files', path: filePath });
          page.features.lanes.showLibraryChange(page);
        },
      },
    };
    document.body.innerHTML = '<div id="app"></div>';
    const fake = fakeApi({
      getTrees: [folder('/r', [folder('/r/a'), folder('/r/b'), folder('/r/e', [], { noteCount: 0, totalNoteCount: 0 }), folder('/r/n')])],
      getMetadata: { folders: { '/r/b': { jiraView: true }, '/r/n': { favorite: true } } },
      listFiles: async (path: string) => (listing[path] ?? []).map((file) => note(file)),
    });
    window.notesApi = fake.api;
    const { page, started } = bootPage(window, libraryFeature, editor);
    await started;
    await settle();
    return page;
  }

  /** Lets the frames the opening waits for (and the focus given after them) pass. */
  async function framesPass() {
    for (let round = 0; round < 4; round += 1) {
      await new Promise((resolve) => requestAnimationFrame(() => resolve(null)));
      await new Promise((resolve) => setTimeout(resolve, 0));
      await settle();
    }
  }

  const treeItem = (path: string) => `.tree [data-folder="${encodeURIComponent(path)}"]`;
  const favoriteItem = (path: string) => `.lane-tree [data-favorite-folder="${encodeURIComponent(path)}"]`;
  const noteItem = (path: string) => `.lane-list [data-file="${encodeURIComponent(path)}"]`;

  /** The focused element as "tree /r/a", "favorite /r/n", "note /r/a/1.md" or its tag name. */
  function focusedItem(page: Page): string {
    const element = page.doc.activeElement as HTMLElement | null;
    const { folder: tree, favoriteFolder, file } = element?.dataset ?? {};
    if (tree !== undefined) return `tree ${decodeURIComponent(tree)}`;
    if (favoriteFolder !== undefined) return `favorite ${decodeURIComponent(favoriteFolder)}`;
    if (file !== undefined) return `note ${decodeURIComponent(file)}`;
    return element?.tagName ?? 'nothing';
  }

  it.each([
    { name: 'a folder of notes', from: '/r/a', item: treeItem('/r/n'), focused: 'tree /r/n' },
    { name: 'a board, from an empty folder', from: '/r/e', item: treeItem('/r/b'), focused: 'tree /r/b' },
    { name: 'an empty folder, from a board', from: '/r/b', item: treeItem('/r/e'), focused: 'tree /r/e' },
    { name: 'a folder of notes, from a board', from: '/r/b', item: treeItem('/r/a'), focused: 'tree /r/a' },
    { name: 'a favourite folder', from: '/r/a', item: favoriteItem('/r/n'), focused: 'favorite /r/n' },
  ])('opening $name from the folder bar leaves the focus on the item chosen', async ({ from, item, focused }) => {
    const page = await bootFolders();
    await page.features.navigation.selectFolder(page, from);
    await framesPass();
    // As the arrow keys do: the item takes the focus, then a click opens its folder.
    const target = page.mount.querySelector<HTMLElement>(item)!;
    target.focus();
    target.click();
    await framesPass();
    expect(focusedItem(page)).toBe(focused);
  });

  it('a folder opened from outside the folder bar focuses its first note in the list', async () => {
    const page = await bootFolders();
    await page.features.navigation.selectFolder(page, '/r/a');
    await framesPass();
    page.mount.querySelector<HTMLElement>(noteItem('/r/a/1.md'))!.focus();
    await page.features.navigation.selectFolder(page, '/r/n');
    await framesPass();
    expect([page.state.note.path, focusedItem(page)]).toEqual(['/r/n/1.md', 'note /r/n/1.md']);
  });
});
