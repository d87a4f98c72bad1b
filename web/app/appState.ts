import type { FolderNode, StoredAppState } from './api/types';
import { isLocale } from './i18n';
import type { PageState, WindowBounds } from './state';

/**
 * The persisted part of the page state (app-state.json, written whole by the back end); its keys
 * are the table PERSISTED_KEYS below.
 *
 * ```
 * start-up: getAppState ─▶ readStoredAppState ─▶ applyStartupLocale (step 11)
 *                                             ─▶ applyStoredPreferences (step 13)
 *                                             ─▶ restoreCollapsedFolders (step 15)
 * a handler changes a persisted key ─▶ scheduleAppStateSave ─(200 ms quiet)─▶ saveAppState(snapshot)
 * ```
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
  return windowBoundsFrom(stored.windowBounds);
}

function windowBoundsFrom(value: unknown): WindowBounds | null {
  if (value === null || typeof value !== 'object') return null;
  const { width, height, x, y } = value as Record<string, unknown>;
  if (!isFiniteNumber(width) || !isFiniteNumber(height)) return null;
  if (width < MIN_WINDOW_WIDTH || height < MIN_WINDOW_HEIGHT) return null;
  return isFiniteNumber(x) && isFiniteNumber(y) ? { width, height, x, y } : { width, height };
}

/**
 * When start-up takes a stored key over: with the language (step 11), with the other preferences
 * (step 13), in the last step that picks what to show first, or with the collapsed folders once
 * the trees are loaded (step 15).
 */
export type LoadStep = 'locale' | 'preferences' | 'first-content' | 'collapsed-folders';

/** One key of app-state.json: how it is read back and how it is written. */
export interface PersistedKey {
  readonly name: string;
  readonly step: LoadStep;
  /** Takes the stored value over into the state (steps "locale" and "preferences"). */
  readonly load?: (state: PageState, value: unknown) => void;
  /** The value written, or undefined to leave the key out. */
  readonly save: (state: Readonly<PageState>, collapsedFolders: Iterable<string>) => unknown;
}

/** Arrays and records are written as copies, so a later change of the state cannot reach a snapshot. */
function copy(value: unknown): unknown {
  if (Array.isArray(value)) return [...value];
  if (value !== null && typeof value === 'object') return { ...value };
  return value;
}

/**
 * A key kept in a record of the page state (`record` picks it), stored under the field's name
 * unless the row gives another. `read` answers the value taken over, or undefined to leave the
 * state's value as it is; `write` answers the stored form (undefined: left out).
 */
function recordKey<R extends object, K extends keyof R & string>(
  record: (state: PageState) => R,
  key: K,
  step: 'locale' | 'preferences',
  read: (value: unknown, state: Readonly<PageState>) => R[K] | undefined,
  write: (value: R[K]) => unknown = copy,
): PersistedKey {
  return {
    name: key,
    step,
    load(state, value) {
      const taken = read(value, state);
      if (taken !== undefined) record(state)[key] = taken;
    },
    save: (state) => write(record(state)[key]),
  };
}

/** Where a stored key lives: one of the state's records. */
const inFrame = (state: PageState) => state.frame;
const inReleaseNotes = (state: PageState) => state.frame.releaseNotes;
const inSettings = (state: PageState) => state.settings;
const inLibrary = (state: PageState) => state.library;
const inSync = (state: PageState) => state.sync;

const isTrue = (value: unknown) => value === true;
const notFalse = (value: unknown) => value !== false;
const among =
  <T extends string>(allowed: readonly T[], fallback: T) =>
  (value: unknown) =>
    oneOf(value, allowed, fallback);
const nonEmpty = (value: string) => (value ? value : undefined);

/**
 * Every key of app-state.json, in the order they are written. Loading and saving both derive from
 * this table; a value of the wrong type or outside its allowed set leaves the default.
 */
