import type { FeatureSet, FolderNode, NotesApi, Page } from '../app';
import { applyMetadataDocument, boardSortMode, listSortMode, NATIVE_FILE_DROP_EVENT, restorePendingFocus } from '../app';
import { bootPage } from '../app/startup';
import { fakeApi, folder, note, settle } from '../app/testing';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { moveCardToLane, moveNoteToFolder, sortBoard, toggleBoardView } from './boardActions';
import { dropNotesOnFolder, moveFolderInto, reorderRoot, reorderSiblings } from './drag';
import { importMarkdownFiles } from './fileDrop';
import { boardFeature } from './index';
import { laneWidth } from './widths';

/** Files the editor stand-in was handed by drops. */
const insertedFiles: string[][] = [];
/** The folder moves the editor stand-in was told of, as "from → to". */
const followedMoves: string[] = [];
const editor: FeatureSet = {
  name: 'editor',
  editor: {
    followMovedPath: (_page, from, to) => void followedMoves.push(`${from} → ${to}`),
    flushPendingSave: async () => {},
    dropPendingSave: async () => {},
    insertDroppedFiles: (_page, paths) => void insertedFiles.push([...paths]),
  },
};

const enc = (path: string) => encodeURIComponent(path);

/**
 * A stand-in for the folder bar and note list: tree items and note items as the lanes draw them,
 * and the listing that hands a board folder to the board.
 */
const lanes: FeatureSet = {
  name: 'lanes',
  startup: {
    applyMetadata: (page, document) => {
      page.state.metadata = applyMetadataDocument(document);
    },
  },
  navigation: {
    folderSortMode: ({ state }, folderPath) =>
      state.metadata.jiraViewByFolder[folderPath] ? boardSortMode(state.metadata.jiraSortByFolder[folderPath]) : listSortMode(state.metadata.sortByFolder[folderPath]),
    async listFolder(page, folderPath) {
      if (page.state.metadata.jiraViewByFolder[folderPath]) return page.features.navigation.listBoard(page, folderPath);
      page.state.library.files = await page.api.listFiles(folderPath);
      page.state.board.lanes = [];
    },
  },
  views: {
    tree: ({ state, collapsedFolders }) => {
      const rows: string[] = [];
      const walk = (nodes: FolderNode[], depth: number) => {
        for (const node of nodes) {
          const open = node.children.length > 0 && !collapsedFolders.has(node.path);
          const disclosure = node.children.length > 0 ? '<button class="tree-item-disclosure"></button>' : '';
          rows.push(`<div class="tree-item" tabindex="-1" data-folder="${enc(node.path)}" data-depth="${depth}" aria-expanded="${open}">${disclosure}${node.name}</div>`);
          if (open) walk(node.children, depth + 1);
        }
      };
      walk(state.library.trees, 0);
      return rows.join('');
    },
    list: ({ state }) =>
      state.metadata.jiraViewByFolder[state.library.folder]
        ? ''
        : state.library.files.map((file) => `<div class="file-item" tabindex="-1" data-file="${enc(file.path)}"></div>`).join(''),
  },
};

/** Boots the page with the lanes' stand-in and the board. */
async function boot(overrides: Partial<Record<keyof NotesApi, unknown>> = {}) {
  document.body.innerHTML = '<div id="app"></div>';
  const fake = fakeApi(overrides);
  window.notesApi = fake.api;
  const { page, started } = bootPage(window, lanes, editor, boardFeature);
  await started;
  await settle();
  return { ...fake, page };
}

// A board /b with notes u (unassigned), lane t with a b c, an empty lane e, lane d with x.
const trees = [folder('/b', [folder('/b/t'), folder('/b/e', [], { noteCount: 0 }), folder('/b/d')]), folder('/r', [folder('/r/s')])];
const listing: Record<string, string> = { '/b': 'u', '/b/t': 'abc', '/b/e': '', '/b/d': 'x', '/r': 'pq', '/r/s': 'z' };
const board = {
  getTrees: trees,
  getMetadata: { folders: { '/b': { jiraView: true, jiraLaneOrder: ['/b::unassigned', '/b/t', '/b/e', '/b/d'] } } },
  // Later letters are older, so the newest-first order is the alphabetical one.
  listFiles: async (path: string) => [...(listing[path] ?? '')].map((name, index) => note(`${path}/${name}.md`, { mtimeMs: 100 - index })),
  readFile: async () => 'text',
  saveMetadata: true,
};

