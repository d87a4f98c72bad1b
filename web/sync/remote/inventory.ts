import type { Page, ViewContext } from '../../app';
import { closedInventory } from '../../app';
import { escapeHtml } from '../../ui/text';
import { showDialog, type SyncDialog } from '../dialogs';
import { errorText } from '../texts';
import { buildInventoryTree, inventorySummary } from './inventoryTree';

/**
 * The iCloud debug data dialog: the records iCloud holds for one synced root. The latest request
 * wins; closing the dialog drops every answer still on its way.
 */

export async function showICloudInventory(page: Page, folderPath: string): Promise<void> {
  const { state } = page;
  const request = state.sync.inventory.requestId + 1;
  state.sync.inventory = { ...closedInventory(request), folderPath, loading: true };
  showDialog(page, inventoryDialog);
  try {
    const inventory = await page.api.getICloudFolderInventory(folderPath);
    if (state.sync.inventory.requestId === request) state.sync.inventory.records = inventory;
  } catch (error) {
    console.error("Could not read this folder's iCloud records", error);
    if (state.sync.inventory.requestId === request) {
      state.sync.inventory.error = `Could not read this folder's iCloud records: ${errorText(error)}`;
    }
  }
  if (state.sync.inventory.requestId !== request) return;
  state.sync.inventory.loading = false;
  showDialog(page, inventoryDialog);
}

export function closeICloudInventory(page: Page): void {
  page.state.sync.inventory = closedInventory(page.state.sync.inventory.requestId + 1);
  showDialog(page, inventoryDialog);
}

function body({ state }: ViewContext): string {
  const parts: string[] = [];
  if (state.sync.inventory.loading) parts.push('<p class="settings-note"><span class="spinner" aria-hidden="true"></span>Reading the current CloudKit records…</p>');
  if (state.sync.inventory.error) {
    const retry = state.sync.inventory.folderPath ? ' <button type="button" class="button button-mini" data-icloud-inventory-retry>Retry</button>' : '';
    parts.push(`<p class="sync-status-line is-error" role="alert">${escapeHtml(state.sync.inventory.error)}${retry}</p>`);
  }
  const inventory = state.sync.inventory.records;
  if (inventory) {
    const entries = Array.isArray(inventory.entries) ? inventory.entries : [];
    parts.push(`<p><strong>${escapeHtml(inventory.workspaceName)}</strong>${escapeHtml(inventorySummary(entries))}</p>`);
    parts.push(
      entries.length === 0
        ? '<p class="settings-note">No folders or items are currently stored for this iCloud root.</p>'
        : buildInventoryTree(inventory.workspaceName, entries),
    );
  }
  return parts.join('');
}

/** Drawn while a request runs, or an inventory or an error is there. */
export function inventoryDialogView(view: ViewContext): string {
  const { state } = view;
  if (!state.sync.inventory.loading && !state.sync.inventory.records && !state.sync.inventory.error) return '';
  return `<div class="icloud-inventory-backdrop"><section class="icloud-inventory-dialog" role="dialog" aria-modal="true" aria-label="iCloud debug data">
<header class="dialog-header"><h2>iCloud debug data</h2><button type="button" class="dialog-close-button" aria-label="Close" data-icloud-inventory-close>×</button></header>
<div class="icloud-inventory-body">${body(view)}</div>
</section></div>`;
}

const bound = new WeakSet<Element>();

export function bindInventoryDialog(page: Page, root: HTMLElement): void {
  const backdrop = root.querySelector<HTMLElement>('.icloud-inventory-backdrop');
  if (!backdrop || bound.has(backdrop)) return;
  bound.add(backdrop);
  backdrop.addEventListener('click', (event) => {
    const target = event.target instanceof Element ? event.target : null;
    if (target === backdrop || target?.closest('[data-icloud-inventory-close]')) {
      closeICloudInventory(page);
      return;
    }
    if (target?.closest('[data-icloud-inventory-retry]')) {
      const { state } = page;
      if (!state.sync.inventory.loading && state.sync.inventory.folderPath) {
        showICloudInventory(page, state.sync.inventory.folderPath).catch((error: unknown) =>
          console.error('Failed to read the iCloud inventory', error),
        );
      }
    }
  });
}

const inventoryDialog: SyncDialog = { selector: '.icloud-inventory-backdrop', view: inventoryDialogView, bind: bindInventoryDialog };
