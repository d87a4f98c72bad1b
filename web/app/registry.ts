import { escapeHtml } from '../ui/text';
import { defaultDefinitions } from './definitions';
import { startScreenshotCapture } from './screenshot';
import { closeOpenNote } from './state';
import type { FeatureSet, PageFeatures } from './types';

/**
 * The frame's registry of features. Each feature folder exports one `FeatureSet` from its door;
 * `main.ts` hands them to `bootPage`, which merges them over the defaults below.
 */

const nothing = () => {};
const empty = () => '';
const unavailable = (action: string) => async (_page: unknown, _folderPath: string) => {
  console.error(`Failed to run ${action}: the iCloud panels are not available.`);
};

/** The stand-ins used until the features are built. */
export function defaultFeatures(): PageFeatures {
  return {
    startup: {
      startUpdateChecks: async () => {},
      initTelemetry: async () => {},
      applyMetadata: nothing,
      dropMissingFavorites: () => false,
      refreshFavoriteTitles: async () => {},
      saveMetadata: async () => {},
      newestReleaseNotesVersion: () => null,
      installFileDropListeners: nothing,
    },
    navigation: {
      folderSortMode: (page, folderPath) => page.state.metadata.sortByFolder[folderPath] ?? 'date-desc',
      async listFolder(page, folderPath) {
        page.state.library.files = await page.api.listFiles(folderPath);
      },
      async selectFolder(page, folderPath, options = {}) {
        const { state } = page;
        // Unsaved edits are written before the folder changes; a failed write keeps the folder.
        await page.features.editor.flushPendingSave(page);
        state.library.folder = folderPath;
        state.library.sortMode = page.features.navigation.folderSortMode(page, folderPath);
        state.library.selectedFilePaths = [];
        await page.features.navigation.listFolder(page, folderPath);
        const first = state.library.files[0];
        if (first) {
          await page.features.navigation.openNote(page, first.path);
          if (options.note && state.library.files.some((file) => file.path === options.note)) {
            await page.features.navigation.openNote(page, options.note);
          }
        } else {
          closeOpenNote(state);
          page.render();
        }
      },
      async openNoteInFolder(page, notePath) {
        const folder = notePath.slice(0, notePath.lastIndexOf('/'));
        if (page.state.library.folder !== folder) {
          page.state.library.folder = folder;
          await page.features.navigation.listFolder(page, folder);
        }
        await page.features.navigation.openNote(page, notePath);
      },
      async openNote(page, filePath) {
        const { state } = page;
        state.note.path = filePath;
        state.note.dirty = false;
        state.note.text = await page.api.readFile(filePath);
        page.render();
      },
      async loadNote(page) {
        const { state } = page;
        if (!state.note.path) return;
        state.note.text = await page.api.readFile(state.note.path);
        state.note.dirty = false;
        page.renderEditorLane();
        // The lane is as complete as it gets without the editor, whose mount starts this itself.
        if (page.isScreenshotMode()) void startScreenshotCapture(page);
      },
      async rereadOpenNote(page) {
        const { state } = page;
        if (!state.note.path || state.note.dirty) return;
        const path = state.note.path;
        const content = await page.api.readFile(path);
        if (state.note.path !== path || state.note.dirty || content === state.note.text) return;
        state.note.text = content;
        page.renderEditorLane();
      },
      async listBoard(page) {
        page.state.board.lanes = [];
        page.state.library.files = [];
      },
      async toggleBoardView(page, folderPath) {
        const { state } = page;
        state.metadata.jiraViewByFolder = { ...state.metadata.jiraViewByFolder, [folderPath]: !state.metadata.jiraViewByFolder[folderPath] };
        page.render();
      },
      deleteOpenNote: async () => {},
      async createNoteInFolder(page, folderPath) {
        const { state } = page;
        await page.features.editor.flushPendingSave(page);
        const created = await page.api.createNote(folderPath);
        if (state.metadata.jiraViewByFolder[state.library.folder]) {
          const order = (state.metadata.noteOrderByFolder[folderPath] ?? []).filter((path) => path !== created.path);
          state.metadata.noteOrderByFolder = { ...state.metadata.noteOrderByFolder, [folderPath]: [created.path, ...order] };
          await page.features.startup.saveMetadata(page);
        }
        state.library.trees = await page.api.getTrees();
        if (state.library.folder) await page.features.navigation.listFolder(page, state.library.folder);
        state.library.selectedFilePaths = [created.path];
        state.library.selectionAnchorFilePath = created.path;
        page.setFocusTarget({ lane: 'editor' });
        await page.features.navigation.openNote(page, created.path);
      },
    },
    events: {
      noteFileChanged: nothing,
      noteContentSaved: nothing,
      pushSyncActivity: nothing,
      syncStateChanged: nothing,
      noteTextRead: nothing,
      editorConflict: nothing,
      conflictChanged: nothing,
      openSettings(page) {
        page.state.frame.settingsDialog.open = true;
        page.state.frame.settingsDialog.tab = 'sync';
        page.render();
      },
    },
    views: {
      treeTitleStart: empty,
      treeTitleEnd: empty,
      tree: ({ state, tr }) =>
        state.library.trees.length === 0 ? `<p class="tree-empty">${escapeHtml(tr('sidebar.addFolderPrompt'))}</p>` : '',
      treeFooter: empty,
      listToolbar: empty,
      list: empty,
      board: empty,
      boardToolbar: empty,
      listFooter: empty,
      boardStyle: empty,
      editorLane: ({ state, tr }) =>
        state.note.path
          ? '<section class="lane lane-editor" tabindex="-1"></section>'
          : `<section class="lane lane-editor" tabindex="-1"><div class="empty-editor">${escapeHtml(
              tr('editor.selectNote'),
            )}</div></section>`,
      settings: empty,
      settingsSyncTab: ({ tr }) => `<h3>${escapeHtml(tr('settings.sync'))}</h3>`,
      releaseNotes: empty,
      dialogs: empty,
      updateNotice: empty,
      notices: empty,
    },
    lanes: {
      patchList: () => false,
      patchFolderBar: (page) => page.render(),
      patchBoard: () => false,
      patchLanes: () => false,
      showLibraryChange(page, options) {
        if (options?.focus) page.setFocusTarget(options.focus);
        if (!page.isReducedShell()) page.render();
        else if (options?.editorLane) page.renderEditorLane();
      },
      recordOverlays: nothing,
    },
    definitions: defaultDefinitions(),
    editor: {
      install: nothing,
      captureFocus: () => false,
      detach: nothing,
      mount: nothing,
      restoreFocus(page) {
        page.mount.querySelector<HTMLElement>('.lane-editor')?.focus();
      },
      applyEditability: nothing,
      // Without an editor session nothing autosaves; a dirty note is written at once.
      async flushPendingSave(page) {
        const { state } = page;
        if (!state.note.dirty || !state.note.path) return;
        const path = state.note.path;
        const content = state.note.text;
        await page.api.writeFile(path, content);
        if (state.note.path === path && state.note.text === content) state.note.dirty = false;
      },
      async dropPendingSave(page) {
        page.state.note.dirty = false;
      },
      insertDroppedFiles: nothing,
      openRequest: (page) => ({ generation: 0, path: page.state.note.path }),
      holdsNote: () => false,
      keepsUnsavedNote: async (page, path) => page.state.note.path === path && page.state.note.dirty,
      replaceNoteText: () => false,
      followMovedPath: nothing,
    },
    icloud: {
      addRoot: unavailable('addToICloud'),
      removeRoot: unavailable('removeFromICloud'),
      showInventory: (page, folderPath) => void unavailable('showICloudDebug')(page, folderPath),
      openRemoteFolderDialog(page) {
        page.state.sync.remoteFolderDialogOpen = true;
        page.render();
      },
    },
    bind: {
      installOnce: nothing,
      page: nothing,
      editorLane: nothing,
      settingsDialog: nothing,
    },
  };
}

