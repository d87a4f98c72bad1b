import type { Page } from '../app';
import type { ListRow } from './sorting';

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

/**
 * The editor session's part in the lanes' operations. The editor feature implements these on
 * `page.features.editor`; until it does, the stand-ins below write a dirty note at once.
 */
export interface EditorSaveHooks {
  /** Writes the open note's pending edits now and waits for any running save. */
  flushPendingSave(page: Page): Promise<void>;
  /** Forgets the open note's pending edits (its file is about to go) and waits for a running save. */
  dropPendingSave(page: Page): Promise<void>;
}

function hooks(page: Page): Partial<EditorSaveHooks> {
  return page.features.editor as unknown as Partial<EditorSaveHooks>;
}

export async function flushPendingSave(page: Page): Promise<void> {
  const own = hooks(page).flushPendingSave;
  if (own) return own(page);
  const { state } = page;
  if (!state.dirty || !state.activeFile) return;
  const path = state.activeFile;
  const content = state.content;
  await page.api.writeFile(path, content);
  if (state.activeFile === path && state.content === content) state.dirty = false;
}

export async function dropPendingSave(page: Page): Promise<void> {
  const own = hooks(page).dropPendingSave;
  if (own) return own(page);
  page.state.dirty = false;
}
