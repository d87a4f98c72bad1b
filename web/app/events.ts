import { applyDocumentLocale, isLocale } from './i18n';
import type { FolderTreeChangedPayload, StateFileKeptPayload } from './api/types';
import { closeActiveFolder, closeOpenNote, folderPaths, leaveActiveFolder, SYNC_DEBUG_LIMIT } from './state';
import { showMetadataChange } from './render';
import type { Page } from './types';
import { isJiraView } from './views';
import { coalescedRuns, type CoalescedRuns } from './coalesce';

/**
 * The page's reactions to the back end's events. The debug, settings and language subscriptions
 * are made at boot, before the first render; the note, tree, metadata and sync ones during
 * start-up, once the trees are loaded. Each is made once per page, by its caller in startup.ts.
 */

/** Subscribes to the back end's note, tree, metadata and sync events. */
export function subscribeBackendEvents(page: Page): void {
  const { api, features, state } = page;
  api.onNoteFileChanged((payload) => {
    // The program's own moves and deletions are commands of the main window's lists, which show
    // them as they give them: only a note window, showing the note on its own, has to follow.
    if (payload?.fromApp === true && !page.isNoteWindow()) return;
    features.events.noteFileChanged(page, payload);
  });
  api.onNoteContentSaved((payload) => features.events.noteContentSaved(page, payload));
  api.onFolderTreeChanged((event) => {
    refreshTreesOnce(page, changedFolders(event)).catch((error: unknown) => console.error('Failed to refresh the folder trees', error));
  });
  api.onMetadataChanged(() => {
    applySyncedMetadata(page).catch((error: unknown) => console.error('Could not apply synced metadata', error));
  });
  api.onSyncProgress((line) => {
    state.sync.progress = line;
    features.events.syncStateChanged(page);
  });
  api.onSyncActivity((line) => features.events.pushSyncActivity(page, line));
}

/**
 * Subscribes to the sync debug lines, the native menu's settings and language items, and the
 * news of damaged state files kept aside.
 */
export function subscribeWindowEvents(page: Page): void {
  const { api } = page;
  api.onSyncDebug((line) => appendSyncDebugLine(page, line));
  api.onOpenSettings?.(() => page.features.events.openSettings(page));
  api.onAppLocaleSelected?.((code) => changeLocale(page, code));
  api.onStateFileKept?.((kept) => page.showToast(stateFileKeptMessage(kept)));
}

/** The toast for a damaged state file that the back end kept aside. */
export function stateFileKeptMessage(kept: StateFileKeptPayload): string {
  return `${kept.file} could not be read and was kept as ${kept.keptAs}.`;
}

/** Keeps the newest sync debug lines; nothing is rendered. */
export function appendSyncDebugLine(page: Page, message: string): void {
  const entries = [...page.state.sync.debugEntries, { id: Date.now() + Math.random(), message }];
  page.state.sync.debugEntries = entries.slice(-SYNC_DEBUG_LIMIT);
}

/**
 * Switches the interface language (settings picker or native menu). An invalid code, or the
 * language already shown, changes nothing.
 */
export function changeLocale(page: Page, code: unknown): void {
  if (!isLocale(code) || code === page.state.frame.locale) return;
  page.state.frame.locale = code;
  applyDocumentLocale(page.doc, code);
  page.api
    .setNativeMenuLocale?.(code)
    .catch((error: unknown) => console.error('Failed to relabel the native menu', error));
  page.scheduleAppStateSave();
  page.render();
}

async function applySyncedMetadata(page: Page): Promise<void> {
  const { api, features, state } = page;
  features.startup.applyMetadata(page, await api.getMetadata());
  if (state.library.folder) await features.navigation.listFolder(page, state.library.folder);
  showMetadataChange(page);
}

/** What a window says when the note it shows went away outside the app. */
const NOTE_GONE = 'The open note was deleted outside the app.';

const listText = (page: Page) => JSON.stringify([page.state.library.files, page.state.board.lanes]);

/**
 * The folders a "notes:folder-tree-changed" event names as changed (a sync download's), or null
 * when it names none (the watcher's: anything may have changed).
 */
export function changedFolders(event: unknown): string[] | null {
  // Read defensively: the record comes from the back end as it is.
  const payload = (event as { payload?: Partial<FolderTreeChangedPayload> | null } | null)?.payload;
  const folders: unknown = payload?.folders;
  return Array.isArray(folders) ? folders.filter((folder): folder is string => typeof folder === 'string') : null;
}

/** True when a change to `folder` changes what the active folder shows (a board shows its subfolders). */
function showsFolder(page: Page, folder: string): boolean {
  const { folder: activeFolder } = page.state.library;
  return folder === activeFolder || (isJiraView(page.state) && folder.startsWith(`${activeFolder}/`));
}

