import { showMetadataChange, type Page, type ViewContext } from '../../app';
import { confirmAction } from '../../ui/dialogs';
import { escapeHtml } from '../../ui/text';
import { showDialog, type SyncDialog } from '../dialogs';
import { errorText, rootDisplayName } from '../texts';

/**
 * The folder bar's iCloud actions: a root starts or stops syncing from the folder menu, and the
 * Add remote folder dialog brings a workspace that so far lives only in iCloud to this computer.
 * They share the sync tab's busy flag, progress line, error line and workspace list.
 */

/** The folder menu's "Add to iCloud"; a failure goes to the menu's own alert. */
export async function addRootToICloud(page: Page, folderPath: string): Promise<void> {
  page.state.library.trees = await page.api.addRootToICloud(folderPath);
  page.showToast('Folder will be added to iCloud in 5 seconds.');
  // The root's iCloud mark is the folder bar's to show.
  page.features.lanes.patchFolderBar(page);
}

/** The folder menu's "Remove from iCloud", after asking; the local folder stays everywhere. */
export async function removeRootFromICloud(page: Page, folderPath: string): Promise<void> {
  const name = rootDisplayName(folderPath);
  const confirmed = await confirmAction(page.doc, {
    title: 'Remove from iCloud?',
    message: `Remove “${name}” from iCloud? The local folder and its contents will remain on every device, but the folder will stop syncing.`,
    confirmLabel: 'Remove from iCloud',
    danger: true,
  });
  if (!confirmed) return;
  try {
    page.state.library.trees = await page.api.removeRootFromICloud(folderPath);
    page.showToast('Folder removed from iCloud. Local copies were kept.');
    page.features.lanes.patchFolderBar(page);
  } catch (error) {
    const message = `Could not remove “${name}” from iCloud: ${errorText(error)}`;
    console.error(message, error);
    page.win.alert(message);
  }
}

/** Opens the dialog and reads the workspaces iCloud holds. */
export async function openRemoteFolderDialog(page: Page): Promise<void> {
  const { state } = page;
  state.sync.remoteFolderDialogOpen = true;
  state.sync.remoteFolderImportName = '';
  if (state.sync.loading) {
    // Another sync operation holds the busy flag; the list is read by the next opening.
    showDialog(page, remoteFolderDialog);
    return;
  }
  state.sync.loading = true;
  state.sync.error = '';
  showDialog(page, remoteFolderDialog);
  try {
    state.sync.workspaces = await page.api.getRemoteWorkspaces();
  } catch (error) {
    console.error('Could not read iCloud folders', error);
    state.sync.error = `Could not read iCloud folders: ${errorText(error)}`;
  }
  state.sync.loading = false;
  showDialog(page, remoteFolderDialog);
}

/** Closes the dialog unless something is running in it. */
export function closeRemoteFolderDialog(page: Page): void {
  const { state } = page;
  if (state.sync.loading) return;
  state.sync.remoteFolderDialogOpen = false;
  state.sync.remoteFolderImportName = '';
  state.sync.error = '';
  showDialog(page, remoteFolderDialog);
}

/** "Add to this computer": asks for a place, then the back end downloads the workspace there. */
export async function addRemoteFolder(page: Page, workspaceId: string): Promise<void> {
  const { state } = page;
  if (state.sync.loading) return;
  let added = false;
  state.sync.remoteFolderImportName = state.sync.workspaces?.find((workspace) => workspace.id === workspaceId)?.name ?? 'iCloud folder';
  state.sync.loading = true;
  state.sync.progress = 'Choose where to save this iCloud folder…';
  state.sync.error = '';
  showDialog(page, remoteFolderDialog);
  try {
    const trees = await page.api.mapRemoteWorkspace(workspaceId);
    if (trees) {
      state.library.trees = trees;
      page.features.startup.applyMetadata(page, await page.api.getMetadata());
      state.sync.remoteFolderDialogOpen = false;
      state.sync.remoteFolderImportName = '';
      state.sync.progress = '';
      page.showToast('iCloud folder added to this Mac.');
      added = true;
    }
  } catch (error) {
    console.error('Could not add iCloud folder', error);
    state.sync.error = `Could not add iCloud folder: ${errorText(error)}`;
  }
  state.sync.loading = false;
  if (state.sync.remoteFolderDialogOpen) {
    state.sync.remoteFolderImportName = '';
    state.sync.progress = '';
  }
  // The new root and its metadata show in the folder bar and the list; the dialog closes or shows
  // the error, the editor staying as it is.
  showDialog(page, remoteFolderDialog);
  if (!added) return;
  showMetadataChange(page);
  const folder = state.library.folder || state.library.trees[0]?.path;
  if (folder) page.mount.querySelector<HTMLElement>(`.tree [data-folder="${CSS.escape(encodeURIComponent(folder))}"]`)?.focus();
}

