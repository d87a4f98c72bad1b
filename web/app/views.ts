import { DRAG_REGION_ATTRIBUTE } from '../ui/dom';
import { BUG_ICON, sidebarIcon } from '../ui/icons';
import { escapeHtml } from '../ui/text';
import type { PageState } from './state';
import type { PageFeatures, ViewContext } from './types';

/** The maker's bug-report page, opened in the user's browser. */
export const BUG_REPORT_URL = 'https://orvanto.com/kestova/report-bug';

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
export function isJiraView(state: Readonly<PageState>): boolean {
  return state.library.folder !== '' && state.metadata.jiraViewByFolder[state.library.folder] === true;
}

/** The main window's page: folder lane, note list, editor, then dialogs, notices and the toast. */
export function fullShellMarkup(view: ViewContext, views: PageFeatures['views']): string {
  const { state, tr } = view;
  const board = isJiraView(state);
  const classes = ['shell'];
  if (state.frame.sidebar.collapsed) classes.push('is-sidebar-collapsed');
  if (board) classes.push('is-jira-view');
  if (board && state.settings.jiraLaneTitleHeight === 'two-lines') classes.push('is-jira-note-title-two-lines');
  if (board && state.settings.jiraEditorHidden) classes.push('is-jira-editor-collapsed');
  const style = `--tree-width: ${state.frame.sidebar.width}px; --file-list-width: ${state.settings.fileListWidth}px;${
    board ? ` ${views.boardStyle(view)}` : ''
  }`;
  const sidebarLabel = tr(state.frame.sidebar.collapsed ? 'sidebar.show' : 'sidebar.hide');
  const sidebarButtonIcon = sidebarIcon(state.frame.sidebar.collapsed);
  return `<main class="${classes.join(' ')}" style="${escapeHtml(style)}">
<aside class="lane lane-tree">
<div class="tree-titlebar" ${DRAG_REGION_ATTRIBUTE}>${views.treeTitleStart(view)}${toolbarButton(
    'sidebar-menu',
    sidebarLabel,
    sidebarButtonIcon,
  )}${views.treeTitleEnd(view)}</div>
<nav class="tree auto-hide-scrollbar" aria-label="${escapeHtml(tr('sidebar.folders'))}">${views.tree(view)}</nav>
${views.treeFooter(view)}
</aside>
<div class="lane-resizer lane-resizer-tree" role="separator" aria-orientation="vertical" aria-label="${escapeHtml(
    tr('sidebar.resize'),
  )}"></div>
<section class="lane lane-list">
<div class="file-toolbar" role="toolbar" aria-label="${escapeHtml(tr('files.actions'))}" ${DRAG_REGION_ATTRIBUTE}>${toolbarButton(
    'middle-sidebar-menu',
    sidebarLabel,
    sidebarButtonIcon,
  )}${toolbarButton('toolbar-button-report-bug', tr('files.reportBug'), BUG_ICON)}${views.listToolbar(view)}${views.boardToolbar(view)}</div>
<div class="${board ? 'jira-board-shell' : 'file-list'} auto-hide-scrollbar">${views.list(view)}${views.board(view)}</div>
${views.listFooter(view)}
</section>
<div class="lane-resizer lane-resizer-list" role="separator" aria-orientation="vertical" aria-label="${escapeHtml(
    tr('files.resize'),
  )}"></div>
${views.editorLane(view)}
</main>${views.settings(view, views.settingsSyncTab)}${views.releaseNotes(view)}${views.dialogs(view)}${views.updateNotice(
    view,
  )}${views.notices(view)}${toastMarkup(state.frame.toast)}`;
}

/** Note windows and screenshot runs: the editor lane alone, then notices and the toast. */
export function reducedShellMarkup(view: ViewContext, views: PageFeatures['views']): string {
  const classes = view.flags.screenshot ? 'shell shell-note-window shell-screenshot-window' : 'shell shell-note-window';
  return `<main class="${classes}">${views.editorLane(view)}</main>${views.notices(view)}${toastMarkup(
    view.state.frame.toast,
  )}`;
}

/** The page shown instead of the interface when start-up failed. */
export function startupErrorMarkup(error: unknown): string {
  const message = error instanceof Error ? error.message : String(error);
  return `<main class="shell"><section class="startup-error" role="alert"><h1>Kestova could not start</h1><p>${escapeHtml(
    message,
  )}</p></section></main>`;
}