/** The folders of two refreshes in one: null (anything) wins. */
const mergeFolders = (a: readonly string[] | null, b: readonly string[] | null) => (a === null || b === null ? null : [...new Set([...a, ...b])]);

const treeRefreshes = new WeakMap<Page, CoalescedRuns<readonly string[] | null>>();

function treeRefreshesOf(page: Page): CoalescedRuns<readonly string[] | null> {
  let runs = treeRefreshes.get(page);
  if (!runs) treeRefreshes.set(page, (runs = coalescedRuns((folders) => refreshTrees(page, folders), mergeFolders)));
  return runs;
}

/** Marks a change of the folders seen now, for `refreshTreesOnce` with `seen` made later. */
export function treeChangeSeen(page: Page): number {
  return treeRefreshesOf(page).stamp();
}

/**
 * `refreshTrees`, shared by a burst of changes: many notes added or removed at once are each
 * reported, and each asks for the trees, which were read (and compared, and the list read again)
 * once per note. A refresh under way that started after the change serves it; else the next
 * refresh, which the requests made meanwhile join. With `seen` (see `treeChangeSeen`), a refresh
 * that started after the change was seen serves it: for the trees alone (`folders` empty).
 */
export function refreshTreesOnce(page: Page, folders: readonly string[] | null, seen?: number): Promise<void> {
  return treeRefreshesOf(page).run(folders, seen);
}

/**
 * Brings trees, list and open note up to date after the back end reported a changed folder tree.
 * `folders` are the folders whose listings changed, when the event says so: the list is read
 * again only when it shows one of them, and the open note is left to its own note events. Null
 * (anything may have changed) lists the active folder and re-reads a clean open note. Draws
 * only when something visible changed. Failures are the caller's to log.
 */
export async function refreshTrees(page: Page, folders: readonly string[] | null = null): Promise<void> {
  const { api, features, state } = page;
  const treesBefore = JSON.stringify(state.library.trees);
  const listBefore = listText(page);
  state.library.trees = await api.getTrees();
  const dropped = features.startup.dropMissingFavorites(page);
  if (dropped) {
    features.startup.saveMetadata(page).catch((error: unknown) => console.error('Failed to save metadata', error));
  }
  let changed = JSON.stringify(state.library.trees) !== treesBefore || dropped;
  const noteBefore = state.note.path;
  const folder = state.library.folder;
  if (folder && !folderPaths(state.library.trees).has(folder)) {
    const open = state.note.path;
    // The open note went with its folder: typing not written yet stays on screen with the warning
    // a deleted note gets (its folder may have moved, but nothing says where for certain).
    const kept = open !== '' && (await features.editor.keepsUnsavedNote(page, open));
    // A refresh that ran meanwhile has already dealt with the folder.
    if (state.library.folder !== folder) return;
    if (kept && state.note.path === open) leaveActiveFolder(state);
    else closeActiveFolder(state);
    page.scheduleAppStateSave();
    // A note window shows its note alone: for it, the note was deleted.
    if (!kept) page.showToast(open && page.isNoteWindow() ? NOTE_GONE : 'A notes folder was deleted outside the app.');
    changed = true;
  } else if (state.library.folder && (folders === null || folders.some((folder) => showsFolder(page, folder)))) {
    await features.navigation.listFolder(page, state.library.folder);
    if (listText(page) !== listBefore) changed = true;
    const open = state.note.path;
    if (open && !state.library.files.some((file) => file.path === open)) {
      if (!(await features.editor.keepsUnsavedNote(page, open)) && state.note.path === open) {
        // Gone from its folder's listing (deleted, or a folder put in its place, which no note
        // event reports): told as a deleted note is, and the list's first note opens instead.
        closeOpenNote(state);
        page.scheduleAppStateSave();
        changed = true;
        const first = page.isNoteWindow() ? undefined : state.library.files[0];
        if (first) {
          // Opening it draws the lanes the change touched.
          page.setFocusTarget({ lane: 'files', path: first.path });
          await features.navigation.openNote(page, first.path);
          page.showToast(NOTE_GONE);
          return;
        }
        page.showToast(NOTE_GONE);
      }
    } else if (folders === null && state.note.path && !state.note.dirty) {
      await features.navigation.rereadOpenNote(page);
    }
  }
  if (!changed) return;
  // The folder bar and the list show the change in place (a note window draws neither); the
  // editor lane is drawn again only when the open note went with it, the open editor staying
  // otherwise.
  features.lanes.showLibraryChange(page, { editorLane: state.note.path !== noteBefore });
}
