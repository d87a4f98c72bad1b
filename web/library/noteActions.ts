import type { FocusTarget, MarkdownFile, Page } from '../app';
import { addTagToNote, baseNameWithoutMd, closeActiveFolder, closeOpenNote, dropNote, focusTarget, rekeyNote, setPriority, toggleFavoriteNote, togglePin, toggleTag } from '../app';
import { askText, confirmAction } from '../ui/dialogs';
import { boardShown, inRecentlyDeleted, notePinned, recentlyDeletedRoot, tutorialRoot } from './context';
import { reloadShownNotes, resortShown, selectFolder, sortShown } from './navigation';
import { decode, patchDrawnList, patchFolderBar, patchNoteList } from './lanePatch';
import { resultsAfterNoteChange } from './search';
import { dropPendingSave, flushPendingSave } from './session';
import { showLibraryChange } from './showChange';
import { alertFailure, currentMetadata, saveMetadata, saveMetadataSoon, setMetadata } from './store';

/** The note list's operations on notes and their metadata. */

const listed = (page: Page, path: string): MarkdownFile | undefined =>
  page.state.library.files.find((file) => file.path === path) ?? page.state.library.searchResults.find((file) => file.path === path);

/** "duplicateNote": the copy is listed, focused and opened. */
export async function duplicateNote(page: Page, path: string): Promise<void> {
  try {
    await flushPendingSave(page);
    const copy = await page.api.duplicateNote(path);
    page.state.library.trees = await page.api.getTrees();
    await reloadShownNotes(page);
    page.state.library.selectedFilePaths = [copy.path];
    page.state.library.selectionAnchorFilePath = copy.path;
    page.setFocusTarget({ lane: 'files', path: copy.path });
    await page.features.navigation.openNote(page, copy.path);
  } catch (error) {
    alertFailure(page, 'Could not duplicate note.', error);
  }
}

/** "renameFile": asks the file name; the back end validates and completes it. */
export async function renameNote(page: Page, path: string): Promise<void> {
  const current = path.slice(path.lastIndexOf('/') + 1);
  const name = await askText(page.doc, { label: 'File name', confirmLabel: 'Rename', value: current });
  if (name === null) return;
  const { state } = page;
  try {
    await flushPendingSave(page);
    const renamed = await page.api.renameNote(path, name);
    const moved = rekeyNote(currentMetadata(page), path, renamed.path);
    if (moved.changed) {
      setMetadata(page, moved.model);
      await saveMetadata(page);
    }
    state.library.selectedFilePaths = state.library.selectedFilePaths.map((entry) => (entry === path ? renamed.path : entry));
    if (state.library.selectionAnchorFilePath === path) state.library.selectionAnchorFilePath = renamed.path;
    state.library.searchResults = resultsAfterNoteChange(state.library.searchResults, path, renamed);
    state.library.trees = await page.api.getTrees();
    await reloadShownNotes(page);
    page.setFocusTarget({ lane: 'files', path: renamed.path });
    const openRenamed = state.note.path === path;
    if (openRenamed) {
      // The editor holds the note's text, written before the rename: it follows the file to its
      // new name as it is (typing since included). Only the page's path changing left the editor
      // waiting for a load of the new path that never came.
      state.note.path = renamed.path;
      page.features.editor.followMovedPath(page, path, renamed.path);
      page.scheduleAppStateSave();
    }
    // The open note's editor follows it to its new name; another note's renaming leaves it be.
    showLibraryChange(page, { editorLane: openRenamed });
  } catch (error) {
    alertFailure(page, 'Could not rename note.', error);
  }
}

/** Deletes the open note (to Recently Deleted, or for good there), then opens its neighbour. */
export async function deleteOpenNote(page: Page): Promise<void> {
  const { state } = page;
  const path = state.note.path;
  if (!path || !state.library.folder) return;
  const index = Math.max(0, state.library.files.findIndex((file) => file.path === path));
  const name = path.slice(path.lastIndexOf('/') + 1);
  const trash = inRecentlyDeleted(state);
  const confirmed = await confirmAction(
    page.doc,
    trash
      ? {
          title: 'Delete note permanently?',
          message: `Permanently delete "${name}"? This cannot be undone.`,
          confirmLabel: 'Delete permanently',
          danger: true,
        }
      : { title: 'Move note to Recently Deleted?', message: `Move "${name}" to Recently Deleted?`, confirmLabel: 'Move', danger: true },
  );
  if (!confirmed) return;
  try {
    await dropPendingSave(page);
    await page.api.deleteFile(path);
    const dropped = dropNote(currentMetadata(page), path);
    setMetadata(page, dropped.model);
    saveMetadataSoon(page);
    closeOpenNote(state);
    state.library.selectedFilePaths = state.library.selectedFilePaths.filter((entry) => entry !== path);
    state.library.searchResults = resultsAfterNoteChange(state.library.searchResults, path, null);
    state.library.trees = await page.api.getTrees();
    if (trash && !recentlyDeletedRoot(state)) closeActiveFolder(state);
    await reloadShownNotes(page);
    page.scheduleAppStateSave();
    const next = state.library.files[Math.min(index, state.library.files.length - 1)];
    if (next) {
      state.library.selectedFilePaths = [next.path];
      state.library.selectionAnchorFilePath = next.path;
      page.setFocusTarget({ lane: 'files', path: next.path });
      await page.features.navigation.openNote(page, next.path);
    } else {
      page.setFocusTarget({ lane: 'files' });
      showLibraryChange(page, { editorLane: true });
    }
  } catch (error) {
    alertFailure(page, 'Could not delete note.', error);
  }
}

