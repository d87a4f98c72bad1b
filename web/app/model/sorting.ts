import type { MarkdownFile } from '../api/types';
import { compareText } from './collate';
import { LIST_MODES } from './metadata';

/**
 * The note list's eight sort modes (and the board's "none"), with pinned notes always first, and
 * the headings that announce them.
 */

/** What a sort needs beyond the notes. */
export interface SortContext {
  isPinned(path: string): boolean;
  /** The note's priority, or undefined. */
  priorityOf(path: string): string | undefined;
  /** The priorities in priority order. */
  priorityOrder: readonly string[];
  locale?: string;
}

/** The list sort mode to store: one of the eight list modes, anything else is "date-desc". */
export function listSortMode(mode: string | undefined): string {
  return mode !== undefined && LIST_MODES.includes(mode) ? mode : 'date-desc';
}

/** The board sort mode to use: a list mode or "none" (the default). */
export function boardSortMode(mode: string | undefined): string {
  return mode !== undefined && (mode === 'none' || LIST_MODES.includes(mode)) ? mode : 'none';
}

/**
 * Rank of a note's priority: its index in the priority order; an unknown priority after all of
 * them; no priority last.
 */
export function priorityRank(priority: string | undefined, order: readonly string[]): number {
  if (!priority) return order.length + 1;
  const index = order.indexOf(priority);
  return index < 0 ? order.length : index;
}

type Compare = (a: MarkdownFile, b: MarkdownFile) => number;

function comparatorFor(mode: string, context: SortContext): Compare | null {
  const text = (a: string, b: string) => compareText(a, b, context.locale);
  const byName: Compare = (a, b) => text(a.name, b.name);
  const rank = (file: MarkdownFile) => priorityRank(context.priorityOf(file.path), context.priorityOrder);
  const byPriorityTies: Compare = (a, b) => b.mtimeMs - a.mtimeMs || byName(a, b);
  switch (mode) {
    case 'date-desc':
      return (a, b) => b.mtimeMs - a.mtimeMs || byName(a, b);
    case 'date-asc':
      return (a, b) => a.mtimeMs - b.mtimeMs || byName(a, b);
    case 'name-asc':
      return (a, b) => text(a.previewTitle, b.previewTitle) || byName(a, b);
    case 'name-desc':
      return (a, b) => text(b.previewTitle, a.previewTitle) || byName(a, b);
    case 'filename-asc':
      return byName;
    case 'filename-desc':
      return (a, b) => byName(b, a);
    case 'priority':
      return (a, b) => rank(a) - rank(b) || byPriorityTies(a, b);
    case 'priority-asc':
      return (a, b) => rank(b) - rank(a) || byPriorityTies(a, b);
    default:
      // "none": the order given (a board's manual order).
      return null;
  }
}

/** The notes in `mode`'s order, pinned ones first; the input is left as it is. */
export function sortFiles(files: readonly MarkdownFile[], mode: string, context: SortContext): MarkdownFile[] {
  const compare = comparatorFor(mode, context);
  const pinned: MarkdownFile[] = [];
  const rest: MarkdownFile[] = [];
  for (const file of files) (context.isPinned(file.path) ? pinned : rest).push(file);
  if (compare) {
    pinned.sort(compare);
    rest.sort(compare);
  }
  return [...pinned, ...rest];
}

const SORT_HEADINGS: Readonly<Record<string, string>> = {
  priority: 'Priority, high to low',
  'priority-asc': 'Priority, low to high',
  'name-asc': 'Title, A-Z',
  'name-desc': 'Title, Z-A',
  'filename-asc': 'Filename, A-Z',
  'filename-desc': 'Filename, Z-A',
  'date-asc': 'Last edited, oldest first',
};

/** One row of the list body: a heading or a note. */
export type ListRow =
  | { kind: 'heading'; text: string; pinned: boolean; gap: boolean }
  | { kind: 'file'; file: MarkdownFile; pinned: boolean };

/**
 * The list body's rows: "Pinned" before pinned notes; before the first unpinned note "Sorting by:
 * …" for any mode but "date-desc" and "none", else "Notes" after a gap when pinned notes came
 * first. The notes arrive sorted.
 */
export function listRows(files: readonly MarkdownFile[], mode: string, isPinned: (path: string) => boolean): ListRow[] {
  const rows: ListRow[] = [];
  let seenPinned = false;
  let seenUnpinned = false;
  for (const file of files) {
    const pinned = isPinned(file.path);
    if (pinned && rows.length === 0) rows.push({ kind: 'heading', text: 'Pinned', pinned: true, gap: false });
    if (pinned) seenPinned = true;
    if (!pinned && !seenUnpinned) {
      seenUnpinned = true;
      const label = SORT_HEADINGS[mode];
      if (label) rows.push({ kind: 'heading', text: `Sorting by: ${label}`, pinned: false, gap: seenPinned });
      else if (seenPinned) rows.push({ kind: 'heading', text: 'Notes', pinned: false, gap: true });
    }
    rows.push({ kind: 'file', file, pinned });
  }
  return rows;
}
