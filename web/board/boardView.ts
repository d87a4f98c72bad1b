import type { JiraLane, MarkdownFile, PageState, ViewContext } from '../app';
import {
  attachmentSummary,
  conflictNotePath,
  displayTitle,
  findFolder,
  formatShortDate,
  intlLocaleOf,
  isJiraView,
  lastSegment,
  priorityClasses,
  priorityColor,
  priorityMenuView,
  tagMenuView,
} from '../app';
import { escapeHtml } from '../ui/text';
import { AUDIO_GLYPH, DELETE_ICON, GEAR_ICON, LAYOUT_ICON, PLUS_ICON, SORT_ICON } from './icons';
import { laneWidth, MIN_BOARD_WIDTH } from './widths';

/**
 * The board's views: the lanes with their cards, the board's toolbar with the layout menu, the
 * reveal strip of the hidden editor and the shell's width variables.
 */

const enc = (path: string) => escapeHtml(encodeURIComponent(path));

const LANE_WIDTH_CHOICES: readonly { value: string; label: string }[] = [
  { value: 'slim', label: 'Slim' },
  { value: 'medium', label: 'Med' },
  { value: 'large', label: 'Large' },
];

/** True when the note passes the folder bar's priority and tag filter. */
export function passesFolderFilter(state: Readonly<PageState>, path: string): boolean {
  const priorities = state.library.folderFilterPriorities;
  const tags = state.library.folderFilterTags;
  if (priorities.length > 0 && !priorities.includes(state.metadata.priorityByFile[path] ?? 'none')) return false;
  if (tags.length === 0) return true;
  return (state.metadata.selectedTagsByFile[path] ?? []).some((tag) => tags.includes(tag));
}

function toolbarButton(className: string, label: string, icon: string, extra = ''): string {
  const text = escapeHtml(label);
  return `<button type="button" class="toolbar-button ${className}" aria-label="${text}" title="${text}" data-tooltip="${text}"${extra}>${icon}</button>`;
}

/** The board's actions in the note lane's toolbar: layout, sort, settings, delete. */
export function boardToolbarView(ctx: ViewContext): string {
  const { state, tr } = ctx;
  if (!isJiraView(state)) return '';
  const open = state.board.layoutMenuOpen;
  const layout = `<span class="jira-layout-anchor">${toolbarButton(
    `jira-layout-button${open ? ' is-active' : ''}`,
    'Kanban layout',
    LAYOUT_ICON,
    ` aria-haspopup="menu" aria-expanded="${open}"`,
  )}${open ? layoutMenuView(state) : ''}</span>`;
  return `${layout}${toolbarButton('jira-sort-button', tr('files.sort'), SORT_ICON)}${toolbarButton(
    'file-settings-button',
    tr('toolbar.settings'),
    GEAR_ICON,
  )}${toolbarButton('file-delete-button', tr('files.moveToTrash'), DELETE_ICON)}`;
}

function layoutMenuView(state: Readonly<PageState>): string {
  const width = LANE_WIDTH_CHOICES.find((choice) => choice.value === state.settings.jiraLaneWidth) ?? LANE_WIDTH_CHOICES[0];
  const radios = LANE_WIDTH_CHOICES.map((choice) => {
    const on = choice.value === width.value;
    return `<button type="button" role="radio" aria-checked="${on}" data-jira-lane-width="${choice.value}">${choice.label}</button>`;
  }).join('');
  const twoLines = state.settings.jiraLaneTitleHeight === 'two-lines';
  const row = (title: string, value: string, control: string) =>
    `<div class="settings-menu-row"><div><div class="settings-menu-row-title">${title}</div><div class="settings-menu-row-help">${value}</div></div>${control}</div>`;
  return `<div class="popover-menu jira-layout-menu" role="menu" aria-label="Kanban layout">${row(
    'Lane width',
    width.label,
    `<div class="segmented" role="radiogroup" aria-label="Lane width">${radios}</div>`,
  )}${row(
    'Note title height',
    twoLines ? '2 lines' : '1 line',
    `<button type="button" class="switch jira-title-height-switch" role="switch" aria-checked="${twoLines}" aria-label="Note title height"></button>`,
  )}</div>`;
}

const LANE_END = '</section>';

/** The board as its drawn pieces: each lane's element without its cards, and the cards' markup. */
export interface BoardDrawing {
  /** The markup drawn instead of lanes ("No subfolders"), or "" when there are lanes. */
  empty: string;
  lanes: LaneDrawing[];
}

export interface LaneDrawing {
  key: string;
  /** The lane's element with its header and create button, its cards left out. */
  frame: string;
  cards: { path: string; markup: string }[];
}

/** The pieces of the shown folder's board (no lanes and nothing empty for a list). */
export function boardDrawing(ctx: ViewContext): BoardDrawing {
  const { state } = ctx;
  if (!isJiraView(state)) return { empty: '', lanes: [] };
  const lanes = state.board.lanes;
  if (lanes.length === 0) return { empty: `<div class="jira-board-empty">No subfolders</div>`, lanes: [] };
  return {
    empty: '',
    lanes: lanes.map((lane, index) => ({
      key: lane.orderKey,
      frame: laneFrame(ctx, lane, index === 0, index === lanes.length - 1),
      cards: lane.files.filter((file) => passesFolderFilter(state, file.path)).map((file) => ({ path: file.path, markup: cardView(ctx, file) })),
    })),
  };
}

/** The board of the shown folder (empty for a list). */
export function boardView(ctx: ViewContext): string {
  if (!isJiraView(ctx.state)) return '';
  const { empty, lanes } = boardDrawing(ctx);
  const body = empty || lanes.map((lane) => `${lane.frame.slice(0, -LANE_END.length)}${lane.cards.map((card) => card.markup).join('')}${LANE_END}`).join('');
  return `<div class="jira-board" role="region" aria-label="JIRA view" tabindex="0">${body}</div>`;
}

