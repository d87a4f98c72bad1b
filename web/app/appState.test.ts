import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  applyStartupLocale,
  applyStoredPreferences,
  appStateSnapshot,
  createAppStateSaver,
  readStoredAppState,
  restoreCollapsedFolders,
  storedWindowBounds,
} from './appState';
import { createPageState, type PageState } from './state';
import { folder, testState, type StateOverrides } from './testing';

/** The value at a dotted path of the state ("settings.appIcon"). */
function valueAt(state: PageState, path: string): unknown {
  return path.split('.').reduce<unknown>((value, key) => (value as Record<string, unknown>)[key], state);
}

/** The values of `value` at the keys `like` gives, down through records (arrays whole). */
function pickLike(value: unknown, like: unknown): unknown {
  if (like === null || typeof like !== 'object' || Array.isArray(like)) return value;
  const held = value as Record<string, unknown>;
  return Object.fromEntries(Object.entries(like).map(([key, inner]) => [key, pickLike(held[key], inner)]));
}

function loaded(stored: Record<string, unknown>): PageState {
  const state = createPageState();
  applyStartupLocale(state, stored);
  applyStoredPreferences(state, stored);
  return state;
}

describe('reading the stored object', () => {
  it.each([null, 7, 'text', [1, 2], undefined])('reads %j as {}', (value) => {
    expect(readStoredAppState(value)).toEqual({});
  });
});

describe('load rules', () => {
  // [stored key, stored value, page state key, value taken over]
  it.each([
    ['locale', 'fr', 'frame.locale', 'en'],
    ['locale', 'zh-TW', 'frame.locale', 'en'],
    ['locale', 'zh-HK', 'frame.locale', 'zh-HK'],
    ['dismissedReleaseNotesVersions', ['0.3', '', 4, '0.3', '0.4'], 'frame.releaseNotes.dismissedVersions', ['0.3', '0.4']],
    ['hideEmptyFolders', 'true', 'settings.hideEmptyFolders', false],
    ['showVisualTextSelectionToolbar', 0, 'settings.showVisualTextSelectionToolbar', true],
    ['showVisualTextSelectionToolbar', false, 'settings.showVisualTextSelectionToolbar', false],
    ['codeBlockTheme', 'github-remixed', 'settings.codeBlockTheme', 'github-remixed'],
    ['codeBlockTheme', 'dracula', 'settings.codeBlockTheme', 'apple-notes-light'],
    ['imageDisplayMode', 'thumbnail', 'settings.imageDisplayMode', 'thumbnail'],
    ['attachmentPreviewMode', 'everything', 'settings.attachmentPreviewMode', 'none'],
    ['splitEditorSourceWidthPercent', 90, 'settings.splitEditorSourceWidthPercent', 75],
    ['splitEditorSourceWidthPercent', 10, 'settings.splitEditorSourceWidthPercent', 25],
    ['fileListWidth', 900, 'settings.fileListWidth', 620],
    ['fileListWidth', 100, 'settings.fileListWidth', 280],
    ['fileListWidth', '400', 'settings.fileListWidth', 350],
    ['jiraBoardWidth', 100, 'settings.jiraBoardWidth', 246],
    ['jiraBoardWidth', 5000, 'settings.jiraBoardWidth', 5000],
    ['jiraLaneWidth', 'double', 'settings.jiraLaneWidth', 'large'],
    ['jiraLaneWidth', 'huge', 'settings.jiraLaneWidth', 'slim'],
    ['jiraLaneTitleHeight', 'two-lines', 'settings.jiraLaneTitleHeight', 'two-lines'],
    ['icloudRetryDelaySeconds', 120, 'settings.icloudRetryDelaySeconds', 60],
    ['icloudRetryDelaySeconds', 900, 'settings.icloudRetryDelaySeconds', 900],
    ['icloudRetryDelaySeconds', null, 'settings.icloudRetryDelaySeconds', 60],
    ['appIcon', 'dots', 'settings.appIcon', 'dots'],
    ['appIcon', 'pink', 'settings.appIcon', 'gray'],
    ['deferredConflictPaths', ['/a.md', '/a.md', '', null], 'sync.deferredConflictPaths', ['/a.md']],
    ['folderFilterTags', ['work', 'nope', 3], 'library.folderFilterTags', ['work']],
    ['folderFilterPriorities', ['high', 'urgent'], 'library.folderFilterPriorities', ['high']],
  ])('%s %j gives %s %j', (key, value, statePath, expected) => {
    expect(valueAt(loaded({ [key]: value }), statePath)).toEqual(expected);
  });

  it('leaves the defaults for an empty object', () => {
    expect(loaded({})).toEqual(createPageState());
  });
});

