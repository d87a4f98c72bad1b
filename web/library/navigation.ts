import type { FocusTarget, MarkdownFile, Page } from '../app';
import { boardSortMode, closedListMenus, closeOpenNote, displayTitle, listSortMode, sortFiles, type SortContext } from '../app';
import { afterPaint } from '../ui/dom';
import { boardShown, notePinned, orderedPriorities } from './context';
import { decode, patchLanes } from './lanePatch';
import { flushPendingSave } from './session';
import { showLibraryChange } from './showChange';

/**
 * Opening folders and listing notes: the note list's side of navigation, shared by the folder
 * bar, favourites, search results and start-up.
 */

/** The sort mode in force for a folder in its current view. */
export function folderSortMode(page: Page, folderPath: string): string {
  const { state } = page;
  return state.metadata.jiraViewByFolder[folderPath]
    ? boardSortMode(state.metadata.jiraSortByFolder[folderPath])
    : listSortMode(state.metadata.sortByFolder[folderPath]);
}

export function sortContext(page: Page): SortContext {
  const { state } = page;
  return {
    isPinned: (path) => notePinned(state, path),
    priorityOf: (path) => state.metadata.priorityByFile[path],
    priorityOrder: orderedPriorities(state),
    locale: state.frame.locale,
  };
}

export function sortShown(page: Page, files: readonly MarkdownFile[]): MarkdownFile[] {
  return sortFiles(files, page.state.library.sortMode, sortContext(page));
}

/** Remembers the display titles of listed or found notes as their favourite titles. */
export function rememberTitles(page: Page, files: readonly MarkdownFile[]): void {
  // Only favourites' titles are ever written or shown, and a note made a favourite takes its
  // listed title then, so the titles of the others need not be worked out on every listing.
  const { favoriteByFile, favoriteTitleByFile } = page.state.metadata;
  let titles: Record<string, string> | null = null;
  for (const file of files) {
    if (!favoriteByFile[file.path]) continue;
    const title = displayTitle(file);
    if (favoriteTitleByFile[file.path] === title) continue;
    titles ??= { ...favoriteTitleByFile };
    titles[file.path] = title;
  }
  if (titles) page.state.metadata.favoriteTitleByFile = titles;
}

/** Lists a folder's notes into `library.files`, sorted by the mode in force. */
export async function listFolder(page: Page, folderPath: string): Promise<void> {
  if (page.state.metadata.jiraViewByFolder[folderPath]) {
    await page.features.navigation.listBoard(page, folderPath);
    return;
  }
  const files = await page.api.listFiles(folderPath);
  // A late answer for a folder no longer shown is dropped.
  if (page.state.library.folder !== folderPath) return;
  rememberTitles(page, files);
  page.state.library.files = sortShown(page, files);
  page.state.board.lanes = [];
}

/** Reloads what the list shows: nothing without an active folder, else the folder's notes. */
export async function reloadShownNotes(page: Page): Promise<void> {
  const { state } = page;
  if (!state.library.folder) {
    state.library.files = [];
    state.board.lanes = [];
    return;
  }
  await page.features.navigation.listFolder(page, state.library.folder);
}

/**
 * The folder-bar item that holds the keyboard focus, as a target that finds it again once the
 * lanes are drawn anew; null when the focus is elsewhere.
 */
function folderBarFocus(page: Page): FocusTarget | null {
  const active = page.doc.activeElement;
  const item = active instanceof Element ? active.closest<HTMLElement>('.lane-tree [data-folder], .lane-tree [data-favorite-folder], .lane-tree [data-favorite-file]') : null;
  if (!item) return null;
  const { folder, favoriteFolder, favoriteFile } = item.dataset;
  if (folder !== undefined) return { lane: 'tree', path: decode(folder) };
  return { lane: 'favorite', path: decode(favoriteFolder ?? favoriteFile) };
}

/** True when `path` is the folder or lies inside it (a board shows its subfolders' notes too). */
function inFolder(path: string, folderPath: string): boolean {
  return path.startsWith(`${folderPath}/`);
}

/**
 * True when a note of the folder was opened after the open generation `since`: the user chose
 * it while the folder was still loading, so it wins over the folder's own choice.
 */
function folderNoteOpenedSince(page: Page, since: number, folderPath: string): boolean {
  const newest = page.features.editor.openRequest(page);
  return newest.generation !== since && inFolder(newest.path, folderPath);
}

/**
 * Opens a folder: flush the pending save, make it active with its sort mode, list it, clear the
 * selection and the open note, save the app state, then open its first note (focus staying in
 * the folder bar when it was there) and after it `note` when that is listed (start-up's stored
 * note) and not the first note already open. A note the user opens while the folder loads wins:
 * it is neither cleared nor replaced by the first or the stored note. A folder opened meanwhile
 * is left to its own navigation. With `listFirst` (a click in the folder bar) the list is painted
 * before the first note is opened.
 */