const attr = escapeHtml;

function importStatus({ state, tr }: ViewContext): string {
  if (!state.sync.loading || !state.sync.remoteFolderImportName) return '';
  return `<div class="remote-folder-status" aria-live="polite"><span class="spinner" aria-hidden="true"></span><div><strong>${escapeHtml(
    tr('remote.adding', { name: state.sync.remoteFolderImportName }),
  )}</strong><p>${escapeHtml(state.sync.progress || tr('remote.preparing'))}</p><p class="settings-note">${escapeHtml(
    tr('remote.downloadHelp'),
  )}</p></div></div>`;
}

function workspaceTable({ state, tr }: ViewContext): string {
  const workspaces = state.sync.workspaces ?? [];
  if (workspaces.length === 0) return '';
  const rows = workspaces
    .map((workspace) => {
      const added = Boolean(workspace.localPath);
      const status = added
        ? `${escapeHtml(tr('remote.alreadyAdded'))}<br><small>${escapeHtml(workspace.localPath ?? '')}</small>`
        : escapeHtml(tr('remote.available'));
      const action = added
        ? `<span class="remote-folder-added">${escapeHtml(tr('remote.added'))}</span>`
        : `<button type="button" class="button button-primary button-mini" data-remote-workspace="${attr(workspace.id)}"${
            state.sync.loading ? ' disabled' : ''
          }>${escapeHtml(tr('remote.addToMac'))}</button>`;
      return `<tr${added ? ' class="is-imported"' : ''}><td>${escapeHtml(workspace.name)}</td><td>${status}</td><td>${action}</td></tr>`;
    })
    .join('');
  return `<table class="sync-workspace-table"><thead><tr><th>${escapeHtml(tr('sync.folder'))}</th><th>${escapeHtml(
    tr('sync.status'),
  )}</th><th>${escapeHtml(tr('sync.action'))}</th></tr></thead><tbody>${rows}</tbody></table>`;
}

/** The Add remote folder dialog while it is open. */
export function remoteFolderDialogView(view: ViewContext): string {
  const { state, tr } = view;
  if (!state.sync.remoteFolderDialogOpen) return '';
  const importing = state.sync.loading && state.sync.remoteFolderImportName !== '';
  const loading = state.sync.loading && !importing ? `<p class="settings-note">${escapeHtml(tr('sync.checkingFolders'))}</p>` : '';
  const error = state.sync.error ? `<p class="sync-status-line is-error" role="alert">${escapeHtml(state.sync.error)}</p>` : '';
  const none =
    !state.sync.loading && state.sync.workspaces?.length === 0
      ? `<p class="settings-note">${escapeHtml(tr('remote.noSyncedFolders'))}</p>`
      : '';
  return `<div class="remote-folder-backdrop"><section class="remote-folder-dialog" role="dialog" aria-modal="true" aria-label="${attr(
    tr('remote.heading'),
  )}">
<header class="dialog-header"><h2>${escapeHtml(tr('remote.heading'))}</h2><button type="button" class="dialog-close-button" aria-label="${attr(
    tr('common.close'),
  )}" data-remote-folder-close${importing ? ' disabled' : ''}>×</button></header>
<div class="remote-folder-body"><p>${escapeHtml(tr('remote.choose'))}</p>${importStatus(view)}${loading}${error}${none}${workspaceTable(view)}</div>
</section></div>`;
}

const bound = new WeakSet<Element>();

/** The dialog's controls; safe to call after every render. */
export function bindRemoteFolderDialog(page: Page, root: HTMLElement): void {
  const backdrop = root.querySelector<HTMLElement>('.remote-folder-backdrop');
  if (!backdrop || bound.has(backdrop)) return;
  bound.add(backdrop);
  backdrop.addEventListener('click', (event) => {
    const target = event.target instanceof Element ? event.target : null;
    if (target === backdrop || target?.closest('[data-remote-folder-close]')) {
      closeRemoteFolderDialog(page);
      return;
    }
    const button = target?.closest<HTMLButtonElement>('[data-remote-workspace]');
    if (button && !button.disabled) {
      addRemoteFolder(page, button.getAttribute('data-remote-workspace') ?? '').catch((error: unknown) =>
        console.error('Failed to add the iCloud folder', error),
      );
    }
  });
}

const remoteFolderDialog: SyncDialog = { selector: '.remote-folder-backdrop', view: remoteFolderDialogView, bind: bindRemoteFolderDialog };
