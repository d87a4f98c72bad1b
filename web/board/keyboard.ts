import type { Page } from '../app';
import { isJiraView } from '../app';
import { hasCommandModifier } from '../ui/text';
import { redrawFolderBar } from './patch';

/**
 * The keyboard map of the three lanes: arrows walk the folder bar (favourites and folders), the
 * note list and the board's lanes, opening what they reach; Enter and Space open; Ctrl with
 * Left or Right moves the focus between the lanes. Opening a note from the arrows waits for a
 * zero-delay timer, so a held key opens only the note it stops on.
 */

const FOCUS_MARGIN = 8;

interface KeySession {
  /** The note whose item had the focus when Shift went down, else the open note ("" when up). */
  shiftStart: string;
  /** The pending deferred open, and the note it opens. */
  openTimer: number | null;
  openPath: string;
}

const sessions = new WeakMap<Page, KeySession>();

function keySession(page: Page): KeySession {
  let session = sessions.get(page);
  if (!session) {
    session = { shiftStart: '', openTimer: null, openPath: '' };
    sessions.set(page, session);
  }
  return session;
}

const decode = (value: string | undefined) => {
  try {
    return decodeURIComponent(value ?? '');
  } catch {
    return value ?? '';
  }
};

const byPath = (attribute: string, path: string) => `[${attribute}="${encodeURIComponent(path)}"]`;

/** Focuses a folder-bar item, scrolled at least 8 px inside the folder bar. */
function focusTreeItem(item: HTMLElement): void {
  item.focus({ preventScroll: true });
  const tree = item.closest<HTMLElement>('.tree');
  if (!tree) return;
  const box = tree.getBoundingClientRect();
  const rect = item.getBoundingClientRect();
  if (rect.top < box.top + FOCUS_MARGIN) tree.scrollTop -= box.top + FOCUS_MARGIN - rect.top;
  else if (rect.bottom > box.bottom - FOCUS_MARGIN) tree.scrollTop += rect.bottom - (box.bottom - FOCUS_MARGIN);
}

/**
 * Focuses the open folder's item. A note still opening from an earlier arrow would hand the focus
 * back to its own item once it renders, so that open starts now and hands it to the folder instead.
 */
function focusActiveFolder(page: Page): void {
  const session = keySession(page);
  if (session.openTimer !== null) {
    page.win.clearTimeout(session.openTimer);
    session.openTimer = null;
    openNow(page, session.openPath);
  }
  if (page.pendingFocus) page.setFocusTarget({ lane: 'tree', path: page.state.library.folder });
  const item = page.mount.querySelector<HTMLElement>(`.tree ${byPath('data-folder', page.state.library.folder)}`);
  if (item) focusTreeItem(item);
}

function focusNoteList(page: Page): void {
  const lane = page.mount.querySelector('.lane-list');
  const item = lane?.querySelector<HTMLElement>(byPath('data-file', page.state.note.path)) ?? lane?.querySelector<HTMLElement>('[data-file]');
  if (item) {
    item.focus();
    return;
  }
  lane?.querySelector<HTMLElement>('.jira-board')?.focus();
}

/** Opens the note (unless the editor holds it already) and gives the editor the focus. */
function openAndFocusEditor(page: Page, path: string): void {
  page.setFocusTarget({ lane: 'editor' });
  if (path && page.state.note.path !== path) {
    report(page.features.navigation.openNote(page, path));
    return;
  }
  page.setFocusTarget(null);
  page.features.editor.restoreFocus(page);
}

function openNow(page: Page, path: string): void {
  page.setFocusTarget({ lane: 'files', path });
  report(page.features.navigation.openNote(page, path));
}

/** Opens the note after a zero-delay timer; a later arrow replaces the pending open. */
function openDeferred(page: Page, path: string): void {
  const session = keySession(page);
  if (session.openTimer !== null) page.win.clearTimeout(session.openTimer);
  session.openPath = path;
  session.openTimer = page.win.setTimeout(() => {
    session.openTimer = null;
    openNow(page, path);
  }, 0);
}

function report(promise: Promise<unknown>): void {
  promise.catch((error: unknown) => console.error('Could not open note.', error));
}

/** A click the library's handlers take as from the keyboard (detail 0) or the pointer (detail 1). */
function activate(page: Page, item: HTMLElement, byKeyboard = true): void {
  const View = (page.win as Window & typeof globalThis).MouseEvent;
  item.dispatchEvent(new View('click', { bubbles: true, cancelable: true, detail: byKeyboard ? 0 : 1 }));
}

function folderBarItems(page: Page): HTMLElement[] {
  return [...page.mount.querySelectorAll<HTMLElement>('.lane-tree .favorite-item, .lane-tree .tree-item')];
}

function moveInFolderBar(page: Page, item: HTMLElement, step: -1 | 1, favorite: boolean): void {
  const items = folderBarItems(page);
  const index = items.indexOf(item);
  const next = items[index + step];
  if (!next) {
    if (favorite) activate(page, item);
    return;
  }
  focusTreeItem(next);
  activate(page, next);
}

