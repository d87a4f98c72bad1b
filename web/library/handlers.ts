import type { Page } from '../app';
import { applySelectionClick, closedListMenus, isUnder, listSortMode } from '../app';
import { hasCommandModifier } from '../ui/text';
import { searchBarShown, searching } from './context';
import { addFolder, hideTutorial, showFolderMenu, toggleCollapse } from './folderActions';
import { decode, drawRowsUpTo, hydrateAttachmentChips, recordFolderBar, recordLaneChrome, redrawTreeChrome } from './lanePatch';
import { bodyRows } from './listView';
import { folderSortMode, openNoteInFolder, selectFolder } from './navigation';
import { addNoteTag, deleteOpenNote, setNotePriority, showNoteMenu, toggleNoteTag, unfavoriteFromFavorites } from './noteActions';
import { closeSearch, openSearch, openSearchResult, typeSearch } from './searchActions';
import { session } from './session';
import { showLibraryChange } from './showChange';
import { alertFailure, saveMetadataSoon } from './store';
import { tutorialMenuPosition } from './treeView';

/** The lanes' DOM handlers, bound after every full render by delegation on the lanes. */

const pathOf = (element: Element | null, attribute: string): string | null => {
  const holder = element?.closest<HTMLElement>(`[${attribute}]`);
  return holder ? decode(holder.getAttribute(attribute) ?? '') : null;
};

/** The notes shown, in page order. */
function shownPaths(page: Page): string[] {
  return [...page.mount.querySelectorAll<HTMLElement>('.lane-list [data-file]')].map((item) => decode(item.dataset.file));
}

/** Applies the selection rule for a click on a note item or its pills, marking items in place. */
function selectByClick(page: Page, path: string, event: MouseEvent): void {
  const { state } = page;
  const own = session(page);
  const next = applySelectionClick(
    { selected: state.library.selectedFilePaths, anchor: state.library.selectionAnchorFilePath },
    { path, toggle: hasCommandModifier(event), range: event.shiftKey },
    shownPaths(page),
    { focusedAtShift: own.shiftFocusedPath, openAtShift: own.shiftOpenPath, open: state.note.path },
  );
  state.library.selectedFilePaths = [...next.selected];
  state.library.selectionAnchorFilePath = next.anchor;
  for (const item of page.mount.querySelectorAll<HTMLElement>('.lane-list [data-file]')) {
    item.classList.toggle('is-selected', next.selected.includes(decode(item.dataset.file)));
  }
}

async function openClicked(page: Page, path: string): Promise<void> {
  const { state } = page;
  page.setFocusTarget({ lane: 'files', path });
  if (searchBarShown(state)) {
    await openSearchResult(page, path);
    return;
  }
  if (state.note.path === path) {
    // The note stays open: its entry shows the selection and the menus the click opened or closed,
    // and takes the focus.
    showLibraryChange(page);
    return;
  }
  await page.features.navigation.openNote(page, path);
}

const FILTER_ANCHOR = '.lane-tree .folder-filter-anchor';

/**
 * The control of the filter that holds the focus, as a selector that finds it again once the
 * anchor is drawn anew with each change: the button, Reset or an item by its priority or tag.
 */
function filterFocus(page: Page): string | null {
  const focused = page.doc.activeElement;
  const anchor = page.mount.querySelector(FILTER_ANCHOR);
  if (!anchor || !focused || !anchor.contains(focused)) return null;
  for (const attribute of ['data-filter-priority', 'data-filter-tag']) {
    const value = focused.getAttribute(attribute);
    if (value !== null) return `[${attribute}="${CSS.escape(value)}"]`;
  }
  return focused.matches('.folder-filter-reset') ? '.folder-filter-reset' : '.folder-filter-button';
}

/**
 * Hands the focus held on `selector` before a redraw to the control now there: one that went (the
 * menu closed) or was disabled (filters reset) hands it to the menu's first item still enabled,
 * else to the filter button.
 */
function restoreFilterFocus(page: Page, selector: string | null): void {
  const anchor = page.mount.querySelector(FILTER_ANCHOR);
  if (selector === null || !anchor || anchor.contains(page.doc.activeElement)) return;
  const target =
    anchor.querySelector<HTMLButtonElement>(`${selector}:not([disabled])`) ??
    anchor.querySelector<HTMLButtonElement>('.folder-filter-menu button:not([disabled])') ??
    anchor.querySelector<HTMLButtonElement>('.folder-filter-button');
  target?.focus({ preventScroll: true });
}

