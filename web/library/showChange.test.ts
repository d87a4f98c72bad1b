import type { FeatureSet, LibraryChangeOptions, MarkdownFile, NotesApi, Page } from '../app';
import { findFolder, showOverlay } from '../app';
import { bootPage } from '../app/startup';
import { fakeApi, folder, note, settle } from '../app/testing';
import { libraryFeature } from './index';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

/**
 * The library's changes shown in place: each case holds the elements a full render would draw
 * anew by identity (`toBe`: `toEqual` would take equal markup for the same elements).
 */

const notes = ['a', 'b', 'c'].map((name, index) => note(`/r/${name}.md`, { previewTitle: name.toUpperCase(), mtimeMs: 1000 - index }));

/**
 * Boots on /r with the library and an editor stand-in that opens a note as the editor does (the
 * lanes patched, the editor lane drawn again) and draws an element for the open note's editor.
 */
async function boot(overrides: Partial<Record<keyof NotesApi, unknown>> = {}, features: FeatureSet[] = []) {
  document.body.innerHTML = '<div id="app"></div>';
  const fake = fakeApi({
    getTrees: [folder('/r'), folder('/s'), folder('/tour', [], { isTutorial: true })],
    getMetadata: { folders: { '/s': { favorite: true } } },
    listFiles: async (path: string) => (path === '/r' ? notes : []).map((file) => ({ ...file })),
    saveMetadata: true,
    ...overrides,
  });
  window.notesApi = fake.api;
  let opens = 0;
  let requested = '';
  const editor: FeatureSet = {
    name: 'editor',
    navigation: {
      async openNote(page, path) {
        opens += 1;
        requested = path;
        page.state.note.path = path;
        page.features.lanes.showLibraryChange(page, { editorLane: true });
      },
    },
    editor: {
      openRequest: () => ({ generation: opens, path: requested }),
      holdsNote: (page, path) => page.state.note.path === path,
    },
    views: {
      editorLane: ({ state }) => `<section class="lane lane-editor"><div class="stand-in-editor">${state.note.path}</div></section>`,
    },
  };
  const { page, started } = bootPage(window, libraryFeature, editor, ...features);
  await started;
  await page.features.navigation.selectFolder(page, '/r');
  await settle();
  return { ...fake, page };
}

/** What a full render draws anew: the lanes, the folder bar and the list with their toolbars. */
const drawn = (page: Page) => [...page.mount.querySelectorAll('.lane-tree, .tree-titlebar, .tree, .lane-list, .file-toolbar, .file-list')];
const editorElement = (page: Page) => page.mount.querySelector('.stand-in-editor');
const at = (page: Page, selector: string) => {
  const element = page.mount.querySelector<HTMLElement>(selector);
  expect(element, selector).not.toBeNull();
  return element!;
};
const listed = (page: Page) => [...page.mount.querySelectorAll<HTMLElement>('.file-list [data-file]')].map((item) => decodeURIComponent(item.dataset.file ?? ''));
/** The folder bar's items: folders, and favourites marked with a star. */
const folders = (page: Page) =>
  [...page.mount.querySelectorAll<HTMLElement>('.tree [data-folder], .tree [data-favorite-folder]')].map((item) =>
    item.dataset.folder ? decodeURIComponent(item.dataset.folder) : `★${decodeURIComponent(item.dataset.favoriteFolder ?? '')}`,
  );

/** Expects `now` to be the very elements `kept`, in order. */
function expectSameElements(now: readonly Element[], kept: readonly Element[]): void {
  expect(now.length).toBe(kept.length);
  now.forEach((element, index) => expect(element).toBe(kept[index]));
}

/** Types `value` into the search field as a keystroke would, the caret left at `caret`. */
function type(page: Page, value: string, caret = value.length): void {
  const input = at(page, '.file-search-input') as HTMLInputElement;
  input.value = value;
  input.setSelectionRange(caret, caret);
  input.dispatchEvent(new Event('input', { bubbles: true }));
}

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = '';
});

