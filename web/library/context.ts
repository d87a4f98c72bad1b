import type { FolderNode, PageState, ViewContext } from '../app';
import { isPinned, isUnder, priorityOrder } from '../app';
import { isSearchActive } from './search';
import { notePassesFilter, type FolderFilter } from './tree';

/** What the lanes' views draw from: the frame's view context. */
export type LaneContext = ViewContext;

/** The active folder is shown as a board. */
export function boardShown(state: Readonly<PageState>): boolean {
  return state.library.folder !== '' && state.metadata.jiraViewByFolder[state.library.folder] === true;
}

/** A search is active (open, no board, at least three characters). */
export function searching(state: Readonly<PageState>): boolean {
  return isSearchActive(state.library, boardShown(state));
}

/** The search bar replaces the list toolbar (open and no board). */
export function searchBarShown(state: Readonly<PageState>): boolean {
  return state.library.searchOpen && !boardShown(state);
}

export function tutorialRoot(state: Readonly<PageState>): FolderNode | null {
  return state.library.trees.find((root) => root.isTutorial) ?? null;
}

export function recentlyDeletedRoot(state: Readonly<PageState>): FolderNode | null {
  return state.library.trees.find((root) => root.isRecentlyDeleted) ?? null;
}

/** The active folder lies in the recently-deleted root. */
export function inRecentlyDeleted(state: Readonly<PageState>): boolean {
  const root = recentlyDeletedRoot(state);
  return root !== null && state.library.folder !== '' && isUnder(state.library.folder, root.path);
}

export function folderFilter(state: Readonly<PageState>): FolderFilter {
  return { priorities: state.library.folderFilterPriorities, tags: state.library.folderFilterTags };
}

/** True when the note passes the folder bar's priority and tag filter. */
export function passesFilter(state: Readonly<PageState>, path: string): boolean {
  return notePassesFilter(path, folderFilter(state), state.metadata);
}

export function notePinned(state: Readonly<PageState>, path: string): boolean {
  return isPinned(state.metadata, path, tutorialRoot(state)?.path ?? null);
}

/** The pin test for many notes at once (the tutorial root looked up once). */
export function pinTest(state: Readonly<PageState>): (path: string) => boolean {
  const tutorial = tutorialRoot(state)?.path ?? null;
  return (path) => isPinned(state.metadata, path, tutorial);
}

export function orderedPriorities(state: Readonly<PageState>): string[] {
  return priorityOrder(state.metadata.availablePriorities, state.frame.locale);
}