/** Focuses the open filter menu's first enabled item: the menu was opened from the keyboard. */
function focusFilterMenu(page: Page): void {
  page.mount.querySelector<HTMLElement>(`${FILTER_ANCHOR} .folder-filter-menu button:not([disabled])`)?.focus({ preventScroll: true });
}

/**
 * Opens or closes the folder bar's menus by `change`, drawing only those menus where it can. A
 * focus on the filter button or in its menu stays there, on the button once the menu closed.
 */
function showTreeMenus(page: Page, change: () => void): void {
  const focus = filterFocus(page);
  if (!redrawTreeChrome(page, change)) page.render();
  restoreFilterFocus(page, focus);
}

/**
 * Changes the folder filter by `change`: the filter menu, the folder bar and the list entries are
 * drawn again in place (a board's cards through the board's own patch). The item pressed keeps
 * the focus.
 */
function filterBy(page: Page, change: () => void): void {
  const focus = filterFocus(page);
  const drawn = redrawTreeChrome(page, change);
  page.scheduleAppStateSave();
  if (drawn) showLibraryChange(page);
  else page.render();
  restoreFilterFocus(page, focus);
}

function report(promise: Promise<unknown>, what: string): void {
  promise.catch((error: unknown) => console.error(what, error));
}

export function bindLibrary(page: Page, root: HTMLElement): void {
  bindTree(page, root);
  bindList(page, root);
}