describe('searching in place', () => {
  it('keeps the search field the same element, focused with its caret, while the lanes follow the query', async () => {
    let answer!: (files: MarkdownFile[]) => void;
    const { page } = await boot({ searchNotes: () => new Promise((resolve) => (answer = resolve)) });
    const kept = drawn(page);
    const editor = editorElement(page);
    at(page, '.file-search-button').click();
    await vi.waitFor(() => expect(document.activeElement).toBe(page.mount.querySelector('.file-search-input')));
    const input = document.activeElement as HTMLInputElement;
    type(page, 'ab', 1);
    expect(at(page, '.file-list').textContent).toBe('Type at least 3 characters');
    type(page, 'abc', 2);
    expect(at(page, '.file-list').textContent).toBe('Searching…');
    await vi.waitFor(() => expect(answer).toBeDefined());
    answer([note('/s/found.md', { previewTitle: 'Found' })]);
    await vi.waitFor(() => expect(listed(page)).toEqual(['/s/found.md']));
    // The folder bar shows the folders holding results.
    expect(folders(page)).toEqual(['/s']);
    expect(page.mount.querySelector('.file-search-input')).toBe(input);
    expect(document.activeElement).toBe(input);
    expect([input.value, input.selectionStart, input.selectionEnd]).toEqual(['abc', 2, 2]);
    expectSameElements(drawn(page), kept);
    expect(editorElement(page)).toBe(editor);
    // Escape closes the search: the actions come back and the open note's item has the focus.
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    expect(page.mount.querySelector('.file-search-input')).toBeNull();
    expect(listed(page)).toEqual(notes.map((file) => file.path));
    expect(document.activeElement).toBe(at(page, '.file-list [data-file="%2Fr%2Fa.md"]'));
    expectSameElements(drawn(page), kept);
    expect(editorElement(page)).toBe(editor);
    // The actions drawn again work: the search opens once more.
    at(page, '.file-search-button').click();
    expect(page.mount.querySelector('.file-search-input')).not.toBeNull();
  });
});

describe('the folder bar\'s sections and switches in place', () => {
  it.each<[string, string, (page: Page) => unknown]>([
    ['the favourites heading collapses and expands its section', '.favorites-heading', (page) => page.state.settings.favoritesCollapsed],
    ['the tutorial heading collapses and expands its section', '.tutorial-heading', (page) => page.state.settings.tutorialCollapsed],
    ['a folder\'s disclosure collapses and expands it', '[data-folder="%2Fs"] .tree-item-disclosure', (page) => page.collapsedFolders.has('/s')],
    ['the empty-folder switch hides and shows empty folders', '.hide-empty-toggle', (page) => page.state.settings.hideEmptyFolders],
  ])('%s', async (_name, selector, collapsed) => {
    const { page } = await boot({
      getTrees: [folder('/r'), folder('/s', [folder('/s/t'), folder('/s/empty', [], { noteCount: 0, totalNoteCount: 0 })]), folder('/tour', [folder('/tour/one')], { isTutorial: true })],
    });
    const kept = drawn(page);
    const items = [...page.mount.querySelectorAll('.file-list [data-file]')];
    const editor = editorElement(page);
    const shown = folders(page);
    expect(collapsed(page)).toBe(false);
    at(page, selector).click();
    expect(collapsed(page)).toBe(true);
    expect(folders(page)).not.toEqual(shown);
    // Clicked again on what is drawn now: the handlers are the lane's, not the redrawn element's.
    at(page, selector).click();
    expect(collapsed(page)).toBe(false);
    expect(folders(page)).toEqual(shown);
    expectSameElements(drawn(page), kept);
    expectSameElements([...page.mount.querySelectorAll('.file-list [data-file]')], items);
    expect(editorElement(page)).toBe(editor);
  });
});

