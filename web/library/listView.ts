import type { MarkdownFile } from '../app';
import { attachmentStrip, conflictNotePath, attachmentSummaryMarkup, displayTitle, listRows, priorityClasses, priorityColor, priorityMenuView, rewritePath, tagMenuView, type ListRow, type MessageKey } from '../app';
import { escapeHtml } from '../ui/text';
import { boardShown, folderFilter, inRecentlyDeleted, passesFilter, pinTest, searchBarShown, type LaneContext } from './context';
import { AUDIO_GLYPH, DELETE_ICON, GEAR_ICON, PIN_GLYPH, SEARCH_ICON, SORT_ICON } from './icons';
import { SEARCH_MINIMUM, searchBody } from './search';
import { isFilterSet } from './tree';

/**
 * The note list's views: the toolbar's actions or the search bar, and the list body with its
 * headings, note items, pills and the tag and priority menus.
 */

/** Rows drawn at once; the rest follow in chunks as the list scrolls (see `listRowsChunk`). */
export const LIST_WINDOW = 60;

const enc = (path: string) => escapeHtml(encodeURIComponent(path));

function iconButton(className: string, label: string, icon: string): string {
  const text = escapeHtml(label);
  return `<button type="button" class="toolbar-button ${className}" aria-label="${text}" title="${text}" data-tooltip="${text}">${icon}</button>`;
}

/** The list toolbar after the report-bug button: the search bar, or the actions. */
export function listToolbarView(ctx: LaneContext): string {
  const { state, tr } = ctx;
  if (searchBarShown(state)) {
    return `<div class="file-search" role="search">${SEARCH_ICON}<input type="search" class="file-search-input" value="${escapeHtml(
      state.library.searchQuery,
    )}" placeholder="${escapeHtml(tr('files.searchAll'))}" aria-label="${escapeHtml(
      tr('files.searchAll'),
    )}" autocomplete="off" spellcheck="false"><button type="button" class="file-search-clear" aria-label="${escapeHtml(
      tr('files.clearSearch'),
    )}">×</button></div>`;
  }
  const parts = ['<span class="toolbar-spacer"></span>'];
  // A board draws its own actions (layout, sort, settings, delete).
  if (boardShown(state)) return parts.join('');
  const trash = inRecentlyDeleted(state);
  if (!trash) {
    parts.push(iconButton('file-search-button', tr('files.search'), SEARCH_ICON));
    parts.push(iconButton('file-sort-button', tr('files.sort'), SORT_ICON));
    parts.push(iconButton('file-settings-button', tr('toolbar.settings'), GEAR_ICON));
  }
  parts.push(iconButton('file-delete-button', tr(trash ? 'files.deletePermanent' : 'files.moveToTrash'), DELETE_ICON));
  return parts.join('');
}

/** The rows of the list body as the state stands (headings included). */
export function bodyRows(ctx: LaneContext): ListRow[] | string {
  const { state } = ctx;
  const key = [
    state.library.files,
    state.library.sortMode,
    state.library.folder,
    state.library.folderFilterPriorities,
    state.library.folderFilterTags,
    state.metadata.priorityByFile,
    state.metadata.selectedTagsByFile,
    state.metadata.pinnedByFile,
    state.library.trees,
    state.library.searchOpen,
    state.library.searchQuery,
    state.library.searchLoading,
    state.library.searchedQuery,
    state.library.searchFolderPath,
    state.library.searchResults,
    state.metadata.jiraViewByFolder,
    state.frame.locale,
  ];
  if (lastRows && lastRows.key.length === key.length && lastRows.key.every((value, index) => value === key[index])) {
    return lastRows.rows;
  }
  const rows = computeRows(ctx);
  lastRows = { key, rows };
  return rows;
}

/** The rows of the last draw and what they were drawn from (the view and its handlers share them). */
let lastRows: { key: unknown[]; rows: ListRow[] | string } | null = null;

function computeRows(ctx: LaneContext): ListRow[] | string {
  const { state, tr } = ctx;
  const pinned = pinTest(state);
  const filter = folderFilter(state);
  const passes = (path: string) => !isFilterSet(filter) || passesFilter(state, path);
  if (searchBarShown(state)) {
    const body = searchBody(state.library, passes);
    if (body.kind === 'too-short') return tr('files.searchMinimum', { count: SEARCH_MINIMUM });
    if (body.kind === 'searching') return tr('files.searching');
    if (body.files.length === 0) return tr('files.noMatchingNotes');
    return body.files.map((file) => ({ kind: 'file', file, pinned: pinned(file.path) }));
  }
  if (!state.library.folder) return [];
  const files = state.library.files.filter((file) => passes(file.path));
  if (files.length === 0) return tr('files.noNotes');
  return listRows(files, state.library.sortMode, pinned);
}