function bindTree(page: Page, root: HTMLElement): void {
  const { state } = page;
  const lane = root.querySelector<HTMLElement>('.lane-tree');
  if (!lane) return;

  // The parts of the folder bar are drawn again alone: their clicks are delegated on the lane.
  lane.addEventListener('click', (event) => {
    const target = event.target instanceof Element ? event.target : null;
    if (target?.closest('.folder-filter-button')) {
      page.doc.querySelector('.fixed-tooltip')?.classList.remove('is-visible');
      showTreeMenus(page, () => {
        state.frame.menus.folderFilter = !state.frame.menus.folderFilter;
      });
      // Enter or Space on the button: the keys that follow walk the menu.
      if (event.detail === 0 && state.frame.menus.folderFilter) focusFilterMenu(page);
      return;
    }
    if (target?.closest('.folder-filter-reset')) {
      filterBy(page, () => {
        state.library.folderFilterPriorities = [];
        state.library.folderFilterTags = [];
      });
      return;
    }
    const item = target?.closest('[data-filter-priority], [data-filter-tag]');
    if (item) {
      const priority = item.getAttribute('data-filter-priority');
      const toggle = (list: string[], name: string) => (list.includes(name) ? list.filter((entry) => entry !== name) : [...list, name]);
      filterBy(page, () => {
        if (priority !== null) state.library.folderFilterPriorities = toggle(state.library.folderFilterPriorities, priority);
        else state.library.folderFilterTags = toggle(state.library.folderFilterTags, item.getAttribute('data-filter-tag') ?? '');
      });
      return;
    }
    if (target?.closest('.hide-tutorial-item')) report(hideTutorial(page), 'Could not hide the tutorial.');
    if (target?.closest('.hide-empty-toggle')) {
      state.settings.hideEmptyFolders = !state.settings.hideEmptyFolders;
      page.scheduleAppStateSave();
      page.setFocusTarget({ lane: 'tree', path: state.library.folder });
      showLibraryChange(page);
    }
    if (target?.closest('.add-folder-button')) report(addFolder(page), 'Could not add folder.');
    if (target?.closest('.add-remote-folder-button')) page.features.icloud.openRemoteFolderDialog(page);
    if (target?.closest('.favorites-heading')) {
      state.settings.favoritesCollapsed = !state.settings.favoritesCollapsed;
      page.scheduleAppStateSave();
      showLibraryChange(page);
    }
    if (target?.closest('.tutorial-heading')) {
      state.settings.tutorialCollapsed = !state.settings.tutorialCollapsed;
      state.frame.menus.tutorial = false;
      page.scheduleAppStateSave();
      showLibraryChange(page);
    }
  });
  lane.addEventListener('contextmenu', (event) => {
    if (!(event.target instanceof Element && event.target.closest('.tutorial-heading'))) return;
    event.preventDefault();
    showTreeMenus(page, () => {
      state.frame.menus.tutorial = true;
      state.frame.menus.tutorialPoint = tutorialMenuPosition({ x: event.clientX, y: event.clientY }, page.win.innerWidth, page.win.innerHeight);
    });
  });
  lane.querySelector('.tree-titlebar')?.addEventListener('click', (event) => {
    if (event.target instanceof Element && event.target.closest('button, [role="menu"]')) return;
    page.mount.querySelector<HTMLElement>(`.tree [data-folder="${encodeURIComponent(state.library.folder)}"]`)?.focus();
  });

  const tree = lane.querySelector<HTMLElement>('.tree');
  if (!tree) return;
  recordFolderBar(page, tree);
  tree.addEventListener('click', (event) => {
    const target = event.target as Element;
    const favoriteFolder = pathOf(target, 'data-favorite-folder');
    if (favoriteFolder !== null) {
      report(
        selectFolder(page, favoriteFolder, { listFirst: true }).catch((error: unknown) => alertFailure(page, 'Could not open favorite folder.', error)),
        'favorite',
      );
      return;
    }
    const favoriteFile = pathOf(target, 'data-favorite-file');
    if (favoriteFile !== null) {
      const byKeyboard = event.detail === 0;
      report(
        openNoteInFolder(page, favoriteFile, byKeyboard ? 'favorite' : 'files').catch((error: unknown) =>
          alertFailure(page, 'Could not open favorite note.', error),
        ),
        'favorite',
      );
      return;
    }
    const folder = pathOf(target, 'data-folder');
    if (folder === null) return;
    const playing = state.frame.audioPlayingNote;
    if (target.closest('.folder-audio-indicator') && playing) {
      // Goes to the playing note without selecting the folder the indicator sits on.
      let expanded = false;
      for (const path of [...page.collapsedFolders]) {
        if (isUnder(playing, path)) expanded = page.collapsedFolders.delete(path) || expanded;
      }
      if (expanded) page.scheduleAppStateSave();
      report(
        openNoteInFolder(page, playing, 'favorite').catch((error: unknown) => alertFailure(page, 'Could not open favorite note.', error)),
        'favorite',
      );
      return;
    }
    if (target.closest('.tree-item-menu')) {
      report(showFolderMenu(page, folder), 'Could not show folder menu.');
      return;
    }
    // A folder without children draws an empty spacer of the same class, which is part of the row.
    if (target.closest('button.tree-item-disclosure')) {
      toggleCollapse(page, folder);
      return;
    }
    target.closest<HTMLElement>('[data-folder]')?.focus();
    if (searching(state)) {
      state.library.searchFolderPath = folder;
      page.setFocusTarget({ lane: 'tree', path: folder });
      showLibraryChange(page);
      return;
    }
    if (folder === state.library.folder) return;
    report(selectFolder(page, folder, { listFirst: true }), 'Could not open folder.');
  });
  tree.addEventListener('dblclick', (event) => {
    const target = event.target as Element;
    const folder = pathOf(target, 'data-folder');
    if (folder === null || searching(state) || target.closest('.tree-item-menu, button.tree-item-disclosure, .tree-item-indicator')) return;
    toggleCollapse(page, folder);
  });
  tree.addEventListener('contextmenu', (event) => {
    event.preventDefault();
    const target = event.target as Element;
    const favoriteFile = pathOf(target, 'data-favorite-file');
    if (favoriteFile !== null) {
      report(
        page.api.showFavoriteContextMenu(state.frame.locale).then((choice) => {
          if (choice === 'unfavorite' && state.metadata.favoriteByFile[favoriteFile]) unfavoriteFromFavorites(page, favoriteFile);
        }),
        'Could not show folder menu.',
      );
      return;
    }
    const folder = pathOf(target, 'data-favorite-folder') ?? pathOf(target, 'data-folder');
    if (folder === null) return;
    const node = state.library.trees.find((rootNode) => rootNode.path === folder);
    if (node?.isRecentlyDeleted) return;
    report(showFolderMenu(page, folder), 'Could not show folder menu.');
  });
}

