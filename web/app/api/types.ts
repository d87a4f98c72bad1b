/**
 * The records the back end answers with and the API object through which the page reaches it.
 * Every Part of the page calls these methods; none sends a command itself.
 */

export interface AttachmentPreview {
  source: string;
  kind: 'image' | 'file';
  extension: string;
}

export interface AttachmentCounts {
  images: number;
  audio: number;
  other: number;
}

/** One note as lists and search return it. */
export interface MarkdownFile {
  id: string;
  workspaceId: string | null;
  folderId: string;
  name: string;
  path: string;
  mtimeMs: number;
  previewTitle: string;
  attachmentCounts: AttachmentCounts;
  attachmentPreviews: AttachmentPreview[];
}

/** One folder of a tree; roots come first in `getTrees`. */
export interface FolderNode {
  id: string;
  workspaceId: string | null;
  name: string;
  path: string;
  isRecentlyDeleted: boolean;
  isTutorial: boolean;
  noteCount: number;
  totalNoteCount: number;
  children: FolderNode[];
}

export interface SyncStatus {
  provider: string;
  configured: boolean;
  pendingChanges: number;
  /** Items a download could not bring in, with the reason; absent when there are none. */
  notSynced?: { item: string; reason: string }[];
  /** Why a container that is named cannot be used; absent when none is named or it works. */
  problem?: string;
}

export interface DeleteFileResult {
  filePath: string;
  permanentlyDeleted: boolean;
}

export interface FolderPathResult {
  folderPath: string;
  trees: FolderNode[];
}

export interface AttachmentFileInfo {
  name: string;
  sizeBytes: number;
  coverArtDataUrl: string | null;
}

export interface PikchrRenderResult {
  svg: string | null;
  error: string | null;
}

export interface AttachmentCopyResult {
  markdownPath: string;
  fileName: string;
}

export interface ICloudInventoryEntry {
  path: string;
  kind: 'folder' | 'note' | 'file';
  lastEditedAtMs: number | null;
}

export interface ICloudFolderInventory {
  workspaceId: string;
  workspaceName: string;
  entries: ICloudInventoryEntry[];
}

export interface PortabilityReport {
  workspacePath: string;
  externalReferences: { notePath: string; source: string }[];
}

export interface RemoteWorkspace {
  id: string;
  name: string;
  localPath: string | null;
}

export interface StoredNoteConflict {
  local: string;
  base: string;
  incoming: string;
}

export interface TelemetryPreferences {
  enabled: boolean;
  consentAsked: boolean;
}

export interface UpdateCheckResult {
  status: string;
  currentVersion: string;
  latestVersion: string | null;
}

/** The notes metadata document as the page reads and writes it (keys are paths). */
export type NotesMetadata = Record<string, unknown>;

/** The stored application state object (validated on load, see appState.ts). */
export type StoredAppState = Record<string, unknown>;

export type ImportMode = 'copy' | 'move';

/** Payload of "notes:note-content-saved". */
export interface NoteContentSavedPayload {
  path: string;
  content: string;
  mtimeMs: number;
}

/** Payload of "notes:note-file-changed". */
export interface NoteFileChangedPayload {
  action: 'changed' | 'deleted';
  path: string;
  folderPath: string;
  mtimeMs: number | null;
  size: number | null;
  /**
   * The change was made by a sync download, whose "notes:folder-tree-changed" follows with the
   * folders to list again: the lists need no refresh for this note on its own.
   */
  fromSync?: boolean;
  /**
   * The program's own command moved, renamed or deleted the note, or the folder it lies in
   * (action "deleted"): the window that gave the command has shown it already; a note window
   * showing the note follows it or shows it gone.
   */
  fromApp?: boolean;
  /** With `fromApp`: the note's new path when it was moved or renamed (not when deleted). */
  movedTo?: string;
}

/**
 * The payload of "notes:folder-tree-changed": from a sync download, the folders whose listings it
 * changed; from the file watcher, nothing (anything may have changed).
 */
export interface FolderTreeChangedPayload {
  folders: string[];
}

/** The refusal of `writeFile` with an expected text when the note changed since. */
export const NOTE_CHANGED_ON_DISK = 'The note changed on disk since it was last read.';

/** The clipboard as `inspectClipboard` summarises it. */
export interface ClipboardSummary {
  availableFormats: string[];
  text: string;
  html: string;
  rtf: string;
  image: ClipboardImageSummary;
}

