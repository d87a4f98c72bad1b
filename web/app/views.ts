import type { Page } from './page';
import { escapeHtml } from './text';

/** The maker's bug-report page, opened in the user's browser. */
export const BUG_REPORT_URL = 'https://orvanto.com/kestova/report-bug';

/** Attribute that marks the title strips by which the window can be dragged. */
export const DRAG_REGION_ATTRIBUTE = 'data-window-drag-region';

const SIDEBAR_SHOW_ICON =
  '<svg class="icon" viewBox="0 0 20 20" aria-hidden="true"><rect x="2.5" y="3.5" width="15" height="13" rx="2.5" fill="none" stroke="currentColor"/><path d="M7.5 3.5v13" stroke="currentColor"/><path d="M10.5 8l2 2-2 2" fill="none" stroke="currentColor"/></svg>';
const SIDEBAR_HIDE_ICON =
  '<svg class="icon" viewBox="0 0 20 20" aria-hidden="true"><rect x="2.5" y="3.5" width="15" height="13" rx="2.5" fill="none" stroke="currentColor"/><path d="M7.5 3.5v13" stroke="currentColor"/><path d="M12.5 8l-2 2 2 2" fill="none" stroke="currentColor"/></svg>';
const BUG_ICON =
  '<svg class="icon" viewBox="0 0 20 20" aria-hidden="true"><ellipse cx="10" cy="11.5" rx="4" ry="5" fill="none" stroke="currentColor"/><path d="M10 6.5v10M6 9H3m14 0h-3M6 13H3m14 0h-3M7.5 5l-1.5-2m6.5 2l1.5-2" fill="none" stroke="currentColor"/></svg>';

/** The icon of the folder bar's hide or show button. */
export function sidebarIcon(collapsed: boolean): string {
  return collapsed ? SIDEBAR_SHOW_ICON : SIDEBAR_HIDE_ICON;
}

/** A toolbar button with the same text as label, title and tooltip; `label` is escaped here. */
function toolbarButton(className: string, label: string, icon: string): string {
  const text = escapeHtml(label);
  return `<button type="button" class="toolbar-button ${className}" aria-label="${text}" title="${text}" data-tooltip="${text}">${icon}</button>`;
}

/** The toast element, or "" when there is no message. */
export function toastMarkup(message: string): string {
  return message ? `<div class="app-toast" role="status">${escapeHtml(message)}</div>` : '';
}

/** True when the active folder is shown as a board. */
export function isJiraView(page: Page): boolean {
  const { state } = page;
  return state.activeFolder !== '' && state.jiraViewByFolder[state.activeFolder] === true;
}

/** The main window's page: folder lane, note list, editor, then dialogs, notices and the toast. */
export function fullShellMarkup(page: Page): string {
  const { state, features } = page;
  const { views } = features;
  const board = isJiraView(page);
  const classes = ['shell'];
  if (state.sidebarCollapsed) classes.push('is-sidebar-collapsed');
  if (board) classes.push('is-jira-view');
  if (board && state.jiraLaneTitleHeight === 'two-lines') classes.push('is-jira-note-title-two-lines');
  if (board && state.jiraEditorHidden) classes.push('is-jira-editor-collapsed');
  const style = `--tree-width: ${state.treeWidth}px; --file-list-width: ${state.fileListWidth}px;${
    board ? ` ${views.boardStyle(page)}` : ''
  }`;
  const sidebarLabel = page.tr(state.sidebarCollapsed ? 'sidebar.show' : 'sidebar.hide');
  const sidebarButtonIcon = sidebarIcon(state.sidebarCollapsed);
  return `<main class="${classes.join(' ')}" style="${escapeHtml(style)}">
<aside class="lane lane-tree">
<div class="tree-titlebar" ${DRAG_REGION_ATTRIBUTE}>${views.treeTitleStart(page)}${toolbarButton(
    'sidebar-menu',
    sidebarLabel,
    sidebarButtonIcon,
  )}${views.treeTitleEnd(page)}</div>
<nav class="tree auto-hide-scrollbar" aria-label="${escapeHtml(page.tr('sidebar.folders'))}">${views.tree(page)}</nav>
${views.treeFooter(page)}
</aside>
<div class="lane-resizer lane-resizer-tree" role="separator" aria-orientation="vertical" aria-label="${escapeHtml(
    page.tr('sidebar.resize'),
  )}"></div>
<section class="lane lane-list">
<div class="file-toolbar" role="toolbar" aria-label="${escapeHtml(page.tr('files.actions'))}" ${DRAG_REGION_ATTRIBUTE}>${toolbarButton(
    'middle-sidebar-menu',
    sidebarLabel,
    sidebarButtonIcon,
  )}${toolbarButton('toolbar-button-report-bug', page.tr('files.reportBug'), BUG_ICON)}${views.listToolbar(page)}</div>
<div class="${board ? 'jira-board-shell' : 'file-list'} auto-hide-scrollbar">${views.list(page)}</div>
${views.listFooter(page)}
</section>
<div class="lane-resizer lane-resizer-list" role="separator" aria-orientation="vertical" aria-label="${escapeHtml(
    page.tr('files.resize'),
  )}"></div>
${views.editorLane(page)}
</main>${views.dialogs(page)}${views.notices(page)}${toastMarkup(state.toastMessage)}`;
}

/** Note windows and screenshot runs: the editor lane alone, then notices and the toast. */
export function reducedShellMarkup(page: Page): string {
  const classes = page.isScreenshotMode() ? 'shell shell-note-window shell-screenshot-window' : 'shell shell-note-window';
  const { views } = page.features;
  return `<main class="${classes}">${views.editorLane(page)}</main>${views.notices(page)}${toastMarkup(
    page.state.toastMessage,
  )}`;
}

/** The page shown instead of the interface when start-up failed. */
export function startupErrorMarkup(error: unknown): string {
  const message = error instanceof Error ? error.message : String(error);
  return `<main class="shell"><section class="startup-error" role="alert"><h1>Kestova could not start</h1><p>${escapeHtml(
    message,
  )}</p></section></main>`;
}
