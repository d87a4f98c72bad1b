import type { FolderNode, Page } from '../app';
import { closeActiveFolder, dropFavoritesUnder, findFolder, isUnder, listSortMode, rewriteFolderPaths, toggleFavoriteFolder } from '../app';
import { askText, confirmAction } from '../ui/dialogs';
import { tutorialRoot } from './context';
import { decode } from './lanePatch';
import { followMovedRows } from './listView';
import { folderSortMode, reloadShownNotes, selectFolder } from './navigation';
import { keepFocusInFolderBar } from './noteActions';
import { dropPendingSave, flushPendingSave } from './session';
import { showLibraryChange } from './showChange';
import { alertFailure, currentMetadata, saveMetadata, saveMetadataSoon, setMetadata } from './store';
import { isSyncedRoot, visibleChildren } from './tree';

/** The folder bar's operations on folders and roots. */

/** The validation error of a folder name, or null when it may be used. */
export function folderNameError(name: string): string | null {
  if (name === '') return 'A folder name cannot be empty.';
  if (name.includes('/') || name.includes('\\')) return 'A folder name cannot contain / or \\.';
  if (name === '.' || name === '..') return '“.” and “..” are reserved folder names.';
  // The app lists no hidden folder: one named so would vanish with its notes.
  if (name.startsWith('.')) return 'A folder name cannot start with a dot.';
  return null;
}

async function askFolderName(page: Page, confirmLabel: string, value = ''): Promise<string | null> {
  const name = await askText(page.doc, { label: 'Folder name', confirmLabel, value });
  if (name === null) return null;
  const error = folderNameError(name);
  if (error) {
    page.win.alert(error);
    return null;
  }
  return name;
}

// The tutorial's root is not drawn while its section is folded: the focus would be lost.
const firstRootTarget = (page: Page) => {
  const { library, settings } = page.state;
  const first = library.trees.find((root) => !(root.isTutorial && settings.tutorialCollapsed));
  page.setFocusTarget(first ? { lane: 'tree', path: first.path } : null);
};

/** Toggles a folder's collapse when it has visible children. */
export function toggleCollapse(page: Page, folderPath: string): void {
  const node = findFolder(page.state.library.trees, folderPath);
  if (!node || visibleChildren(node, page.state.settings.hideEmptyFolders).length === 0) return;
  if (page.collapsedFolders.has(folderPath)) page.collapsedFolders.delete(folderPath);
  else page.collapsedFolders.add(folderPath);
  page.setFocusTarget({ lane: 'tree', path: folderPath });
  page.scheduleAppStateSave();
  showLibraryChange(page);
}

/** "Add folder": the picker, then the fresh trees; opens the first root when none is active. */
export async function addFolder(page: Page): Promise<void> {
  const { state } = page;
  try {
    state.library.trees = await page.api.addFolder();
  } catch (error) {
    alertFailure(page, 'Could not add folder.', error);
    return;
  }
  if (!state.library.folder && state.library.trees.length > 0) {
    await selectFolder(page, state.library.trees[0].path);
    return;
  }
  page.setFocusTarget({ lane: 'tree', path: state.library.folder || state.library.trees[0]?.path });
  showLibraryChange(page);
}

/** "createFolder": asks the name, creates the subfolder, turns hide-empty off when it was on. */
export async function createSubfolder(page: Page, parentPath: string): Promise<void> {
  const name = await askFolderName(page, 'Create');
  if (name === null) return;
  const { state } = page;
  try {
    state.library.trees = await page.api.createFolder(parentPath, name);
  } catch (error) {
    alertFailure(page, 'Could not create folder.', error);
    return;
  }
  if (state.settings.hideEmptyFolders) {
    state.settings.hideEmptyFolders = false;
    page.scheduleAppStateSave();
    page.showToast('Hide empty folders was turned off because a new folder was created.');
  }
  page.setFocusTarget({ lane: 'tree', path: parentPath });
  showLibraryChange(page);
}

