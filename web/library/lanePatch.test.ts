import type { FeatureSet, FolderNode, MarkdownFile, Page } from '../app';
import { bootPage } from '../app/startup';
import { fakeApi, folder, note, settle } from '../app/testing';
import { libraryFeature } from './index';
import { patchLibrary } from './lanePatch';
import { setNotePriority, toggleNoteFavorite, toggleNotePin, toggleNoteTag } from './noteActions';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const notes = ['a', 'b', 'c', 'd'].map((name, index) => note(`/r/${name}.md`, { previewTitle: name.toUpperCase(), mtimeMs: 1000 - index }));

/**
 * Boots the library on folder /r (among `trees`, or the trees `trees()` answers on every reading)
 * listing `listed()` (read on every listing).
 */
async function boot(listed: () => MarkdownFile[], trees: FolderNode[] | (() => FolderNode[]) = [folder('/r')]) {
  document.body.innerHTML = '<div id="app"></div>';
  const fake = fakeApi({
    getTrees: typeof trees === 'function' ? async () => trees() : trees,
    getMetadata: { priorities: [{ name: 'High', color: '#f00' }], tags: ['work'] },
    listFiles: async () => listed().map((file) => ({ ...file })),
    saveMetadata: true,
  });
  window.notesApi = fake.api;
  const { page, started } = bootPage(window, libraryFeature);
  await started;
  await page.features.navigation.selectFolder(page, '/r');
  await settle();
  return { ...fake, page };
}

const items = (page: Page) => [...page.mount.querySelectorAll<HTMLElement>('.file-list [data-file]')];
const byPath = (page: Page) => new Map(items(page).map((item) => [decodeURIComponent(item.dataset.file ?? ''), item]));
/** The very same elements, in order (`toEqual` compares DOM nodes by their markup only). */
const expectSameElements = (now: Iterable<Element>, kept: Iterable<Element>) => {
  const [a, b] = [[...now], [...kept]];
  expect(a.length).toBe(b.length);
  a.forEach((element, index) => expect(element).toBe(b[index]));
};
const titles = (page: Page) => items(page).map((item) => item.querySelector('.file-item-title')?.textContent);

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  document.body.innerHTML = '';
});