function bindList(page: Page, root: HTMLElement): void {
  const { state } = page;
  const lane = root.querySelector<HTMLElement>('.lane-list');
  if (!lane) return;
  const own = session(page);
  const rows = bodyRows(page.viewContext());
  own.rows = typeof rows === 'string' ? [] : rows;

  const toolbar = lane.querySelector('.file-toolbar');
  if (toolbar) {
    recordLaneChrome(page, toolbar);
    bindToolbar(page, toolbar);
  }

  // Cards of a board are note items too: the same selection, pills, menus and clicks.
  const list = lane.querySelector<HTMLElement>('.file-list, .jira-board-shell');
  if (!list) return;
  toolbar?.addEventListener('click', (event) => {
    if ((event.target as Element).closest('button, input, [role="search"]')) return;
    focusOpenOrFirst(page, list);
  });
  if (own.listScroll.folder === state.library.folder && own.listScroll.top > 0) {
    drawRowsUpTo(page, list, own.listScroll.top + list.clientHeight * 2);
    list.scrollTop = own.listScroll.top;
  }
  list.addEventListener('scroll', () => {
    own.listScroll = { folder: state.library.folder, top: list.scrollTop };
    drawRowsUpTo(page, list, list.scrollTop + list.clientHeight * 2);
    hydrateAttachmentChips(page, list);
  });
  hydrateAttachmentChips(page, list);

  list.addEventListener('click', (event) => {
    const target = event.target as Element;
    if (target.closest('.tag-menu-form')) return;
    const tagItem = target.closest<HTMLElement>('[data-tag]');
    const menuPath = pathOf(target, 'data-file');
    if (tagItem && menuPath !== null) {
      toggleNoteTag(page, menuPath, tagItem.dataset.tag ?? '');
      return;
    }
    const priorityItem = target.closest<HTMLElement>('[data-priority]');
    if (priorityItem && menuPath !== null) {
      setNotePriority(page, menuPath, priorityItem.dataset.priority ?? 'none');
      return;
    }
    const tagsPill = pathOf(target, 'data-tags-file');
    const priorityPill = pathOf(target, 'data-priority-file');
    const path = menuPath;
    if (path === null) {
      focusOpenOrFirst(page, list);
      return;
    }
    selectByClick(page, path, event as MouseEvent);
    if (tagsPill !== null) {
      state.frame.menus.list.tagsFile = state.frame.menus.list.tagsFile === path ? '' : path;
      state.frame.menus.list.priorityFile = '';
    } else if (priorityPill !== null) {
      state.frame.menus.list.priorityFile = state.frame.menus.list.priorityFile === path ? '' : path;
      state.frame.menus.list.tagsFile = '';
    } else {
      state.frame.menus.list = closedListMenus();
    }
    report(openClicked(page, path), 'Could not open note.');
  });
  list.addEventListener('submit', (event) => {
    event.preventDefault();
    const form = event.target as HTMLFormElement;
    const path = pathOf(form, 'data-file');
    const field = form.querySelector<HTMLInputElement>('.tag-menu-input');
    if (path === null || !field) return;
    addNoteTag(page, path, field.value);
    page.mount.querySelector<HTMLInputElement>('.tag-menu-input')?.focus();
  });
  list.addEventListener('keydown', (event) => {
    if ((event.target as Element).closest('.tag-menu-form')) {
      // Typing a tag is not list navigation; Escape still closes the menu.
      if (event.key !== 'Escape') event.stopPropagation();
      return;
    }
    if (event.key === 'Delete' && !(event.target as Element).closest('input, textarea')) {
      event.preventDefault();
      report(deleteOpenNote(page), 'Could not delete note.');
    }
  });
  list.addEventListener('dblclick', (event) => {
    const target = event.target as Element;
    if (target.closest('button, input, [role="menu"]')) return;
    const path = pathOf(target, 'data-file');
    if (path !== null) report(page.api.openNoteWindow(path), 'Could not open note window.');
  });
  list.addEventListener('contextmenu', (event) => {
    event.preventDefault();
    const path = pathOf(event.target as Element, 'data-file');
    if (path !== null) report(showNoteMenu(page, path), 'Could not show note menu.');
  });
}

/** Sorts the list by the mode chosen in the sort menu. */
function sortFromMenu(page: Page): void {
  const { state } = page;
  report(
    page.api.showSortMenu(false, state.library.sortMode, state.frame.locale).then((mode) => {
      if (!mode || !state.library.folder) return;
      const folder = state.library.folder;
      state.metadata.sortByFolder = { ...state.metadata.sortByFolder, [folder]: listSortMode(mode) };
      state.library.sortMode = folderSortMode(page, folder);
      state.library.files = [...state.library.files];
      return page.features.navigation.listFolder(page, folder).then(() => {
        page.setFocusTarget({ lane: 'files', path: state.note.path });
        saveMetadataSoon(page);
        showLibraryChange(page);
      });
    }),
    'Could not sort notes.',
  );
}