describe('the folder bar from the keyboard and the pointer', () => {
  /** Enter or Space on the focused `element` (a click of detail 0), or a click of the pointer (detail 1). */
  const press = (element: HTMLElement, by: 'key' | 'pointer') => {
    if (by === 'key') element.focus();
    element.dispatchEvent(new MouseEvent('click', { bubbles: true, detail: by === 'key' ? 0 : 1 }));
  };
  /** The focused control of the filter: "button", "menu Name" or the focused tag name. */
  const inFilter = () => {
    const focused = document.activeElement;
    if (focused?.matches('.folder-filter-button')) return 'button';
    if (focused?.closest('.folder-filter-menu')) return `menu ${focused.textContent?.trim()}`;
    return focused?.tagName ?? 'nothing';
  };

  it('keeps the focus in the filter menu opened from the keyboard, and Escape hands it back to the button', async () => {
    const { page } = await boot({ getMetadata: { folders: {}, notes: {}, availableTags: ['idea'] } });
    const menuOpen = () => page.mount.querySelector('.folder-filter-menu') !== null;
    at(page, '.folder-filter-button').focus();
    const steps: Array<[string, () => void, boolean, string]> = [
      // Reset is disabled while no filter is set: the first priority takes the focus.
      ['Enter on the button', () => press(at(page, '.folder-filter-button'), 'key'), true, 'menu now'],
      ['Space on a tag', () => press(at(page, '[data-filter-tag="idea"]'), 'key'), true, 'menu idea'],
      ['Escape', () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })), false, 'button'],
      ['Enter on the button again', () => press(at(page, '.folder-filter-button'), 'key'), true, 'menu Reset filters'],
      // Reset is disabled again: the focus moves on to the first priority.
      ['Enter on Reset', () => press(at(page, '.folder-filter-reset'), 'key'), true, 'menu now'],
      ['Enter on the button to close', () => press(at(page, '.folder-filter-button'), 'key'), false, 'button'],
      // Opened by the pointer, the menu leaves the focus on the button.
      ['a click on the button', () => press(at(page, '.folder-filter-button'), 'pointer'), true, 'button'],
    ];
    for (const [name, step, open, focus] of steps) {
      step();
      expect([menuOpen(), inFilter()], name).toEqual([open, focus]);
    }
    expect(page.state.library.folderFilterTags).toEqual([]);
  });

  it('opens a folder without subfolders by a click on the blank start of its row', async () => {
    const { page } = await boot();
    press(at(page, '[data-folder="%2Fs"] .tree-item-disclosure'), 'pointer');
    await vi.waitFor(() => expect(page.state.library.folder).toBe('/s'));
    expect(page.collapsedFolders.has('/s')).toBe(false);
    expect(document.activeElement).toBe(at(page, '.tree [data-folder="%2Fs"]'));
  });
});

/** Answers the dialog that shows next, typing `text` first when given. */
async function answerDialog(text?: string): Promise<void> {
  await vi.waitFor(() => expect(document.querySelector('.input-dialog .dialog-confirm')).not.toBeNull());
  if (text !== undefined) document.querySelector<HTMLInputElement>('.input-dialog .dialog-input')!.value = text;
  document.querySelector<HTMLButtonElement>('.input-dialog .dialog-confirm')!.click();
}

const menuClick = (page: Page, folderPath: string) =>
  at(page, `.tree [data-folder="${encodeURIComponent(folderPath)}"] .tree-item-menu`).dispatchEvent(new MouseEvent('click', { bubbles: true }));

describe('renaming the open note\'s folder', () => {
  it('keeps the list\'s items, their paths changed in place', async () => {
    const inFolder = (path: string) => notes.map((file) => ({ ...file, path: `${path}/${file.path.split('/').pop()}` }));
    const { page } = await boot({
      getTrees: [folder('/r'), folder('/s')],
      listFiles: async (path: string) => (path === '/r' || path === '/q' ? inFolder(path) : []),
      showFolderContextMenu: { action: 'renameFolder' },
      renameFolder: { folderPath: '/q', trees: [folder('/q'), folder('/s')] },
    });
    await page.features.navigation.openNote(page, '/r/a.md');
    await settle();
    const items = () => [...page.mount.querySelectorAll<HTMLElement>('.file-list [data-file]')];
    const kept = items();
    menuClick(page, '/r');
    await answerDialog('q');
    await vi.waitFor(() => expect(listed(page)).toEqual(['/q/a.md', '/q/b.md', '/q/c.md']));
    await settle();
    expectSameElements(items(), kept);
    expect(page.state.note.path).toBe('/q/a.md');
    expect(document.activeElement).toBe(at(page, '.tree [data-folder="%2Fq"]'));
  });
});