describe('patching the note list', () => {
  it.each<[string, (page: Page, emit: (payload: unknown) => void, files: MarkdownFile[]) => Promise<void> | void, string[], string[]]>([
    [
      'an outside change to one note relists and redraws that entry',
      async (_page, emit, files) => {
        files[2] = { ...files[2]!, previewTitle: 'C changed' };
        emit({ action: 'changed', path: '/r/c.md', folderPath: '/r', mtimeMs: 998, size: 1 });
        await settle();
      },
      ['/r/c.md'],
      ['A', 'B', 'C changed', 'D'],
    ],
    ['a priority set on one note', (page) => setNotePriority(page, '/r/b.md', 'High'), ['/r/b.md'], ['A', 'B', 'C', 'D']],
    ['a tag toggled on one note', (page) => toggleNoteTag(page, '/r/d.md', 'work'), ['/r/d.md'], ['A', 'B', 'C', 'D']],
    ['a note made a favourite (shown in the folder bar only)', (page) => toggleNoteFavorite(page, '/r/c.md'), [], ['A', 'B', 'C', 'D']],
    ['a pinned note moves up under its heading, its item marked in place; the others keep their elements', (page) => toggleNotePin(page, '/r/c.md'), [], ['C', 'A', 'B', 'D']],
    [
      'a tag definition added (no entry shows it)',
      async (page) => {
        page.features.definitions.add(page, 'tag', 'errands');
        await settle();
        expect(page.state.metadata.availableTags).toContain('errands');
      },
      [],
      ['A', 'B', 'C', 'D'],
    ],
    [
      'a priority definition renamed (the folder listed again)',
      async (page) => {
        page.features.definitions.rename(page, 'priority', page.state.metadata.availablePriorities[0]!, 'Top');
        await settle();
        expect(page.state.metadata.availablePriorities).toContain('Top');
      },
      [],
      ['A', 'B', 'C', 'D'],
    ],
  ])('%s', async (_name, change, redrawn, after) => {
    const files = notes.map((file) => ({ ...file }));
    const { page, listeners } = await boot(() => files);
    const before = byPath(page);
    expect([...before.keys()]).toEqual(notes.map((file) => file.path));
    const [list, tree, editor] = ['.file-list', '.tree', '.lane-editor'].map((selector) => page.mount.querySelector(selector));
    // The focus sits on an entry no change touches, and stays there.
    before.get('/r/a.md')!.focus();
    await change(page, (payload) => listeners.get('onNoteFileChanged')!(payload), files);
    expect(page.mount.querySelector('.file-list')).toBe(list);
    expect([page.mount.querySelector('.tree'), page.mount.querySelector('.lane-editor')]).toEqual([tree, editor]);
    expect(titles(page)).toEqual(after);
    const now = byPath(page);
    for (const [path, item] of before) {
      expect(now.get(path) === item, path).toBe(!redrawn.includes(path));
    }
    expect(document.activeElement).toBe(before.get('/r/a.md'));
  });

  it('keeps the focus on a redrawn entry, and follows it when it moves', async () => {
    const files = notes.map((file) => ({ ...file }));
    const { page } = await boot(() => files);
    byPath(page).get('/r/c.md')!.focus();
    toggleNotePin(page, '/r/c.md');
    expect(decodeURIComponent((document.activeElement as HTMLElement).dataset.file ?? '')).toBe('/r/c.md');
    expect(page.mount.querySelector('.file-list .is-pinned-section')).not.toBeNull();
  });

  it('draws a note that appeared and drops one that went, leaving the rest', async () => {
    let files = notes.map((file) => ({ ...file }));
    const { page, listeners } = await boot(() => files);
    const before = byPath(page);
    files = [...files.filter((file) => file.path !== '/r/b.md'), note('/r/e.md', { previewTitle: 'E', mtimeMs: 500 })];
    listeners.get('onNoteFileChanged')!({ action: 'changed', path: '/r/e.md', folderPath: '/r', mtimeMs: 500, size: 1 });
    await settle();
    expect(titles(page)).toEqual(['A', 'C', 'D', 'E']);
    const now = byPath(page);
    for (const path of ['/r/a.md', '/r/c.md', '/r/d.md']) expect(now.get(path), path).toBe(before.get(path));
  });

  it.each([
    ['elsewhere, and those after the first window follow a window a frame', false, 60],
    ['on the list, at once', true, 280],
  ])('draws the rows down to an open note far down a list sorted anew with the focus %s', async (_name, focusOnList, drawnAtOnce) => {
    // The list 300 px high, each drawn note 56 px: the folder shows a few rows under the fold.
    vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(function (this: HTMLElement) {
      return this.classList.contains('file-list') ? 300 : 0;
    });
    vi.spyOn(HTMLElement.prototype, 'scrollHeight', 'get').mockImplementation(function (this: HTMLElement) {
      return this.querySelectorAll('[data-file]').length * 56;
    });
    const many = Array.from({ length: 300 }, (_, index) => note(`/r/n${index}.md`, { previewTitle: `N${index}`, mtimeMs: 1000 - index }));
    const { page } = await boot(() => many);
    expect(items(page).length).toBeLessThanOrEqual(60);
    if (focusOnList) items(page)[0]!.focus();
    page.state.library.files = [...many].reverse();
    page.state.note.path = page.state.library.files[250]!.path;
    expect(page.features.lanes.patchList(page)).toBe(true);
    expect(items(page)).toHaveLength(drawnAtOnce);
    // Down to the open note and half a window past it, as before.
    await vi.waitFor(() => expect(items(page)).toHaveLength(280));
    expect(byPath(page).has(page.state.note.path)).toBe(true);
    expect(page.mount.querySelector('.file-list-more')).not.toBeNull();
  });

  it('redraws the list whole when it holds something its record does not describe', async () => {
    const files = notes.map((file) => ({ ...file }));
    const { page } = await boot(() => files);
    page.mount.querySelector('.file-list')!.insertAdjacentHTML('beforeend', '<div class="stray"></div>');
    files[0] = { ...files[0]!, previewTitle: 'A changed' };
    await page.features.navigation.listFolder(page, '/r');
    expect(page.features.lanes.patchList(page)).toBe(true);
    expect(titles(page)).toEqual(['A changed', 'B', 'C', 'D']);
    expect(page.mount.querySelector('.file-list .stray')).toBeNull();
  });
});

