import type {
  AttachmentPreview,
  MarkdownFile,
  NotesApi,
  NotesMetadata,
  StoredAppState,
  TelemetryPreferences,
} from './types';

const SAFE_URL_SCHEMES = new Set(['http:', 'https:', 'mailto:']);

/**
 * The API object for running the page in an ordinary browser during development. It reads and
 * writes notes through the development server's mock service under "/api/notes/", keeps
 * metadata, app state and telemetry choices in memory, and refuses what only the desktop can do
 * with an Error naming the missing feature. It has no `setNativeMenuLocale` and no `enableSpellChecking`.
 */
export function createFallbackApi(win: Window, fetchFn: typeof fetch = win.fetch.bind(win)): NotesApi {
  let metadata: NotesMetadata = {
    availableTags: ['work', 'private', 'idea', 'todo', 'reference'],
    availablePriorities: ['now', 'high', 'medium', 'low'],
    priorityColors: {},
    folders: {},
    notes: {},
  };
  let appState: StoredAppState = {};
  let telemetry: TelemetryPreferences = { enabled: false, consentAsked: false };

  const http = async <T>(operation: string, body: Record<string, unknown>): Promise<T> => {
    const response = await fetchFn(`/api/notes/${operation}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    });
    if (!response.ok) throw new Error(`Notes API request failed: ${response.status}`);
    return (await response.json()) as T;
  };
  const desktopOnly = (message: string) => async (): Promise<never> => {
    throw new Error(message);
  };
  const cloudOnly = desktopOnly('Cloud sync is only available in the desktop app.');
  const never = () => () => {};

  return {
    getTrees: async () => [await http('tree', {})],
    searchNotes: (query) => http('search', { query }),
    async listFiles(folderPath) {
      const notes = await http<Partial<MarkdownFile>[]>('list', { folderPath });
      return notes.map((note) => ({
        ...note,
        attachmentCounts: note.attachmentCounts ?? { images: 0, audio: 0, other: 0 },
        attachmentPreviews: note.attachmentPreviews ?? ([] as AttachmentPreview[]),
      })) as MarkdownFile[];
    },
    readFile: (filePath) => http('read', { filePath }),
    // The development service writes whatever it is asked to; its own refusal is the answer.
    isNoteWritable: async () => true,
    writeFile: (filePath, content) => http('write', { filePath, content }),
    resolveAttachmentPath: (notePath, source) => http('resolve', { notePath, source }),

    getLaunchMode: async () => 'normal',
    getMetadata: async () => metadata,
    async saveMetadata(next) {
      metadata = next;
      return true;
    },
    getAppState: async () => appState,
    async saveAppState(next) {
      appState = next;
      return true;
    },
    getSyncStatus: async () => ({ provider: 'cloudkit', configured: false, pendingChanges: 0 }),
    getRemoteWorkspaces: async () => [],
    inspectWorkspacePortability: async (workspacePath) => ({ workspacePath, externalReferences: [] }),
    setAppIcon: async () => true,
    getTelemetryPreferences: async () => ({ ...telemetry }),
    async setTelemetryEnabled(enabled) {
      telemetry = { enabled, consentAsked: true };
      return { ...telemetry };
    },
    recordActivityPing: async () => false,
    sendTelemetryDebugPing: async () => false,
    async saveSyncDebugLog(content, defaultFileName) {
      const url = URL.createObjectURL(new Blob([content], { type: 'text/plain;charset=utf-8' }));
      const link = win.document.createElement('a');
      link.href = url;
      link.download = defaultFileName;
      link.click();
      URL.revokeObjectURL(url);
      return true;
    },
    getNoteConflict: async () => null,
    droppedFilePath: () => '',
    showFavoriteContextMenu: async () => null,
    showSortMenu: async () => null,
    async openExternalUrl(text) {
      let url: URL;
      try {
        url = new URL(text);
      } catch {
        return false;
      }
      if (!SAFE_URL_SCHEMES.has(url.protocol)) return false;
      win.open(url.href, '_blank', 'noopener,noreferrer');
      return true;
    },
    onNoteFileChanged: never,
    onNoteContentSaved: never,
    onOpenSettings: never,
    onAppLocaleSelected: never,
    onFolderTreeChanged: never,
    onMetadataChanged: never,
    onSyncProgress: never,
    onSyncActivity: never,
    onSyncDebug: never,

    captureScreenshot: desktopOnly('Screenshot capture is only available in the desktop app.'),
    renderPikchr: desktopOnly('Pikchr rendering is only available in the desktop app.'),
    syncNow: cloudOnly,
    resetICloudWorkspace: cloudOnly,
    getICloudFolderInventory: cloudOnly,
    mapRemoteWorkspaces: cloudOnly,
    mapRemoteWorkspace: cloudOnly,
    addRootToICloud: cloudOnly,
    removeRootFromICloud: cloudOnly,
    checkForUpdates: desktopOnly('Checking for updates is only available in the desktop app.'),
    inspectClipboard: desktopOnly('Clipboard inspection is only available in the desktop app.'),
    reorderRoots: desktopOnly('Reordering folders is only available in the desktop app.'),
    addFolder: desktopOnly('Folder picker is only available in the desktop app.'),
    showFolderContextMenu: desktopOnly('Folder context menu is only available in the desktop app.'),
    createFolder: desktopOnly('Creating folders is only available in the desktop app.'),
    renameFolder: desktopOnly('Renaming folders is only available in the desktop app.'),
    deleteFolder: desktopOnly('Deleting folders is only available in the desktop app.'),
    removeFolder: desktopOnly('Removing folders is only available in the desktop app.'),
    restoreTutorial: desktopOnly('Restoring the tutorial is only available in the desktop app.'),
    moveFolder: desktopOnly('Moving folders is only available in the desktop app.'),
    showFileContextMenu: desktopOnly('File context menu is only available in the desktop app.'),
    showImageContextMenu: desktopOnly('Image context menu is only available in the desktop app.'),
    showAttachmentContextMenu: desktopOnly('Attachment context menu is only available in the desktop app.'),
    showCodeBlockContextMenu: desktopOnly('Code block context menu is only available in the desktop app.'),
    createNote: desktopOnly('Creating notes is only available in the desktop app.'),
    openNoteWindow: desktopOnly('Opening notes in new windows is only available in the desktop app.'),
    duplicateNote: desktopOnly('Duplicating notes is only available in the desktop app.'),
    moveNote: desktopOnly('Moving notes is only available in the desktop app.'),
    importMarkdownFiles: desktopOnly('Importing Markdown files is only available in the desktop app.'),
    renameNote: desktopOnly('Renaming notes is only available in the desktop app.'),
    selectAttachmentFile: desktopOnly('Selecting local files is only available in the desktop app.'),
    copyImageToNoteFolder: desktopOnly('Dropping local images is only available in the desktop app.'),
    copyAttachmentToNoteFolder: desktopOnly('Dropping local attachments is only available in the desktop app.'),
    saveImageToNoteFolder: desktopOnly('Pasting images is only available in the desktop app.'),
    deleteImageFile: desktopOnly('Deleting image files is only available in the desktop app.'),
    deleteAttachmentFile: desktopOnly('Deleting attachment files is only available in the desktop app.'),
    getAttachmentFileInfo: desktopOnly('Reading attachment files is only available in the desktop app.'),
    showAttachmentInFolder: desktopOnly('Showing attachment files is only available in the desktop app.'),
    startExternalImageDrag: desktopOnly('Dragging image files outside the app is only available in the desktop app.'),
    deleteFile: desktopOnly('Deleting notes is only available in the desktop app.'),
    deleteEmptyFile: desktopOnly('Deleting notes is only available in the desktop app.'),
    restoreDeletedNote: desktopOnly('Restoring notes is only available in the desktop app.'),
  };
}
