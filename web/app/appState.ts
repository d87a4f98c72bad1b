import type { FolderNode, StoredAppState } from './api/types';
import { isLocale } from './i18n';
import type { PageState, WindowBounds } from './state';

/**
 * The persisted part of the page state (app-state.json, written whole by the back end).
 *
 * ```
 * start-up: getAppState ─▶ readStoredAppState ─▶ applyStartupLocale (step 11)
 *                                             ─▶ applyStoredPreferences (step 13)
 *                                             ─▶ restoreCollapsedFolders (step 15)
 * a handler changes a persisted key ─▶ scheduleAppStateSave ─(200 ms quiet)─▶ saveAppState(snapshot)
 * ```
 * A value of the wrong type or outside its allowed set leaves the default, silently.
 */

/** The main window's minimum size; smaller stored bounds are not restored. */
export const MIN_WINDOW_WIDTH = 980;
export const MIN_WINDOW_HEIGHT = 620;
export const APP_STATE_SAVE_DELAY_MS = 200;

/** The stored object, or {} when what the back end answered is not an object. */
export function readStoredAppState(value: unknown): StoredAppState {
  return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as StoredAppState) : {};
}

const isFiniteNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);
const clamp = (value: number, min: number, max: number) => Math.min(max, Math.max(min, value));
const oneOf = <T extends string>(value: unknown, allowed: readonly T[], fallback: T): T =>
  allowed.includes(value as T) ? (value as T) : fallback;

/** Non-empty strings, duplicates removed, first occurrence kept. */
function uniqueNonEmptyStrings(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  return [...new Set(value.filter((entry): entry is string => typeof entry === 'string' && entry !== ''))];
}

function stringsAmong(value: unknown, allowed: readonly string[]): string[] {
  if (!Array.isArray(value)) return [];
  return value.filter((entry): entry is string => typeof entry === 'string' && allowed.includes(entry));
}

/** A stored text value, "" when it is not text. */
export function storedString(stored: StoredAppState, key: string): string {
  const value = stored[key];
  return typeof value === 'string' ? value : '';
}

/**
 * The stored window bounds, or null. Bounds whose width or height is not a finite number at or
 * above the minimum count as absent, and a non-finite position is dropped, so a damaged file
 * cannot make every launch fail while resizing the window.
 */
export function storedWindowBounds(stored: StoredAppState): WindowBounds | null {
  const value = stored.windowBounds;
  if (value === null || typeof value !== 'object') return null;
  const { width, height, x, y } = value as Record<string, unknown>;
  if (!isFiniteNumber(width) || !isFiniteNumber(height)) return null;
  if (width < MIN_WINDOW_WIDTH || height < MIN_WINDOW_HEIGHT) return null;
  return isFiniteNumber(x) && isFiniteNumber(y) ? { width, height, x, y } : { width, height };
}

/** Start-up step 11: the language and the release-notes keys. */
export function applyStartupLocale(state: PageState, stored: StoredAppState): void {
  state.locale = isLocale(stored.locale) ? stored.locale : 'en';
  state.releaseNotesLocale = state.locale;
  state.dismissedReleaseNotesVersions = uniqueNonEmptyStrings(stored.dismissedReleaseNotesVersions);
}

/**
 * Start-up step 13: every other stored key, validated. The filters are checked against the tag
 * and priority definitions already in `state` (the loaded metadata).
 */
export function applyStoredPreferences(state: PageState, stored: StoredAppState): void {
  state.hideEmptyFolders = stored.hideEmptyFolders === true;
  state.folderFilterPriorities = stringsAmong(stored.folderFilterPriorities, state.availablePriorities);
  state.folderFilterTags = stringsAmong(stored.folderFilterTags, state.availableTags);
  state.visualSpellcheck = stored.visualSpellcheck === true;
  state.showVisualTextSelectionToolbar = stored.showVisualTextSelectionToolbar !== false;
  state.renderEmptyMarkdownLines = stored.renderEmptyMarkdownLines === true;
  state.renderMarkdownSoftBreaks = stored.renderMarkdownSoftBreaks !== false;
  state.visualBlockHandles = stored.visualBlockHandles === true;
  state.autoMoveCompletedTasks = stored.autoMoveCompletedTasks !== false;
  state.deleteEmptyNotesOnLeave = stored.deleteEmptyNotesOnLeave === true;
  state.favoritesCollapsed = stored.favoritesCollapsed === true;
  state.tutorialCollapsed = stored.tutorialCollapsed === true;
  state.hideTutorialResetWarning = stored.hideTutorialResetWarning === true;
  state.codeBlockTheme = oneOf(
    stored.codeBlockTheme,
    ['apple-notes-light', 'github-remixed', 'jetbrains-light'],
    'apple-notes-light',
  );
  state.imageDisplayMode = oneOf(stored.imageDisplayMode, ['full', 'half', 'thumbnail'], 'full');
  state.attachmentPreviewMode = oneOf(stored.attachmentPreviewMode, ['none', 'images', 'all'], 'none');
  if (isFiniteNumber(stored.splitEditorSourceWidthPercent)) {
    state.splitEditorSourceWidthPercent = clamp(stored.splitEditorSourceWidthPercent, 25, 75);
  }
  state.appIcon = oneOf(stored.appIcon, ['classic', 'gray', 'dots'], 'gray');
  if (isFiniteNumber(stored.fileListWidth)) state.fileListWidth = clamp(stored.fileListWidth, 280, 620);
  if (isFiniteNumber(stored.jiraBoardWidth)) state.jiraBoardWidth = Math.max(246, stored.jiraBoardWidth);
  // "double" is the older name of the large lanes.
  const laneWidth = stored.jiraLaneWidth === 'double' ? 'large' : stored.jiraLaneWidth;
  state.jiraLaneWidth = oneOf(laneWidth, ['slim', 'medium', 'large'], 'slim');
  state.jiraLaneTitleHeight = oneOf(stored.jiraLaneTitleHeight, ['one-line', 'two-lines'], 'one-line');
  state.icloudRetryDelaySeconds = [60, 300, 900].includes(stored.icloudRetryDelaySeconds as number)
    ? (stored.icloudRetryDelaySeconds as number)
    : 60;
  state.deferredConflictPaths = uniqueNonEmptyStrings(stored.deferredConflictPaths);
  state.jiraEditorHidden = stored.jiraEditorHidden === true;
  state.windowBounds = storedWindowBounds(stored);
}