const cards = (page: Page) =>
  [...page.mount.querySelectorAll<HTMLElement>('.jira-lane')].map(
    (lane) => `${lane.querySelector('.jira-lane-title')!.textContent}: ${[...lane.querySelectorAll<HTMLElement>('.jira-card')].map((card) => decodeURIComponent(card.dataset.file!).slice(-4, -3)).join('')}`,
  );

async function frames() {
  await new Promise((resolve) => requestAnimationFrame(() => resolve(null)));
  await settle();
  await new Promise((resolve) => setTimeout(resolve, 0));
  await settle();
}

function key(target: Element, keyName: string, init: KeyboardEventInit = {}) {
  target.dispatchEvent(new KeyboardEvent('keydown', { key: keyName, bubbles: true, cancelable: true, ...init }));
}

const card = (page: Page, path: string) => page.mount.querySelector<HTMLElement>(`.jira-card[data-file="${encodeURIComponent(path)}"]`)!;

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  document.body.innerHTML = '';
});

describe('the board', () => {
  it('draws the lanes with their buttons and counts', async () => {
    const { page } = await boot(board);
    await page.features.navigation.selectFolder(page, '/b');
    expect(cards(page)).toEqual(['Unassigned: u', 't: abc', 'e: ', 'd: x']);
    const buttons = [...page.mount.querySelectorAll('.jira-lane')].map((lane) =>
      [...lane.querySelectorAll('.jira-lane-move')].map((button) => button.getAttribute('aria-label')).join(' | '),
    );
    expect(buttons).toEqual(['Move Unassigned right', 'Move t left | Move t right', 'Move e left | Move e right', 'Move d left']);
    expect(page.mount.querySelector('.jira-lane-subtitle')!.textContent).toBe('Notes from folder b');
  });

  it('moves a lane and stores the whole lane order', async () => {
    const { page } = await boot(board);
    await page.features.navigation.selectFolder(page, '/b');
    page.mount.querySelector<HTMLElement>('[data-jira-lane-key="%2Fb%2Fd"] [data-jira-lane-move="left"]')!.click();
    expect(cards(page)).toEqual(['Unassigned: u', 't: abc', 'd: x', 'e: ']);
    expect(page.state.metadata.jiraLaneOrderByFolder['/b']).toEqual(['/b::unassigned', '/b/t', '/b/d', '/b/e']);
  });

  it('switches a sorted board to its manual order when a card moves within its lane, keeping the shown order', async () => {
    const { page, calls } = await boot({
      ...board,
      getMetadata: { folders: { '/b': { jiraView: true, jiraSortMode: 'filename-desc' } } },
      moveNote: async (path: string) => note(path),
    });
    await page.features.navigation.selectFolder(page, '/b');
    expect(cards(page)).toContain('t: cba');
    await moveCardToLane(page, '/b/t/a.md', '/b/t', { kind: 'before', path: '/b/t/c.md' });
    expect(page.state.metadata.jiraSortByFolder['/b']).toBe('none');
    expect(page.state.metadata.noteOrderByFolder['/b/t']).toEqual(['/b/t/a.md', '/b/t/c.md', '/b/t/b.md']);
    expect(calls).toContain('moveNote("/b/t/a.md","/b/t")');
  });

  it('keeps each view its own sort mode when the shown folder switches view', async () => {
    const { page } = await boot({ ...board, getMetadata: { folders: { '/r': { sortMode: 'name-asc', jiraSortMode: 'date-asc' } } } });
    await page.features.navigation.selectFolder(page, '/r');
    expect(page.state.library.sortMode).toBe('name-asc');
    await toggleBoardView(page, '/r');
    expect(page.state.library.sortMode).toBe('date-asc');
    expect(page.state.board.lanes.map((lane) => lane.orderKey)).toEqual(['/r::unassigned', '/r/s']);
    await toggleBoardView(page, '/b');
    expect(page.state.library.sortMode).toBe('date-asc');
    await toggleBoardView(page, '/r');
    expect(page.state.library.sortMode).toBe('name-asc');
    expect(page.state.board.lanes).toEqual([]);
  });
});