describe('stored window bounds', () => {
  it.each([
    [{ width: 1200, height: 800, x: 10, y: 20 }, { width: 1200, height: 800, x: 10, y: 20 }],
    [{ width: 980, height: 620 }, { width: 980, height: 620 }],
    [{ width: 1200, height: 800, x: 10 }, { width: 1200, height: 800 }],
    [{ width: 1200, height: 800, x: 'a', y: 2 }, { width: 1200, height: 800 }],
    [{ width: 1200, height: 800, x: Infinity, y: 2 }, { width: 1200, height: 800 }],
    [{ width: 800, height: 600 }, null],
    [{ width: 979, height: 800 }, null],
    [{ width: '1200', height: 800 }, null],
    [{ width: Infinity, height: 800 }, null],
    [{ width: 1200 }, null],
    ['1200x800', null],
    [null, null],
  ])('%j is read as %j', (windowBounds, expected) => {
    expect(storedWindowBounds({ windowBounds })).toEqual(expected);
  });
});

describe('collapsed folders', () => {
  const trees = [
    folder('/r', [folder('/r/a', [folder('/r/a/empty', [], { totalNoteCount: 0 })]), folder('/r/b', [folder('/r/b/c')])]),
  ];

  it('keeps folders that still exist and still have a visible child', () => {
    const stored = { collapsedFolders: ['/gone', '/r/b', '/r/b/c', '/r/a', 4] };
    expect(restoreCollapsedFolders(stored, trees, false)).toEqual(['/r/b', '/r/a']);
    expect(restoreCollapsedFolders(stored, trees, true)).toEqual(['/r/b']);
  });
});

describe('snapshot', () => {
  it('holds exactly the persisted keys, leaving out an empty selection and absent bounds', () => {
    const state = loaded({ activeFolder: '/r', unknownKey: 1 });
    const snapshot = appStateSnapshot(state, new Set(['/r/b', '/r/a']));
    expect(Object.keys(snapshot)).toEqual([
      'locale',
      'dismissedReleaseNotesVersions',
      'collapsedFolders',
      'hideEmptyFolders',
      'folderFilterPriorities',
      'folderFilterTags',
      'visualSpellcheck',
      'showVisualTextSelectionToolbar',
      'renderEmptyMarkdownLines',
      'renderMarkdownSoftBreaks',
      'visualBlockHandles',
      'autoMoveCompletedTasks',
      'deleteEmptyNotesOnLeave',
      'favoritesCollapsed',
      'tutorialCollapsed',
      'hideTutorialResetWarning',
      'codeBlockTheme',
      'imageDisplayMode',
      'attachmentPreviewMode',
      'splitEditorSourceWidthPercent',
      'appIcon',
      'fileListWidth',
      'jiraBoardWidth',
      'jiraLaneWidth',
      'jiraLaneTitleHeight',
      'icloudRetryDelaySeconds',
      'deferredConflictPaths',
      'jiraEditorHidden',
    ]);
    expect(snapshot.collapsedFolders).toEqual(['/r/b', '/r/a']);
    state.library.folder = '/r';
    state.note.path = '/r/a.md';
    state.settings.windowBounds = { width: 1000, height: 700, x: 1, y: 2 };
    expect(appStateSnapshot(state, [])).toMatchObject({
      activeFolder: '/r',
      activeFile: '/r/a.md',
      windowBounds: { width: 1000, height: 700, x: 1, y: 2 },
    });
  });
});

