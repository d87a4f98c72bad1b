import type {
  FolderNode,
  ICloudFolderInventory,
  MarkdownFile,
  RemoteWorkspace,
  SyncStatus,
} from './api/types';
import type { LocaleCode } from './i18n';
import { emptyMetadata, isUnder, rekeyFolder, type MetadataModel } from './model';

/**
 * A lane of the shown board: a subfolder, or the board folder's own notes ("Unassigned", whose
 * `folder` is a copy of the board folder's node with that name, its note counts and no children).
 */
export interface JiraLane {
  folder: FolderNode;
  /** Its notes, ordered. */
  files: MarkdownFile[];
  /** The subfolder's path, or the board folder's path followed by "::unassigned". */
  orderKey: string;
  isUnassigned: boolean;
}

/** The main window's outer bounds in logical pixels. */
export interface WindowBounds {
  width: number;
  height: number;
  x?: number;
  y?: number;
}

export interface SyncLine {
  id: number;
  message: string;
}

export type EditorViewMode = 'rendered' | 'raw' | 'split';

/** Which side of a conflict a line is taken from: this computer's or the synced one's. */
export type ConflictSide = 'local' | 'incoming';

/** One row of a conflict block: the line of each side, the common base's, and the side chosen. */
export interface ConflictRow {
  local: string;
  base: string;
  incoming: string;
  choice: ConflictSide;
}

/**
 * A stretch of a conflicting note: text both sides share, or a block that differs (its base is
 * null when the conflict was found in marker blocks that did not record one).
 */
export type ConflictSegment =
  | { kind: 'text'; text: string }
  | { kind: 'conflict'; local: string; base: string | null; incoming: string; lines: ConflictRow[] };

/**
 * The open conflict review of one note: between unsaved edits and the file (`fromEditor`), one
 * kept by sync, or marker blocks in the text. The editor keeps the note read-only while it is
 * open; the review writes the chosen text.
 */
export interface ConflictResolution {
  filePath: string;
  /** The note's text the review was made from; the review applies only while the note holds it. */
  sourceContent: string;
  segments: ConflictSegment[];
  fromEditor?: true;
}

/**
 * The display settings the user chose, kept in the app state file: each field is stored under its
 * own name (PERSISTED_KEYS in appState.ts).
 */
export interface SettingsState {
  hideEmptyFolders: boolean;
  visualSpellcheck: boolean;
  showVisualTextSelectionToolbar: boolean;
  renderEmptyMarkdownLines: boolean;
  renderMarkdownSoftBreaks: boolean;
  visualBlockHandles: boolean;
  autoMoveCompletedTasks: boolean;
  deleteEmptyNotesOnLeave: boolean;
  favoritesCollapsed: boolean;
  tutorialCollapsed: boolean;
  hideTutorialResetWarning: boolean;
  codeBlockTheme: string;
  imageDisplayMode: string;
  attachmentPreviewMode: string;
  splitEditorSourceWidthPercent: number;
  appIcon: string;
  fileListWidth: number;
  jiraBoardWidth: number;
  jiraLaneWidth: string;
  jiraLaneTitleHeight: string;
  icloudRetryDelaySeconds: number;
  jiraEditorHidden: boolean;
  windowBounds: WindowBounds | null;
}

/** The settings of a first start. */
export function defaultSettings(): SettingsState {
  return {
    hideEmptyFolders: false,
    visualSpellcheck: false,
    showVisualTextSelectionToolbar: true,
    renderEmptyMarkdownLines: false,
    renderMarkdownSoftBreaks: true,
    visualBlockHandles: false,
    autoMoveCompletedTasks: true,
    deleteEmptyNotesOnLeave: false,
    favoritesCollapsed: false,
    tutorialCollapsed: false,
    hideTutorialResetWarning: false,
    codeBlockTheme: 'apple-notes-light',
    imageDisplayMode: 'full',
    attachmentPreviewMode: 'none',
    splitEditorSourceWidthPercent: 44,
    appIcon: 'gray',
    fileListWidth: 350,
    jiraBoardWidth: 496,
    jiraLaneWidth: 'slim',
    jiraLaneTitleHeight: 'one-line',
    icloudRetryDelaySeconds: 60,
    jiraEditorHidden: false,
    windowBounds: null,
  };
}

