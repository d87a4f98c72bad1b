import { redrawContent, redrawPart, showMetadataChange, type Page } from '../../app';
import { askText } from '../../ui/dialogs';
import { bindRemoteFolderDialog, remoteFolderDialogView } from '../remote/remoteFolders';
import { debugLogFileName, debugLogText, errorText, isRetryDelay, retryDelayToast } from '../texts';

/**
 * The sync tab's operations. They share one busy flag, `sync.loading`, so that a second sync
 * operation cannot start while one runs; each clears it at its end, whatever the outcome.
 */

/** Re-reads the local sync status and, when sync is set up, the user's iCloud workspaces. */
export async function refreshSyncState(page: Page, announce = true, includeRemote = true): Promise<void> {
  const { state, api } = page;
  state.sync.loading = true;
  state.sync.error = '';
  const treeBefore = page.features.views.tree(page.viewContext());
  const setsProgress = announce && includeRemote;
  if (setsProgress) state.sync.progress = 'Checking for new iCloud folders…';
  if (announce) showSyncState(page);
  try {
    state.sync.status = await api.getSyncStatus();
  } catch (error) {
    console.error('Could not read local sync status', error);
    state.sync.error = `Could not read local sync status: ${errorText(error)}`;
  }
  if (!state.sync.error && state.sync.status?.configured && includeRemote) {
    try {
      state.sync.workspaces = await api.getRemoteWorkspaces();
    } catch (error) {
      console.error('Could not read iCloud workspaces', error);
      state.sync.error = `Could not read iCloud workspaces: ${errorText(error)}`;
    }
  }
  if (state.sync.status && !state.sync.status.configured) state.sync.workspaces = [];
  state.sync.loading = false;
  if (setsProgress) state.sync.progress = '';
  // The workspace list draws the folder bar's cloud marks.
  if (page.features.views.tree(page.viewContext()) !== treeBefore) page.features.lanes.patchFolderBar(page);
  showSyncState(page);
}

/**
 * Shows the sync record where it is drawn, and only there: the sync tab's panel (redrawn alone: a
 * full render would replace the dialog under the user's pointer and the editor with it, and
 * redrawing another tab would drop what the user is typing there; its handlers are delegated on
 * the dialog, which stays) and the Add remote folder dialog (drawn again and bound anew).
 */
export function showSyncState(page: Page): void {
  const { mount, state } = page;
  const view = page.viewContext();
  const panel = mount.querySelector<HTMLElement>('#settings-panel-sync');
  if (panel && state.frame.settingsDialog.open) redrawContent(page, panel, page.features.views.settingsSyncTab(view));
  const remote = mount.querySelector('.remote-folder-backdrop');
  if (!remote) return;
  const markup = remoteFolderDialogView(view);
  // A download sends progress lines several times a second: a new backdrop would start its
  // fade-in each time and blink the dialog, so while the dialog stays only its box is drawn anew.
  const dialog = remote.querySelector(':scope > .remote-folder-dialog');
  const holder = page.doc.createElement('div');
  holder.innerHTML = markup;
  const next = holder.querySelector(':scope > .remote-folder-backdrop > .remote-folder-dialog');
  if (dialog && next) redrawPart(page, dialog, next.outerHTML);
  else if (redrawPart(page, remote, markup)) bindRemoteFolderDialog(page, mount);
}

/** Takes a new automatic sync interval; the back end reads it from the saved state. */
export function setRetryDelay(page: Page, seconds: number): void {
  if (!isRetryDelay(seconds)) return;
  page.state.settings.icloudRetryDelaySeconds = seconds;
  page.scheduleAppStateSave();
  page.showToast(retryDelayToast(seconds));
  showSyncState(page);
}

async function reloadTreesAndMetadata(page: Page): Promise<void> {
  page.state.library.trees = await page.api.getTrees();
  page.features.startup.applyMetadata(page, await page.api.getMetadata());
}

/** "Sync now": uploads and downloads at once, showing the back end's progress lines meanwhile. */
export async function runManualSync(page: Page): Promise<void> {
  const { state } = page;
  state.sync.loading = true;
  state.sync.error = '';
  state.sync.notice = '';
  state.sync.progress = 'Preparing local changes…';
  showSyncState(page);
  // Let the busy state be painted before the back end is asked.
  await new Promise<void>((resolve) => page.win.requestAnimationFrame(() => resolve()));
  let synced = false;
  try {
    await page.api.syncNow();
    await reloadTreesAndMetadata(page);
    state.sync.notice = 'iCloud upload and download completed.';
    page.showToast('iCloud sync finished.');
    synced = true;
  } catch (error) {
    console.error('iCloud sync could not finish', error);
    state.sync.error = `iCloud sync could not finish: ${errorText(error)}`;
  }
  state.sync.loading = false;
  state.sync.progress = '';
  if (!synced) {
    showSyncState(page);
    return;
  }
  // The pass brought trees and metadata: the folder bar, the list's entries and the dialog show them.
  showMetadataChange(page);
  await refreshSyncState(page, false);
}

const savingLog = new WeakSet<Page>();
const LOG_BUTTON = '[data-download-sync-debug]';

function markLogButton(page: Page, active: boolean): void {
  page.mount.querySelectorAll<HTMLButtonElement>(LOG_BUTTON).forEach((button) => {
    button.classList.toggle('is-active', active);
    button.disabled = active;
  });
}

/** Saves the debug lines collected since the page loaded to a file the user picks. */
export async function downloadSyncDebugLog(page: Page): Promise<void> {
  if (savingLog.has(page)) return;
  savingLog.add(page);
  markLogButton(page, true);
  try {
    const saved = await page.api.saveSyncDebugLog(debugLogText(page.state.sync.debugEntries), debugLogFileName(new Date()));
    if (saved) page.showToast('iCloud debug log saved.');
  } catch (error) {
    console.error('Could not save debug log', error);
    page.showToast(`Could not save debug log: ${errorText(error)}`);
  }
  page.win.setTimeout(() => {
    savingLog.delete(page);
    markLogButton(page, false);
  }, 200);
}

/** Deletes a workspace in iCloud once the user typed its exact name; local files stay. */
export async function deleteICloudWorkspace(page: Page, workspaceId: string, name: string): Promise<void> {
  const answer = await askText(page.doc, {
    id: 'delete-icloud-workspace-name',
    label: `This permanently deletes the iCloud folder "${name}". Local folders and files stay untouched. Type the folder name to continue.`,
    confirmLabel: 'Delete folder in iCloud',
    value: '',
    danger: true,
  });
  if (answer !== name) return;
  const { state } = page;
  state.sync.loading = true;
  state.sync.error = '';
  showSyncState(page);
  try {
    await page.api.resetICloudWorkspace(workspaceId);
    state.sync.workspaces = await page.api.getRemoteWorkspaces();
    state.library.trees = await page.api.getTrees();
    page.showToast('iCloud workspace deleted. Local copies were kept.');
  } catch (error) {
    console.error('Could not delete iCloud workspace', error);
    state.sync.error = `Could not delete iCloud workspace: ${errorText(error)}`;
  }
  state.sync.loading = false;
  page.features.lanes.patchFolderBar(page);
  showSyncState(page);
}
