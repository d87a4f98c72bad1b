import type { MarkdownFile, Page, SortContext } from '../app';
import {
  boardSortMode,
  closeOpenNote,
  findFolder,
  isJiraView,
  isPinned,
  isUnder,
  listSortMode,
  parentPath,
  priorityOrder,
  rekeyNote,
} from '../app';
import { buildLanes, laneFiles, moveLaneKey, orderLanes, ordersAfterCardMove, type Placement } from './lanes';
import { redrawBoard, redrawFolderBar } from './patch';

/**
 * The board's operations: building the lanes, switching a folder's view, moving lanes, and
 * moving notes into folders and lanes with the manual orders kept up to date.
 */

/** Alerts a failed user action: the page's own error message, else the fixed text. */
export function alertFailure(page: Page, fixed: string, error: unknown): void {
  console.error(fixed, error);
  page.win.alert(error instanceof Error && error.message ? error.message : fixed);
}

/**
 * Refuses, with the reason, a move of notes or folders from outside the tutorial into it: the
 * tutorial is rebuilt at every start, and what was moved in would be deleted then. True when
 * refused. The back end refuses such a move too; its text would reach the user only as "Could
 * not move note.".
 */
export function refuseMoveIntoTutorial(page: Page, kind: 'notes' | 'folders', sources: readonly string[], target: string): boolean {
  const tutorial = page.state.library.trees.find((root) => root.isTutorial)?.path;
  if (!tutorial || !isUnder(target, tutorial) || sources.every((source) => isUnder(source, tutorial))) return false;
  page.win.alert(page.tr(kind === 'notes' ? 'tutorial.notesRefused' : 'tutorial.foldersRefused'));
  return true;
}

export const saveMetadata = (page: Page) => page.features.startup.saveMetadata(page);

function saveMetadataSoon(page: Page): void {
  saveMetadata(page).catch((error: unknown) => console.error('Failed to save metadata', error));
}

export function sortContext(page: Page): SortContext {
  const { state } = page;
  const tutorial = state.library.trees.find((root) => root.isTutorial)?.path ?? null;
  return {
    isPinned: (path) => isPinned(state.metadata, path, tutorial),
    priorityOf: (path) => state.metadata.priorityByFile[path],
    priorityOrder: priorityOrder(state.metadata.availablePriorities, state.frame.locale),
    locale: state.frame.locale,
  };
}

/**
 * Builds the lanes of a board folder into `board.lanes` and `library.files` (the lanes' notes, lane after
 * lane). A late answer for a folder no longer shown is dropped. A lane whose folder cannot be listed
 * is left out: its folder was deleted (on disk, or from another window) before the folder tree
 * event that tells of it, and the notes' events of that deletion list the board first. The board
 * folder's own listing failing fails the whole.
 */
export async function listBoard(page: Page, folderPath: string): Promise<void> {
  const { state } = page;
  const node = findFolder(state.library.trees, folderPath);
  if (!node) {
    state.board.lanes = [];
    state.library.files = [];
    return;
  }
  const [own, ...lanes] = await Promise.all([
    page.api.listFiles(folderPath),
    ...node.children.map((child) => page.api.listFiles(child.path).catch(() => null)),
  ]);
  if (state.library.folder !== folderPath) return;
  const mode = boardSortMode(state.metadata.jiraSortByFolder[folderPath]);
  const context = sortContext(page);
  const listed = new Map<string, MarkdownFile[]>();
  const sorted = (folder: string, files: MarkdownFile[]) => laneFiles(files, mode, state.metadata.noteOrderByFolder[folder], context);
  listed.set(folderPath, sorted(folderPath, own));
  const children = node.children.filter((child, index) => {
    const files = lanes[index];
    if (!files) return false;
    listed.set(child.path, sorted(child.path, files));
    return true;
  });
  state.board.lanes = buildLanes({ ...node, children }, listed, state.metadata.jiraLaneOrderByFolder[folderPath]);
  state.library.files = state.board.lanes.flatMap((lane) => lane.files);
}

/**
 * Switches a folder between list and board view. The shown folder keeps the mode of the view it
 * leaves and takes the mode of the view it enters, then opens again; another folder only flips.
 */
export async function toggleBoardView(page: Page, folderPath: string): Promise<void> {
  const { state } = page;
  state.board.layoutMenuOpen = false;
  const board = state.metadata.jiraViewByFolder[folderPath] === true;
  const shown = state.library.folder === folderPath;
  if (shown) {
    if (board) state.metadata.jiraSortByFolder = { ...state.metadata.jiraSortByFolder, [folderPath]: boardSortMode(state.library.sortMode) };
    else state.metadata.sortByFolder = { ...state.metadata.sortByFolder, [folderPath]: listSortMode(state.library.sortMode) };
  }
  const next = { ...state.metadata.jiraViewByFolder };
  if (board) delete next[folderPath];
  else next[folderPath] = true;
  state.metadata.jiraViewByFolder = next;
  if (shown) state.library.sortMode = board ? listSortMode(state.metadata.sortByFolder[folderPath]) : boardSortMode(state.metadata.jiraSortByFolder[folderPath]);
  saveMetadataSoon(page);
  if (shown) {
    page.setFocusTarget({ lane: 'tree', path: folderPath });
    await page.features.navigation.selectFolder(page, folderPath);
    return;
  }
  // Another folder shows its new view only by its mark in the folder bar.
  redrawFolderBar(page, { lane: 'tree', path: folderPath });
}