/** "renameFolder": asks the new name, renames, re-keys the metadata and every path held. */
export async function renameFolder(page: Page, folderPath: string): Promise<void> {
  const node = findFolder(page.state.library.trees, folderPath);
  const name = await askFolderName(page, 'Rename', node?.name ?? folderPath.slice(folderPath.lastIndexOf('/') + 1));
  if (name === null) return;
  const { state } = page;
  try {
    await flushPendingSave(page);
    const result = await page.api.renameFolder(folderPath, name);
    const open = state.note.path;
    const newPath = result.folderPath;
    rewriteFolderPaths(page, folderPath, newPath, newPath.slice(0, newPath.lastIndexOf('/')));
    page.features.editor.followMovedPath(page, folderPath, newPath);
    followMovedRows(state, folderPath, newPath);
    state.library.trees = result.trees;
    await saveMetadata(page);
    page.scheduleAppStateSave();
    await reloadShownNotes(page);
    page.setFocusTarget({ lane: 'tree', path: newPath });
    // The open note's editor follows it to its new path.
    showLibraryChange(page, { editorLane: state.note.path !== open });
  } catch (error) {
    const message = typeof error === 'string' && error.trim() ? error : error instanceof Error && error.message ? error.message : 'Could not rename folder.';
    console.error('Could not rename folder.', error);
    page.win.alert(message);
  }
}

/**
 * "deleteFolder": after the confirmation, the pending save of the open note is written first, or
 * dropped when the note lies in the folder that goes, so no save lands in a deleted folder.
 */
export async function deleteFolder(page: Page, folderPath: string): Promise<void> {
  const { state } = page;
  const node = findFolder(state.library.trees, folderPath);
  const confirmed = await confirmAction(page.doc, {
    title: 'Delete folder?',
    message: `Delete “${node?.name || 'this folder'}” and everything inside it? This cannot be undone.`,
    confirmLabel: 'Delete',
    danger: true,
  });
  if (!confirmed) return;
  try {
    if (state.note.path && isUnder(state.note.path, folderPath)) await dropPendingSave(page);
    else await flushPendingSave(page);
    state.library.trees = await page.api.deleteFolder(folderPath);
  } catch (error) {
    alertFailure(page, 'Could not delete folder.', error);
    return;
  }
  await afterFolderGone(page, folderPath);
}

/** "removeFolder": after the confirmation, the root leaves the app; its files stay. */
export async function removeRoot(page: Page, folderPath: string): Promise<void> {
  const { state } = page;
  const node = findFolder(state.library.trees, folderPath);
  const confirmed = await confirmAction(page.doc, {
    title: 'Remove folder from app?',
    message: `Remove “${node?.name || 'this folder'}” from the app? The folder and everything inside it will remain on your filesystem.`,
    confirmLabel: 'Remove',
    danger: false,
  });
  if (!confirmed) return;
  try {
    await flushPendingSave(page);
    state.library.trees = await page.api.removeFolder(folderPath);
  } catch (error) {
    alertFailure(page, 'Could not remove folder from app.', error);
    return;
  }
  await afterFolderGone(page, folderPath);
}

async function afterFolderGone(page: Page, folderPath: string): Promise<void> {
  const { state } = page;
  const open = state.note.path;
  const dropped = dropFavoritesUnder(currentMetadata(page), folderPath);
  if (dropped.changed) {
    setMetadata(page, dropped.model);
    await saveMetadata(page);
  }
  if (state.library.folder && isUnder(state.library.folder, folderPath)) closeActiveFolder(state);
  for (const path of [...page.collapsedFolders]) if (isUnder(path, folderPath)) page.collapsedFolders.delete(path);
  page.scheduleAppStateSave();
  firstRootTarget(page);
  // A note closed with its folder leaves the editor lane empty.
  showLibraryChange(page, { editorLane: state.note.path !== open });
}