describe('a folder tree event', () => {
  it('shows a folder made outside in place: the lanes, the list and the editor lane keep their elements', async () => {
    const files = notes.map((file) => ({ ...file }));
    let trees = [folder('/r')];
    const { page, listeners } = await boot(() => files, () => trees);
    const kept = [...page.mount.querySelectorAll('main, .lane-tree, .tree-titlebar, .tree, .lane-list, .file-toolbar, .file-list, .lane-editor')];
    const before = byPath(page);
    expect(page.mount.querySelector('.hide-empty-toggle')).toBeNull();
    // An empty folder brings the folder bar's hide-empty switch: a part around the lanes changes too.
    trees = [folder('/r', [folder('/r/made', [], { noteCount: 0, totalNoteCount: 0 })])];
    listeners.get('onFolderTreeChanged')!({ event: 'notes:folder-tree-changed', payload: null });
    await vi.waitFor(() => expect(page.mount.querySelector('.tree [data-folder="%2Fr%2Fmade"]')).not.toBeNull());
    await settle();
    expect(page.mount.querySelector('.tree-titlebar .hide-empty-toggle')).not.toBeNull();
    expectSameElements(page.mount.querySelectorAll('main, .lane-tree, .tree-titlebar, .tree, .lane-list, .file-toolbar, .file-list, .lane-editor'), kept);
    expectSameElements(byPath(page).values(), before.values());
  });
});

describe('patching the folder bar', () => {
  const rows = (page: Page) => [...page.mount.querySelectorAll<HTMLElement>('.tree [data-folder]')];
  const named = (page: Page) => new Map(rows(page).map((row) => [decodeURIComponent(row.dataset.folder ?? ''), row]));
  const subfolders = (names: string[]) => names.map((name) => folder(`/r/${name}`, [folder(`/r/${name}/inner`)]));

  // A folder renamed or deleted among many draws its own rows anew and leaves every other row's
  // element as it was: a large tree is not laid out again whole for one folder.
  it.each([
    ['renamed', ['m', 'n', 'renamed', 'p'], ['/r/o', '/r/o/inner'], ['/r/renamed', '/r/renamed/inner']],
    ['deleted', ['m', 'n', 'p'], ['/r/o', '/r/o/inner'], []],
  ])('a folder %s redraws its rows alone', async (_change, after, gone, added) => {
    const { page } = await boot(() => notes, [folder('/r', subfolders(['m', 'n', 'o', 'p']))]);
    const before = named(page);
    page.state.library.trees = [folder('/r', subfolders(after))];
    page.features.lanes.patchFolderBar(page);
    const now = named(page);
    for (const path of gone) expect(now.has(path)).toBe(false);
    for (const path of added) expect(now.get(path)?.textContent).toContain(path.slice(path.lastIndexOf('/') + 1));
    for (const [path, row] of now) if (!added.includes(path)) expect(row).toBe(before.get(path));
    expect(rows(page).map((row) => decodeURIComponent(row.dataset.folder ?? ''))).toEqual(['/r', ...after.flatMap((name) => [`/r/${name}`, `/r/${name}/inner`])]);
  });

  it('keeps the focus on a folder whose row is drawn anew', async () => {
    const { page } = await boot(() => notes, [folder('/r', subfolders(['m', 'n']))]);
    named(page).get('/r/n')!.focus();
    page.state.library.trees = [folder('/r', subfolders(['m', 'n']).map((node) => ({ ...node, noteCount: 7 })))];
    page.features.lanes.patchFolderBar(page);
    expect(named(page).get('/r/n')!.textContent).toContain('7 /');
    expect(document.activeElement).toBe(named(page).get('/r/n'));
  });
});