/** "‹" / "›": the lane swaps with its neighbour and the whole lane order is stored. */
export function moveLane(page: Page, key: string, direction: -1 | 1): void {
  const { state } = page;
  if (!isJiraView(state)) return;
  const keys = moveLaneKey(
    state.board.lanes.map((lane) => lane.orderKey),
    key,
    direction,
  );
  if (!keys) return;
  state.metadata.jiraLaneOrderByFolder = { ...state.metadata.jiraLaneOrderByFolder, [state.library.folder]: keys };
  state.board.lanes = orderLanes(state.board.lanes, keys);
  state.library.files = state.board.lanes.flatMap((lane) => lane.files);
  saveMetadataSoon(page);
  redrawBoard(page);
}

/** The board's sort menu: the folder's board mode ("none" is the manual order). */
export async function sortBoard(page: Page): Promise<void> {
  const { state } = page;
  const folder = state.library.folder;
  const mode = await page.api.showSortMenu(true, state.library.sortMode, state.frame.locale);
  if (!mode || state.library.folder !== folder) return;
  state.metadata.jiraSortByFolder = { ...state.metadata.jiraSortByFolder, [folder]: boardSortMode(mode) };
  state.library.sortMode = boardSortMode(mode);
  await listBoard(page, folder);
  saveMetadataSoon(page);
  redrawBoard(page, { lane: 'files', path: state.note.path });
}

/**
 * After a note moved to `to`: its metadata follows it and, on a board, the manual orders of the
 * lanes involved are rewritten (`placement` in the target lane).
 */
function updateOrders(page: Page, from: string, to: string, targetFolder: string, placement: Placement): boolean {
  const { state } = page;
  const before = JSON.stringify(state.metadata);
  state.metadata = rekeyNote(state.metadata, from, to).model;
  if (isJiraView(state)) {
    const orders = ordersAfterCardMove(state.board.lanes, state.metadata.noteOrderByFolder, {
      from,
      to,
      sourceFolder: parentPath(from),
      targetFolder,
      placement,
    });
    state.metadata.noteOrderByFolder = { ...state.metadata.noteOrderByFolder, ...orders };
  }
  return JSON.stringify(state.metadata) !== before;
}

/**
 * After a move: the open note stays open under its new path while it is still shown (its text
 * read again), else the first shown note opens; when another note was open, the focus goes back
 * to it.
 */
async function settleOpenNote(page: Page, wasOpen: boolean, moved: string): Promise<void> {
  const { state } = page;
  if (!wasOpen) {
    // The open note stays open: its editor is left as it is, the lanes patched around it.
    page.features.lanes.showLibraryChange(page, { focus: { lane: 'files', path: state.note.path } });
    return;
  }
  if (state.library.files.some((file) => file.path === moved)) {
    page.setFocusTarget({ lane: 'files', path: moved });
    if (state.note.path !== moved) closeOpenNote(state);
    await page.features.navigation.openNote(page, moved);
    return;
  }
  closeOpenNote(state);
  const first = state.library.files[0];
  if (first) {
    page.setFocusTarget({ lane: 'files', path: first.path });
    await page.features.navigation.openNote(page, first.path);
  } else {
    page.features.lanes.showLibraryChange(page);
  }
}

/**
 * Moves a card into a lane's folder at `placement` (a drop on the board). A board sorted
 * by another mode switches to its manual order first, keeping the cards as they were shown.
 */
export async function moveCardToLane(page: Page, path: string, laneFolder: string, placement: Placement): Promise<void> {
  const { state } = page;
  const board = state.library.folder;
  if (placement.kind !== 'end' && placement.path === path) return;
  if (boardSortMode(state.metadata.jiraSortByFolder[board]) !== 'none' || state.library.sortMode !== 'none') {
    state.metadata.jiraSortByFolder = { ...state.metadata.jiraSortByFolder, [board]: 'none' };
    state.library.sortMode = 'none';
  }
  try {
    await page.features.editor.flushPendingSave(page);
    const wasOpen = state.note.path === path;
    const moved = await page.api.moveNote(path, laneFolder);
    updateOrders(page, path, moved.path, laneFolder, placement);
    await saveMetadata(page);
    state.library.trees = await page.api.getTrees();
    await listBoard(page, board);
    state.library.selectedFilePaths = state.library.selectedFilePaths.map((entry) => (entry === path ? moved.path : entry));
    if (state.library.selectionAnchorFilePath === path) state.library.selectionAnchorFilePath = moved.path;
    await settleOpenNote(page, wasOpen, moved.path);
  } catch (error) {
    alertFailure(page, 'Could not move note.', error);
    page.features.lanes.showLibraryChange(page);
  }
}

/**
 * Moves a note into a folder of the folder bar, keeping the shown folder; on a board the note
 * goes last in its lane, or first in the stored order of a folder that is no lane.
 */
export async function moveNoteToFolder(page: Page, path: string, folder: string): Promise<void> {
  const { state } = page;
  try {
    await page.features.editor.flushPendingSave(page);
    const wasOpen = state.note.path === path;
    const moved = await page.api.moveNote(path, folder);
    // A search result dropped onto a folder is listed where it went, so that it still opens.
    state.library.searchResults = state.library.searchResults.map((file) => (file.path === path ? moved : file));
    if (updateOrders(page, path, moved.path, folder, { kind: 'end' })) await saveMetadata(page);
    state.library.trees = await page.api.getTrees();
    if (state.library.folder) await page.features.navigation.listFolder(page, state.library.folder);
    await settleOpenNote(page, wasOpen, moved.path);
  } catch (error) {
    alertFailure(page, 'Could not move note.', error);
  }
}