/** How many rows the first draw holds: the window, stretched to show the open note. */
export function initialRowCount(rows: readonly ListRow[], activeFile: string, window = LIST_WINDOW): number {
  const index = activeFile ? rows.findIndex((row) => row.kind === 'file' && row.file.path === activeFile) : -1;
  return Math.max(window, index + window / 2);
}

/** The list body (not for a board, which draws its own). */
export function listView(ctx: LaneContext): string {
  if (boardShown(ctx.state)) return '';
  const rows = bodyRows(ctx);
  if (typeof rows === 'string') {
    drawnRows.set(ctx.state, []);
    return emptyListView(rows);
  }
  return listRowsChunk(ctx, rows, 0, initialRowCount(rows, ctx.state.note.path));
}

/** The list body's line in place of rows (no notes, searching, no match). */
export function emptyListView(text: string): string {
  return `<div class="file-list-empty">${escapeHtml(text)}</div>`;
}

/**
 * One row as drawn: its key (a note's path, a heading's text), the markup it was drawn from and
 * how many elements that markup makes (a heading after a gap makes two).
 */
export interface DrawnRow {
  key: string;
  markup: string;
  size: number;
}

/**
 * The rows drawn into each page's list, in list order, by the full draw and the chunks after it
 * (keyed by the page's state record). A patch compares new markup with it to keep what did not
 * change (`patchNoteList`).
 */
const drawnRows = new WeakMap<object, DrawnRow[]>();

/** The rows the list of the page holding `state` shows as drawn (empty before any draw). */
export function drawnRowsOf(state: object): DrawnRow[] {
  return drawnRows.get(state) ?? [];
}

/** Records the rows the list shows now, after a patch redrew it. */
export function recordDrawnRows(state: object, rows: DrawnRow[]): void {
  drawnRows.set(state, rows);
}

/** Rows `from` up to `to` as markup, with the marker of the rows still to come. */
export function listRowsChunk(ctx: LaneContext, rows: readonly ListRow[], from: number, to: number): string {
  const end = Math.min(rows.length, to);
  const drawn = from === 0 ? [] : drawnRowsOf(ctx.state);
  const parts: string[] = [];
  for (const row of drawnRowViews(ctx, rows, from, end, drawn.length === from ? drawn : [])) parts.push(row.markup);
  if (end < rows.length) parts.push(moreMarker(end));
  return parts.join('');
}

/** The marker where the rows still to come start (drawn as the list scrolls to it). */
export function moreMarker(next: number): string {
  return `<div class="file-list-more" data-next-row="${next}" aria-hidden="true"></div>`;
}

/**
 * Rows `from` up to `end` drawn, appended to `drawn` (the rows drawn before them, whose keys
 * the new ones must not repeat), which becomes the page's record.
 */
export function drawnRowViews(ctx: LaneContext, rows: readonly ListRow[], from: number, end: number, drawn: DrawnRow[]): DrawnRow[] {
  const seen = new Map<string, number>();
  for (const row of drawn) seen.set(baseKey(row.key), (seen.get(baseKey(row.key)) ?? 0) + 1);
  const added: DrawnRow[] = [];
  for (let index = from; index < end; index += 1) {
    const row = rows[index];
    const base = row.kind === 'heading' ? `heading:${row.text}` : `note:${row.file.path}`;
    const count = seen.get(base) ?? 0;
    seen.set(base, count + 1);
    added.push({
      key: count === 0 ? base : `${base}\u0000${count}`,
      markup: rowView(ctx, row),
      size: row.kind === 'heading' && row.gap ? 2 : 1,
    });
  }
  drawn.push(...added);
  drawnRows.set(ctx.state, drawn);
  return added;
}

/** A key without the count that tells a repeated key apart (NUL is in no path or heading). */
const baseKey = (key: string) => key.split('\u0000')[0]!;

/** A drawn row's key once the folder or note `from` is `to`: a note at or under it has its new path. */
export function movedRowKey(key: string, from: string, to: string): string {
  if (!key.startsWith('note:')) return key;
  const cut = key.indexOf('\u0000');
  const path = cut < 0 ? key.slice(5) : key.slice(5, cut);
  return `note:${rewritePath(path, from, to)}${cut < 0 ? '' : key.slice(cut)}`;
}

