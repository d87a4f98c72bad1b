import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { NotesApi } from './api/types';
import type { FeatureSet } from './types';
import { bootPage } from './startup';
import { fakeApi, fakeBridge, folder, monitor, note, pageWindow, settle } from './testing';
import type { KestovaBridge } from './bridge';

/** Boots the page on the test environment's own window (fake timers work there). */
async function boot(
  overrides: Partial<Record<keyof NotesApi, unknown>> = {},
  options: { bridge?: KestovaBridge; features?: FeatureSet } = {},
) {
  document.body.innerHTML = '<div id="app"></div>';
  document.documentElement.className = '';
  const fake = fakeApi(overrides);
  window.notesApi = fake.api;
  if (options.bridge) window.__KESTOVA__ = options.bridge;
  const { page, started } = bootPage(window, options.features ?? {});
  await started;
  return { ...fake, page, mount: page.mount };
}

const roots = [folder('/r', [folder('/r/a'), folder('/r/b')]), folder('/s')];
const notesOf: Record<string, ReturnType<typeof note>[]> = {
  '/r': [note('/r/1.md')],
  '/r/a': [note('/r/a/1.md'), note('/r/a/2.md')],
  '/r/b': [note('/r/b/1.md')],
  '/s': [note('/s/1.md')],
};
const library = {
  getTrees: roots,
  listFiles: async (path: string) => notesOf[path] ?? [],
  readFile: async (path: string) => `text of ${path}`,
};

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  delete window.notesApi;
  delete window.__KESTOVA__;
});

describe('start-up sequence', () => {
  it('runs its steps in order on the desktop', async () => {
    const bridge = fakeBridge();
    bridge.monitors = [monitor(0, 0, 1920, 1080)];
    const { calls, page } = await boot(
      { ...library, getAppState: { locale: 'de', activeFolder: '/r/a', activeFile: '/r/a/2.md', appIcon: 'dots' } },
      { bridge: bridge.bridge },
    );
    expect(calls).toEqual([
      'onSyncDebug()',
      'onOpenSettings()',
      'onAppLocaleSelected()',
      'onStateFileKept()',
      'getLaunchMode()',
      'getMetadata()',
      'getTrees()',
      'onNoteFileChanged()',
      'onNoteContentSaved()',
      'onFolderTreeChanged()',
      'onMetadataChanged()',
      'onSyncProgress()',
      'onSyncActivity()',
      'getAppState()',
      'setNativeMenuLocale("de")',
      'setAppIcon("dots")',
      'listFiles("/r/a")',
      'readFile("/r/a/1.md")',
      'readFile("/r/a/2.md")',
    ]);
    expect(page.state.note.path).toBe('/r/a/2.md');
    expect(page.state.note.text).toBe('text of /r/a/2.md');
    expect(document.documentElement.getAttribute('lang')).toBe('de');
    expect(page.mount.querySelector('nav.tree')?.getAttribute('aria-label')).toBe('Markdown-Ordner');
  });

  it('ends a first launch without roots on the folder prompt and "Select a note"', async () => {
    const { mount } = await boot();
    expect(mount.querySelector('.lane-tree')?.textContent).toContain('Add a folder to begin.');
    expect(mount.querySelector('.lane-editor')?.textContent).toBe('Select a note');
  });

  it.each([
    ['the stored folder', { activeFolder: '/r/b', activeFile: '/r/a/2.md' }, '/r/b', '/r/b/1.md'],
    ['the stored note\'s folder when the stored folder is gone', { activeFolder: '/gone', activeFile: '/r/a/2.md' }, '/r/a', '/r/a/2.md'],
    ['the first root when neither exists', { activeFolder: '/gone', activeFile: '/gone/x.md' }, '/r', '/r/1.md'],
    ['the folder\'s first note when the stored note is not listed', { activeFolder: '/r/a', activeFile: '/r/a/9.md' }, '/r/a', '/r/a/1.md'],
    ['the first root without a stored selection', {}, '/r', '/r/1.md'],
  ])('first shows %s', async (_case, stored, activeFolder, activeFile) => {
    const { page } = await boot({ ...library, getAppState: stored });
    expect([page.state.library.folder, page.state.note.path]).toEqual([activeFolder, activeFile]);
  });

  it('clears the selection and renders when the stored folder cannot be listed', async () => {
    const { page } = await boot({
      ...library,
      getAppState: { activeFolder: '/r/a' },
      listFiles: () => Promise.reject('Notes can only be listed in folders: /r/a'),
    });
    expect(console.error).toHaveBeenCalledWith(
      'Could not restore the previous folder selection.',
      'Notes can only be listed in folders: /r/a',
    );
    expect([page.state.library.folder, page.state.note.path, page.state.library.files]).toEqual(['', '', []]);
  });

  it('loads the staged note in screenshot mode with its overrides', async () => {
    const { page } = await boot({
      ...library,
      getLaunchMode: 'screenshot',
      getAppState: { activeFolder: '/r/a', activeFile: '/r/a/2.md', renderMarkdownSoftBreaks: false },
    });
    expect(document.documentElement.classList.contains('is-screenshot-mode')).toBe(true);
    expect(page.mount.querySelector('main')?.className).toBe('shell shell-note-window shell-screenshot-window');
    expect(page.state).toMatchObject({
      note: { path: '/r/a/2.md', text: 'text of /r/a/2.md', viewMode: 'split' },
      frame: { sidebar: { collapsed: true } },
      settings: { renderMarkdownSoftBreaks: true },
    });
  });
});