/**
 * The list toolbar's actions and search field, delegated on the toolbar: its actions and the
 * search bar are drawn again alone, and the search field stays the same element while typing.
 */
function bindToolbar(page: Page, toolbar: Element): void {
  const actions: Array<[string, () => void]> = [
    ['.file-search-button', () => openSearch(page)],
    ['.file-settings-button', () => page.features.events.openSettings(page)],
    ['.file-delete-button', () => report(deleteOpenNote(page), 'Could not delete note.')],
    ['.file-sort-button', () => sortFromMenu(page)],
    ['.file-search-clear', () => closeSearch(page)],
  ];
  toolbar.addEventListener('click', (event) => {
    const target = event.target instanceof Element ? event.target : null;
    actions.find(([selector]) => target?.closest(selector))?.[1]();
  });
  const searchField = (event: Event) => (event.target instanceof HTMLInputElement && event.target.matches('.file-search-input') ? event.target : null);
  toolbar.addEventListener('input', (event) => {
    const input = searchField(event);
    if (input) typeSearch(page, input.value, input.selectionStart);
  });
  toolbar.addEventListener('keydown', (event) => {
    if (!searchField(event) || (event as KeyboardEvent).key !== 'Escape') return;
    event.preventDefault();
    closeSearch(page);
  });
  toolbar.addEventListener('dblclick', (event) => searchField(event)?.select());
}

/** Focuses the open note's item, else the first item. */
function focusOpenOrFirst(page: Page, list: HTMLElement): void {
  const open = list.querySelector<HTMLElement>(`[data-file="${encodeURIComponent(page.state.note.path)}"]`);
  (open ?? list.querySelector<HTMLElement>('[data-file]'))?.focus();
}

/** Document listeners: Shift tracking, menus closing on outside presses and Escape. */
export function installLibraryListeners(page: Page): void {
  const { doc, state } = page;
  const own = session(page);
  doc.addEventListener('keydown', (event) => {
    if (event.key === 'Shift' && !own.shiftOpenPath) {
      own.shiftFocusedPath = pathOf(doc.activeElement, 'data-file') ?? '';
      own.shiftOpenPath = state.note.path;
    }
    if (event.key !== 'Escape') return;
    if (state.frame.menus.folderFilter || state.frame.menus.tutorial) {
      showTreeMenus(page, () => {
        state.frame.menus.folderFilter = false;
        state.frame.menus.tutorial = false;
      });
    } else if (state.frame.menus.list.tagsFile || state.frame.menus.list.priorityFile) {
      const path = state.frame.menus.list.tagsFile || state.frame.menus.list.priorityFile;
      state.frame.menus.list = closedListMenus();
      page.setFocusTarget({ lane: 'files', path });
      showLibraryChange(page);
    }
  });
  doc.addEventListener('keyup', (event) => {
    if (event.key === 'Shift') {
      own.shiftFocusedPath = '';
      own.shiftOpenPath = '';
    }
  });
  doc.addEventListener('pointerdown', (event) => {
    const target = event.target instanceof Element ? event.target : null;
    if (state.frame.menus.folderFilter && !target?.closest('.folder-filter-anchor')) {
      showTreeMenus(page, () => {
        state.frame.menus.folderFilter = false;
      });
      return;
    }
    if (state.frame.menus.tutorial && !target?.closest('.tutorial-context-menu, .tutorial-heading')) {
      showTreeMenus(page, () => {
        state.frame.menus.tutorial = false;
      });
      return;
    }
    if ((state.frame.menus.list.tagsFile || state.frame.menus.list.priorityFile) && !target?.closest('.tag-menu, .priority-menu, .tags-pill, .priority-pill')) {
      state.frame.menus.list = closedListMenus();
      // Removed in place: a render here would swallow the click that follows.
      for (const menu of page.mount.querySelectorAll('.tag-menu, .priority-menu')) menu.remove();
      for (const pill of page.mount.querySelectorAll('.tags-pill, .priority-pill')) pill.setAttribute('aria-expanded', 'false');
    }
  });
}