export async function selectFolder(page: Page, folderPath: string, options: { note?: string; listFirst?: boolean } = {}): Promise<void> {
  const { state } = page;
  const barFocus = folderBarFocus(page);
  const since = page.features.editor.openRequest(page).generation;
  performance.mark('folder-select');
  // The lanes are patched, with the parts around them that change (a menu the opening closes, an
  // empty folder's switch); the editor lane is left to the note opened next where one is (it draws
  // that lane itself).
  const draw = (editorLane = true) => {
    if (!patchLanes(page, { newFolder: true })) page.render();
    else if (editorLane) page.renderEditorLane();
  };
  state.frame.menus.folderFilter = false;
  state.board.layoutMenuOpen = false;
  await flushPendingSave(page);
  performance.mark('folder-flushed');
  state.library.folder = folderPath;
  state.library.selectedFilePaths = [];
  state.library.selectionAnchorFilePath = '';
  state.frame.menus.list = closedListMenus();
  state.library.sortMode = folderSortMode(page, folderPath);
  resetListScroll(page);
  await page.features.navigation.listFolder(page, folderPath);
  performance.mark('folder-listed');
  if (state.library.folder !== folderPath) return;
  page.scheduleAppStateSave();
  if (folderNoteOpenedSince(page, since, folderPath)) {
    draw();
    return;
  }
  closeOpenNote(state);
  const first = state.library.files[0];
  let openedFirst = false;
  if (first && !boardShown(state)) {
    const focus: FocusTarget = barFocus ?? { lane: 'files', path: first.path };
    page.setFocusTarget(focus);
    draw(false);
    performance.mark('folder-drawn');
    page.setFocusTarget(focus);
    if (options.listFirst) {
      // The list goes out before the first note is opened: making its editor holds the page for
      // a while, and the list's frame would wait for it.
      await afterPaint(page.win);
      if (state.library.folder !== folderPath || folderNoteOpenedSince(page, since, folderPath)) return;
    }
    // Opening the note would hand the focus to its list item, which the folder bar keeps.
    const opening = page.features.navigation.openNote(page, first.path, { preserveFocus: barFocus !== null });
    const own = page.features.editor.openRequest(page).generation;
    await opening;
    if (state.library.folder !== folderPath || page.features.editor.openRequest(page).generation !== own) return;
    openedFirst = !barFocus && page.features.editor.holdsNote(page, first.path);
  } else {
    // A board or an empty folder may draw the whole page anew (a list turned board or back),
    // which would drop the focused item.
    if (barFocus) page.setFocusTarget(barFocus);
    draw();
  }
  const note = options.note ? state.library.files.find((file) => file.path === options.note) : undefined;
  // The first note, just opened with the focus on its entry, is open as the stored one would be:
  // a second read of a long note costs as much as the first.
  if (!note || (openedFirst && note.path === first.path)) return;
  page.setFocusTarget({ lane: 'files', path: note.path });
  await page.features.navigation.openNote(page, note.path);
}

function resetListScroll(page: Page): void {
  const list = page.mount.querySelector('.file-list');
  if (list) list.scrollTop = 0;
}

/**
 * Opens a note in its folder (favourites, search results, the audio indicator): switches to the
 * note's folder when it is not the one shown, then opens the note.
 */
export async function openNoteInFolder(page: Page, notePath: string, focus: 'files' | 'favorite' = 'files'): Promise<void> {
  const { state } = page;
  const folder = notePath.slice(0, notePath.lastIndexOf('/'));
  const since = page.features.editor.openRequest(page).generation;
  await flushPendingSave(page);
  const switching = state.library.folder !== folder || boardShown(state);
  if (switching) {
    state.library.folder = folder;
    state.library.selectedFilePaths = [];
    state.library.selectionAnchorFilePath = '';
    state.library.sortMode = folderSortMode(page, folder);
    await page.features.navigation.listFolder(page, folder);
    // A folder or note chosen while this one was loading wins.
    if (state.library.folder !== folder) return;
    page.scheduleAppStateSave();
  }
  if (folderNoteOpenedSince(page, since, folder)) {
    // The note opened meanwhile draws the editor lane itself.
    showLibraryChange(page, { newFolder: switching });
    return;
  }
  state.library.selectedFilePaths = [notePath];
  state.library.selectionAnchorFilePath = notePath;
  page.setFocusTarget(focus === 'favorite' ? { lane: 'favorite', path: notePath } : { lane: 'files', path: notePath });
  await page.features.navigation.openNote(page, notePath);
}

/** Re-sorts the shown notes and the search results (after a pin or a priority changed). */
export function resortShown(page: Page): void {
  const { state } = page;
  state.library.files = sortShown(page, state.library.files);
}