describe('start-up error page', () => {
  it.each([
    ['screenshot mode without a staged note', { getLaunchMode: 'screenshot' }, 'Screenshot mode is missing its staged note.'],
    [
      'screenshot mode whose note is not listed',
      { ...library, getLaunchMode: 'screenshot', getAppState: { activeFolder: '/r', activeFile: '/r/x.md' } },
      'The staged screenshot note could not be found.',
    ],
    ['a failed read of the app state', { getAppState: () => Promise.reject('Could not <read> state') }, 'Could not <read> state'],
  ])('shows the message for %s', async (_case, overrides, message) => {
    const { mount } = await boot(overrides);
    const section = mount.querySelector('main.shell > section.startup-error[role="alert"]');
    expect(section?.querySelector('h1')?.textContent).toBe('Kestova could not start');
    expect(section?.querySelector('p')?.textContent).toBe(message);
    expect(section?.querySelector('read')).toBeNull();
    expect(console.error).toHaveBeenCalledWith('Could not start Kestova.', expect.anything());
  });
});

describe('note window', () => {
  it('shows the note alone and never writes the state or touches the window', async () => {
    const bridge = fakeBridge();
    const fake = fakeApi({ ...library, getAppState: { windowBounds: { width: 1200, height: 800 } } });
    const win = pageWindow({
      url: 'kestova://localhost/index.html?note=%20%2Fr%2Fa%2F2.md%20',
      api: fake.api,
      bridge: bridge.bridge,
    });
    const { page, started } = bootPage(win, {
      startup: { newestReleaseNotesVersion: () => '0.4.0' },
    });
    await started;
    page.scheduleAppStateSave();
    await page.saveAppStateNow();
    expect(page.state).toMatchObject({ library: { folder: '/r/a' }, note: { path: '/r/a/2.md' }, frame: { releaseNotes: { open: false } } });
    expect(page.mount.querySelector('main')?.className).toBe('shell shell-note-window');
    expect(page.mount.querySelector('.lane-tree')).toBeNull();
    expect(fake.calls.filter((call) => call.startsWith('saveAppState'))).toEqual([]);
    expect(bridge.windowCalls).toEqual([]);
    expect(fake.calls).toContain('readFile("/r/a/2.md")');
  });
});

