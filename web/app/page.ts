import { chooseApi } from './api/choose';
import { appStateSnapshot, createAppStateSaver } from './appState';
import { findBridge } from './bridge';
import { translate } from './i18n';
import { renderEditorLane, renderPage, showToast } from './render';
import { createPageState } from './state';
import type { Page, PageFeatures } from './types';

/**
 * Builds the page of `win` in the load order: state, API object, note-window path, mount.
 * Throws "Missing app mount element." when the page shell has no element with id "app".
 */
export function createPage(win: Window, features: PageFeatures): Page {
  const state = createPageState();
  const api = chooseApi(win);
  const bridge = findBridge(win);
  const noteWindowPath = bridge ? (new URLSearchParams(win.location.search).get('note') ?? '').trim() : '';
  const mount = win.document.getElementById('app');
  if (!mount) throw new Error('Missing app mount element.');

  const page: Page = {
    win,
    doc: win.document,
    state,
    api,
    bridge,
    mount,
    noteWindowPath,
    features,
    collapsedFolders: new Set(),
    pendingFocus: null,
    lastFocus: null,
    renderDeferred: false,
    isDesktop: () => bridge !== null,
    isNoteWindow: () => noteWindowPath !== '',
    isScreenshotMode: () => state.frame.launchMode === 'screenshot',
    isReducedShell: () => page.isNoteWindow() || page.isScreenshotMode(),
    isWindowsBuild: () => /windows/i.test(win.navigator.userAgent),
    viewContext: () => ({
      state,
      tr: page.tr,
      collapsedFolders: page.collapsedFolders,
      flags: {
        desktop: page.isDesktop(),
        noteWindow: page.isNoteWindow(),
        screenshot: page.isScreenshotMode(),
        reducedShell: page.isReducedShell(),
        windowsBuild: page.isWindowsBuild(),
      },
    }),
    tr: (key, params) => translate(state.frame.locale, key, params),
    render: () => renderPage(page),
    renderEditorLane: (options) => renderEditorLane(page, options),
    setFocusTarget: (target) => {
      page.pendingFocus = target;
    },
    showToast: (message) => showToast(page, message),
    scheduleAppStateSave: () => saver.schedule(),
    saveAppStateNow: () => saver.saveNow(),
  };
  const saver = createAppStateSaver({
    enabled: () => !page.isReducedShell(),
    snapshot: () => appStateSnapshot(state, page.collapsedFolders),
    save: (snapshot) => api.saveAppState(snapshot),
    timers: win,
  });
  return page;
}