function treeItemKeys(page: Page, item: HTMLElement, event: KeyboardEvent): boolean {
  const command = hasCommandModifier(event);
  const path = decode(item.dataset.folder);
  if (command) {
    if (event.key === 'ArrowRight') focusNoteList(page);
    return event.key === 'ArrowRight' || event.key === 'ArrowLeft';
  }
  const expanded = item.getAttribute('aria-expanded') === 'true';
  const depth = Number(item.dataset.depth ?? 0);
  switch (event.key) {
    case 'ArrowUp':
    case 'ArrowDown':
      moveInFolderBar(page, item, event.key === 'ArrowUp' ? -1 : 1, false);
      return true;
    case 'ArrowLeft': {
      if (expanded) {
        setCollapsed(page, path, true);
        return true;
      }
      const items = [...page.mount.querySelectorAll<HTMLElement>('.lane-tree .tree-item')];
      const parent = items
        .slice(0, items.indexOf(item))
        .reverse()
        .find((candidate) => Number(candidate.dataset.depth ?? 0) < depth);
      if (parent) {
        focusTreeItem(parent);
        activate(page, parent);
      }
      return true;
    }
    case 'ArrowRight': {
      const hasChildren = item.querySelector('button.tree-item-disclosure') !== null;
      if (!hasChildren) return true;
      if (!expanded) {
        setCollapsed(page, path, false);
        return true;
      }
      const next = item.nextElementSibling as HTMLElement | null;
      if (next?.classList.contains('tree-item') && Number(next.dataset.depth) === depth + 1) {
        focusTreeItem(next);
        activate(page, next);
      }
      return true;
    }
    case 'Enter':
    case ' ':
      activate(page, item);
      return true;
  }
  return false;
}

function setCollapsed(page: Page, path: string, collapsed: boolean): void {
  if (collapsed) page.collapsedFolders.add(path);
  else page.collapsedFolders.delete(path);
  page.scheduleAppStateSave();
  redrawFolderBar(page, { lane: 'tree', path });
}

function favoriteKeys(page: Page, item: HTMLElement, event: KeyboardEvent): boolean {
  if (hasCommandModifier(event)) {
    if (event.key === 'ArrowRight') focusNoteList(page);
    return event.key === 'ArrowRight' || event.key === 'ArrowLeft';
  }
  switch (event.key) {
    case 'ArrowUp':
    case 'ArrowDown':
      moveInFolderBar(page, item, event.key === 'ArrowUp' ? -1 : 1, true);
      return true;
    case 'Enter':
    case ' ':
      // A favourite note opens with the focus in the note list, a folder with it kept here.
      activate(page, item, item.dataset.favoriteFile === undefined);
      return true;
  }
  return false;
}

/** The note items and cards shown, in page order. */
function shownPaths(page: Page): string[] {
  return [...page.mount.querySelectorAll<HTMLElement>('.lane-list [data-file]')].map((element) => decode(element.dataset.file));
}

function markSelection(page: Page): void {
  const selected = page.state.library.selectedFilePaths;
  for (const element of page.mount.querySelectorAll<HTMLElement>('.lane-list [data-file]')) {
    element.classList.toggle('is-selected', selected.includes(decode(element.dataset.file)));
  }
}

function focusNote(page: Page, path: string): void {
  const element = page.mount.querySelector<HTMLElement>(`.lane-list ${byPath('data-file', path)}`);
  if (!element) return;
  element.focus();
  if (element.classList.contains('jira-card')) element.scrollIntoView({ block: 'nearest' });
}

/** Keys shared by note items and cards: Enter, Space and the lane moves. */
function commonNoteKeys(page: Page, path: string, event: KeyboardEvent): boolean {
  if (hasCommandModifier(event)) {
    if (event.key === 'ArrowLeft') focusActiveFolder(page);
    else if (event.key === 'ArrowRight') openAndFocusEditor(page, path);
    else return false;
    return true;
  }
  if (event.key === 'Enter' || event.key === ' ') {
    openNow(page, path);
    return true;
  }
  return false;
}

function noteItemKeys(page: Page, path: string, event: KeyboardEvent): boolean {
  if (commonNoteKeys(page, path, event)) return true;
  if (event.key !== 'ArrowUp' && event.key !== 'ArrowDown') return false;
  const { state } = page;
  const shown = shownPaths(page);
  const index = shown.indexOf(path);
  const next = shown[Math.max(0, Math.min(shown.length - 1, index + (event.key === 'ArrowUp' ? -1 : 1)))];
  if (!next) return true;
  if (event.shiftKey) {
    const start = keySession(page).shiftStart || path;
    const from = shown.indexOf(start) < 0 ? index : shown.indexOf(start);
    const to = shown.indexOf(next);
    state.library.selectedFilePaths = shown.slice(Math.min(from, to), Math.max(from, to) + 1);
  } else {
    state.library.selectedFilePaths = [next];
    state.library.selectionAnchorFilePath = next;
  }
  markSelection(page);
  focusNote(page, next);
  const searchShown = state.library.searchOpen && !isJiraView(state);
  if (searchShown) {
    // A found note opens in its own folder, as a click on it does.
    const element = page.mount.querySelector<HTMLElement>(`.lane-list ${byPath('data-file', next)}`);
    if (element) page.win.setTimeout(() => activate(page, element, false), 0);
    return true;
  }
  openDeferred(page, next);
  return true;
}