describe('folder and note actions in place', () => {
  const trees = [folder('/r'), folder('/s')];
  it.each<{
    name: string;
    api?: Partial<Record<keyof NotesApi, unknown>>;
    act: (page: Page) => Promise<void> | void;
    done: (page: Page) => void;
    /** The open note stays open: its editor keeps its element. */
    editorKept: boolean;
  }>([
    {
      name: 'switching to an empty folder shows its empty list',
      act: (page) => page.features.navigation.selectFolder(page, '/s'),
      done: (page) => {
        expect(at(page, '.file-list').textContent).toBe('No notes');
        expect(page.state.note.path).toBe('');
        expect(at(page, '.lane-editor').textContent).toBe('');
      },
      editorKept: false,
    },
    {
      name: 'Escape closes a note\'s tag menu',
      act: async (page) => {
        at(page, '[data-file="%2Fr%2Fa.md"] .tags-pill').click();
        await vi.waitFor(() => expect(page.mount.querySelector('.tag-menu')).not.toBeNull());
        document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
      },
      done: (page) => {
        expect(page.mount.querySelector('.tag-menu')).toBeNull();
        expect(document.activeElement).toBe(at(page, '[data-file="%2Fr%2Fa.md"]'));
      },
      editorKept: true,
    },
    {
      name: 'the sort menu\'s choice orders the list',
      api: { showSortMenu: 'name-desc' },
      act: async (page) => {
        at(page, '.file-sort-button').click();
        await vi.waitFor(() => expect(page.state.library.sortMode).toBe('name-desc'));
        await settle();
      },
      done: (page) => expect(listed(page)).toEqual(['/r/c.md', '/r/b.md', '/r/a.md']),
      editorKept: true,
    },
    {
      name: 'renaming a note that is not open',
      api: { renameNote: { path: '/r/z.md' } },
      act: async (page) => {
        const { renameNote } = await import('./noteActions');
        const renaming = renameNote(page, '/r/b.md');
        await answerDialog('z.md');
        await renaming;
      },
      done: (page) => expect(page.state.note.path).toBe('/r/a.md'),
      editorKept: true,
    },
    {
      name: 'adding a folder',
      api: { addFolder: [...trees, folder('/t')] },
      act: async (page) => {
        at(page, '.add-folder-button').click();
        await vi.waitFor(() => expect(folders(page)).toContain('/t'));
      },
      done: (page) => expect(document.activeElement).toBe(at(page, '.tree [data-folder="%2Fr"]')),
      editorKept: true,
    },
    {
      name: 'creating a subfolder',
      api: { showFolderContextMenu: { action: 'createFolder' }, createFolder: [folder('/r', [folder('/r/new')]), folder('/s')] },
      act: async (page) => {
        menuClick(page, '/r');
        await answerDialog('new');
        await vi.waitFor(() => expect(folders(page)).toEqual(['/r', '/r/new', '/s']));
      },
      done: (page) => expect(document.activeElement).toBe(at(page, '.tree [data-folder="%2Fr"]')),
      editorKept: true,
    },
    {
      name: 'renaming a folder that does not hold the open note',
      api: { showFolderContextMenu: { action: 'renameFolder' }, renameFolder: { folderPath: '/u', trees: [folder('/r'), folder('/u')] } },
      act: async (page) => {
        menuClick(page, '/s');
        await answerDialog('u');
        await vi.waitFor(() => expect(folders(page)).toEqual(['/r', '/u']));
      },
      done: (page) => expect(page.state.note.path).toBe('/r/a.md'),
      editorKept: true,
    },
    {
      name: 'deleting a folder that does not hold the open note',
      api: { showFolderContextMenu: { action: 'deleteFolder' }, deleteFolder: [folder('/r')] },
      act: async (page) => {
        menuClick(page, '/s');
        await answerDialog();
        await vi.waitFor(() => expect(folders(page)).toEqual(['/r']));
      },
      done: (page) => expect(page.state.note.path).toBe('/r/a.md'),
      editorKept: true,
    },
    {
      name: 'a folder made a favourite',
      api: { showFolderContextMenu: { action: 'toggleFavorite' } },
      act: async (page) => {
        menuClick(page, '/s');
        await vi.waitFor(() => expect(folders(page)).toEqual(['★/s', '/r', '/s']));
      },
      done: (page) => expect(page.state.metadata.favoriteByFolder).toEqual({ '/s': true }),
      editorKept: true,
    },
  ])('$name', async ({ api, act, done, editorKept }) => {
    const { page } = await boot({ getTrees: trees, getMetadata: {}, ...api });
    await vi.waitFor(() => expect(editorElement(page)?.textContent).toBe('/r/a.md'));
    const kept = drawn(page);
    const editor = editorElement(page);
    await act(page);
    await settle();
    done(page);
    expectSameElements(drawn(page), kept);
    expect(editorElement(page) === editor).toBe(editorKept);
  });

  it('deleting a folder\'s last note leaves its list empty and the editor lane without a note', async () => {
    let files = [note('/r/only.md')];
    const { page } = await boot({
      getTrees: trees,
      listFiles: async (path: string) => (path === '/r' ? files : []),
      deleteFile: async () => {
        files = [];
      },
    });
    const kept = drawn(page);
    at(page, '.file-delete-button').click();
    await answerDialog();
    await vi.waitFor(() => expect(at(page, '.file-list').textContent).toBe('No notes'));
    expect(page.state.note.path).toBe('');
    expect(editorElement(page)?.textContent).toBe('');
    expectSameElements(drawn(page), kept);
  });
});