/**
 * The iCloud debug data dialog: the records read for one synced root (or the error), whether a
 * request runs, and the number of the latest request (an older one's answer is dropped).
 */
export interface InventoryState {
  records: ICloudFolderInventory | null;
  loading: boolean;
  error: string;
  folderPath: string;
  requestId: number;
}

/** The dialog closed, with `requestId` as the latest request's number. */
export function closedInventory(requestId: number): InventoryState {
  return { records: null, loading: false, error: '', folderPath: '', requestId };
}

/**
 * Sync: the status and its progress lines, the remote folders and their inventory, and the
 * conflict under review.
 */
export interface SyncState {
  status: SyncStatus | null;
  workspaces: RemoteWorkspace[] | null;
  loading: boolean;
  progress: string;
  notice: string;
  error: string;
  remoteFolderDialogOpen: boolean;
  remoteFolderImportName: string;
  inventory: InventoryState;
  conflict: ConflictResolution | null;
  conflictResolverOpen: boolean;
  deferredConflictPaths: string[];
  activities: SyncLine[];
  /** The newest sync debug lines since the page loaded (at most `SYNC_DEBUG_LIMIT`). */
  debugEntries: SyncLine[];
}

/** The sync record of a freshly loaded page. */
export function createSyncState(): SyncState {
  return {
    status: null,
    workspaces: null,
    loading: false,
    progress: '',
    notice: '',
    error: '',
    remoteFolderDialogOpen: false,
    remoteFolderImportName: '',
    inventory: closedInventory(0),
    conflict: null,
    conflictResolverOpen: false,
    deferredConflictPaths: [],
    activities: [],
    debugEntries: [],
  };
}

/**
 * The open note: its path (empty when none is open), its text, whether it has unsaved edits or is
 * being saved, and how the editor shows it.
 */
export interface NoteState {
  path: string;
  text: string;
  dirty: boolean;
  saving: boolean;
  viewMode: EditorViewMode;
}

/** The note record of a freshly loaded page. */
export function createNoteState(): NoteState {
  return {
    path: '',
    text: '',
    dirty: false,
    saving: false,
    viewMode: 'rendered',
  };
}

/** The board of the open folder: its lanes, and whether its layout menu is open. */
export interface BoardState {
  lanes: JiraLane[];
  layoutMenuOpen: boolean;
}

/** The board record of a freshly loaded page. */
export function createBoardState(): BoardState {
  return {
    lanes: [],
    layoutMenuOpen: false,
  };
}

/**
 * The library: the folder trees, the open folder and its listed notes, the selection in the list,
 * the sort, the folder filters and the search over all notes.
 */
export interface LibraryState {
  trees: FolderNode[];
  /** The open folder's path; empty when none is open. */
  folder: string;
  /** The open folder's notes as listed (a board's: lane after lane). */
  files: MarkdownFile[];
  selectedFilePaths: string[];
  selectionAnchorFilePath: string;
  sortMode: string;
  folderFilterPriorities: string[];
  folderFilterTags: string[];
  searchOpen: boolean;
  searchQuery: string;
  searchLoading: boolean;
  searchedQuery: string;
  searchFolderPath: string;
  searchResults: MarkdownFile[];
}

/** The library record of a freshly loaded page. */
export function createLibraryState(): LibraryState {
  return {
    trees: [],
    folder: '',
    files: [],
    selectedFilePaths: [],
    selectionAnchorFilePath: '',
    sortMode: 'date-desc',
    folderFilterPriorities: [],
    folderFilterTags: [],
    searchOpen: false,
    searchQuery: '',
    searchLoading: false,
    searchedQuery: '',
    searchFolderPath: '',
    searchResults: [],
  };
}