/** Hides the tutorial (its options menu or its folder menu). */
export async function hideTutorial(page: Page): Promise<void> {
  const { state } = page;
  const root = tutorialRoot(state);
  if (!root) {
    state.frame.menus.tutorial = false;
    showLibraryChange(page);
    return;
  }
  try {
    await flushPendingSave(page);
    state.library.trees = await page.api.deleteFolder(root.path);
  } catch (error) {
    alertFailure(page, 'Could not hide the tutorial.', error);
    return;
  }
  state.frame.menus.tutorial = false;
  const open = state.note.path;
  if (state.library.folder && isUnder(state.library.folder, root.path)) closeActiveFolder(state);
  page.scheduleAppStateSave();
  firstRootTarget(page);
  showLibraryChange(page, { editorLane: state.note.path !== open });
  page.showToast('Tutorial hidden.');
}

function isUserRoot(trees: readonly FolderNode[], path: string): FolderNode | null {
  return trees.find((root) => root.path === path && !root.isTutorial && !root.isRecentlyDeleted) ?? null;
}

/** The folder menu and what its choice does. */
export async function showFolderMenu(page: Page, folderPath: string): Promise<void> {
  const { state } = page;
  try {
    const root = isUserRoot(state.library.trees, folderPath);
    const isTutorialRoot = tutorialRoot(state)?.path === folderPath;
    const choice = await page.api.showFolderContextMenu({
      folderPath,
      isJiraView: state.metadata.jiraViewByFolder[folderPath] === true,
      sortMode: listSortMode(state.metadata.sortByFolder[folderPath]),
      isTutorialRoot,
      isUserRoot: root !== null,
      // As the folder bar's cloud mark shows it.
      isSyncedRoot: root !== null && isSyncedRoot(root, state.sync.workspaces),
      isFavorite: state.metadata.favoriteByFolder[folderPath] === true,
      locale: state.frame.locale,
    });
    if (!choice) return;
    switch (choice.action) {
      case 'createFolder':
        return await createSubfolder(page, folderPath);
      case 'renameFolder':
        return await renameFolder(page, folderPath);
      case 'deleteFolder':
        return isTutorialRoot ? await hideTutorial(page) : await deleteFolder(page, folderPath);
      case 'removeFolder':
        return await removeRoot(page, folderPath);
      case 'setFolderSort':
        return setFolderSort(page, folderPath, String(choice.sortMode ?? 'date-desc'));
      case 'toggleJiraView':
        return await page.features.navigation.toggleBoardView(page, folderPath);
      case 'toggleFavorite':
        // Unfavourited from the Favourites section, the folder's item there goes with the focus.
        keepFocusInFolderBar(
          page,
          (item) => item.dataset.favoriteFolder !== undefined && decode(item.dataset.favoriteFolder) === folderPath,
          () => {
            setMetadata(page, toggleFavoriteFolder(currentMetadata(page), folderPath));
            saveMetadataSoon(page);
            showLibraryChange(page);
          },
        );
        return;
      case 'addToICloud':
        return await page.features.icloud.addRoot(page, folderPath);
      case 'removeFromICloud':
        return await page.features.icloud.removeRoot(page, folderPath);
      case 'showICloudDebug':
        return page.features.icloud.showInventory(page, folderPath);
    }
  } catch (error) {
    alertFailure(page, 'Could not show folder menu.', error);
  }
}

/** Stores the chosen sort mode for the folder's current view; re-sorts when it is shown. */
export function setFolderSort(page: Page, folderPath: string, mode: string): void {
  const { state } = page;
  if (state.metadata.jiraViewByFolder[folderPath]) state.metadata.jiraSortByFolder = { ...state.metadata.jiraSortByFolder, [folderPath]: mode };
  else state.metadata.sortByFolder = { ...state.metadata.sortByFolder, [folderPath]: listSortMode(mode) };
  saveMetadataSoon(page);
  if (state.library.folder === folderPath) {
    state.library.sortMode = folderSortMode(page, folderPath);
    void reloadShownNotes(page).then(
      () => showLibraryChange(page),
      (error: unknown) => console.error('Failed to reload notes', error),
    );
    return;
  }
  showLibraryChange(page);
}
