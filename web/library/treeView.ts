import type { FolderNode } from '../app';
import { audioIndicatorFolder } from '../app';
import { escapeHtml } from '../ui/text';
import { folderFilter, orderedPriorities, searching, type LaneContext } from './context';
import { AUDIO_GLYPH, BOARD_GLYPH, CHEVRON, CLOUD_GLYPH, DOTS, FILTER_ICON, FOLDER_GLYPH, GEAR_ICON, HIDE_EMPTY_ICON, NOTE_GLYPH, PLUS_ICON, TRASH_GLYPH } from './icons';
import { favoriteEntries, filterTrees, hasEmptyFolder, isFilterSet, isSyncedRoot, orderChildren, searchTree, splitSections, visibleChildren } from './tree';

/**
 * The folder bar's views: the title bar's filter button and menu and hide-empty toggle, the
 * sections and trees (or the search tree), the footer's add buttons and the tutorial options menu.
 */

const enc = (path: string) => escapeHtml(encodeURIComponent(path));

function iconButton(className: string, label: string, icon: string, extra = ''): string {
  const text = escapeHtml(label);
  return `<button type="button" class="toolbar-button ${className}" aria-label="${text}" title="${text}" data-tooltip="${text}"${extra}>${icon}</button>`;
}

/** The filter button, and its menu while open. */
export function treeTitleStartView(ctx: LaneContext): string {
  const { state, tr } = ctx;
  const active = isFilterSet(folderFilter(state));
  const button = iconButton(
    `folder-filter-button${active ? ' is-active' : ''}`,
    tr('filter.notes'),
    FILTER_ICON,
    ` aria-haspopup="menu" aria-expanded="${state.frame.menus.folderFilter}"`,
  );
  return `<span class="folder-filter-anchor">${button}${state.frame.menus.folderFilter ? filterMenuView(ctx) : ''}</span>`;
}

function filterMenuView(ctx: LaneContext): string {
  const { state, tr } = ctx;
  const active = isFilterSet(folderFilter(state));
  const item = (kind: 'priority' | 'tag', name: string, on: boolean) =>
    `<button type="button" class="popover-menu-item${on ? ' is-active' : ''}" role="menuitemcheckbox" aria-checked="${on}" data-filter-${kind}="${escapeHtml(
      name,
    )}">${escapeHtml(name)}</button>`;
  return `<div class="popover-menu folder-filter-menu" role="menu" aria-label="${escapeHtml(tr('filter.notes'))}">
<button type="button" class="popover-menu-item folder-filter-reset" role="menuitem"${active ? '' : ' disabled'}>${escapeHtml(tr('filter.reset'))}</button>
<div class="popover-menu-separator" role="separator"></div>
<div class="popover-menu-heading">${escapeHtml(tr('filter.priority'))}</div>
${orderedPriorities(state)
  .map((name) => item('priority', name, state.library.folderFilterPriorities.includes(name)))
  .join('')}
<div class="popover-menu-separator" role="separator"></div>
<div class="popover-menu-heading">${escapeHtml(tr('filter.tag'))}</div>
${state.metadata.availableTags.map((name) => item('tag', name, state.library.folderFilterTags.includes(name))).join('')}
</div>`;
}

/** The hide-empty toggle: only outside a search and when some folder has an empty child. */
export function treeTitleEndView(ctx: LaneContext): string {
  const { state, tr } = ctx;
  if (searching(state) || !hasEmptyFolder(state.library.trees)) return '';
  const label = tr(state.settings.hideEmptyFolders ? 'sidebar.showEmpty' : 'sidebar.hideEmpty');
  return iconButton(
    `hide-empty-toggle${state.settings.hideEmptyFolders ? ' is-active' : ''}`,
    label,
    HIDE_EMPTY_ICON,
    ` aria-pressed="${state.settings.hideEmptyFolders}"`,
  );
}

/** The tree navigation's content. */
export function treeView(ctx: LaneContext): string {
  return treeParts(ctx).join('');
}

/**
 * The tree navigation's content as its elements' markup, one element each, in order: section
 * headings, the favourites list and one row per folder (a folder's subfolders follow its row), so
 * that a change redraws only the elements whose markup changed.
 */