describe('the keyboard map', () => {
  async function onBoard() {
    const booted = await boot(board);
    const { page } = booted;
    await page.features.navigation.selectFolder(page, '/b');
    await page.features.navigation.openNote(page, '/b/t/b.md');
    await frames();
    return booted;
  }

  it.each([
    ['ArrowDown within the lane', '/b/t/b.md', 'ArrowDown', '/b/t/c.md'],
    ['ArrowUp within the lane', '/b/t/b.md', 'ArrowUp', '/b/t/a.md'],
    ['ArrowDown on the last card does nothing', '/b/t/c.md', 'ArrowDown', '/b/t/c.md'],
    ['ArrowRight skips the empty lane, to the last card when the lane is shorter', '/b/t/b.md', 'ArrowRight', '/b/d/x.md'],
    ['ArrowLeft to the same position or the last card', '/b/t/b.md', 'ArrowLeft', '/b/u.md'],
    ['ArrowLeft in the first lane does nothing', '/b/u.md', 'ArrowLeft', '/b/u.md'],
  ])('board card: %s', async (_name, from, keyName, expected) => {
    const { page } = await onBoard();
    if (page.state.note.path !== from) {
      await page.features.navigation.openNote(page, from);
      await frames();
    }
    key(card(page, from), keyName);
    await frames();
    await frames();
    expect(page.state.note.path).toBe(expected);
  });

  it('opens the open note from the board itself and focuses its card', async () => {
    const { page } = await onBoard();
    key(page.mount.querySelector('.jira-board')!, 'ArrowDown');
    await frames();
    expect(page.doc.activeElement).toBe(card(page, '/b/t/b.md'));
  });

  it('moves between lanes with Ctrl+Left and Ctrl+Right', async () => {
    const { page } = await onBoard();
    key(card(page, '/b/t/b.md'), 'ArrowLeft', { ctrlKey: true });
    expect(page.doc.activeElement?.getAttribute('data-folder')).toBe(encodeURIComponent('/b'));
    key(page.doc.activeElement!, 'ArrowRight', { ctrlKey: true });
    expect(page.doc.activeElement).toBe(card(page, '/b/t/b.md'));
  });

  it('keeps the focus in the folder bar when Ctrl+Left comes before the arrowed note has opened', async () => {
    let answer: (text: string) => void = () => {};
    const { page } = await onBoard();
    page.api.readFile = () => new Promise<string>((resolve) => (answer = resolve));
    key(card(page, '/b/t/b.md'), 'ArrowDown');
    key(card(page, '/b/t/c.md'), 'ArrowLeft', { ctrlKey: true });
    answer('text');
    await frames();
    await frames();
    expect(page.state.note.path).toBe('/b/t/c.md');
    expect(page.doc.activeElement?.getAttribute('data-folder')).toBe(encodeURIComponent('/b'));
  });

  it('selects and opens list items with the arrows, a range with Shift', async () => {
    const { page } = await boot(board);
    await page.features.navigation.selectFolder(page, '/r');
    await frames();
    const item = (path: string) => page.mount.querySelector<HTMLElement>(`.file-item[data-file="${encodeURIComponent(path)}"]`)!;
    item('/r/p.md').focus();
    key(item('/r/p.md'), 'ArrowDown');
    await frames();
    expect(page.state.note.path).toBe('/r/q.md');
    expect(page.state.library.selectedFilePaths).toEqual(['/r/q.md']);
    key(item('/r/q.md'), 'ArrowDown');
    await frames();
    expect(page.state.note.path).toBe('/r/q.md');
    key(page.doc.body, 'Shift', { shiftKey: true });
    key(item('/r/q.md'), 'ArrowUp', { shiftKey: true });
    await frames();
    expect(page.state.library.selectedFilePaths).toEqual(['/r/p.md', '/r/q.md']);
  });

  it('expands and collapses tree items, and leaves a folder without children alone', async () => {
    const { page } = await boot(board);
    await page.features.navigation.selectFolder(page, '/r');
    await frames();
    const tree = (path: string) => page.mount.querySelector<HTMLElement>(`.tree-item[data-folder="${encodeURIComponent(path)}"]`)!;
    tree('/r').focus();
    key(tree('/r'), 'ArrowLeft');
    expect(page.collapsedFolders.has('/r')).toBe(true);
    await frames();
    key(tree('/r'), 'ArrowRight');
    expect(page.collapsedFolders.has('/r')).toBe(false);
    await frames();
    tree('/r/s').focus();
    key(tree('/r/s'), 'ArrowRight');
    await frames();
    expect(page.doc.activeElement).toBe(tree('/r/s'));
  });
});

