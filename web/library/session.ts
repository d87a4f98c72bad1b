import type { ListRow, Page } from '../app';

/**
 * What the lanes keep per page beside the page state: the search's generation and timer, the
 * range-selection start taken when Shift went down, the rows of the list body not drawn yet,
 * and the list's scroll position across renders.
 */
export interface LibrarySession {
  searchGeneration: number;
  searchTimer: number | null;
  /** The note whose item had the focus when Shift went down ("" when none or Shift is up). */
  shiftFocusedPath: string;
  /** The note open when Shift went down. */
  shiftOpenPath: string;
  /** The rows of the last drawn list body (for drawing the rest as the list scrolls). */
  rows: ListRow[];
  /** Scroll position of the list and the folder it belongs to. */
  listScroll: { folder: string; top: number };
}

const sessions = new WeakMap<Page, LibrarySession>();

export function session(page: Page): LibrarySession {
  let value = sessions.get(page);
  if (!value) {
    value = {
      searchGeneration: 0,
      searchTimer: null,
      shiftFocusedPath: '',
      shiftOpenPath: '',
      rows: [],
      listScroll: { folder: '', top: 0 },
    };
    sessions.set(page, value);
  }
  return value;
}

/** Writes the open note's pending edits first (the editor session's part of every operation). */
export function flushPendingSave(page: Page): Promise<void> {
  return page.features.editor.flushPendingSave(page);
}

/** Drops the open note's pending edits: its file is about to go. */
export function dropPendingSave(page: Page): Promise<void> {
  return page.features.editor.dropPendingSave(page);
}
