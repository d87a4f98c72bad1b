import type { NoteContentSavedPayload, NoteFileChangedPayload, NotesMetadata } from './api/types';
import type { FocusTarget, Page } from './page';
import { startScreenshotCapture } from './screenshot';
import { escapeHtml } from './text';

/**
 * The seams through which the feature folders (library/, editor/, sync/) plug into the frame.
 * Each member is owned by one feature; until that feature is built, the default below stands in:
 * views draw empty lanes and steps do the least that keeps start-up and events coherent.
 * A feature hands its members to `bootPage` as a partial record; missing members keep defaults.
 */
export interface PageFeatures {
  startup: {
    /** Update checks at start and on their timer (release notes and update notice). */
    startUpdateChecks(page: Page): Promise<void>;
    /** Reads the telemetry choices and pings when enabled. */
    initTelemetry(page: Page): Promise<void>;
    /** Takes the notes metadata document over into the page state. */
    applyMetadata(page: Page, metadata: NotesMetadata): void;
    /** Drops favorites whose folder is no longer in `state.trees`; true when any was dropped. */
    dropMissingFavorites(page: Page): boolean;
    /** Refreshes the titles of favorite notes. */
    refreshFavoriteTitles(page: Page): Promise<void>;
    /** Writes the page's metadata back. */
    saveMetadata(page: Page): Promise<void>;
    /** The newest version of the release-notes table, or null. */
    newestReleaseNotesVersion(page: Page): string | null;
    /** Listens to the desktop client's file drag-and-drop DOM events (desktop only, once). */
    installFileDropListeners(page: Page): void;
  };
  navigation: {
    /** The list sort mode stored for a folder. */
    folderSortMode(page: Page, folderPath: string): string;
    /** Fills `files` (and the board lanes) with the folder's notes. */
    listFolder(page: Page, folderPath: string): Promise<void>;
    /** Selects a folder as the folder bar does: lists it, opens its first note, renders. */
    selectFolder(page: Page, folderPath: string): Promise<void>;
    /** Opens a listed note in the editor and renders. */
    openNote(page: Page, filePath: string): Promise<void>;
    /** Loads `activeFile` into the editor (note windows, screenshot runs). */
    loadNote(page: Page): Promise<void>;
    /** Reads the open note again when it has no unsaved edits. */
    rereadOpenNote(page: Page): Promise<void>;
  };
  events: {
    noteFileChanged(page: Page, payload: NoteFileChangedPayload): void;
    noteContentSaved(page: Page, payload: NoteContentSavedPayload): void;
    pushSyncActivity(page: Page, message: string): void;
    openSettings(page: Page): void;
  };
  views: {
    /** Buttons before the hide button of the folder lane's title bar (the filter). */
    treeTitleStart(page: Page): string;
    /** Buttons after the hide button (the hide-empty toggle). */
    treeTitleEnd(page: Page): string;
    /** Content of the tree navigation. */
    tree(page: Page): string;
    /** Below the tree: the add-remote-folder and add-folder buttons. */
    treeFooter(page: Page): string;
    /** The list toolbar's actions after the report-bug button. */
    listToolbar(page: Page): string;
    /** Content of the note list or board container. */
    list(page: Page): string;
    /** After the list container (the board's show-editor button). */
    listFooter(page: Page): string;
    /** Extra style variables of the shell in board view ("--name: value;" pairs). */
    boardStyle(page: Page): string;
    /** The whole editor lane (`section.lane.lane-editor`). */
    editorLane(page: Page): string;
    /** Dialogs drawn after the full shell: settings, release notes, remote folders, conflicts. */
    dialogs(page: Page): string;
    /** Drawn after either shell: the update notice and the sync activity stack. */
    notices(page: Page): string;
  };
  editor: {
    /** One-time installations at load: focus tracking and the periodic re-read of the note. */
    install(page: Page): void;
    /** Remembers the editor's selection when it holds the focus; true when it did. */
    captureFocus(page: Page): boolean;
    /** Tears the visual editor down before its markup is replaced. */
    teardown(page: Page): void;
    /** Mounts the editor of the open note, handing over a focus target that is not the editor. */
    mount(page: Page, options: { defer: boolean; focusTarget: FocusTarget | null }): void;
    /** Focuses the editor and restores the remembered selection. */
    restoreFocus(page: Page): void;
    /** Brings the read-only state of the editor up to date. */
    applyEditability(page: Page): void;
  };
  bind: {
    /** Document-level listeners of the features, installed on the first handler binding. */
    installOnce(page: Page): void;
    /** Handlers of the elements of a full render. */
    page(page: Page, root: HTMLElement): void;
    /** Handlers of a freshly rendered editor lane. */
    editorLane(page: Page, lane: HTMLElement): void;
  };
}