describe('patching the library lanes', () => {
  const other = [note('/s/x.md', { previewTitle: 'X' }), note('/s/y.md', { previewTitle: 'Y' })];

  /** Boots on /r with /s beside it; the editor stand-in opens a note as the editor does, patching. */
  async function bootTwoFolders() {
    document.body.innerHTML = '<div id="app"></div>';
    const fake = fakeApi({
      getTrees: [folder('/r'), folder('/s')],
      listFiles: async (path: string) => (path === '/s' ? other : notes).map((file) => ({ ...file })),
      saveMetadata: true,
    });
    window.notesApi = fake.api;
    const editor: FeatureSet = {
      name: 'editor',
      navigation: {
        async openNote(page, path) {
          page.state.note.path = path;
          page.features.lanes.showLibraryChange(page, { editorLane: true });
        },
      },
    };
    // What lies over the lanes: a start-up can open it after the page's first full render.
    const splash: FeatureSet = {
      name: 'splash',
      views: { releaseNotes: (view) => (view.state.frame.releaseNotes.open ? '<div class="release-notes-splash"></div>' : '') },
    };
    const { page, started } = bootPage(window, libraryFeature, editor, splash);
    await started;
    await page.features.navigation.selectFolder(page, '/r');
    await settle();
    return page;
  }

  /** Elements a full render would replace, the list's items aside. */
  const frame = (page: Page) => [...page.mount.querySelectorAll('.lane-tree, .tree, .lane-list, .file-toolbar, .file-toolbar button, .file-list')];
  const activeFolders = (page: Page) => [...page.mount.querySelectorAll<HTMLElement>('.tree [data-folder].is-active')].map((item) => decodeURIComponent(item.dataset.folder ?? ''));

  it('marks another open note and the selection on their items in place', async () => {
    const page = await bootTwoFolders();
    const kept = frame(page);
    const before = byPath(page);
    before.get('/r/d.md')!.focus();
    expect(page.mount.querySelector('.file-list .is-active')).toBe(before.get('/r/a.md'));
    page.state.note.path = '/r/c.md';
    page.state.library.selectedFilePaths = ['/r/b.md', '/r/c.md'];
    expect(patchLibrary(page)).toBe(true);
    expectSameElements(frame(page), kept);
    const now = byPath(page);
    for (const [path, item] of before) expect(now.get(path), path).toBe(item);
    expect([...page.mount.querySelectorAll('.file-list .is-active')]).toEqual([before.get('/r/c.md')]);
    expect([...page.mount.querySelectorAll('.file-list .is-selected')]).toEqual([before.get('/r/b.md'), before.get('/r/c.md')]);
    expect(items(page).map((item) => item.tabIndex)).toEqual([-1, -1, 0, -1]);
    expect(document.activeElement).toBe(before.get('/r/d.md'));
  });

  it('keeps the open note\'s item and pills alone among the Tab stops, as the open note changes in place', async () => {
    const page = await bootTwoFolders();
    /** The list's Tab stops: "a.md" for an item, "a.md Tags" for a pill. */
    const stops = () =>
      [...page.mount.querySelectorAll<HTMLElement>('.file-list [data-file], .file-list .pill')]
        .filter((element) => element.tabIndex >= 0)
        .map((element) => {
          const name = decodeURIComponent(element.closest<HTMLElement>('[data-file]')!.dataset.file!).split('/').pop();
          return element.matches('[data-file]') ? name : `${name} ${element.textContent}`;
        });
    expect(stops()).toEqual(['a.md', 'a.md Tags', 'a.md Priority']);
    const before = byPath(page);
    page.state.note.path = '/r/c.md';
    expect(patchLibrary(page)).toBe(true);
    expect(stops()).toEqual(['c.md', 'c.md Tags', 'c.md Priority']);
    for (const [path, item] of before) expect(byPath(page).get(path), path).toBe(item);
  });

  it.each<[string, string, string, string]>([
    ['a click on another note opens it', '/r/c.md', '.file-item-title', '/r/c.md'],
    ['a click on the open note\'s tags pill opens its tag menu', '/r/a.md', '.tags-pill', '/r/a.md'],
  ])('%s, the lanes patched in place', async (_name, path, part, open) => {
    const page = await bootTwoFolders();
    const kept = frame(page);
    const before = byPath(page);
    // The folder's opening gives its first note's item the focus first.
    await vi.waitFor(() => expect(document.activeElement).toBe(before.get('/r/a.md')));
    before.get(path)!.querySelector<HTMLElement>(part)!.click();
    await settle();
    expectSameElements(frame(page), kept);
    expect(page.state.note.path).toBe(open);
    expect(page.mount.querySelector('.file-list .is-active')).toBe(byPath(page).get(open));
    // The focus goes to the item (a render's focus target, given at the next frame).
    await vi.waitFor(() => expect(decodeURIComponent((document.activeElement as HTMLElement).dataset.file ?? '')).toBe(path));
    for (const [other, item] of before) if (other !== path) expect(byPath(page).get(other), other).toBe(item);
  });

  it('shows another folder in the folder bar and the list, the rest of the page as drawn', async () => {
    const page = await bootTwoFolders();
    const kept = frame(page);
    const folders = [...page.mount.querySelectorAll('.tree [data-folder]')];
    expect(activeFolders(page)).toEqual(['/r']);
    await page.features.navigation.selectFolder(page, '/s');
    await settle();
    expectSameElements(frame(page), kept);
    // The folder bar's items only change their marks: they keep their elements.
    expectSameElements(page.mount.querySelectorAll('.tree [data-folder]'), folders);
    expect(titles(page)).toEqual(['X', 'Y']);
    expect(activeFolders(page)).toEqual(['/s']);
    expect(page.mount.querySelector('.file-list .is-active')).toBe(byPath(page).get('/s/x.md'));
  });

  it('draws the rows that fill another folder\'s list first, and those below the fold once the frame is out', async () => {
    // The list 300 px high, each drawn note 56 px: six rows fill it, one more covers headings.
    vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(function (this: HTMLElement) {
      return this.classList.contains('file-list') ? 300 : 0;
    });
    vi.spyOn(HTMLElement.prototype, 'scrollHeight', 'get').mockImplementation(function (this: HTMLElement) {
      return this.querySelectorAll('[data-file]').length * 56;
    });
    const many = Array.from({ length: 40 }, (_, index) =>
      note(`/s/${index}.md`, { mtimeMs: 100 - index, attachmentPreviews: [{ source: `files/f${index}`, kind: 'file', extension: '' }] }),
    );
    document.body.innerHTML = '<div id="app"></div>';
    const fake = fakeApi({
      getTrees: [folder('/r'), folder('/s')],
      listFiles: async (path: string) => (path === '/s' ? many : notes).map((file) => ({ ...file })),
      getAttachmentFileInfo: async () => ({ name: 'f.pdf' }),
    });
    window.notesApi = fake.api;
    const { page, started } = bootPage(window, libraryFeature);
    await started;
    page.state.settings.attachmentPreviewMode = 'all';
    await page.features.navigation.selectFolder(page, '/r');
    await settle();
    // The folder's state as its listing leaves it, drawn as a folder-bar click draws it.
    page.state.library.folder = '/s';
    page.state.library.files = many;
    expect(patchLibrary(page, { newFolder: true })).toBe(true);
    expect(items(page)).toHaveLength(7);
    await vi.waitFor(() => expect(items(page)).toHaveLength(40));
    expect(page.mount.querySelector('.file-list-more')).toBeNull();
    // The chips of the rows drawn after the frame are completed as the first rows' are.
    expect(fake.calls.filter((call) => call.startsWith('getAttachmentFileInfo'))).toHaveLength(40);
  });

  it.each<[string, (page: Page) => void]>([
    ['the search bar replaces the list actions', (page) => (page.state.library.searchOpen = true)],
    ['the folder becomes a board', (page) => (page.state.metadata.jiraViewByFolder = { '/r': true })],
    ['the release notes open over the lanes', (page) => (page.state.frame.releaseNotes.open = true)],
    [
      'an empty folder brings the folder bar its switch',
      (page) => (page.state.library.trees = [folder('/r', [folder('/r/empty', [], { noteCount: 0, totalNoteCount: 0 })]), folder('/s')]),
    ],
  ])('leaves the page to a full render where %s', async (_name, change) => {
    const page = await bootTwoFolders();
    const before = byPath(page);
    change(page);
    page.state.note.path = '/r/b.md';
    expect(patchLibrary(page)).toBe(false);
    expect([...byPath(page).keys()]).toEqual([...before.keys()]);
    expectSameElements(byPath(page).values(), before.values());
    expect(page.mount.querySelector('.file-list .is-active')).toBe(before.get('/r/a.md'));
  });
});