export function treeParts(ctx: LaneContext): string[] {
  const { state, tr } = ctx;
  if (searching(state)) {
    const tree = searchTree(state.library.trees, state.library.searchResults, state.metadata.childFolderOrderByParent);
    if (tree.length === 0) return [`<p class="tree-empty">${escapeHtml(tr('sidebar.noMatchingFolders'))}</p>`];
    return tree.flatMap((root) => treeItems(ctx, root, 0, true));
  }
  const filter = folderFilter(state);
  const { tutorial, notes } = splitSections(filterTrees(state.library.trees, filter, state.metadata));
  const favorites = favoriteEntries(
    state.library.trees,
    state.metadata.favoriteByFolder,
    state.metadata.favoriteByFile,
    state.metadata.favoriteTitleByFile,
    state.frame.locale,
  );
  const parts: string[] = [];
  if (favorites.length > 0) parts.push(...favoritesSection(ctx, favorites));
  if (tutorial.length > 0) parts.push(...tutorialSection(ctx, tutorial));
  if (notes.length > 0) {
    if (parts.length > 0) parts.push(`<div class="tree-section-heading tree-notes-heading">${escapeHtml(tr('sidebar.notes'))}</div>`);
    parts.push(...notes.flatMap((root) => treeItems(ctx, root, 0, false)));
  } else {
    const key = isFilterSet(filter) ? 'sidebar.noMatchingFolders' : 'sidebar.addFolderPrompt';
    parts.push(`<p class="tree-empty">${escapeHtml(tr(key))}</p>`);
  }
  return parts;
}

function chevron(expanded: boolean, label: string): string {
  return `<span class="tree-section-chevron${expanded ? ' is-expanded' : ''}" aria-hidden="true">${CHEVRON}</span><span>${escapeHtml(label)}</span>`;
}

function favoritesSection(ctx: LaneContext, favorites: ReturnType<typeof favoriteEntries>): string[] {
  const { state, tr } = ctx;
  const collapsed = state.settings.favoritesCollapsed;
  const label = tr(collapsed ? 'sidebar.expandFavorites' : 'sidebar.collapseFavorites');
  const heading = `<button type="button" class="tree-section-heading favorites-heading" aria-expanded="${!collapsed}" aria-label="${escapeHtml(
    label,
  )}">${chevron(!collapsed, tr('sidebar.favorites'))}</button>`;
  if (collapsed) return [heading];
  const items = favorites
    .map((entry) => {
      const active = entry.kind === 'folder' ? entry.path === state.library.folder : entry.path === state.note.path;
      const attribute = entry.kind === 'folder' ? 'data-favorite-folder' : 'data-favorite-file';
      return `<div class="favorite-item${active ? ' is-active' : ''}" role="treeitem" tabindex="-1" ${attribute}="${enc(entry.path)}"><span class="tree-item-glyph">${
        entry.kind === 'folder' ? FOLDER_GLYPH : NOTE_GLYPH
      }</span><span class="tree-item-name"><span>${escapeHtml(entry.title)}</span></span></div>`;
    })
    .join('');
  return [heading, `<div class="favorites-list" role="group">${items}</div>`];
}

function tutorialSection(ctx: LaneContext, roots: FolderNode[]): string[] {
  const { state, tr } = ctx;
  const collapsed = state.settings.tutorialCollapsed;
  const label = tr(collapsed ? 'sidebar.expandTutorial' : 'sidebar.collapseTutorial');
  const heading = `<button type="button" class="tree-section-heading tutorial-heading" aria-expanded="${!collapsed}" aria-label="${escapeHtml(
    label,
  )}">${chevron(!collapsed, tr('settings.tutorial'))}</button>`;
  return collapsed ? [heading] : [heading, ...roots.flatMap((root) => treeItems(ctx, root, 0, false))];
}

/** One folder's row and, unless collapsed, its children's rows. */
function treeItems(ctx: LaneContext, node: FolderNode, depth: number, inSearch: boolean): string[] {
  const { state, collapsedFolders } = ctx;
  const children = inSearch
    ? node.children
    : orderChildren(visibleChildren(node, state.settings.hideEmptyFolders), state.metadata.childFolderOrderByParent[node.path]);
  const hasChildren = children.length > 0;
  const collapsed = !inSearch && hasChildren && collapsedFolders.has(node.path);
  const searchFolder = inSearch && state.library.searchFolderPath !== '' && node.path === state.library.searchFolderPath;
  const active = node.path === state.library.folder || searchFolder;
  const row = treeRow(ctx, node, depth, { hasChildren, collapsed, active, inSearch });
  if (!hasChildren || collapsed) return [row];
  return [row, ...children.flatMap((child) => treeItems(ctx, child, depth + 1, inSearch))];
}