/** A feature's contribution: any members of any group. */
export type FeatureSet = { [Group in keyof PageFeatures]?: Partial<PageFeatures[Group]> };

const nothing = () => {};
const empty = () => '';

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
      folderSortMode: (page, folderPath) => page.state.sortByFolder[folderPath] ?? 'date-desc',
      async listFolder(page, folderPath) {
        page.state.files = await page.api.listFiles(folderPath);
      },
      async selectFolder(page, folderPath) {
        const { state } = page;
        state.activeFolder = folderPath;
        state.fileSortMode = page.features.navigation.folderSortMode(page, folderPath);
        state.selectedFilePaths = [];
        await page.features.navigation.listFolder(page, folderPath);
        const first = state.files[0];
        if (first) {
          await page.features.navigation.openNote(page, first.path);
        } else {
          state.activeFile = '';
          state.content = '';
          state.dirty = false;
          page.render();
        }
      },
      async openNote(page, filePath) {
        const { state } = page;
        state.activeFile = filePath;
        state.dirty = false;
        state.content = await page.api.readFile(filePath);
        page.render();
      },
      async loadNote(page) {
        const { state } = page;
        if (!state.activeFile) return;
        state.content = await page.api.readFile(state.activeFile);
        state.dirty = false;
        page.renderEditorLane();
        // The lane is as complete as it gets without the editor, whose mount starts this itself.
        if (page.isScreenshotMode()) void startScreenshotCapture(page);
      },
      async rereadOpenNote(page) {
        const { state } = page;
        if (!state.activeFile || state.dirty) return;
        const path = state.activeFile;
        const content = await page.api.readFile(path);
        if (state.activeFile !== path || state.dirty || content === state.content) return;
        state.content = content;
        page.renderEditorLane();
      },
    },
    events: {
      noteFileChanged: nothing,
      noteContentSaved: nothing,
      pushSyncActivity: nothing,
      openSettings(page) {
        page.state.settingsOpen = true;
        page.state.activeSettingsTab = 'sync';
        page.render();
      },
    },
    views: {
      treeTitleStart: empty,
      treeTitleEnd: empty,
      tree: (page) =>
        page.state.trees.length === 0
          ? `<p class="tree-empty">${escapeHtml(page.tr('sidebar.addFolderPrompt'))}</p>`
          : '',
      treeFooter: empty,
      listToolbar: empty,
      list: empty,
      listFooter: empty,
      boardStyle: empty,
      editorLane: (page) =>
        page.state.activeFile
          ? '<section class="lane lane-editor" tabindex="-1"></section>'
          : `<section class="lane lane-editor" tabindex="-1"><div class="empty-editor">${escapeHtml(
              page.tr('editor.selectNote'),
            )}</div></section>`,
      dialogs: empty,
      notices: empty,
    },
    editor: {
      install: nothing,
      captureFocus: () => false,
      teardown: nothing,
      mount: nothing,
      restoreFocus(page) {
        page.mount.querySelector<HTMLElement>('.lane-editor')?.focus();
      },
      applyEditability: nothing,
    },
    bind: {
      installOnce: nothing,
      page: nothing,
      editorLane: nothing,
    },
  };
}

/** The defaults with the given contributions laid over them, in order. */
export function mergeFeatures(...sets: FeatureSet[]): PageFeatures {
  const merged = defaultFeatures();
  for (const set of sets) {
    for (const group of Object.keys(set) as (keyof PageFeatures)[]) {
      Object.assign(merged[group], set[group]);
    }
  }
  return merged;
}