function cardKeys(page: Page, path: string, event: KeyboardEvent): boolean {
  if (commonNoteKeys(page, path, event)) return true;
  const lanes = page.state.board.lanes;
  const laneIndex = lanes.findIndex((lane) => lane.files.some((file) => file.path === path));
  if (laneIndex < 0) return false;
  const position = lanes[laneIndex].files.findIndex((file) => file.path === path);
  let next: string | undefined;
  switch (event.key) {
    case 'ArrowUp':
    case 'ArrowDown':
      next = lanes[laneIndex].files[position + (event.key === 'ArrowUp' ? -1 : 1)]?.path;
      break;
    case 'ArrowLeft':
    case 'ArrowRight': {
      const step = event.key === 'ArrowLeft' ? -1 : 1;
      for (let index = laneIndex + step; index >= 0 && index < lanes.length; index += step) {
        const files = lanes[index].files;
        if (files.length === 0) continue;
        next = files[Math.min(position, files.length - 1)].path;
        break;
      }
      break;
    }
    default:
      return false;
  }
  if (next) {
    focusNote(page, next);
    openDeferred(page, next);
  }
  return true;
}

/** The open note if the board shows it, else the first note of the first lane that has notes. */
function boardNote(page: Page): string {
  const { state } = page;
  if (state.note.path && state.library.files.some((file) => file.path === state.note.path)) return state.note.path;
  return state.board.lanes.find((lane) => lane.files.length > 0)?.files[0].path ?? '';
}

function boardKeys(page: Page, event: KeyboardEvent): boolean {
  const path = boardNote(page);
  if (hasCommandModifier(event)) {
    if (event.key === 'ArrowLeft') focusActiveFolder(page);
    else if (event.key === 'ArrowRight') openAndFocusEditor(page, path);
    else return false;
    return true;
  }
  if (!['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Enter', ' '].includes(event.key)) return false;
  if (path) {
    focusNote(page, path);
    openNow(page, path);
  }
  return true;
}

function laneKeys(page: Page, element: Element, event: KeyboardEvent): boolean {
  if (!hasCommandModifier(event)) return false;
  if (event.key === 'ArrowLeft') {
    focusActiveFolder(page);
    return true;
  }
  if (event.key !== 'ArrowRight') return false;
  if (element.closest('.lane-tree')) focusNoteList(page);
  else openAndFocusEditor(page, page.state.note.path);
  return true;
}

/** The key's effect for the focused element; true when the key was taken. */
export function handleLaneKey(page: Page, event: KeyboardEvent): boolean {
  const target = event.target instanceof Element ? event.target : null;
  if (!target || !page.mount.contains(target)) return false;
  if (target.closest('input, textarea, select, [contenteditable="true"], .tag-menu, .priority-menu, .popover-menu')) return false;
  const favorite = target.closest<HTMLElement>('.lane-tree [data-favorite-folder], .lane-tree [data-favorite-file]');
  if (favorite && favorite === target) return favoriteKeys(page, favorite, event);
  const treeItem = target.closest<HTMLElement>('.lane-tree .tree-item[data-folder]');
  if (treeItem && treeItem === target) return treeItemKeys(page, treeItem, event);
  const card = target.closest<HTMLElement>('.jira-card[data-file]');
  if (card && card === target) return cardKeys(page, decode(card.dataset.file), event);
  const note = target.closest<HTMLElement>('.lane-list .file-item[data-file]');
  if (note && note === target) return noteItemKeys(page, decode(note.dataset.file), event);
  if (target.classList.contains('jira-board')) return boardKeys(page, event);
  if (target.closest('.lane-tree, .lane-list')) return laneKeys(page, target, event);
  return false;
}

/** Document listeners of the keyboard map and the Shift start, installed once. */
export function installKeyboard(page: Page): void {
  const { doc } = page;
  doc.addEventListener('keydown', (event) => {
    const session = keySession(page);
    if (event.key === 'Shift' && !session.shiftStart) {
      const focused = doc.activeElement?.closest<HTMLElement>('.lane-list [data-file]');
      session.shiftStart = focused ? decode(focused.dataset.file) : page.state.note.path;
      return;
    }
    if (event.defaultPrevented || event.altKey) return;
    if (handleLaneKey(page, event)) event.preventDefault();
  });
  doc.addEventListener('keyup', (event) => {
    if (event.key === 'Shift') keySession(page).shiftStart = '';
  });
}
