import type { FeatureSet, Page, ViewContext } from '../app';
import { checkNoteConflict, openEditorConflict } from './conflicts/check';
import { bindConflictReview, conflictResolverView, showConflictChange } from './conflicts/resolver';
import { bindInventoryDialog, inventoryDialogView, showICloudInventory } from './remote/inventory';
import {
  addRootToICloud,
  bindRemoteFolderDialog,
  openRemoteFolderDialog,
  remoteFolderDialogView,
  removeRootFromICloud,
} from './remote/remoteFolders';
import { refreshSyncState, showSyncState } from './status/actions';
import { activityStackView, pushSyncActivity } from './status/activity';
import { bindSyncTab, syncTabView } from './status/syncTab';

const logged = (what: string) => (error: unknown) => console.error(`Failed to ${what}`, error);

function bindDialogs(page: Page, root: HTMLElement): void {
  bindConflictReview(page, root);
  bindRemoteFolderDialog(page, root);
  bindInventoryDialog(page, root);
}

/** The sync feature's door: sync status, conflict review, remote folders and the inventory. */
export const syncFeature: FeatureSet = {
  name: 'sync',
  events: {
    noteTextRead(page, path, text) {
      void checkNoteConflict(
        {
          state: page.state,
          getNoteConflict: (notePath) => page.api.getNoteConflict(notePath),
          editorHolds: (notePath) => page.features.editor.holdsNote(page, notePath),
          showConflictChange: () => page.features.events.conflictChanged(page),
          scheduleAppStateSave: () => page.scheduleAppStateSave(),
        },
        path,
        text,
      );
    },
    editorConflict(page, conflict) {
      openEditorConflict(page.state, conflict);
      page.features.events.conflictChanged(page);
    },
    conflictChanged: showConflictChange,
    pushSyncActivity,
    syncStateChanged: showSyncState,
    openSettings(page) {
      // The dialog opens first (the settings feature's reaction); a window without it reads nothing,
      // and a running sync operation keeps its busy flag until it ends.
      if (page.state.frame.settingsDialog.open && !page.state.sync.loading) refreshSyncState(page).catch(logged('read the sync state'));
    },
  },
  views: {
    settingsSyncTab: syncTabView,
    // Stacked as the overlays stack (and as `showDialog` puts them): remote folders and the
    // inventory below the conflict resolver.
    dialogs: (view: ViewContext) => `${remoteFolderDialogView(view)}${inventoryDialogView(view)}${conflictResolverView(view)}`,
    notices: activityStackView,
  },
  icloud: {
    addRoot: addRootToICloud,
    removeRoot: removeRootFromICloud,
    showInventory: (page, folderPath) => void showICloudInventory(page, folderPath).catch(logged('read the iCloud inventory')),
    openRemoteFolderDialog: (page) => void openRemoteFolderDialog(page).catch(logged('read the iCloud folders')),
  },
  bind: {
    page: bindDialogs,
    editorLane: bindConflictReview,
    settingsDialog: bindSyncTab,
  },
};
