import type { Page, ViewContext } from '../../app';
import { escapeHtml } from '../../ui/text';
import { RETRY_DELAYS } from '../texts';
import { deleteICloudWorkspace, downloadSyncDebugLog, refreshSyncState, runManualSync, setRetryDelay } from './actions';

const attr = escapeHtml;

function statusLines({ state, tr }: ViewContext): string {
  const status = state.sync.status;
  if (!status) return '';
  if (!status.configured) {
    return `<p class="sync-status-line is-error">${escapeHtml(status.problem ?? tr('sync.notSigned'))}</p>`;
  }
  const pending = Number(status.pendingChanges) || 0;
  const notSynced = (status.notSynced ?? [])
    .map(({ item, reason }) => `<li>${escapeHtml(tr('sync.notSynced', { item, reason }))}</li>`)
    .join('');
  const problems = notSynced ? `<ul class="sync-status-line is-error sync-not-synced">${notSynced}</ul>` : '';
  if (pending === 0) return `<p class="sync-status-line is-up-to-date">${escapeHtml(tr('sync.upToDate'))}</p>${problems}`;
  const text = pending === 1 ? tr('sync.pendingOne') : tr('sync.pendingMany', { count: pending });
  return `<p class="sync-status-line is-pending">${escapeHtml(text)}</p>${problems}`;
}

function workspaceList({ state, tr }: ViewContext): string {
  const workspaces = state.sync.workspaces;
  if (workspaces === null) {
    if (state.sync.loading) {
      return `<p class="sync-workspaces-loading"><span class="spinner" aria-hidden="true"></span>${escapeHtml(tr('sync.checkingFolders'))}</p>`;
    }
    return `<p class="settings-note">${escapeHtml(tr('sync.checkHelp'))}</p>`;
  }
  if (workspaces.length === 0) return `<p class="settings-note">${escapeHtml(tr('sync.noFolders'))}</p>`;
  const rows = workspaces
    .map((workspace) => {
      const added = workspace.localPath
        ? `${escapeHtml(tr('sync.added'))}<br><small>${escapeHtml(workspace.localPath)}</small>`
        : escapeHtml(tr('sync.notAdded'));
      return `<tr><td>${escapeHtml(workspace.name)}</td><td>${added}</td><td><button type="button" class="button button-danger button-mini" data-delete-icloud-workspace="${attr(
        workspace.id,
      )}" data-delete-icloud-name="${attr(workspace.name)}"${state.sync.loading ? ' disabled' : ''}>${escapeHtml(tr('sync.deleteCloud'))}</button></td></tr>`;
    })
    .join('');
  return `<table class="sync-workspace-table"><thead><tr><th>${escapeHtml(tr('sync.folder'))}</th><th>${escapeHtml(
    tr('sync.status'),
  )}</th><th>${escapeHtml(tr('sync.action'))}</th></tr></thead><tbody>${rows}</tbody></table>
<p class="settings-note">${escapeHtml(tr('sync.deleteHelp'))}</p>`;
}

/** The settings dialog's sync tab. */
export function syncTabView(view: ViewContext): string {
  const { state, tr } = view;
  const options = RETRY_DELAYS.map((seconds) => {
    const label = seconds === 60 ? tr('sync.oneMinute') : tr('sync.minutes', { count: seconds / 60 });
    return `<option value="${seconds}"${state.settings.icloudRetryDelaySeconds === seconds ? ' selected' : ''}>${escapeHtml(label)}</option>`;
  }).join('');
  const progress =
    state.sync.loading && state.sync.progress
      ? `<p class="sync-progress-message" role="status">${escapeHtml(state.sync.progress)}</p>`
      : '';
  const notice = state.sync.notice ? `<p class="sync-status-line is-notice">${escapeHtml(state.sync.notice)}</p>` : '';
  const error = state.sync.error ? `<p class="sync-status-line is-error" role="alert">${escapeHtml(state.sync.error)}</p>` : '';
  const debug =
    state.sync.debugEntries.length === 0
      ? tr('sync.waiting')
      : [...state.sync.debugEntries]
          .reverse()
          .map((entry) => entry.message)
          .join('\n');
  const blocked = state.sync.loading || !state.sync.status?.configured ? ' disabled' : '';
  return `<h3>${escapeHtml(tr('sync.heading'))}</h3><p>${escapeHtml(tr('sync.help'))}</p>
<label class="settings-field"><span class="settings-field-label">${escapeHtml(tr('sync.interval'))}</span><select data-icloud-retry-delay>${options}</select></label>
<p class="settings-note">${escapeHtml(tr('sync.intervalHelp'))}</p>
${statusLines(view)}${progress}${notice}${error}
<details class="sync-debug-info"><summary>${escapeHtml(tr('sync.debug'))}</summary><pre>${escapeHtml(debug)}</pre></details>
<div class="sync-actions"><button type="button" class="settings-button" data-download-sync-debug>${escapeHtml(
    tr('sync.downloadLog'),
  )}</button><button type="button" class="settings-button" data-refresh-sync${blocked}>${escapeHtml(
    tr(state.sync.loading ? 'sync.working' : 'sync.refresh'),
  )}</button><button type="button" class="settings-button" data-sync-now${blocked}>${escapeHtml(tr('sync.now'))}</button></div>
${workspaceList(view)}`;
}

const logged = (what: string) => (error: unknown) => console.error(`Failed to ${what}`, error);
const bound = new WeakSet<Element>();

/**
 * The sync tab's controls, handled from the dialog so that the panel can be redrawn alone; bound
 * whenever the settings dialog is drawn.
 */
export function bindSyncTab(page: Page, dialog: HTMLElement): void {
  if (bound.has(dialog)) return;
  bound.add(dialog);
  dialog.addEventListener('change', (event) => {
    const select = event.target instanceof Element ? event.target.closest<HTMLSelectElement>('[data-icloud-retry-delay]') : null;
    if (select) setRetryDelay(page, Number(select.value));
  });
  dialog.addEventListener('click', (event) => {
    const target = event.target instanceof Element ? event.target : null;
    const button = target?.closest<HTMLButtonElement>(
      '[data-download-sync-debug], [data-refresh-sync], [data-sync-now], [data-delete-icloud-workspace]',
    );
    if (!button || button.disabled) return;
    if (button.hasAttribute('data-download-sync-debug')) {
      downloadSyncDebugLog(page).catch(logged('save the debug log'));
      return;
    }
    if (page.state.sync.loading) return;
    if (button.hasAttribute('data-refresh-sync')) refreshSyncState(page).catch(logged('refresh the sync state'));
    else if (button.hasAttribute('data-sync-now')) runManualSync(page).catch(logged('sync'));
    else {
      const id = button.getAttribute('data-delete-icloud-workspace') ?? '';
      const name = button.getAttribute('data-delete-icloud-name') ?? '';
      deleteICloudWorkspace(page, id, name).catch(logged('delete the iCloud workspace'));
    }
  });
}