function boardName(state: Readonly<PageState>): string {
  return findFolder(state.library.trees, state.library.folder)?.name || lastSegment(state.library.folder) || 'this folder';
}

function laneFrame(ctx: ViewContext, lane: JiraLane, first: boolean, last: boolean): string {
  const { state } = ctx;
  const name = lane.folder.name;
  const move = (direction: 'left' | 'right', glyph: string) =>
    `<button type="button" class="jira-lane-move" data-jira-lane-move="${direction}" aria-label="${escapeHtml(
      `Move ${name} ${direction}`,
    )}">${glyph}</button>`;
  const subtitle = lane.isUnassigned
    ? `<span class="jira-lane-subtitle">${escapeHtml(`Notes from folder ${boardName(state)}`)}</span>`
    : '';
  return `<section class="jira-lane" data-jira-drop-folder="${enc(lane.folder.path)}" data-jira-lane-key="${enc(lane.orderKey)}">
<header class="jira-lane-header"><span class="jira-lane-title">${escapeHtml(name)}</span>${first ? '' : move('left', '‹')}${
    last ? '' : move('right', '›')
  }<span class="jira-lane-count">${lane.folder.noteCount}</span>${subtitle}</header>
<button type="button" class="jira-create-note" data-jira-create-folder="${enc(lane.folder.path)}">${PLUS_ICON}<span>Create note</span></button>
</section>`;
}

/** "Contains files: …" for a note with attachments, else "". */
function attachmentLine(counts: MarkdownFile['attachmentCounts'], tr: ViewContext['tr']): string {
  const summary = attachmentSummary(counts, tr);
  return summary ? `<span class="file-attachment-summary">${escapeHtml(summary)}</span>` : '';
}

function cardView(ctx: ViewContext, file: MarkdownFile): string {
  const { state, tr } = ctx;
  const path = file.path;
  const priority = state.metadata.priorityByFile[path];
  const tags = state.metadata.selectedTagsByFile[path] ?? [];
  const classes = ['jira-card'];
  if (path === state.note.path) classes.push('is-active');
  if (path === state.frame.audioPlayingNote) classes.push('is-audio-playing-note');
  if (state.library.selectedFilePaths.includes(path)) classes.push('is-selected');
  if (conflictNotePath(state) === path) classes.push('has-unresolved-conflict');
  if (state.frame.menus.list.tagsFile === path) classes.push('is-tag-menu-open');
  if (state.frame.menus.list.priorityFile === path) classes.push('is-priority-menu-open');
  const colour = priority ? priorityColor(state.metadata, priority) : '';
  if (priority) classes.push('has-priority');
  const accentStyle = colour ? ` style="--jira-priority-accent: ${colour}; --priority-color: ${colour}"` : '';
  const date = formatShortDate(file.mtimeMs, intlLocaleOf(state.frame.locale));
  const tagsOpen = state.frame.menus.list.tagsFile === path;
  const priorityOpen = state.frame.menus.list.priorityFile === path;
  // Only the open note's pills are Tab stops: the arrows walk the items, and Tab leaves the lane.
  const pillStop = path === state.note.path ? '' : ' tabindex="-1"';
  return `<div class="${classes.join(' ')}" role="button" tabindex="${path === state.note.path ? 0 : -1}" data-file="${enc(path)}"${accentStyle}>
${priority ? '<span class="jira-card-accent" aria-hidden="true"></span>' : ''}<div class="jira-card-title"><span class="note-audio-indicator">${AUDIO_GLYPH}</span><span dir="auto">${escapeHtml(
    displayTitle(file),
  )}</span></div>
<div class="jira-card-meta"><span class="jira-card-date">${escapeHtml(date)}</span><button type="button" class="pill tags-pill${
    tagsOpen ? ' is-open' : ''
  }" data-tags-file="${enc(path)}"${pillStop} aria-haspopup="menu" aria-expanded="${tagsOpen}">${escapeHtml(
    tr('settings.tags'),
  )}</button><button type="button" class="pill priority-pill ${priorityClasses(priority).join(' ')}${priorityOpen ? ' is-open' : ''}" data-priority-file="${enc(
    path,
  )}"${pillStop} aria-haspopup="menu" aria-expanded="${priorityOpen}"><span class="priority-dot"></span>${escapeHtml(
    priority ?? tr('filter.priority'),
  )}</button></div>${tagsOpen ? tagMenuView(ctx, path) : ''}${priorityOpen ? priorityMenuView(ctx, path) : ''}${
    tags.length > 0
      ? `<div class="jira-card-tags">${tags.map((tag) => `<span class="pill tag-pill">${escapeHtml(tag)}</span>`).join('')}</div>`
      : ''
  }${attachmentLine(file.attachmentCounts, tr)}
</div>`;
}

/** The strip that brings the hidden editor back. */
export function boardFooterView(ctx: ViewContext): string {
  const { state, tr } = ctx;
  if (!isJiraView(state) || !state.settings.jiraEditorHidden) return '';
  const label = escapeHtml(tr('editor.show'));
  return `<button type="button" class="jira-editor-reveal" aria-label="${label}" title="${label}">‹</button>`;
}

/**
 * The shell's width variables of a board as far as the state tells them; the window's width is
 * applied when the handlers are bound (see `applyBoardWidths`).
 */
export function boardStyleView(ctx: ViewContext): string {
  const { state } = ctx;
  const board = Math.max(MIN_BOARD_WIDTH, state.settings.jiraBoardWidth);
  return `--jira-board-width: ${board}px; --jira-swimlane-width: ${laneWidth(state.settings.jiraLaneWidth)}px;`;
}