describe('app state saves', () => {
  it('stores corrected window bounds and saves them', async () => {
    vi.useFakeTimers();
    const bridge = fakeBridge();
    bridge.monitors = [monitor(0, 0, 1920, 1080)];
    const { page, calls } = await boot(
      { getAppState: { windowBounds: { width: 1000, height: 700, x: 5000, y: 5000 } } },
      { bridge: bridge.bridge },
    );
    expect(page.state.settings.windowBounds).toEqual({ width: 1000, height: 700, x: 460, y: 190 });
    vi.advanceTimersByTime(200);
    expect(calls.filter((call) => call.startsWith('saveAppState'))).toHaveLength(1);
    expect(calls.at(-1)).toContain('"windowBounds":{"width":1000,"height":700,"x":460,"y":190}');
  });

  it('starts despite damaged window bounds', async () => {
    const bridge = fakeBridge();
    const { page, mount } = await boot(
      { getAppState: { windowBounds: { width: 'wide', height: null, x: NaN } } },
      { bridge: bridge.bridge },
    );
    expect(mount.querySelector('.startup-error')).toBeNull();
    expect(page.state.settings.windowBounds).toBeNull();
    expect(bridge.windowCalls).toEqual([]);
  });
});

describe('back-end events', () => {
  it.each<[string, string[], boolean]>([
    ['a folder added elsewhere', ['/r/a/1.md', '/r/a/2.md'], true],
    // Its folder left empty: a first note to open instead is another test's.
    ['the open note gone from its folder', [], false],
  ])('a tree event for %s patches the library lanes; the editor lane stays unless its note went', async (_case, listing, editorKept) => {
    const shown = { trees: roots, notes: notesOf['/r/a']! };
    const patches: string[] = [];
    // The lanes shown in place, as the library's do: the editor lane drawn again where asked.
    const lanes: FeatureSet = {
      lanes: {
        showLibraryChange(page, options) {
          patches.push(page.state.note.path);
          if (options?.editorLane) page.renderEditorLane();
        },
      },
    };
    const { page, listeners, mount } = await boot(
      {
        ...library,
        getTrees: async () => shown.trees,
        listFiles: async (path: string) => (path === '/r/a' ? shown.notes : notesOf[path] ?? []),
        getAppState: { activeFolder: '/r/a', activeFile: '/r/a/2.md' },
      },
      { features: lanes },
    );
    const parts = () => ['main.shell', '.lane-tree', '.lane-list', '.lane-editor'].map((selector) => mount.querySelector(selector));
    const before = parts();
    shown.trees = [...roots, folder('/t')];
    shown.notes = listing.map((path) => note(path));
    listeners.get('onFolderTreeChanged')!({ event: 'notes:folder-tree-changed', payload: null });
    await vi.waitFor(() => expect(patches).toHaveLength(1));
    await settle();
    const after = parts();
    // Element by element: `toEqual` compares DOM nodes by their markup only.
    after.slice(0, 3).forEach((element, index) => expect(element).toBe(before[index]));
    expect(after[3] === before[3]).toBe(editorKept);
    expect(page.state.note.path).toBe(editorKept ? '/r/a/2.md' : '');
  });

  it.each<[string, string[], boolean]>([
    ['a folder added elsewhere', ['/r/a/1.md', '/r/a/2.md'], true],
    ['its note gone from its folder', ['/r/a/1.md'], false],
  ])('a tree event in a note window for %s draws the editor lane alone, and that only when its note went', async (_case, listing, editorKept) => {
    const shown = { trees: roots, notes: notesOf['/r/a']! };
    const fake = fakeApi({
      ...library,
      getTrees: async () => shown.trees,
      listFiles: async (path: string) => (path === '/r/a' ? shown.notes : notesOf[path] ?? []),
    });
    const win = pageWindow({ url: 'kestova://localhost/index.html?note=%2Fr%2Fa%2F2.md', api: fake.api, bridge: fakeBridge().bridge });
    const { page, started } = bootPage(win, {});
    await started;
    const parts = () => ['main.shell', '.lane-editor'].map((selector) => page.mount.querySelector(selector));
    const before = parts();
    shown.trees = [...roots, folder('/t')];
    shown.notes = listing.map((path) => note(path));
    fake.listeners.get('onFolderTreeChanged')!({ event: 'notes:folder-tree-changed', payload: null });
    await vi.waitFor(() => expect(page.state.library.trees).toBe(shown.trees));
    await settle();
    const [shell, lane] = parts();
    expect(shell).toBe(before[0]);
    expect(lane === before[1]).toBe(editorKept);
    expect(page.state.note.path).toBe(editorKept ? '/r/a/2.md' : '');
  });

  it('empties list and editor when the shown folder is deleted outside the app', async () => {
    vi.useFakeTimers();
    const trees = { current: roots };
    const { page, listeners, calls, mount } = await boot({
      ...library,
      getTrees: async () => trees.current,
      getAppState: { activeFolder: '/r/a' },
    });
    trees.current = [folder('/r', [folder('/r/b')]), folder('/s')];
    listeners.get('onFolderTreeChanged')!({ event: 'notes:folder-tree-changed', payload: null });
    await settle();
    expect(page.state).toMatchObject({ library: { folder: '', files: [] }, note: { path: '', text: '' } });
    expect(mount.querySelector('.app-toast')?.textContent).toBe('A notes folder was deleted outside the app.');
    vi.advanceTimersByTime(200);
    expect(calls.at(-1)).toMatch(/^saveAppState\(\{"locale":"en"/);
    expect(calls.at(-1)).not.toContain('activeFolder');
  });

  // Unsaved typing is the editor's to warn of; the frame only keeps the note.
  it.each<[string, string, boolean, string, string | undefined]>([
    ['the main window keeps unsaved typing', '', true, '/r/a/2.md', undefined],
    ['a note window keeps unsaved typing', '?note=%2Fr%2Fa%2F2.md', true, '/r/a/2.md', undefined],
    ['a clean note window shows its note deleted', '?note=%2Fr%2Fa%2F2.md', false, '', 'The open note was deleted outside the app.'],
  ])('when the open note\'s folder goes outside the app, %s', async (_case, query, dirty, kept, toast) => {
    const trees = { current: roots };
    const fake = fakeApi({ ...library, getTrees: async () => trees.current, getAppState: { activeFolder: '/r/a', activeFile: '/r/a/2.md' } });
    const win = pageWindow({ url: `kestova://localhost/index.html${query}`, api: fake.api, bridge: fakeBridge().bridge });
    const { page, started } = bootPage(win, {});
    await started;
    await vi.waitFor(() => expect(page.state.note.path).toBe('/r/a/2.md'));
    page.state.note.text = 'typed';
    page.state.note.dirty = dirty;
    trees.current = [folder('/r', [folder('/r/b')]), folder('/s')];
    fake.listeners.get('onFolderTreeChanged')!({ event: 'notes:folder-tree-changed', payload: null });
    await vi.waitFor(() => expect(page.state.library).toMatchObject({ folder: '', files: [] }));
    await settle();
    expect(page.mount.querySelector('.app-toast')?.textContent).toBe(toast);
    expect(page.state.note).toMatchObject({ path: kept, text: kept ? 'typed' : '', dirty });
  });

  it('tells of the open note replaced by a folder of its name and opens the first note', async () => {
    const listing = { current: notesOf['/r/a']! };
    const { page, listeners, mount } = await boot({
      ...library,
      listFiles: async (path: string) => (path === '/r/a' ? listing.current : notesOf[path] ?? []),
      getAppState: { activeFolder: '/r/a', activeFile: '/r/a/2.md' },
    });
    await vi.waitFor(() => expect(page.state.note.path).toBe('/r/a/2.md'));
    listing.current = [note('/r/a/1.md')];
    listeners.get('onFolderTreeChanged')!({ event: 'notes:folder-tree-changed', payload: null });
    await vi.waitFor(() => expect(mount.querySelector('.app-toast')?.textContent).toBe('The open note was deleted outside the app.'));
    expect(page.state.note.path).toBe('/r/a/1.md');
  });

  it('tells of a damaged state file the back end kept aside', async () => {
    const { listeners, mount } = await boot();
    listeners.get('onStateFileKept')!({ file: 'folder-roots.json', keptAs: '/d/folder-roots.json.invalid-7' });
    expect(mount.querySelector('.app-toast')?.textContent).toBe(
      'folder-roots.json could not be read and was kept as /d/folder-roots.json.invalid-7.',
    );
  });

  it('switches the language from the native menu once', async () => {
    const { page, listeners, calls, mount } = await boot();
    listeners.get('onAppLocaleSelected')!('ja');
    listeners.get('onAppLocaleSelected')!('ja');
    listeners.get('onAppLocaleSelected')!('xx');
    expect(page.state.frame.locale).toBe('ja');
    expect(document.documentElement.getAttribute('lang')).toBe('ja');
    expect(calls.filter((call) => call.startsWith('setNativeMenuLocale'))).toEqual([
      'setNativeMenuLocale("en")',
      'setNativeMenuLocale("ja")',
    ]);
    expect(mount.querySelector('nav.tree')?.getAttribute('aria-label')).toBe('Markdown フォルダ');
  });

  it('keeps the newest 120 sync debug lines without rendering', async () => {
    const { page, listeners } = await boot();
    const render = vi.spyOn(page, 'render');
    for (let line = 1; line <= 125; line += 1) listeners.get('onSyncDebug')!(`line ${line}`);
    expect(page.state.sync.debugEntries.map((entry) => entry.message)).toEqual(
      Array.from({ length: 120 }, (_, index) => `line ${index + 6}`),
    );
    expect(render).not.toHaveBeenCalled();
  });

  it('takes each sync progress line into the state and hands it to the features, with no full render', async () => {
    const { page, listeners } = await boot();
    const render = vi.spyOn(page, 'render');
    const changed = vi.spyOn(page.features.events, 'syncStateChanged');
    listeners.get('onSyncProgress')!('10 of 20');
    page.state.frame.settingsDialog.open = true;
    listeners.get('onSyncProgress')!('11 of 20');
    expect(page.state.sync.progress).toBe('11 of 20');
    expect(changed).toHaveBeenCalledTimes(2);
    expect(render).not.toHaveBeenCalled();
  });
});

describe('frame services', () => {
  it('replaces a toast and keeps the newer one 2600 ms from the frame that draws it, however late', async () => {
    vi.useFakeTimers();
    const { page, mount } = await boot();
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(page.win, 'requestAnimationFrame').mockImplementation((callback) => frames.push(callback));
    page.showToast('first');
    vi.advanceTimersByTime(2000);
    page.showToast('<b>second</b>');
    expect(mount.querySelectorAll('.app-toast')).toHaveLength(1);
    expect(mount.querySelector('.app-toast b')).toBeNull();
    page.render();
    // The machine is busy: the frame that draws the toast comes seconds later.
    vi.advanceTimersByTime(5000);
    expect(mount.querySelector('.app-toast')?.textContent).toBe('<b>second</b>');
    frames.at(-1)!(performance.now());
    vi.advanceTimersByTime(2599);
    expect(mount.querySelector('.app-toast[role="status"]')?.textContent).toBe('<b>second</b>');
    vi.advanceTimersByTime(1);
    expect(mount.querySelector('.app-toast')).toBeNull();
  });

  it('hides and shows the folder bar in place', async () => {
    const { mount } = await boot();
    const shell = mount.querySelector('main.shell')!;
    mount.querySelector<HTMLButtonElement>('.sidebar-menu')!.click();
    expect(mount.querySelector('main.shell')).toBe(shell);
    expect(shell.classList.contains('is-sidebar-collapsed')).toBe(true);
    expect(mount.querySelector('.middle-sidebar-menu')?.getAttribute('aria-label')).toBe('Show folder bar');
    mount.querySelector<HTMLButtonElement>('.middle-sidebar-menu')!.click();
    expect(shell.classList.contains('is-sidebar-collapsed')).toBe(false);
  });

  it('defers a render while text is selected in the sync debug box', async () => {
    const { page, mount } = await boot({}, { features: { views: { dialogs: () => '<details class="sync-debug-info" open><pre>line</pre></details>' } } });
    const pre = mount.querySelector('.sync-debug-info pre')!;
    const range = document.createRange();
    range.selectNodeContents(pre);
    window.getSelection()!.removeAllRanges();
    window.getSelection()!.addRange(range);
    page.render();
    expect(page.renderDeferred).toBe(true);
    expect(mount.querySelector('.sync-debug-info pre')).toBe(pre);
    window.getSelection()!.removeAllRanges();
    document.dispatchEvent(new Event('selectionchange'));
    expect(page.renderDeferred).toBe(false);
    expect(mount.querySelector('.sync-debug-info pre')).not.toBe(pre);
  });
});
