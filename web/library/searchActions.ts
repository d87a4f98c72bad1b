import type { Page } from '../app';
import { openNoteInFolder, rememberTitles } from './navigation';
import { isCurrentAnswer, SEARCH_DEBOUNCE_MS, SEARCH_MINIMUM } from './search';
import { patchLanes } from './lanePatch';
import { flushPendingSave, session } from './session';
import { showLibraryChange } from './showChange';

/**
 * The search over all notes:
 *
 * ```
 * keystroke ─▶ generation+1, timer cancelled ─▶ < 3 characters: hint, nothing sent
 *                                           └─▶ "Searching…" ─(250 ms)─▶ flush save ─▶ search_notes
 * answer ─▶ same generation, still open, same query? ─▶ results : dropped
 * Escape / × ─▶ generation+1, timer cancelled, bar closed and emptied
 * ```
 */

function focusSearchInput(page: Page, caretAtEnd = false): void {
  page.win.requestAnimationFrame(() => {
    const input = page.mount.querySelector<HTMLInputElement>('.file-search-input');
    if (!input) return;
    input.focus();
    if (caretAtEnd) input.setSelectionRange(input.value.length, input.value.length);
  });
}

export function openSearch(page: Page): void {
  page.state.library.searchOpen = true;
  showLibraryChange(page);
  focusSearchInput(page, true);
}

function cancelTimer(page: Page): void {
  const own = session(page);
  if (own.searchTimer !== null) page.win.clearTimeout(own.searchTimer);
  own.searchTimer = null;
}

/** A keystroke in the search input. */
export function typeSearch(page: Page, query: string, caret: number | null): void {
  const { state } = page;
  const own = session(page);
  state.library.searchQuery = query;
  cancelTimer(page);
  own.searchGeneration += 1;
  const trimmed = query.trim();
  if (trimmed.length < SEARCH_MINIMUM) {
    state.library.searchLoading = false;
    state.library.searchResults = [];
    state.library.searchedQuery = '';
    state.library.searchFolderPath = '';
  } else {
    state.library.searchLoading = true;
    const asked = { generation: own.searchGeneration, query: trimmed };
    own.searchTimer = page.win.setTimeout(() => {
      own.searchTimer = null;
      void runSearch(page, asked);
    }, SEARCH_DEBOUNCE_MS);
  }
  rerenderKeepingInput(page, caret);
}

/**
 * Shows the search's state: the field stays the same element (its focus, caret and composition
 * untouched) while the lanes around it are patched. Where the page must render instead, the field
 * is drawn anew and gets the focus back with the caret at `caret` (else the end).
 */
function rerenderKeepingInput(page: Page, caret: number | null): void {
  if (patchLanes(page)) return;
  page.render();
  const input = page.mount.querySelector<HTMLInputElement>('.file-search-input');
  if (!input) return;
  input.focus();
  const at = caret ?? input.value.length;
  input.setSelectionRange(at, at);
}

async function runSearch(page: Page, asked: { generation: number; query: string }): Promise<void> {
  const { state } = page;
  const now = () => ({ generation: session(page).searchGeneration, open: state.library.searchOpen, query: state.library.searchQuery });
  try {
    await flushPendingSave(page);
    if (!isCurrentAnswer(asked, now())) return;
    const results = await page.api.searchNotes(asked.query);
    if (!isCurrentAnswer(asked, now())) return;
    rememberTitles(page, results);
    state.library.searchResults = results;
    state.library.searchedQuery = asked.query;
    state.library.searchFolderPath = '';
    state.library.searchLoading = false;
  } catch (error) {
    if (session(page).searchGeneration !== asked.generation) return;
    console.error('Search failed.', error);
    state.library.searchLoading = false;
    state.library.searchedQuery = asked.query;
    state.library.searchResults = [];
    page.showToast(error instanceof Error && error.message ? error.message : 'Search failed.');
  }
  const input = page.mount.querySelector<HTMLInputElement>('.file-search-input');
  if (input !== null && page.doc.activeElement === input) rerenderKeepingInput(page, input.selectionStart);
  else showLibraryChange(page);
}

/** Escape or ×: closes the search and empties it. */
export function closeSearch(page: Page): void {
  const { state } = page;
  cancelTimer(page);
  session(page).searchGeneration += 1;
  state.library.searchOpen = false;
  state.library.searchQuery = '';
  state.library.searchResults = [];
  state.library.searchedQuery = '';
  state.library.searchFolderPath = '';
  state.library.searchLoading = false;
  page.setFocusTarget({ lane: 'files', path: state.note.path });
  showLibraryChange(page);
}

/** A click on a search result: the note opens in its folder. */
export async function openSearchResult(page: Page, path: string): Promise<void> {
  try {
    await openNoteInFolder(page, path);
  } catch (error) {
    console.error('Could not open the search result.', error);
  }
}