it('a note opened while its folder loads for a favourite shows that folder\'s list in place', async () => {
  let release: () => void = () => {};
  const { page } = await boot({
    listFiles: (path: string) =>
      path === '/s'
        ? new Promise((resolve) => (release = () => resolve([note('/s/x.md', { previewTitle: 'X' }), note('/s/y.md', { previewTitle: 'Y' })])))
        : Promise.resolve(notes),
  });
  const kept = drawn(page);
  const opening = page.features.navigation.openNoteInFolder(page, '/s/y.md');
  await settle();
  await page.features.navigation.openNote(page, '/s/x.md');
  release();
  await opening;
  expect(page.state.note.path).toBe('/s/x.md');
  expect(listed(page)).toEqual(['/s/x.md', '/s/y.md']);
  expect(at(page, '.file-list .is-active').dataset.file).toBe(encodeURIComponent('/s/x.md'));
  expectSameElements(drawn(page), kept);
});

describe('folder and note actions on a board in place', () => {
  /**
   * A board stand-in: a lane per subfolder, drawn again in its element by its own patch (the
   * board feature's), which the lanes' patch must hand the board to.
   */
  function standInBoard(patches: string[]): FeatureSet {
    const cards = ({ state }: { state: Page['state'] }) =>
      state.board.lanes.map((lane) => `<section class="jira-lane">${lane.folder.name}:${lane.files.map((file) => file.name).join(',')}</section>`).join('');
    return {
      name: 'board',
      navigation: {
        async listBoard(page, folderPath) {
          const node = findFolder(page.state.library.trees, folderPath);
          const lanes = await Promise.all(
            (node?.children ?? []).map(async (child) => ({ folder: child, files: await page.api.listFiles(child.path), orderKey: child.path, isUnassigned: false })),
          );
          page.state.board.lanes = lanes;
          page.state.library.files = lanes.flatMap((lane) => lane.files);
        },
      },
      views: {
        board: (ctx) => `<div class="stand-in-board">${cards(ctx)}</div>`,
        boardToolbar: () => '<span class="stand-in-board-toolbar"></span>',
      },
      lanes: {
        patchBoard(page) {
          patches.push(page.state.library.folder);
          page.mount.querySelector('.stand-in-board')!.innerHTML = cards(page.viewContext());
          return true;
        },
      },
    };
  }
  const board = (children: string[]) => folder('/b', children.map((name) => folder(`/b/${name}`)));
  const lanesShown = (page: Page) => [...page.mount.querySelectorAll('.stand-in-board .jira-lane')].map((lane) => lane.textContent);
  /** What a full render draws anew around and in the board. */
  const drawnAround = (page: Page) => [...page.mount.querySelectorAll('.lane-tree, .tree-titlebar, .tree, .lane-list, .file-toolbar, .jira-board-shell, .stand-in-board')];

  it.each<{ name: string; api: Partial<Record<keyof NotesApi, unknown>>; act: (page: Page) => Promise<void>; done: (page: Page) => void; editorKept: boolean }>([
    {
      name: 'renaming a lane, the open note\'s folder',
      api: { showFolderContextMenu: { action: 'renameFolder' }, renameFolder: { folderPath: '/b/u', trees: [folder('/r'), board(['u', 'd'])] } },
      act: async (page) => {
        menuClick(page, '/b/t');
        await answerDialog('u');
      },
      done: (page) => expect(lanesShown(page)).toEqual(['u:a.md', 'd:']),
      editorKept: false,
    },
    {
      name: 'deleting a lane',
      api: { showFolderContextMenu: { action: 'deleteFolder' }, deleteFolder: [folder('/r'), board(['t'])] },
      act: async (page) => {
        menuClick(page, '/b/d');
        await answerDialog();
      },
      done: (page) => expect(folders(page)).toEqual(['/r', '/b', '/b/t']),
      editorKept: true,
    },
    {
      name: 'creating a folder in the board folder',
      api: { showFolderContextMenu: { action: 'createFolder' }, createFolder: [folder('/r'), board(['t', 'd', 'new'])] },
      act: async (page) => {
        menuClick(page, '/b');
        await answerDialog('new');
      },
      done: (page) => expect(folders(page)).toEqual(['/r', '/b', '/b/t', '/b/d', '/b/new']),
      editorKept: true,
    },
    {
      name: 'deleting the board\'s last card',
      api: {},
      act: async (page) => {
        const { deleteOpenNote } = await import('./noteActions');
        const deleting = deleteOpenNote(page);
        await answerDialog();
        await deleting;
      },
      done: (page) => expect(lanesShown(page)).toEqual(['t:', 'd:']),
      editorKept: false,
    },
  ])('$name patches the board and keeps the lanes around it', async ({ api, act, done, editorKept }) => {
    const listed: Record<string, string[]> = { '/b/t': ['/b/t/a.md'], '/b/u': ['/b/u/a.md'] };
    const patches: string[] = [];
    const { page } = await boot(
      {
        getTrees: [folder('/r'), board(['t', 'd'])],
        getMetadata: { folders: { '/b': { jiraView: true } } },
        listFiles: async (path: string) => (listed[path] ?? []).map((file) => note(file)),
        deleteFile: async (path: string) => {
          listed['/b/t'] = listed['/b/t']!.filter((file) => file !== path);
        },
        ...api,
      },
      [standInBoard(patches)],
    );
    await page.features.navigation.selectFolder(page, '/b');
    await page.features.navigation.openNote(page, '/b/t/a.md');
    await settle();
    expect(lanesShown(page)).toEqual(['t:a.md', 'd:']);
    const kept = drawnAround(page);
    const editor = editorElement(page);
    patches.length = 0;
    await act(page);
    await settle();
    done(page);
    expect(patches).toContain('/b');
    expectSameElements(drawnAround(page), kept);
    expect(editorElement(page) === editor).toBe(editorKept);
  });
});

