import {
  applyStartupLocale,
  applyStoredPreferences,
  readStoredAppState,
  restoreCollapsedFolders,
  storedString,
  storedWindowBounds,
} from './appState';
import { subscribeBackendEvents, subscribeWindowEvents } from './events';
import { applyDocumentLocale } from './i18n';
import { createPage } from './page';
import { mergeFeatures } from './registry';
import { installDocumentListeners } from './render';
import { closeActiveFolder, closeOpenNote, folderPaths, parentPath } from './state';
import type { FeatureSet, Page } from './types';
import { startupErrorMarkup } from './views';
import { restoreWindowBounds, trackWindowBounds } from './windowBounds';

/**
 * Loads the page into `win`: builds it with the features' registrations, makes the one-time
 * installations (document listeners, window events, the features' own), renders the initial
 * state (no roots, "Select a note") and starts it. A failed start replaces the page with
 * the start-up error page. Throws only when the page shell has no mount element.
 */
export function bootPage(win: Window, ...featureSets: FeatureSet[]): { page: Page; started: Promise<void> } {
  const page = createPage(win, mergeFeatures(...featureSets));
  installDocumentListeners(page);
  subscribeWindowEvents(page);
  page.features.bind.installOnce(page);
  page.render();
  page.features.editor.install(page);
  const started = startPage(page).catch((error: unknown) => {
    console.error('Could not start Kestova.', error);
    page.mount.innerHTML = startupErrorMarkup(error);
  });
  return { page, started };
}

/**
 * The start-up sequence: launch mode, update checks, telemetry, metadata, trees, event
 * subscriptions, app state (language, window bounds, preferences), then the first folder and
 * note. Each step waits for the one before unless it says otherwise; a failing step rejects.
 */
async function startPage(page: Page): Promise<void> {
  const { api, doc, features, state } = page;

  state.frame.launchMode = await api.getLaunchMode();
  doc.documentElement.classList.toggle('is-screenshot-mode', page.isScreenshotMode());

  // Not waited for: the update checks run beside the rest of the start-up.
  void Promise.resolve()
    .then(() => features.startup.startUpdateChecks(page))
    .catch((error: unknown) => console.error('Could not check for updates automatically.', error));

  await features.startup.initTelemetry(page);
  features.startup.applyMetadata(page, await api.getMetadata());
  state.library.trees = await api.getTrees();
  const droppedFavorites = features.startup.dropMissingFavorites(page);
  await features.startup.refreshFavoriteTitles(page);
  if (droppedFavorites) await features.startup.saveMetadata(page);

  subscribeBackendEvents(page);
  if (page.isDesktop()) features.startup.installFileDropListeners(page);

  const stored = readStoredAppState(await api.getAppState());
  applyStartupLocale(state, stored);
  const newest = features.startup.newestReleaseNotesVersion(page);
  state.frame.releaseNotes.open =
    !page.isReducedShell() && newest !== null && !state.frame.releaseNotes.dismissedVersions.includes(newest);
  applyDocumentLocale(doc, state.frame.locale);
  if (api.setNativeMenuLocale) await api.setNativeMenuLocale(state.frame.locale);

  let correctedBounds = null;
  if (page.bridge && !page.isReducedShell()) {
    correctedBounds = await restoreWindowBounds(page.bridge.window, storedWindowBounds(stored));
    trackWindowBounds(page.bridge.window, (bounds) => {
      state.settings.windowBounds = bounds;
      page.scheduleAppStateSave();
    });
  }

  applyStoredPreferences(state, stored);
  if (page.isDesktop() && !page.isScreenshotMode()) await api.setAppIcon(state.settings.appIcon);
  if (correctedBounds) {
    state.settings.windowBounds = correctedBounds;
    page.scheduleAppStateSave();
  }

  if (page.isScreenshotMode()) {
    state.frame.sidebar.collapsed = true;
    state.note.viewMode = 'split';
    state.settings.splitEditorSourceWidthPercent = 44;
    state.settings.visualSpellcheck = false;
    state.settings.showVisualTextSelectionToolbar = false;
    state.settings.visualBlockHandles = false;
    state.settings.renderEmptyMarkdownLines = false;
    state.settings.renderMarkdownSoftBreaks = true;
  }

  page.collapsedFolders = new Set(restoreCollapsedFolders(stored, state.library.trees, state.settings.hideEmptyFolders));

  await showFirstContent(page, storedString(stored, 'activeFolder'), storedString(stored, 'activeFile'));
}

/** Start-up's last step: what the window shows first. */
async function showFirstContent(page: Page, storedFolder: string, storedFile: string): Promise<void> {
  const { features, state } = page;
  const { navigation } = features;

  if (page.isScreenshotMode()) {
    if (!storedFolder || !storedFile) throw new Error('Screenshot mode is missing its staged note.');
    state.library.folder = storedFolder;
    state.library.sortMode = navigation.folderSortMode(page, storedFolder);
    await navigation.listFolder(page, storedFolder);
    if (!state.library.files.some((file) => file.path === storedFile)) {
      throw new Error('The staged screenshot note could not be found.');
    }
    closeOpenNote(state);
    state.note.path = storedFile;
    state.library.selectedFilePaths = [];
    state.library.selectionAnchorFilePath = '';
    page.render();
    await navigation.loadNote(page);
    return;
  }

  if (page.isNoteWindow()) {
    state.library.folder = parentPath(page.noteWindowPath);
    state.note.path = page.noteWindowPath;
    page.setFocusTarget({ lane: 'editor' });
    page.render();
    await navigation.loadNote(page);
    return;
  }

  const folders = folderPaths(state.library.trees);
  const selectStored = async (folder: string, failure: string, clearOnFailure: boolean) => {
    try {
      // The stored note is opened in place of the folder's first one, so that a note the user
      // clicks while the folder loads is not replaced by a later open of the stored one.
      await navigation.selectFolder(page, folder, { note: storedFile });
    } catch (error) {
      console.error(failure, error);
      if (clearOnFailure) closeActiveFolder(state);
      page.render();
    }
  };

  if (storedFolder && folders.has(storedFolder)) {
    await selectStored(storedFolder, 'Could not restore the previous folder selection.', true);
  } else if (storedFile && folders.has(parentPath(storedFile))) {
    await selectStored(parentPath(storedFile), 'Could not restore the previous note selection.', false);
  } else if (state.library.trees.length > 0) {
    const first = state.library.trees[0].path;
    try {
      await navigation.selectFolder(page, first);
    } catch (error) {
      console.error('Could not load the first configured folder.', error);
      page.render();
    }
  } else {
    page.render();
  }
}