describe('a board among the lanes', () => {
  it('is patched by the board\'s own patch, the folder bar beside it; the page renders where that patch cannot', async () => {
    document.body.innerHTML = '<div id="app"></div>';
    window.notesApi = fakeApi({ getTrees: [folder('/r'), folder('/s')], getMetadata: { folders: { '/s': { jiraView: true } } }, saveMetadata: true }).api;
    let patches = true;
    const patchBoard = vi.fn(() => patches);
    const board: FeatureSet = {
      name: 'board',
      views: {
        board: () => '<div class="jira-board"></div>',
        listFooter: (view) => (view.state.settings.jiraEditorHidden ? '<button class="jira-editor-reveal"></button>' : ''),
      },
      lanes: { patchBoard },
    };
    const { page, started } = bootPage(window, libraryFeature, board);
    await started;
    await page.features.navigation.selectFolder(page, '/s');
    const kept = ['main', '.tree', '.jira-board'].map((selector) => page.mount.querySelector(selector));
    const folders = [...page.mount.querySelectorAll('.tree [data-folder]')];
    page.state.note.path = '/s/x.md';
    // The board's own parts (here its show-editor strip) are the board's to draw.
    page.state.settings.jiraEditorHidden = true;
    expect([patchLibrary(page), page.features.lanes.patchList(page)]).toEqual([true, true]);
    expect(patchBoard).toHaveBeenCalledTimes(2);
    expectSameElements(['main', '.tree', '.jira-board'].map((selector) => page.mount.querySelector(selector)!), kept as Element[]);
    expectSameElements(page.mount.querySelectorAll('.tree [data-folder]'), folders);
    patches = false;
    expect([patchLibrary(page), page.features.lanes.patchList(page)]).toEqual([false, false]);
    patches = true;
    // An empty folder brings the folder bar its switch: a part around the lanes changes.
    page.state.library.trees = [folder('/r', [folder('/r/empty', [], { noteCount: 0, totalNoteCount: 0 })]), folder('/s')];
    expect(patchLibrary(page)).toBe(false);
  });
});