/** The note menus of the list: the note whose tags or priority menu is open ("" for none). */
export interface ListMenuState {
  tagsFile: string;
  priorityFile: string;
}

/** The list's note menus, all closed. */
export function closedListMenus(): ListMenuState {
  return { tagsFile: '', priorityFile: '' };
}

/** The editor header's menus: text style, note actions, display settings and image display. */
export interface EditorMenuState {
  textStyle: boolean;
  actions: boolean;
  displaySettings: boolean;
  imageDisplay: boolean;
}

/** The editor header's menus, all closed. */
export function closedEditorMenus(): EditorMenuState {
  return { textStyle: false, actions: false, displaySettings: false, imageDisplay: false };
}

/** The page's own menus that are open (the native menus hold no state here). */
export interface MenuState {
  folderFilter: boolean;
  tutorial: boolean;
  /** Where the tutorial menu was asked for. */
  tutorialPoint: { x: number; y: number };
  list: ListMenuState;
  editor: EditorMenuState;
}

/** Every menu closed. */
export function closedMenus(): MenuState {
  return {
    folderFilter: false,
    tutorial: false,
    tutorialPoint: { x: 0, y: 0 },
    list: closedListMenus(),
    editor: closedEditorMenus(),
  };
}

/**
 * The frame around the lanes: the language, how the page was launched, the folder bar, the open
 * menus and dialogs, the toast, the release notes, the update check and notice, the telemetry
 * choices, and the note whose audio plays.
 */
export interface FrameState {
  locale: LocaleCode;
  launchMode: string;
  sidebar: { collapsed: boolean; width: number };
  menus: MenuState;
  settingsDialog: { open: boolean; tab: string };
  /** The release notes dialog, the language it shows, and the versions whose notes were dismissed. */
  releaseNotes: { open: boolean; locale: LocaleCode; dismissedVersions: string[] };
  updates: { check: { kind: string } & Record<string, unknown>; notification: Record<string, unknown> | null };
  telemetry: { enabled: boolean; consentAsked: boolean };
  /** The text of the toast shown now, or "". */
  toast: string;
  /** The note whose audio attachment plays now, or null (the playing indicators follow it). */
  audioPlayingNote: string | null;
}

/** The frame record of a freshly loaded page. */
export function createFrameState(): FrameState {
  return {
    locale: 'en',
    launchMode: 'normal',
    sidebar: { collapsed: false, width: 300 },
    menus: closedMenus(),
    settingsDialog: { open: false, tab: 'sync' },
    releaseNotes: { open: false, locale: 'en', dismissedVersions: [] },
    updates: { check: { kind: 'idle' }, notification: null },
    telemetry: { enabled: false, consentAsked: false },
    toast: '',
    audioPlayingNote: null,
  };
}

/**
 * The page's single state record: every view reads it, every handler writes it and then renders.
 * One per loaded page. The keys that travel in the app state are listed once, in PERSISTED_KEYS
 * (appState.ts), from which loading and saving both derive.
 */
export interface PageState {
  frame: FrameState;
  /** Tags, priorities, pins, favourites, orders and sort modes: the notes' stored metadata. */
  metadata: MetadataModel;
  settings: SettingsState;
  library: LibraryState;
  board: BoardState;
  note: NoteState;
  sync: SyncState;
}

export const SYNC_DEBUG_LIMIT = 120;

/** The state of a freshly loaded page. */
export function createPageState(): PageState {
  return {
    frame: createFrameState(),
    metadata: emptyMetadata(),
    settings: defaultSettings(),
    library: createLibraryState(),
    board: createBoardState(),
    note: createNoteState(),
    sync: createSyncState(),
  };
}

/** The note whose conflict is open (the list and the board mark it), or null. */
export function conflictNotePath(state: Readonly<PageState>): string | null {
  return state.sync.conflict?.filePath ?? null;
}

/**
 * Closes the open note: the editor shows none, and everything the note record holds about it goes
 * with it; only the view mode, a choice of the editor lane, stays. The one way to do so, so that
 * every close leaves the same state.
 */