describe('importing dropped Markdown files', () => {
  const dialog = () => document.querySelector('.import-dialog');

  it.each([
    ['copy', ['/in/A.MD', '/in/b.md'], '.import-copy', 'Import 2 Markdown files?', 'Copied 2 Markdown files.'],
    ['move', ['/in/A.md'], '.import-move', 'Import 1 Markdown file?', 'Moved 1 Markdown file.'],
  ])('by %s', async (mode, paths, button, title, toast) => {
    const { page, calls } = await boot({ ...board, importMarkdownFiles: async (sources: string[]) => sources.map((path) => note(path)) });
    const done = importMarkdownFiles(page, paths, '/r');
    expect(dialog()!.querySelector('h2')!.textContent).toBe(title);
    expect(document.activeElement).toBe(dialog()!.querySelector('.import-copy'));
    dialog()!.querySelector<HTMLElement>(button)!.click();
    await done;
    expect(calls).toContain(`importMarkdownFiles(${JSON.stringify(paths)},"/r","${mode}")`);
    expect(page.state.frame.toast).toBe(toast);
  });

  it('does nothing when cancelled with Escape, and alerts a failure', async () => {
    const alert = vi.fn();
    window.alert = alert;
    const { page, calls } = await boot({ ...board, importMarkdownFiles: async () => Promise.reject('disk full') });
    const cancelled = importMarkdownFiles(page, ['/in/a.md'], '/r');
    key(document.body, 'Escape');
    await cancelled;
    expect(dialog()).toBeNull();
    expect(calls.some((call) => call.startsWith('importMarkdownFiles'))).toBe(false);
    const failed = importMarkdownFiles(page, ['/in/a.md'], '/r');
    dialog()!.querySelector<HTMLElement>('.import-copy')!.click();
    await failed;
    expect(alert).toHaveBeenCalledWith('Could not import Markdown files.');
  });

  it('imports only Markdown files over the note lane and hands any files over the editor to it', async () => {
    const { page } = await boot(board);
    page.features.startup.installFileDropListeners(page);
    await page.features.navigation.selectFolder(page, '/r');
    await page.features.navigation.openNote(page, '/r/p.md');
    const drop = (selector: string, paths: string[]) => {
      const under = page.mount.querySelector(selector)!;
      page.doc.elementFromPoint = () => under;
      window.dispatchEvent(new CustomEvent(NATIVE_FILE_DROP_EVENT, { detail: { paths, clientX: 5, clientY: 5 } }));
    };
    insertedFiles.length = 0;
    drop('.lane-list', ['/in/a.png']);
    expect(dialog()).toBeNull();
    drop('.lane-editor', ['/in/a.png', '/in/b.md']);
    expect(dialog()).toBeNull();
    expect(insertedFiles).toEqual([['/in/a.png', '/in/b.md']]);
    drop('.lane-list', ['/in/a.png', '/in/b.Md']);
    expect(dialog()!.querySelector('h2')!.textContent).toBe('Import 1 Markdown file?');
    key(document.body, 'Escape');
    expect(dialog()).toBeNull();
  });
});

describe('note drops on a folder', () => {
  it('lists a search result dropped onto a folder under its new path, which opens', async () => {
    const { page } = await boot({ ...board, moveNote: note('/r/s/p.md') });
    page.state.library.searchResults = [note('/r/p.md'), note('/r/q.md')];
    await moveNoteToFolder(page, '/r/p.md', '/r/s');
    expect(page.state.library.searchResults.map((file) => file.path)).toEqual(['/r/s/p.md', '/r/q.md']);
  });
});