function treeRow(
  ctx: LaneContext,
  node: FolderNode,
  depth: number,
  flags: { hasChildren: boolean; collapsed: boolean; active: boolean; inSearch: boolean },
): string {
  const { state } = ctx;
  const isRoot = depth === 0;
  const expanded = flags.hasChildren && !flags.collapsed;
  const disclosure = flags.hasChildren
    ? `<button type="button" class="tree-item-disclosure${expanded ? ' is-expanded' : ''}" tabindex="-1" aria-hidden="true">${CHEVRON}</button>`
    : '<span class="tree-item-disclosure"></span>';
  const glyph = isRoot && node.isRecentlyDeleted ? TRASH_GLYPH : FOLDER_GLYPH;
  const indicators: string[] = [];
  if (isRoot && isSyncedRoot(node, state.sync.workspaces)) {
    indicators.push(`<span class="tree-item-cloud" title="Synced to iCloud" data-tooltip="Synced to iCloud">${CLOUD_GLYPH}</span>`);
  }
  if (state.metadata.jiraViewByFolder[node.path]) {
    const tip = 'Folder is shown in JIRA view (swimlanes)';
    indicators.push(`<span class="tree-item-board" title="${tip}" data-tooltip="${tip}">${BOARD_GLYPH}</span>`);
  }
  const menu =
    isRoot && (node.isTutorial || node.isRecentlyDeleted)
      ? ''
      : `<button type="button" class="tree-item-menu" tabindex="-1" aria-label="${escapeHtml(node.name)}">${DOTS}</button>`;
  const playing = state.frame.audioPlayingNote;
  const audioFolder = playing ? audioIndicatorFolder(state.library.trees, playing.slice(0, playing.lastIndexOf('/')), ctx.collapsedFolders) : null;
  const audioVisible = audioFolder === node.path;
  indicators.push(
    `<span class="folder-audio-indicator${audioVisible ? ' is-visible' : ''}" role="button" title="Audio playing" aria-label="Audio playing">${AUDIO_GLYPH}</span>`,
  );
  const classes = ['tree-item'];
  if (flags.active) classes.push('is-active');
  if (audioVisible) classes.push('is-audio-playing-folder');
  return `<div class="${classes.join(' ')}" role="treeitem" tabindex="${flags.active ? 0 : -1}" data-folder="${enc(node.path)}" data-depth="${depth}" style="--depth: ${depth}" aria-expanded="${expanded}"${
    flags.active ? ' aria-current="true"' : ''
  }>${disclosure}<span class="tree-item-glyph">${glyph}</span><span class="tree-item-name"><span>${escapeHtml(
    node.name,
  )}</span>${indicators.join('')}${menu}</span><span class="tree-item-counts">${node.noteCount} / ${node.totalNoteCount}</span></div>`;
}

const WINDOW_EDGE = 8;
const TUTORIAL_MENU_WIDTH = 318;
const TUTORIAL_MENU_HEIGHT = 150;

/** Where the tutorial options menu opens: the pointer, kept inside the window. */
export function tutorialMenuPosition(point: { x: number; y: number }, width: number, height: number): { x: number; y: number } {
  const clamp = (value: number, max: number) => Math.max(WINDOW_EDGE, Math.min(value, max));
  return { x: clamp(point.x, width - TUTORIAL_MENU_WIDTH), y: clamp(point.y, height - TUTORIAL_MENU_HEIGHT) };
}

/** The add buttons below the tree, and the tutorial options menu while open. */
export function treeFooterView(ctx: LaneContext): string {
  const { state, tr, flags } = ctx;
  const remote = flags.windowsBuild
    ? ''
    : `<button type="button" class="add-remote-folder-button">${PLUS_ICON}<span>${escapeHtml(tr('sidebar.addRemoteFolder'))}</span></button>`;
  const menu = state.frame.menus.tutorial
    ? `<div class="tutorial-context-menu" role="menu" aria-label="${escapeHtml(tr('sidebar.tutorialOptions'))}" style="left: ${
        state.frame.menus.tutorialPoint.x
      }px; top: ${state.frame.menus.tutorialPoint.y}px"><button type="button" class="popover-menu-item hide-tutorial-item" role="menuitem">${escapeHtml(
        tr('sidebar.hideTutorial'),
      )}</button><div class="popover-menu-separator" role="separator"></div><p class="tutorial-context-menu-help">You can always show the tutorial notes again by clicking “Restore tutorial notes” in the middle lane <span class="tutorial-help-gear" aria-label="Settings">${GEAR_ICON}</span> settings dialog.</p></div>`
    : '';
  return `<div class="tree-footer">${remote}<button type="button" class="add-folder-button">${PLUS_ICON}<span>${escapeHtml(
    tr('sidebar.addFolder'),
  )}</span></button></div>${menu}`;
}