/** Groups whose members are reactions: every registered one runs, in registration order. */
const CHAINED: ReadonlySet<keyof PageFeatures> = new Set(['events', 'bind']);

/**
 * The defaults with the features' registrations laid over them, in order. A reaction (`events`,
 * `bind`) registered by several features runs each of theirs; any other member may be registered
 * by one feature only, and a second registration throws "<member> is registered by both <first>
 * and <second>." so two features never silently replace each other's lane.
 */
export function mergeFeatures(...sets: FeatureSet[]): PageFeatures {
  const merged = defaultFeatures();
  const owners = new Map<string, string>();
  const chains = new Map<string, ((...args: never[]) => unknown)[]>();
  sets.forEach((set, index) => {
    const owner = set.name ?? `feature ${index + 1}`;
    for (const group of Object.keys(set) as (keyof FeatureSet)[]) {
      if (group === 'name') continue;
      const members = set[group] as Record<string, (...args: never[]) => unknown> | undefined;
      const target = merged[group] as unknown as Record<string, unknown>;
      for (const [member, value] of Object.entries(members ?? {})) {
        const key = `${group}.${member}`;
        if (CHAINED.has(group)) {
          const chain = chains.get(key) ?? [];
          chain.push(value);
          chains.set(key, chain);
          target[member] =
            chain.length === 1 ? value : (...args: never[]) => chain.forEach((reaction) => reaction(...args));
          continue;
        }
        const first = owners.get(key);
        if (first !== undefined) throw new Error(`${key} is registered by both ${first} and ${owner}.`);
        owners.set(key, owner);
        target[member] = value;
      }
    }
  });
  return merged;
}
