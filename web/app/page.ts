import { chooseApi } from './api/choose';
import type { NotesApi } from './api/types';
import { appStateSnapshot, createAppStateSaver } from './appState';
import { findBridge, type KestovaBridge } from './bridge';
import type { PageFeatures } from './features';
import { translate, type MessageKey, type TranslateParams } from './i18n';
import { renderEditorLane, renderPage, showToast } from './render';
import { createPageState, type PageState } from './state';

export type FocusLane = 'tree' | 'favorite' | 'files' | 'editor';

/** Where the focus goes after the next render: a lane, and in it the item of `path`. */
export interface FocusTarget {
  lane: FocusLane;
  path?: string;
}

export interface RenderEditorLaneOptions {
  /** Mount the editor later (the editor decides when) instead of right away. */
  deferEditorMount?: boolean;
}

/**
 * One loaded page: its state, its API object and the frame's services. Views read `state`;
 * handlers change it, schedule the saves its persisted keys need, set a focus target and call
 * `render` or `renderEditorLane`.
 */
export interface Page {
  readonly win: Window;
  readonly doc: Document;
  readonly state: PageState;
  readonly api: NotesApi;
  /** The shell's bridge, null outside the desktop application. */
  readonly bridge: KestovaBridge | null;
  readonly mount: HTMLElement;
  /** The note this window shows alone ("" in the main window). */
  readonly noteWindowPath: string;
  readonly features: PageFeatures;
  /** Collapsed folders of the folder bar, in the order they were collapsed (persisted). */
  collapsedFolders: Set<string>;
  /** Focus target of the next render. */
  pendingFocus: FocusTarget | null;
  /** The lane and item that last held the focus inside the three lanes. */
  lastFocus: FocusTarget | null;
  /** A full render waits for the selection in the sync debug box to end. */
  renderDeferred: boolean;
  /** Names of the one-time installations already made on this page. */
  readonly installed: Set<string>;

  isDesktop(): boolean;
  isNoteWindow(): boolean;
  isScreenshotMode(): boolean;
  isReducedShell(): boolean;
  /** The user agent names Windows; hides the iCloud interface and the spelling toggle. */
  isWindowsBuild(): boolean;

  /** The text of `key` in the page's language. */
  tr(key: MessageKey, params?: TranslateParams): string;
  render(): void;
  renderEditorLane(options?: RenderEditorLaneOptions): void;
  setFocusTarget(target: FocusTarget | null): void;
  /** Shows one line as the toast for 2600 ms. */
  showToast(message: string): void;
  scheduleAppStateSave(): void;
  saveAppStateNow(): Promise<void>;
}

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
    installed: new Set(),
    isDesktop: () => bridge !== null,
    isNoteWindow: () => noteWindowPath !== '',
    isScreenshotMode: () => state.launchMode === 'screenshot',
    isReducedShell: () => page.isNoteWindow() || page.isScreenshotMode(),
    isWindowsBuild: () => /windows/i.test(win.navigator.userAgent),
    tr: (key, params) => translate(state.locale, key, params),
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