export interface ClipboardImageSummary {
  isEmpty: boolean;
  size: { width: number; height: number };
  dataUrl?: string;
}

export interface SelectedFile {
  path: string;
  name: string;
}

export type Unsubscribe = () => void;

/** Arguments of the folder context menu. */
export interface FolderMenuRequest {
  folderPath: string;
  isJiraView: boolean;
  sortMode: string;
  isTutorialRoot: boolean;
  isUserRoot: boolean;
  isSyncedRoot: boolean;
  isFavorite: boolean;
  locale: string;
}

/** Arguments of the note context menu. */
export interface FileMenuRequest {
  filePath: string;
  isFavorite: boolean;
  isPinned: boolean;
  canPin: boolean;
  isRecentlyDeleted: boolean;
  locale: string;
}

/** The action object a native menu answers with (its members depend on the menu). */
export type MenuAction = { action: string } & Record<string, unknown>;

/**
 * The seven native menu methods. A dismissed menu leaves the promise pending; a menu that
 * cannot be built answers null.
 */
export interface NativeMenuMethods {
  showFolderContextMenu(request: FolderMenuRequest): Promise<MenuAction | null>;
  showFileContextMenu(request: FileMenuRequest): Promise<MenuAction | null>;
  showFavoriteContextMenu(locale: string): Promise<string | null>;
  showImageContextMenu(canDeleteFile: boolean, locale: string): Promise<MenuAction | null>;
  showSortMenu(isJiraView: boolean, sortMode: string, locale: string): Promise<string | null>;
  showAttachmentContextMenu(locale: string): Promise<MenuAction | null>;
  showCodeBlockContextMenu(theme: string, language: string, locale: string): Promise<MenuAction | null>;
}

/**
 * The API object. Every method answers with a promise except `droppedFilePath` (immediate) and
 * the `on…` subscriptions, which return their unsubscribe function at once. The optional members
 * are missing in the development fallback; callers test for them.
 */
/** A state file that could not be read: its name and the path it was kept under. */
export interface StateFileKeptPayload {
  file: string;
  keptAs: string;
}