// The tutorial is rebuilt at every start: what was moved into it from elsewhere would be deleted.
describe('moves into the tutorial', () => {
  const notesRefused = 'Notes cannot be moved into the tutorial: it is reset when Kestova starts.';
  const foldersRefused = 'Folders cannot be moved into the tutorial: it is reset when Kestova starts.';
  const importing = (paths: string[], target: string, button: string) => async (page: Page) => {
    const done = importMarkdownFiles(page, paths, target);
    document.querySelector<HTMLElement>(`.import-dialog ${button}`)!.click();
    await done;
  };
  it.each([
    ['notes from a root onto the tutorial', (page: Page) => dropNotesOnFolder(page, ['/t/l/x.md', '/r/p.md'], '/t'), notesRefused, []],
    ['a folder from a root into a tutorial folder', (page: Page) => moveFolderInto(page, '/r/s', '/t/l'), foldersRefused, []],
    ['files moved in from elsewhere', importing(['/in/a.md'], '/t', '.import-move'), notesRefused, []],
    ['notes within the tutorial', (page: Page) => dropNotesOnFolder(page, ['/t/x.md'], '/t/l'), null, ['moveNote("/t/x.md","/t/l")']],
    ['a folder within the tutorial', (page: Page) => moveFolderInto(page, '/t/l', '/t/m'), null, ['moveFolder("/t/l","/t/m")']],
    ['files copied in', importing(['/in/a.md'], '/t', '.import-copy'), null, ['importMarkdownFiles(["/in/a.md"],"/t","copy")']],
  ] as const)('%s', async (_what, move, refusal, moves) => {
    const alert = vi.fn();
    window.alert = alert;
    const tutorial = folder('/t', [folder('/t/l'), folder('/t/m')], { isTutorial: true });
    const { page, calls } = await boot({
      ...board,
      getTrees: [tutorial, ...trees],
      moveNote: note('/t/l/x.md'),
      moveFolder: { folderPath: '/t/m/l', trees: [tutorial, ...trees] },
      importMarkdownFiles: [note('/t/a.md')],
    });
    await move(page);
    expect(calls.filter((call) => /^(moveNote|moveFolder|importMarkdownFiles)\(/.test(call))).toEqual(moves);
    if (refusal) expect(alert).toHaveBeenCalledWith(refusal);
    else expect(alert).not.toHaveBeenCalled();
  });
});

describe('folder drops', () => {
  it('reorders siblings by storing the parent\'s whole child order, nothing else', async () => {
    const { page, calls } = await boot({ ...board, getMetadata: { folders: { '/b': { childFolderOrder: ['/b/d'] } } } });
    await reorderSiblings(page, '/b/e', '/b/d', false);
    expect(page.state.metadata.childFolderOrderByParent['/b']).toEqual(['/b/e', '/b/d', '/b/t']);
    expect(calls.filter((call) => /^(moveFolder|moveNote|reorderRoots)/.test(call))).toEqual([]);
  });

  it('refuses a folder\'s own child, and re-keys what the page holds after a move', async () => {
    const { page, calls } = await boot({
      ...board,
      getMetadata: { folders: { '/b/t': { jiraView: true } }, notes: { '/b/t/a.md': { tags: ['work'] } } },
      moveFolder: { folderPath: '/r/t', trees: [folder('/b'), folder('/r', [folder('/r/t')])] },
    });
    await moveFolderInto(page, '/b', '/b/t');
    await moveFolderInto(page, '/b/t', '/b');
    expect(calls.some((call) => call.startsWith('moveFolder'))).toBe(false);
    await page.features.navigation.selectFolder(page, '/b/t');
    await moveFolderInto(page, '/b/t', '/r');
    expect(calls).toContain('moveFolder("/b/t","/r")');
    expect(page.state.library.folder).toBe('/r/t');
    expect(page.state.metadata.jiraViewByFolder).toEqual({ '/r/t': true });
    expect(page.state.metadata.selectedTagsByFile).toEqual({ '/r/t/a.md': ['work'] });
  });

  it('reorders user roots, and alerts a refusal', async () => {
    const alert = vi.fn();
    window.alert = alert;
    const { page, calls } = await boot({ ...board, reorderRoots: async () => Promise.reject('no') });
    await reorderRoot(page, '/r', '/b', false);
    expect(calls).toContain('reorderRoots(["/r","/b"])');
    expect(alert).toHaveBeenCalledWith('Could not reorder folders.');
  });
});

describe('changes drawn on the board alone', () => {
  /** The lanes' stand-in patching as the library's lanes do: the folder bar redrawn, the board through its own patch. */
  const patchFolderBar = (page: Page) => {
    page.mount.querySelector('.tree')!.innerHTML = page.features.views.tree(page.viewContext());
  };
  const patchingLanes: FeatureSet = {
    ...lanes,
    navigation: {
      ...lanes.navigation,
      // Another note: the lanes patched and the editor lane drawn again, as the editor session asks.
      async openNote(page, path) {
        page.state.note.path = path;
        page.state.note.text = await page.api.readFile(path);
        page.features.lanes.showLibraryChange(page, { editorLane: true });
      },
    },
    lanes: {
      patchFolderBar,
      showLibraryChange(page, options) {
        if (options?.focus) page.setFocusTarget(options.focus);
        if (!page.features.lanes.patchBoard(page)) {
          page.render();
          return;
        }
        patchFolderBar(page);
        if (options?.editorLane) page.renderEditorLane();
        else restorePendingFocus(page);
      },
    },
  };

  /** Board /b with /b/t/b.md open; each lane's listing can change (moves, imports). */
  async function bootBoard(overrides: Partial<Record<keyof NotesApi, unknown>> = {}) {
    const listed = { ...listing };
    document.body.innerHTML = '<div id="app"></div>';
    const fake = fakeApi({
      ...board,
      listFiles: async (path: string) => [...(listed[path] ?? '')].map((name, index) => note(`${path}/${name}.md`, { mtimeMs: 100 - index })),
      moveNote: async (path: string, folder: string) => {
        const from = path.slice(0, path.lastIndexOf('/'));
        const name = path.slice(-4, -3);
        listed[from] = listed[from]!.replace(name, '');
        listed[folder] = `${listed[folder] ?? ''}${name}`;
        return note(`${folder}/${name}.md`);
      },
      importMarkdownFiles: async (sources: string[], folder: string) => {
        listed[folder] = `${listed[folder] ?? ''}n`;
        return sources.map(() => note(`${folder}/n.md`));
      },
      ...overrides,
    });
    window.notesApi = fake.api;
    const { page, started } = bootPage(window, patchingLanes, editor, boardFeature);
    await started;
    await page.features.navigation.selectFolder(page, '/b');
    await page.features.navigation.openNote(page, '/b/t/b.md');
    await frames();
    return page;
  }

  /** Elements a full render would draw anew. */
  const frame = (page: Page) => ['main.shell', '.tree', '.file-toolbar', '.jira-board-shell', '.jira-board', '.lane-editor', '.jira-lane'].map((selector) => page.mount.querySelector(selector));
  const cardElements = (page: Page) => new Map([...page.mount.querySelectorAll<HTMLElement>('.jira-card')].map((element) => [decodeURIComponent(element.dataset.file!), element]));
  const treeItem = (page: Page, path: string) => page.mount.querySelector<HTMLElement>(`.tree-item[data-folder="${encodeURIComponent(path)}"]`)!;

  // The last column: where the focus is before and after ("tree:" a folder bar item, else a card).
  it.each<[string, (page: Page) => Promise<unknown> | void, string[], string[], string]>([
    ['a lane moved', (page) => page.mount.querySelector<HTMLElement>('[data-jira-lane-key="%2Fb%2Fd"] [data-jira-lane-move="left"]')!.click(), [], ['Unassigned: u', 't: abc', 'd: x', 'e: '], '/b/t/b.md'],
    ['the board sorted', (page) => sortBoard(page), [], ['Unassigned: u', 't: cba', 'e: ', 'd: x'], '/b/t/b.md'],
    ['a card that is not open moved to another lane', (page) => moveCardToLane(page, '/b/t/a.md', '/b/d', { kind: 'end' }), ['/b/d/a.md'], ['Unassigned: u', 't: bc', 'e: ', 'd: xa'], '/b/t/b.md'],
    ['a card moved within its lane', (page) => moveCardToLane(page, '/b/t/c.md', '/b/t', { kind: 'before', path: '/b/t/a.md' }), [], ['Unassigned: u', 't: cab', 'e: ', 'd: x'], '/b/t/b.md'],
    [
      'a Markdown file dropped onto the board',
      async (page) => {
        const done = importMarkdownFiles(page, ['/in/n.md'], '/b');
        document.querySelector<HTMLElement>('.import-copy')!.click();
        await done;
      },
      ['/b/n.md'],
      ['Unassigned: un', 't: abc', 'e: ', 'd: x'],
      '/b/t/b.md',
    ],
    ['one card\'s priority set', (page) => {
      page.state.metadata.priorityByFile = { '/b/t/c.md': 'High' };
      expect(page.features.lanes.patchBoard(page)).toBe(true);
    }, ['/b/t/c.md'], ['Unassigned: u', 't: abc', 'e: ', 'd: x'], '/b/t/b.md'],
    ['a folder collapsed from the keyboard', (page) => key(treeItem(page, '/r'), 'ArrowLeft'), [], ['Unassigned: u', 't: abc', 'e: ', 'd: x'], 'tree:/r'],
    ['sibling folders reordered', (page) => reorderSiblings(page, '/b/e', '/b/d', false), [], ['Unassigned: u', 't: abc', 'e: ', 'd: x'], 'tree:/b/e'],
    ['another folder switched to a board', (page) => toggleBoardView(page, '/r'), [], ['Unassigned: u', 't: abc', 'e: ', 'd: x'], 'tree:/r'],
  ])('%s: the rest of the page, the editor and the other cards keep their elements', async (_name, change, fresh, after, focus) => {
    const page = await bootBoard({ showSortMenu: 'filename-desc' });
    const kept = frame(page);
    const before = cardElements(page);
    const focused = () => (focus.startsWith('tree:') ? treeItem(page, focus.slice(5)) : before.get(focus)!);
    focused().focus();
    await change(page);
    await frames();
    expect(cards(page)).toEqual(after);
    frame(page).forEach((element, index) => expect(element).toBe(kept[index]));
    for (const [path, element] of cardElements(page)) expect(before.get(path) === element, path).toBe(!fresh.includes(path));
    expect(page.doc.activeElement).toBe(focused());
  });

  it('moves the folder holding the open note: the lanes patched, the editor told and its lane drawn for the new path', async () => {
    const page = await bootBoard({ moveFolder: { folderPath: '/r/t', trees: [folder('/b', [folder('/b/e'), folder('/b/d')]), folder('/r', [folder('/r/s'), folder('/r/t')])] } });
    followedMoves.length = 0;
    const kept = frame(page).slice(0, 5);
    const lane = page.mount.querySelector('.lane-editor');
    await moveFolderInto(page, '/b/t', '/r');
    await frames();
    expect(followedMoves).toEqual(['/b/t → /r/t']);
    expect(page.state.note.path).toBe('/r/t/b.md');
    frame(page).slice(0, 5).forEach((element, index) => expect(element).toBe(kept[index]));
    expect(page.mount.querySelector('.lane-editor')).not.toBe(lane);
    expect(page.doc.activeElement).toBe(treeItem(page, '/r/t'));
  });

  it('opens another card\'s note with the board patched: the cards keep their elements and their marks follow', async () => {
    const page = await bootBoard();
    const kept = frame(page).slice(0, 5);
    const before = cardElements(page);
    await page.features.navigation.openNote(page, '/b/t/c.md');
    frame(page).slice(0, 5).forEach((element, index) => expect(element).toBe(kept[index]));
    for (const [path, element] of cardElements(page)) expect(element, path).toBe(before.get(path));
    expect([...page.mount.querySelectorAll('.jira-card.is-active')]).toEqual([before.get('/b/t/c.md')]);
  });

  it('leaves out the lane of a folder deleted before the tree event tells of it, the other lanes and cards kept', async () => {
    const gone = new Set<string>();
    const page = await bootBoard({
      listFiles: async (path: string) => {
        if (gone.has(path)) throw new Error(`Notes can only be listed in folders: ${path}`);
        return [...(listing[path] ?? '')].map((name, index) => note(`${path}/${name}.md`, { mtimeMs: 100 - index }));
      },
    });
    const kept = frame(page);
    const before = cardElements(page);
    // The deleted folder's notes' events list the board again, as the library does for them.
    gone.add('/b/d');
    await page.features.navigation.listFolder(page, '/b');
    expect(page.features.lanes.patchBoard(page)).toBe(true);
    expect(cards(page)).toEqual(['Unassigned: u', 't: abc', 'e: ']);
    expect(page.state.library.files.map((file) => file.path)).not.toContain('/b/d/x.md');
    frame(page).forEach((element, index) => expect(element).toBe(kept[index]));
    for (const [path, element] of cardElements(page)) expect(element, path).toBe(before.get(path));
    // The board folder itself gone: the listing fails whole and the lanes stay as they were.
    gone.add('/b');
    await expect(page.features.navigation.listFolder(page, '/b')).rejects.toThrow('/b');
    expect(page.state.board.lanes.map((lane) => lane.orderKey)).toEqual(['/b::unassigned', '/b/t', '/b/e']);
  });

  it('puts the focus back at its place in a part drawn anew: a lane\'s arrow, a card\'s tag field with its typing', async () => {
    const page = await bootBoard();
    const lane = page.mount.querySelector<HTMLElement>('[data-jira-lane-key="%2Fb%2Fd"]')!;
    const arrow = (direction: string) => lane.querySelector<HTMLElement>(`[data-jira-lane-move="${direction}"]`);
    arrow('left')!.focus();
    arrow('left')!.click();
    // The lane is no longer last: its header gains a right arrow and is drawn anew.
    expect(arrow('right')).not.toBeNull();
    expect(page.mount.querySelector('[data-jira-lane-key="%2Fb%2Fd"]')).toBe(lane);
    expect(page.doc.activeElement).toBe(arrow('left'));

    page.state.frame.menus.list.tagsFile = '/b/t/a.md';
    page.features.lanes.patchBoard(page);
    const field = card(page, '/b/t/a.md').querySelector<HTMLInputElement>('.tag-menu-input')!;
    field.focus();
    field.value = 'errands';
    page.state.metadata.priorityByFile = { '/b/t/a.md': 'High' };
    page.features.lanes.patchBoard(page);
    const now = card(page, '/b/t/a.md').querySelector<HTMLInputElement>('.tag-menu-input')!;
    expect(now).not.toBe(field);
    expect([page.doc.activeElement, now.value]).toEqual([now, 'errands']);
  });

  // The separator then sits on the window's edge, where a press resizes the window: without the
  // strip the hidden editor had no way back until something else drew the board again.
  it('draws the show-editor strip as soon as a drag of the separator hides the editor, and takes it away when the drag gives the editor room again', async () => {
    const page = await bootBoard();
    const kept = frame(page);
    const handle = page.mount.querySelector<HTMLElement>('.lane-resizer-list')!;
    const pointer = (type: string, clientX: number, target: EventTarget = page.doc) =>
      target.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true, button: 0, pointerId: 1, clientX }));
    const strip = () => page.mount.querySelector('.lane-list > .jira-editor-reveal');
    pointer('pointerdown', 500, handle);
    pointer('pointermove', 1000);
    expect([page.state.settings.jiraEditorHidden, strip() !== null]).toEqual([true, true]);
    pointer('pointermove', 1100);
    expect(page.mount.querySelectorAll('.jira-editor-reveal')).toHaveLength(1);
    pointer('pointermove', 480);
    expect([page.state.settings.jiraEditorHidden, strip()]).toEqual([false, null]);
    pointer('pointermove', 1000);
    pointer('pointerup', 1000);
    expect(strip()).not.toBeNull();
    frame(page).forEach((element, index) => expect(element).toBe(kept[index]));
    (strip() as HTMLElement).click();
    expect([page.state.settings.jiraEditorHidden, strip()]).toEqual([false, null]);
  });

  it('draws the layout menu, its choices and the show-editor strip alone, the focus kept on the menu', async () => {
    const page = await bootBoard();
    page.state.settings.jiraEditorHidden = true;
    page.render();
    const kept = frame(page);
    const shell = kept[0] as HTMLElement;
    const click = (selector: string) => page.mount.querySelector<HTMLElement>(selector)!.click();
    click('.jira-layout-button');
    expect(page.mount.querySelector('.jira-layout-menu')).not.toBeNull();
    page.mount.querySelector<HTMLElement>('[data-jira-lane-width="large"]')!.focus();
    click('[data-jira-lane-width="large"]');
    expect(page.doc.activeElement?.getAttribute('data-jira-lane-width')).toBe('large');
    expect(page.doc.activeElement?.getAttribute('aria-checked')).toBe('true');
    click('.jira-title-height-switch');
    expect(shell.style.getPropertyValue('--jira-swimlane-width')).toBe(`${laneWidth('large')}px`);
    expect(shell.classList.contains('is-jira-note-title-two-lines')).toBe(true);
    key(page.doc.body, 'Escape');
    expect(page.mount.querySelector('.jira-layout-menu')).toBeNull();
    click('.jira-editor-reveal');
    expect(page.mount.querySelector('.jira-editor-reveal')).toBeNull();
    expect(shell.classList.contains('is-jira-editor-collapsed')).toBe(false);
    frame(page).forEach((element, index) => expect(element).toBe(kept[index]));
  });
});