describe('the folder bar\'s menus drawn alone', () => {
  /** Boots on /r, with a tutorial folder beside it. */
  const bootWithTutorial = async () => (await boot(() => notes, [folder('/r'), folder('/tour', [], { isTutorial: true })])).page;

  const at = (page: Page, selector: string) => page.mount.querySelector<HTMLElement>(selector)!;
  const click = (page: Page, selector: string) => at(page, selector).click();
  const press = (page: Page, selector: string) => at(page, selector).dispatchEvent(new MouseEvent('pointerdown', { bubbles: true }));
  const escape = () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  const rightClick = (page: Page, selector: string) =>
    at(page, selector).dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 20, clientY: 30 }));
  /** What a full render would draw anew: the lanes, the folder bar's tree and the list's items. */
  const drawn = (page: Page) => [
    ...page.mount.querySelectorAll('.lane-tree, .tree, .tree [data-folder], .lane-list, .file-toolbar, .file-list, .lane-editor'),
  ];
  const openMenus = (page: Page) => [...page.mount.querySelectorAll('.folder-filter-menu, .tutorial-context-menu')].map((menu) => menu.className);

  it.each<[string, (page: Page) => void, string[]]>([
    ['a click on the filter button opens its menu', (page) => click(page, '.folder-filter-button'), ['popover-menu folder-filter-menu']],
    [
      'a second click on the redrawn button closes it',
      (page) => {
        click(page, '.folder-filter-button');
        click(page, '.folder-filter-button');
      },
      [],
    ],
    [
      'Escape closes the filter menu',
      (page) => {
        click(page, '.folder-filter-button');
        escape();
      },
      [],
    ],
    [
      'a press outside closes the filter menu',
      (page) => {
        click(page, '.folder-filter-button');
        press(page, '.file-list [data-file]');
      },
      [],
    ],
    ['a right click on the tutorial heading opens its menu', (page) => rightClick(page, '.tutorial-heading'), ['tutorial-context-menu']],
    [
      'a press outside closes the tutorial menu',
      (page) => {
        rightClick(page, '.tutorial-heading');
        press(page, '.file-list [data-file]');
      },
      [],
    ],
  ])('%s, the rest of the page as drawn', async (_name, act, menus) => {
    const page = await bootWithTutorial();
    const before = drawn(page);
    const items = [...page.mount.querySelectorAll('.file-list [data-file]')];
    act(page);
    expect(openMenus(page)).toEqual(menus);
    // The very elements (toEqual would take equal markup for the same elements).
    const same = (now: Element[], then: Element[]) => now.length === then.length && now.every((element, index) => element === then[index]);
    expect(same(drawn(page), before)).toBe(true);
    expect(same([...page.mount.querySelectorAll('.file-list [data-file]')], items)).toBe(true);
  });

  it('the tutorial heading answers once the folder bar drew a new root beside it', async () => {
    const page = await bootWithTutorial();
    const heading = at(page, '.tutorial-heading');
    page.state.library.trees = [...page.state.library.trees, folder('/s')];
    page.features.lanes.patchFolderBar(page);
    expect(page.mount.querySelector('.tree [data-folder="%2Fs"]')).not.toBeNull();
    // The heading's markup did not change: its element stays.
    expect(at(page, '.tutorial-heading')).toBe(heading);
    rightClick(page, '.tutorial-heading');
    expect(openMenus(page)).toEqual(['tutorial-context-menu']);
    click(page, '.tutorial-heading');
    expect(page.state.settings.tutorialCollapsed).toBe(true);
  });

  it('filters the list in place from the menu, which stays open and works on', async () => {
    const page = await bootWithTutorial();
    // The folder bar's items follow the filter; the lanes and the list stay.
    const kept = drawn(page).filter((element) => !element.matches('.tree [data-folder]'));
    click(page, '.folder-filter-button');
    click(page, '[data-filter-priority="high"]');
    expect(page.state.library.folderFilterPriorities).toEqual(['high']);
    expect(at(page, '[data-filter-priority="high"]').getAttribute('aria-checked')).toBe('true');
    expect(at(page, '.folder-filter-button').classList.contains('is-active')).toBe(true);
    expect(page.mount.querySelectorAll('.file-list [data-file]')).toHaveLength(0);
    click(page, '.folder-filter-reset');
    expect(page.state.library.folderFilterPriorities).toEqual([]);
    expect(titles(page)).toEqual(['A', 'B', 'C', 'D']);
    expect(openMenus(page)).toEqual(['popover-menu folder-filter-menu']);
    for (const element of kept) expect(element.isConnected, element.className).toBe(true);
  });
});