describe('save and load agree', () => {
  it('reads back every preference it wrote', () => {
    const changed: StateOverrides = {
      frame: { locale: 'ja', releaseNotes: { dismissedVersions: ['0.3'] } },
      library: { folderFilterPriorities: ['low'], folderFilterTags: ['idea'] },
      sync: { deferredConflictPaths: ['/a.md'] },
      settings: {
        hideEmptyFolders: true,
        visualSpellcheck: true,
        showVisualTextSelectionToolbar: false,
        renderEmptyMarkdownLines: true,
        renderMarkdownSoftBreaks: false,
        visualBlockHandles: true,
        autoMoveCompletedTasks: false,
        deleteEmptyNotesOnLeave: true,
        favoritesCollapsed: true,
        tutorialCollapsed: true,
        hideTutorialResetWarning: true,
        codeBlockTheme: 'jetbrains-light',
        imageDisplayMode: 'half',
        attachmentPreviewMode: 'all',
        splitEditorSourceWidthPercent: 60,
        appIcon: 'classic',
        fileListWidth: 400,
        jiraBoardWidth: 600,
        jiraLaneWidth: 'medium',
        jiraLaneTitleHeight: 'two-lines',
        icloudRetryDelaySeconds: 300,
        jiraEditorHidden: true,
        windowBounds: { width: 1000, height: 700 },
      },
    };
    const state = testState(changed);
    const written = JSON.parse(JSON.stringify(appStateSnapshot(state, []))) as Record<string, unknown>;
    expect(pickLike(loaded(written), changed)).toEqual(changed);
  });

  it('takes no snapshot value from the state by reference', () => {
    const state = createPageState();
    state.settings.windowBounds = { width: 1000, height: 700 };
    const snapshot = appStateSnapshot(state, []);
    state.sync.deferredConflictPaths.push('/later.md');
    state.settings.windowBounds.width = 2000;
    expect(snapshot).toMatchObject({ deferredConflictPaths: [], windowBounds: { width: 1000 } });
  });
});

describe('debounced save', () => {
  afterEach(() => vi.useRealTimers());

  function saver(enabled = true) {
    vi.useFakeTimers();
    let value = 0;
    const saved: unknown[] = [];
    const writer = createAppStateSaver({
      enabled: () => enabled,
      snapshot: () => ({ value }),
      save: async (snapshot) => saved.push(snapshot),
    });
    return { writer, saved, set: (next: number) => (value = next) };
  }

  it('writes once, 200 ms after the last of many changes, with the state as it is then', () => {
    const { writer, saved, set } = saver();
    for (let change = 1; change <= 10; change += 1) {
      set(change);
      writer.schedule();
      vi.advanceTimersByTime(19);
    }
    expect(saved).toEqual([]);
    vi.advanceTimersByTime(199 - 19);
    expect(saved).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(saved).toEqual([{ value: 10 }]);
  });

  it('saves at once on request and still runs a pending save', async () => {
    const { writer, saved } = saver();
    writer.schedule();
    await writer.saveNow();
    expect(saved).toHaveLength(1);
    vi.advanceTimersByTime(200);
    expect(saved).toHaveLength(2);
  });

  it('never writes where saving is disabled', async () => {
    const { writer, saved } = saver(false);
    writer.schedule();
    await writer.saveNow();
    vi.advanceTimersByTime(1000);
    expect(saved).toEqual([]);
  });

  it('logs a failed save and keeps going', async () => {
    vi.useFakeTimers();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const writer = createAppStateSaver({ enabled: () => true, snapshot: () => ({}), save: () => Promise.reject('disk full') });
    writer.schedule();
    vi.advanceTimersByTime(200);
    await vi.waitFor(() => expect(error).toHaveBeenCalledWith('Failed to save app state', 'disk full'));
  });
});
