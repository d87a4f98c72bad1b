import type { MarkdownFile } from '../app';
import { isUnder } from '../app';

/** Fewer trimmed characters than this send no search. */
export const SEARCH_MINIMUM = 3;
/** Quiet time after the last keystroke before the search is sent. */
export const SEARCH_DEBOUNCE_MS = 250;

/** The search state the decisions read. */
export interface SearchView {
  searchOpen: boolean;
  searchQuery: string;
  searchLoading: boolean;
  searchedQuery: string;
  searchFolderPath: string;
  searchResults: readonly MarkdownFile[];
}

/** A search is active: open, no board shown, a trimmed query of at least three characters. */
export function isSearchActive(search: SearchView, boardShown: boolean): boolean {
  return search.searchOpen && !boardShown && search.searchQuery.trim().length >= SEARCH_MINIMUM;
}

/** What the list body shows while searching. */
export type SearchBody =
  | { kind: 'too-short' }
  | { kind: 'searching' }
  | { kind: 'results'; files: MarkdownFile[] };

/**
 * The list body while searching: the minimum hint, "Searching…" while the answer for the current
 * query is pending, else the results narrowed to the search folder's subtree and by `passes`.
 */
export function searchBody(search: SearchView, passes: (path: string) => boolean): SearchBody {
  const query = search.searchQuery.trim();
  if (query.length < SEARCH_MINIMUM) return { kind: 'too-short' };
  if (search.searchLoading || search.searchedQuery !== query) return { kind: 'searching' };
  const folder = search.searchFolderPath;
  const files = search.searchResults.filter((file) => {
    if (folder && !isUnder(file.path.slice(0, file.path.lastIndexOf('/')), folder)) return false;
    return passes(file.path);
  });
  return { kind: 'results', files };
}

/** True when an answer may still be taken: same generation, search open, same trimmed query. */
export function isCurrentAnswer(
  asked: { generation: number; query: string },
  now: { generation: number; open: boolean; query: string },
): boolean {
  return asked.generation === now.generation && now.open && asked.query === now.query.trim();
}

/**
 * The held results after the note at `from` was renamed or moved (`to`, its new summary) or
 * deleted (`to` null): a result still naming the old path could only fail to open.
 */
export function resultsAfterNoteChange(results: readonly MarkdownFile[], from: string, to: MarkdownFile | null): MarkdownFile[] {
  return results.flatMap((file) => (file.path !== from ? [file] : to ? [to] : []));
}