/** Toggles a note's favourite mark. */
export function toggleNoteFavorite(page: Page, path: string): void {
  const file = listed(page, path);
  const title = file?.previewTitle.trim() || baseNameWithoutMd(path);
  setMetadata(page, toggleFavoriteNote(currentMetadata(page), path, title));
  saveMetadataSoon(page);
  patchFolderBar(page);
}

/**
 * "Unfavorite note" of the Favourites section. The note's item there goes away, and the focus
 * with it: see `keepFocusInFolderBar`.
 */
export function unfavoriteFromFavorites(page: Page, path: string): void {
  keepFocusInFolderBar(
    page,
    (item) => item.dataset.favoriteFile !== undefined && decode(item.dataset.favoriteFile) === path,
    () => toggleNoteFavorite(page, path),
  );
}

/**
 * Runs `act`, which takes the folder bar's item `leaving` away. When the focus was on it and so
 * fell to the page, the focus goes on to the item that took its place (the next favourite, else
 * the first folder), else to the one above it.
 */
export function keepFocusInFolderBar(page: Page, leaving: (item: HTMLElement) => boolean, act: () => void): void {
  const items = [...page.mount.querySelectorAll<HTMLElement>('.lane-tree .favorite-item, .lane-tree .tree-item')];
  const index = items.findIndex(leaving);
  const neighbour = index < 0 ? undefined : (items[index + 1] ?? items[index - 1]);
  act();
  if (!neighbour || page.mount.contains(page.doc.activeElement)) return;
  const { favoriteFile, favoriteFolder, folder } = neighbour.dataset;
  const target: FocusTarget = folder !== undefined ? { lane: 'tree', path: decode(folder) } : { lane: 'favorite', path: decode(favoriteFile ?? favoriteFolder) };
  focusTarget(page, target);
}

/** Toggles a note's pin and re-sorts the list. */
export function toggleNotePin(page: Page, path: string): void {
  const { state } = page;
  state.metadata.pinnedByFile = togglePin(state.metadata.pinnedByFile, path, tutorialRoot(state)?.path ?? null);
  resortShown(page);
  saveMetadataSoon(page);
  patchNoteList(page);
}

/** The note menu and what its choice does; the note is opened first. */
export async function showNoteMenu(page: Page, path: string): Promise<void> {
  const { state } = page;
  try {
    if (state.note.path !== path) {
      state.library.selectedFilePaths = [path];
      state.library.selectionAnchorFilePath = path;
      page.setFocusTarget({ lane: 'files', path });
      await page.features.navigation.openNote(page, path);
    }
    const choice = await page.api.showFileContextMenu({
      filePath: path,
      isFavorite: state.metadata.favoriteByFile[path] === true,
      isPinned: notePinned(state, path),
      canPin: !boardShown(state),
      isRecentlyDeleted: inRecentlyDeleted(state),
      locale: state.frame.locale,
    });
    if (!choice) return;
    switch (choice.action) {
      case 'toggleFavorite':
        return toggleNoteFavorite(page, path);
      case 'togglePin':
        return toggleNotePin(page, path);
      case 'renameFile':
        return await renameNote(page, path);
      case 'duplicateNote':
        return await duplicateNote(page, path);
      case 'deleteNote':
        return await deleteOpenNote(page);
      case 'restoreDeletedNote': {
        const restored = await page.api.restoreDeletedNote(path);
        state.library.trees = await page.api.getTrees();
        const folder = restored.path.slice(0, restored.path.lastIndexOf('/'));
        await selectFolder(page, folder);
        state.library.selectedFilePaths = [restored.path];
        state.library.selectionAnchorFilePath = restored.path;
        page.setFocusTarget({ lane: 'files', path: restored.path });
        await page.features.navigation.openNote(page, restored.path);
        return;
      }
    }
  } catch (error) {
    alertFailure(page, 'Could not show note menu.', error);
  }
}

/** Toggles a tag on a note from its tag menu (the menu stays open). */
export function toggleNoteTag(page: Page, path: string, tag: string): void {
  const { state } = page;
  state.metadata.selectedTagsByFile = { ...state.metadata.selectedTagsByFile, [path]: toggleTag(state.metadata.selectedTagsByFile[path] ?? [], tag) };
  saveMetadataSoon(page);
  patchNoteLanes(page);
}

/** Adds a typed tag to a note (the menu stays open). */
export function addNoteTag(page: Page, path: string, typed: string): void {
  const next = addTagToNote(currentMetadata(page), path, typed);
  if (!next) return;
  setMetadata(page, next);
  patchNoteLanes(page);
  saveMetadataSoon(page);
}

/** Sets a note's priority from its priority menu; re-sorts in the priority modes. */
export function setNotePriority(page: Page, path: string, priority: string): void {
  const { state } = page;
  setMetadata(page, setPriority(currentMetadata(page), path, priority));
  if (state.library.sortMode === 'priority' || state.library.sortMode === 'priority-asc') {
    resortShown(page);
    state.library.searchResults = sortShown(page, state.library.searchResults);
  }
  state.frame.menus.list.priorityFile = '';
  saveMetadataSoon(page);
  patchNoteLanes(page);
}

/**
 * Shows a note's changed tags or priority: its entry, and the folder bar, whose filter may hide
 * or show folders by them. (A board's card through the board's own patch.)
 */
function patchNoteLanes(page: Page): void {
  if (!patchDrawnList(page)) {
    page.render();
    return;
  }
  patchFolderBar(page);
}
