import type { FeatureSet } from '../app';
import { bindReleaseNotes, currentVersion, installReleaseNotesKeys, releaseNotesView } from './releaseNotes';
import { bindSettings, bindSettingsDialog, installSettingsKeys, openSettings, settingsView } from './settings';
import { initTelemetry } from './telemetry';
import { bindUpdateNotice, startUpdateChecks, updateNoticeView } from './updates';

/**
 * The configuration feature's door: the settings dialog, release notes, the update notice and
 * the start-up telemetry step. Other features open the dialog with
 * `page.features.events.openSettings(page)` (the note list's settings button does).
 */
export const configFeature: FeatureSet = {
  name: 'config',
  startup: {
    startUpdateChecks,
    initTelemetry,
    newestReleaseNotesVersion: () => currentVersion(),
  },
  views: {
    settings: settingsView,
    releaseNotes: releaseNotesView,
    updateNotice: updateNoticeView,
  },
  events: { openSettings },
  bind: {
    installOnce(page) {
      // The splash lies above the dialog, so its Escape listener comes first.
      installReleaseNotesKeys(page);
      installSettingsKeys(page);
    },
    page(page, root) {
      bindSettings(page, root);
      bindReleaseNotes(page, root);
      bindUpdateNotice(page, root);
    },
    settingsDialog: bindSettingsDialog,
  },
};