export function closeOpenNote(state: PageState): void {
  Object.assign(state.note, createNoteState(), { viewMode: state.note.viewMode });
}

/** The library's fields that belong to the open folder: they go when it closes. */
const OPEN_FOLDER_FIELDS = ['folder', 'files', 'selectedFilePaths', 'selectionAnchorFilePath'] as const;

/**
 * Leaves the active folder: no folder, no list, no selection, a fresh board, and the open note
 * closed. The sort, the filters and the search stay: they are not the folder's.
 */
export function closeActiveFolder(state: PageState): void {
  closeOpenNote(state);
  leaveActiveFolder(state);
}

/**
 * Leaves the active folder as `closeActiveFolder` does but keeps the open note: its folder went
 * away while it held edits not written yet, which stay on screen for the user to keep.
 */
export function leaveActiveFolder(state: PageState): void {
  const fresh = createLibraryState();
  for (const field of OPEN_FOLDER_FIELDS) Object.assign(state.library, { [field]: fresh[field] });
  Object.assign(state.board, createBoardState());
}

/**
 * Ends the conflict review: no conflict under review, the resolver closed, and `path` (when given)
 * no longer postponed. True when the postponed paths changed (they are stored: the app state needs
 * saving).
 */
export function closeConflictReview(state: PageState, path?: string): boolean {
  const fresh = createSyncState();
  state.sync.conflict = fresh.conflict;
  state.sync.conflictResolverOpen = fresh.conflictResolverOpen;
  return path !== undefined && dropConflictPostponement(state, path);
}

/** `path`'s conflict review is no longer postponed; true when it was (the app state needs saving). */
export function dropConflictPostponement(state: PageState, path: string): boolean {
  if (!state.sync.deferredConflictPaths.includes(path)) return false;
  state.sync.deferredConflictPaths = state.sync.deferredConflictPaths.filter((entry) => entry !== path);
  return true;
}

/** Every folder path of the trees, roots included. */
export function folderPaths(trees: readonly FolderNode[]): Set<string> {
  const paths = new Set<string>();
  const walk = (nodes: readonly FolderNode[]) => {
    for (const node of nodes) {
      paths.add(node.path);
      walk(node.children);
    }
  };
  walk(trees);
  return paths;
}

/** The folder of `path` in the trees, or null. */
export function findFolder(trees: readonly FolderNode[], path: string): FolderNode | null {
  for (const node of trees) {
    if (node.path === path) return node;
    const found = findFolder(node.children, path);
    if (found) return found;
  }
  return null;
}

/** The text of a path before its last "/" (the parent folder of a note). */
export function parentPath(path: string): string {
  const cut = path.lastIndexOf('/');
  return cut < 0 ? '' : path.slice(0, cut);
}

/**
 * Rewrites every path the page holds from `from` to `to` after a folder was renamed or moved (its
 * new parent is `newParent`): the metadata model, the open folder and note, the selection, the
 * search and the open menus, and the collapsed folders of the folder bar.
 */
export function rewriteFolderPaths(
  page: { state: PageState; collapsedFolders: Set<string> },
  from: string,
  to: string,
  newParent: string,
): void {
  const { state } = page;
  const rename = (path: string) => (isUnder(path, from) ? to + path.slice(from.length) : path);
  state.metadata = rekeyFolder(state.metadata, from, to, newParent).model;
  state.library.folder = rename(state.library.folder);
  state.note.path = rename(state.note.path);
  state.library.selectedFilePaths = state.library.selectedFilePaths.map(rename);
  state.library.selectionAnchorFilePath = rename(state.library.selectionAnchorFilePath);
  state.library.searchFolderPath = rename(state.library.searchFolderPath);
  state.library.searchResults = state.library.searchResults.map((file) => ({ ...file, path: rename(file.path) }));
  state.frame.menus.list.tagsFile = rename(state.frame.menus.list.tagsFile);
  state.frame.menus.list.priorityFile = rename(state.frame.menus.list.priorityFile);
  page.collapsedFolders = new Set([...page.collapsedFolders].map(rename));
}