export const PERSISTED_KEYS: readonly PersistedKey[] = [
  recordKey(inFrame, 'locale', 'locale', (value) => (isLocale(value) ? value : 'en')),
  { ...recordKey(inReleaseNotes, 'dismissedVersions', 'locale', uniqueNonEmptyStrings), name: 'dismissedReleaseNotesVersions' },
  // Read by start-up's last step, which decides what to show first.
  { name: 'activeFolder', step: 'first-content', save: (state) => nonEmpty(state.library.folder) },
  { name: 'activeFile', step: 'first-content', save: (state) => nonEmpty(state.note.path) },
  // The collapsed-folder set lives beside the state; it is restored once the trees are known.
  { name: 'collapsedFolders', step: 'collapsed-folders', save: (_state, collapsed) => [...collapsed] },
  recordKey(inSettings, 'hideEmptyFolders', 'preferences', isTrue),
  // The filters are checked against the tag and priority definitions of the loaded metadata.
  recordKey(inLibrary, 'folderFilterPriorities', 'preferences', (value, state) => stringsAmong(value, state.metadata.availablePriorities)),
  recordKey(inLibrary, 'folderFilterTags', 'preferences', (value, state) => stringsAmong(value, state.metadata.availableTags)),
  recordKey(inSettings, 'visualSpellcheck', 'preferences', isTrue),
  recordKey(inSettings, 'showVisualTextSelectionToolbar', 'preferences', notFalse),
  recordKey(inSettings, 'renderEmptyMarkdownLines', 'preferences', isTrue),
  recordKey(inSettings, 'renderMarkdownSoftBreaks', 'preferences', notFalse),
  recordKey(inSettings, 'visualBlockHandles', 'preferences', isTrue),
  recordKey(inSettings, 'autoMoveCompletedTasks', 'preferences', notFalse),
  recordKey(inSettings, 'deleteEmptyNotesOnLeave', 'preferences', isTrue),
  recordKey(inSettings, 'favoritesCollapsed', 'preferences', isTrue),
  recordKey(inSettings, 'tutorialCollapsed', 'preferences', isTrue),
  recordKey(inSettings, 'hideTutorialResetWarning', 'preferences', isTrue),
  recordKey(
    inSettings,
    'codeBlockTheme',
    'preferences',
    among(['apple-notes-light', 'github-remixed', 'jetbrains-light'], 'apple-notes-light'),
  ),
  recordKey(inSettings, 'imageDisplayMode', 'preferences', among(['full', 'half', 'thumbnail'], 'full')),
  recordKey(inSettings, 'attachmentPreviewMode', 'preferences', among(['none', 'images', 'all'], 'none')),
  recordKey(inSettings, 'splitEditorSourceWidthPercent', 'preferences', (value) =>
    isFiniteNumber(value) ? clamp(value, 25, 75) : undefined,
  ),
  recordKey(inSettings, 'appIcon', 'preferences', among(['classic', 'gray', 'dots'], 'gray')),
  recordKey(inSettings, 'fileListWidth', 'preferences', (value) => (isFiniteNumber(value) ? clamp(value, 280, 620) : undefined)),
  recordKey(inSettings, 'jiraBoardWidth', 'preferences', (value) => (isFiniteNumber(value) ? Math.max(246, value) : undefined)),
  // "double" is the older name of the large lanes.
  recordKey(inSettings, 'jiraLaneWidth', 'preferences', (value) =>
    oneOf(value === 'double' ? 'large' : value, ['slim', 'medium', 'large'], 'slim'),
  ),
  recordKey(inSettings, 'jiraLaneTitleHeight', 'preferences', among(['one-line', 'two-lines'], 'one-line')),
  recordKey(inSettings, 'icloudRetryDelaySeconds', 'preferences', (value) =>
    [60, 300, 900].includes(value as number) ? (value as number) : 60,
  ),
  recordKey(inSync, 'deferredConflictPaths', 'preferences', uniqueNonEmptyStrings),
  recordKey(inSettings, 'jiraEditorHidden', 'preferences', isTrue),
  recordKey(inSettings, 'windowBounds', 'preferences', windowBoundsFrom, (bounds) => (bounds ? { ...bounds } : undefined)),
];

function loadStep(state: PageState, stored: StoredAppState, step: LoadStep): void {
  for (const key of PERSISTED_KEYS) if (key.step === step) key.load?.(state, stored[key.name]);
}

/** Start-up step 11: the language and the release-notes keys. */
export function applyStartupLocale(state: PageState, stored: StoredAppState): void {
  loadStep(state, stored, 'locale');
  state.frame.releaseNotes.locale = state.frame.locale;
}

/**
 * Start-up step 13: every other stored key of the state, validated. The filters are checked
 * against the tag and priority definitions already in `state` (the loaded metadata).
 */
export function applyStoredPreferences(state: PageState, stored: StoredAppState): void {
  loadStep(state, stored, 'preferences');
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
export function appStateSnapshot(state: Readonly<PageState>, collapsedFolders: Iterable<string>): StoredAppState {
  const snapshot: StoredAppState = {};
  for (const key of PERSISTED_KEYS) {
    const value = key.save(state, collapsedFolders);
    if (value !== undefined) snapshot[key.name] = value;
  }
  return snapshot;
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