export interface NotesApi extends NativeMenuMethods {
  getLaunchMode(): Promise<string>;
  captureScreenshot(): Promise<boolean>;
  renderPikchr(source: string, darkMode: boolean): Promise<PikchrRenderResult>;
  getTrees(): Promise<FolderNode[]>;
  getMetadata(): Promise<NotesMetadata>;
  saveMetadata(metadata: NotesMetadata): Promise<boolean>;
  getAppState(): Promise<unknown>;
  saveAppState(state: StoredAppState): Promise<boolean>;
  setNativeMenuLocale?(locale: string): Promise<boolean>;
  /** Turns the shell's spelling check on (it loads its dictionaries then); the desktop shell only. */
  enableSpellChecking?(): Promise<boolean>;
  getSyncStatus(): Promise<SyncStatus>;
  syncNow(): Promise<boolean>;
  getRemoteWorkspaces(): Promise<RemoteWorkspace[]>;
  resetICloudWorkspace(workspaceId: string): Promise<boolean>;
  getICloudFolderInventory(folderPath: string): Promise<ICloudFolderInventory>;
  inspectWorkspacePortability(workspacePath: string): Promise<PortabilityReport>;
  setAppIcon(appIcon: string): Promise<boolean>;
  getTelemetryPreferences(): Promise<TelemetryPreferences>;
  setTelemetryEnabled(enabled: boolean): Promise<TelemetryPreferences>;
  recordActivityPing(): Promise<boolean>;
  sendTelemetryDebugPing(): Promise<boolean>;
  checkForUpdates(): Promise<UpdateCheckResult>;
  reorderRoots(orderedRootPaths: string[]): Promise<FolderNode[]>;
  addRootToICloud(folderPath: string): Promise<FolderNode[]>;
  removeRootFromICloud(folderPath: string): Promise<FolderNode[]>;
  createFolder(parentFolderPath: string, folderName: string): Promise<FolderNode[]>;
  renameFolder(folderPath: string, folderName: string): Promise<FolderPathResult>;
  deleteFolder(folderPath: string): Promise<FolderNode[]>;
  removeFolder(folderPath: string): Promise<FolderNode[]>;
  restoreTutorial(): Promise<FolderNode[]>;
  moveFolder(folderPath: string, targetFolderPath: string): Promise<FolderPathResult>;
  searchNotes(query: string): Promise<MarkdownFile[]>;
  listFiles(folderPath: string): Promise<MarkdownFile[]>;
  createNote(folderPath: string): Promise<MarkdownFile>;
  openNoteWindow(filePath: string): Promise<boolean>;
  duplicateNote(filePath: string): Promise<MarkdownFile>;
  moveNote(filePath: string, targetFolderPath: string): Promise<MarkdownFile>;
  importMarkdownFiles(sourcePaths: string[], targetFolderPath: string, mode: ImportMode): Promise<MarkdownFile[]>;
  renameNote(filePath: string, fileName: string): Promise<MarkdownFile>;
  readFile(filePath: string): Promise<string>;
  /** Whether the user may write the note (and replace it in its folder). */
  isNoteWritable(filePath: string): Promise<boolean>;
  getNoteConflict(filePath: string): Promise<StoredNoteConflict | null>;
  /**
   * Writes the note. With `expectedContent`, the text last read from or written to the note, the
   * back end refuses with `NOTE_CHANGED_ON_DISK` when the file now holds anything else (and not
   * `content` either), so a save needs no read first and never overwrites an edit made elsewhere.
   */
  writeFile(filePath: string, content: string, expectedContent?: string): Promise<boolean>;
  copyImageToNoteFolder(notePath: string, sourcePath: string, folderName: string): Promise<AttachmentCopyResult>;
  copyAttachmentToNoteFolder(notePath: string, sourcePath: string, folderName: string): Promise<AttachmentCopyResult>;
  /**
   * Saves an image that exists only as bytes (pasted from the clipboard) into the image folder
   * beside the note, as `copyImageToNoteFolder` copies a file there: `fileName` is the name wanted
   * (" 2" and so on when taken), `data` the bytes in Base64.
   */
  saveImageToNoteFolder(notePath: string, fileName: string, folderName: string, data: string): Promise<AttachmentCopyResult>;
  deleteImageFile(notePath: string, source: string): Promise<boolean>;
  deleteAttachmentFile(notePath: string, source: string): Promise<boolean>;
  getAttachmentFileInfo(notePath: string, source: string): Promise<AttachmentFileInfo>;
  resolveAttachmentPath(notePath: string, source: string): Promise<string>;
  startExternalImageDrag(notePath: string, source: string): Promise<boolean>;
  deleteFile(filePath: string): Promise<DeleteFileResult>;
  deleteEmptyFile(filePath: string): Promise<boolean>;
  restoreDeletedNote(filePath: string): Promise<MarkdownFile>;

  addFolder(): Promise<FolderNode[]>;
  mapRemoteWorkspaces(): Promise<RemoteWorkspace[]>;
  mapRemoteWorkspace(workspaceId: string): Promise<FolderNode[] | null>;
  saveSyncDebugLog(content: string, defaultFileName: string): Promise<boolean>;
  selectAttachmentFile(kind: string): Promise<SelectedFile[]>;

  showAttachmentInFolder(notePath: string, source: string): Promise<boolean>;
  openExternalUrl(url: string): Promise<boolean>;
  inspectClipboard(): Promise<ClipboardSummary>;
  droppedFilePath(file: File): string;

  onOpenSettings?(callback: () => void): Unsubscribe;
  /** A damaged state file of the data folder was renamed aside; each is reported once. */
  onStateFileKept?(callback: (kept: StateFileKeptPayload) => void): Unsubscribe;
  onAppLocaleSelected?(callback: (locale: unknown) => void): Unsubscribe;
  onNoteContentSaved(callback: (payload: NoteContentSavedPayload) => void): Unsubscribe;
  onNoteFileChanged(callback: (payload: NoteFileChangedPayload) => void): Unsubscribe;
  /** The callback receives the whole event record; its payload is a `FolderTreeChangedPayload` or null. */
  onFolderTreeChanged(callback: (event: unknown) => void): Unsubscribe;
  onMetadataChanged(callback: (event: unknown) => void): Unsubscribe;
  onSyncProgress(callback: (line: string) => void): Unsubscribe;
  onSyncActivity(callback: (line: string) => void): Unsubscribe;
  onSyncDebug(callback: (line: string) => void): Unsubscribe;
}