/**
 * Start-up step 15: the stored collapsed folders that are still folders of the trees and still
 * have a visible child (with `hideEmptyFolders`, a child holding notes).
 */
export function restoreCollapsedFolders(
  stored: StoredAppState,
  trees: readonly FolderNode[],
  hideEmptyFolders: boolean,
): string[] {
  if (!Array.isArray(stored.collapsedFolders)) return [];
  const collapsible = new Set<string>();
  const walk = (nodes: readonly FolderNode[]) => {
    for (const node of nodes) {
      if (node.children.some((child) => !hideEmptyFolders || child.totalNoteCount > 0)) collapsible.add(node.path);
      walk(node.children);
    }
  };
  walk(trees);
  return stored.collapsedFolders.filter((path): path is string => typeof path === 'string' && collapsible.has(path));
}

/** The object that is saved: exactly the persisted keys, built from the page state as it is now. */
export function appStateSnapshot(state: PageState, collapsedFolders: Iterable<string>): StoredAppState {
  return {
    locale: state.locale,
    dismissedReleaseNotesVersions: [...state.dismissedReleaseNotesVersions],
    ...(state.activeFolder ? { activeFolder: state.activeFolder } : {}),
    ...(state.activeFile ? { activeFile: state.activeFile } : {}),
    collapsedFolders: [...collapsedFolders],
    hideEmptyFolders: state.hideEmptyFolders,
    folderFilterPriorities: [...state.folderFilterPriorities],
    folderFilterTags: [...state.folderFilterTags],
    visualSpellcheck: state.visualSpellcheck,
    showVisualTextSelectionToolbar: state.showVisualTextSelectionToolbar,
    renderEmptyMarkdownLines: state.renderEmptyMarkdownLines,
    renderMarkdownSoftBreaks: state.renderMarkdownSoftBreaks,
    visualBlockHandles: state.visualBlockHandles,
    autoMoveCompletedTasks: state.autoMoveCompletedTasks,
    deleteEmptyNotesOnLeave: state.deleteEmptyNotesOnLeave,
    favoritesCollapsed: state.favoritesCollapsed,
    tutorialCollapsed: state.tutorialCollapsed,
    hideTutorialResetWarning: state.hideTutorialResetWarning,
    codeBlockTheme: state.codeBlockTheme,
    imageDisplayMode: state.imageDisplayMode,
    attachmentPreviewMode: state.attachmentPreviewMode,
    splitEditorSourceWidthPercent: state.splitEditorSourceWidthPercent,
    appIcon: state.appIcon,
    fileListWidth: state.fileListWidth,
    jiraBoardWidth: state.jiraBoardWidth,
    jiraLaneWidth: state.jiraLaneWidth,
    jiraLaneTitleHeight: state.jiraLaneTitleHeight,
    icloudRetryDelaySeconds: state.icloudRetryDelaySeconds,
    deferredConflictPaths: [...state.deferredConflictPaths],
    jiraEditorHidden: state.jiraEditorHidden,
    ...(state.windowBounds ? { windowBounds: { ...state.windowBounds } } : {}),
  };
}

export interface AppStateSaver {
  /** Saves 200 ms after the last call; does nothing where saving is disabled. */
  schedule(): void;
  /** Saves at once, leaving a pending timer to run too; does nothing where saving is disabled. */
  saveNow(): Promise<void>;
}

/**
 * The debounced writer of the app state. `enabled` is false in note windows and screenshot runs,
 * which read the state but never write it. Failures only reach the console.
 */
export function createAppStateSaver(options: {
  enabled: () => boolean;
  snapshot: () => StoredAppState;
  save: (snapshot: StoredAppState) => Promise<unknown>;
  timers?: Pick<Window, 'setTimeout' | 'clearTimeout'>;
}): AppStateSaver {
  const timers = options.timers ?? (globalThis as unknown as Pick<Window, 'setTimeout' | 'clearTimeout'>);
  let pending: number | null = null;
  const send = () =>
    options.save(options.snapshot()).then(
      () => undefined,
      (error: unknown) => console.error('Failed to save app state', error),
    );
  return {
    schedule() {
      if (!options.enabled()) return;
      if (pending !== null) timers.clearTimeout(pending);
      pending = timers.setTimeout(() => {
        pending = null;
        void send();
      }, APP_STATE_SAVE_DELAY_MS);
    },
    async saveNow() {
      if (!options.enabled()) return;
      await send();
    },
  };
}