it('a dialog drawn alone over the lanes leaves the next library change patched in place', async () => {
  const dialog: FeatureSet = {
    name: 'dialog',
    views: { dialogs: ({ state }) => (state.frame.settingsDialog.open ? '<div class="stand-in-dialog"></div>' : '') },
  };
  const { page } = await boot({}, [dialog]);
  const kept = drawn(page);
  const editor = editorElement(page);
  for (const open of [true, false]) {
    page.state.frame.settingsDialog.open = open;
    showOverlay(page, '.stand-in-dialog', page.features.views.dialogs(page.viewContext()), 'main.shell ~ *');
    expect(page.mount.querySelector('.stand-in-dialog') !== null).toBe(open);
    at(page, '.favorites-heading').click();
    expectSameElements(drawn(page), kept);
    expect(editorElement(page)).toBe(editor);
  }
});

describe('the one way features show a library change', () => {
  it.each<[string, boolean, LibraryChangeOptions, string[], string | null]>([
    ['a note window draws the editor lane alone for a change of its note', true, { editorLane: true }, ['editor lane'], null],
    ['a note window draws nothing for another change: it shows no lanes', true, {}, [], null],
    ['the main window patches the lanes and gives the focus to the item asked for', false, { focus: { lane: 'files', path: '/r/b.md' } }, [], '/r/b.md'],
    ['the main window draws the editor lane too where asked', false, { editorLane: true }, ['editor lane'], null],
  ])('%s', async (_name, noteWindow, options, drawnAlone, focused) => {
    const { page } = await boot();
    const kept = drawn(page);
    const drawing: string[] = [];
    vi.spyOn(page, 'isReducedShell').mockReturnValue(noteWindow);
    vi.spyOn(page, 'render').mockImplementation(() => void drawing.push('page'));
    vi.spyOn(page, 'renderEditorLane').mockImplementation(() => void drawing.push('editor lane'));
    page.state.library.selectedFilePaths = ['/r/c.md'];
    page.features.lanes.showLibraryChange(page, options);
    expect(drawing).toEqual(drawnAlone);
    expectSameElements(drawn(page), kept);
    // The main window's lanes show the change; a note window's are not drawn at all.
    expect(page.mount.querySelector('.file-list .is-selected') === at(page, '[data-file="%2Fr%2Fc.md"]')).toBe(!noteWindow);
    if (focused) expect(document.activeElement).toBe(at(page, `.file-list [data-file="${encodeURIComponent(focused)}"]`));
  });
});