/**
 * The drawn rows of the notes at or under `from` are known by their paths under `to` (the folder
 * was renamed or moved): the next patch finds each note's row and changes only the paths its
 * elements hold, where every row of the folder would be drawn anew.
 */
export function followMovedRows(state: object, from: string, to: string): void {
  const rows = drawnRows.get(state);
  if (rows) drawnRows.set(state, rows.map((row) => ({ ...row, key: movedRowKey(row.key, from, to) })));
}

/** The headings that speak the interface language; the sort headings stay as they are. */
const HEADING_KEYS: Readonly<Record<string, MessageKey>> = { Pinned: 'files.pinned', Notes: 'sidebar.notes' };

function rowView(ctx: LaneContext, row: ListRow): string {
  if (row.kind === 'heading') {
    const gap = row.gap ? '<div class="file-list-gap" aria-hidden="true"></div>' : '';
    const key = HEADING_KEYS[row.text];
    const text = key ? ctx.tr(key) : row.text;
    return `${gap}<div class="file-list-section${row.pinned ? ' is-pinned-section' : ''}">${row.pinned ? PIN_GLYPH : ''}<span>${escapeHtml(text)}</span></div>`;
  }
  return noteItemView(ctx, row.file, row.pinned);
}

/** Day, month and four-digit year with dots, in every language. */
export function formatDate(mtimeMs: number): string {
  const date = new Date(mtimeMs);
  const two = (value: number) => String(value).padStart(2, '0');
  return `${two(date.getDate())}.${two(date.getMonth() + 1)}.${date.getFullYear()}`;
}

function noteItemView(ctx: LaneContext, file: MarkdownFile, pinned: boolean): string {
  const { state, tr } = ctx;
  const path = file.path;
  const priority = state.metadata.priorityByFile[path];
  const tags = state.metadata.selectedTagsByFile[path] ?? [];
  const classes = ['file-item'];
  if (path === state.note.path) classes.push('is-active');
  if (path === state.frame.audioPlayingNote) classes.push('is-audio-playing-note');
  if (state.library.selectedFilePaths.includes(path)) classes.push('is-selected');
  if (conflictNotePath(state) === path) classes.push('has-unresolved-conflict');
  if (state.frame.menus.list.tagsFile === path) classes.push('is-tag-menu-open');
  if (state.frame.menus.list.priorityFile === path) classes.push('is-priority-menu-open');
  if (priority) classes.push('has-priority');
  if (pinned) classes.push('is-pinned');
  const colour = priority ? priorityColor(state.metadata, priority) : '';
  const priorityStyle = colour ? ` style="--priority-color: ${colour}; --jira-priority-accent: ${colour}"` : '';
  const tagsOpen = state.frame.menus.list.tagsFile === path;
  const priorityOpen = state.frame.menus.list.priorityFile === path;
  // Only the open note's pills are Tab stops: the arrows walk the items, and Tab leaves the lane.
  const pillStop = path === state.note.path ? '' : ' tabindex="-1"';
  return `<div class="${classes.join(' ')}" role="button" tabindex="${path === state.note.path ? 0 : -1}" data-file="${enc(path)}">
<div class="file-item-title"><span class="note-audio-indicator">${AUDIO_GLYPH}</span><span dir="auto">${escapeHtml(displayTitle(file))}</span></div>
<div class="file-item-meta"><span class="file-item-date">${formatDate(file.mtimeMs)}</span><span class="file-item-preview">${escapeHtml(
    file.name,
  )}</span><button type="button" class="pill tags-pill${tagsOpen ? ' is-open' : ''}" data-tags-file="${enc(path)}"${pillStop} aria-haspopup="menu" aria-expanded="${tagsOpen}">${escapeHtml(
    tr('settings.tags'),
  )}</button><button type="button" class="pill priority-pill ${priorityClasses(priority).join(' ')}${priorityOpen ? ' is-open' : ''}" data-priority-file="${enc(
    path,
  )}"${pillStop} aria-haspopup="menu" aria-expanded="${priorityOpen}"${priorityStyle}><span class="priority-dot"></span>${escapeHtml(
    priority ?? tr('filter.priority'),
  )}</button></div>${tagsOpen ? tagMenuView(ctx, path) : ''}${priorityOpen ? priorityMenuView(ctx, path) : ''}${
    tags.length > 0
      ? `<div class="file-item-tags" aria-label="Selected tags">${tags.map((tag) => `<span class="pill tag-pill">${escapeHtml(tag)}</span>`).join('')}</div>`
      : ''
  }${attachmentSummaryMarkup(file.attachmentCounts, tr)}${attachmentStrip(file, state.settings.attachmentPreviewMode)}
</div>`;
}

