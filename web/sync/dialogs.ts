import { showOverlay, type Page, type ViewContext } from '../app';

/**
 * The sync feature's dialogs over the lanes. Opening, closing or changing one draws that dialog
 * alone: the lanes and the editor stay as they are.
 */

/** One dialog: its drawn root, its view and the binding of its controls. */
export interface SyncDialog {
  selector: string;
  view(view: ViewContext): string;
  bind(page: Page, root: HTMLElement): void;
}

/** The dialogs' roots in the order they stack (and the feature's dialogs view draws them). */
const STACK = ['.remote-folder-backdrop', '.icloud-inventory-backdrop', '.conflict-resolution-backdrop'];

/** What the page draws above the dialogs: the update notice, the sync activity and the toast. */
const ABOVE_DIALOGS = ['.update-notification', '.sync-activity-stack', '.app-toast'];

/** Draws `dialog` again alone as the state stands: opened, changed or closed. */
export function showDialog(page: Page, dialog: SyncDialog): void {
  const above = [...STACK.slice(STACK.indexOf(dialog.selector) + 1), ...ABOVE_DIALOGS].join(', ');
  if (showOverlay(page, dialog.selector, dialog.view(page.viewContext()), above)) dialog.bind(page, page.mount);
}
