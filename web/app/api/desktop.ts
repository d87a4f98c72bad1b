import type { BridgeEvent, KestovaBridge } from '../bridge';
import { createDesktopMenus } from '../menus';
import { canvasPngEncoder, inspectClipboard, type PngEncoder } from './clipboard';
import { DropPathRegistry, installDropBridge } from './dragdrop';
import { lastPathComponent, normalizeNote, normalizePath as N, normalizeTrees } from './paths';
import type {
  AttachmentCopyResult,
  AttachmentFileInfo,
  DeleteFileResult,
  FolderNode,
  FolderPathResult,
  ICloudFolderInventory,
  MarkdownFile,
  NoteContentSavedPayload,
  NoteFileChangedPayload,
  NotesApi,
  PikchrRenderResult,
  PortabilityReport,
  RemoteWorkspace,
  StateFileKeptPayload,
  StoredNoteConflict,
  SyncStatus,
  TelemetryPreferences,
  Unsubscribe,
  UpdateCheckResult,
} from './types';

const IMAGE_EXTENSIONS = ['apng', 'avif', 'gif', 'jpg', 'jpeg', 'png', 'svg', 'webp'];
const EXTERNAL_URL = /^(https?|mailto):/i;

// The bridge this client runs on, and the contract the shell implements for it, is documented on
// `KestovaBridge` in ../bridge.ts.

export interface DesktopApiOptions {
  /** Encodes clipboard pixels as a PNG data URL; a canvas of the page's document by default. */
  encodePng?: PngEncoder;
}

/**
 * The API object inside the desktop application: commands through the shell's bridge, native
 * dialogs, clipboard and events. Creating it installs the native file drag-and-drop bridge.
 * Back-end refusals reach the caller as the plain error text; nothing is retried or reworded.
 */
export function createDesktopApi(bridge: KestovaBridge, win: Window, options: DesktopApiOptions = {}): NotesApi {
  const encodePng = options.encodePng ?? canvasPngEncoder(win.document);
  const drops = new DropPathRegistry();
  installDropBridge(bridge, win, drops);

  const call = <T>(command: string, args: Record<string, unknown> = {}) =>
    bridge.invoke(command, args) as Promise<T>;
  const request = <T>(command: string, members: Record<string, unknown>) => call<T>(command, { request: members });
  const trees = async (answer: Promise<FolderNode[]>) => normalizeTrees(await answer);
  const note = async (answer: Promise<MarkdownFile>) => normalizeNote(await answer);
  const notes = async (answer: Promise<MarkdownFile[]>) => (await answer).map(normalizeNote);
  const folderPathResult = async (answer: Promise<FolderPathResult>): Promise<FolderPathResult> => {
    const result = await answer;
    return { folderPath: N(result.folderPath), trees: normalizeTrees(result.trees) };
  };
  const pickOneFolder = async (title: string): Promise<string | null> => {
    const chosen = await bridge.dialog.open({ title, directory: true, multiple: false });
    return typeof chosen === 'string' ? chosen : null;
  };
  const subscribe = (event: string, deliver: (record: BridgeEvent) => void): Unsubscribe => {
    // The shell registers asynchronously; cancelling before it has answered does nothing.
    let unlisten: (() => void) | null = null;
    bridge.listen(event, deliver).then(
      (stop) => {
        unlisten = stop;
      },
      (error: unknown) => console.error(`Failed to listen to ${event}`, error),
    );
    return () => unlisten?.();
  };

  return {
    getLaunchMode: () => call<string>('get_launch_mode'),
    captureScreenshot: () => call<boolean>('capture_screenshot'),
    renderPikchr: (source, darkMode) => call<PikchrRenderResult>('render_pikchr', { source, darkMode }),
    getTrees: () => trees(call('get_trees')),
    getMetadata: () => call('get_metadata'),
    saveMetadata: (metadata) => request<boolean>('save_metadata', { metadata }),
    getAppState: () => call('get_app_state'),
    saveAppState: (state) => request<boolean>('save_app_state', { state }),
    setNativeMenuLocale: (locale) => call<boolean>('set_native_menu_locale', { locale }),
    enableSpellChecking: () => call<boolean>('enable_spell_checking'),
    getSyncStatus: () => call<SyncStatus>('get_sync_status'),
    syncNow: () => call<boolean>('sync_now'),
    getRemoteWorkspaces: () => call<RemoteWorkspace[]>('get_remote_workspaces'),
    resetICloudWorkspace: (workspaceId) => request<boolean>('reset_icloud_workspace', { workspaceId }),
    getICloudFolderInventory: (folderPath) =>
      request<ICloudFolderInventory>('get_icloud_folder_inventory', { folderPath: N(folderPath) }),
    inspectWorkspacePortability: (workspacePath) =>
      request<PortabilityReport>('inspect_workspace_portability', { workspacePath: N(workspacePath) }),
    setAppIcon: (appIcon) => request<boolean>('set_app_icon', { appIcon }),
    getTelemetryPreferences: () => call<TelemetryPreferences>('get_telemetry_preferences'),
    setTelemetryEnabled: (enabled) => request<TelemetryPreferences>('set_telemetry_enabled', { enabled }),
    recordActivityPing: () => call<boolean>('record_activity_ping'),
    sendTelemetryDebugPing: () => call<boolean>('send_telemetry_debug_ping'),
    checkForUpdates: () => call<UpdateCheckResult>('check_for_updates'),
    reorderRoots: (orderedRootPaths) => trees(request('reorder_roots', { orderedRootPaths })),
    addRootToICloud: (folderPath) => trees(request('add_root_to_icloud', { folderPath: N(folderPath) })),
    removeRootFromICloud: (folderPath) => trees(request('remove_root_from_icloud', { folderPath: N(folderPath) })),
    createFolder: (parentFolderPath, folderName) => trees(request('create_folder', { parentFolderPath, folderName })),
    renameFolder: (folderPath, folderName) =>
      folderPathResult(request('rename_folder', { folderPath: N(folderPath), folderName })),
    deleteFolder: (folderPath) => trees(request('delete_folder', { folderPath })),
    removeFolder: (folderPath) => trees(request('remove_root', { folderPath })),
    restoreTutorial: () => trees(call('restore_tutorial')),
    moveFolder: (folderPath, targetFolderPath) =>
      folderPathResult(request('move_folder', { folderPath: N(folderPath), targetFolderPath: N(targetFolderPath) })),
    searchNotes: (query) => notes(request('search_notes', { query })),
    listFiles: (folderPath) => notes(request('list_files', { folderPath: N(folderPath) })),
    createNote: (folderPath) => note(request('create_note', { folderPath: N(folderPath) })),
    openNoteWindow: (filePath) => request<boolean>('open_note_window', { filePath: N(filePath) }),
    duplicateNote: (filePath) => note(request('duplicate_note', { filePath: N(filePath) })),
    moveNote: (filePath, targetFolderPath) =>
      note(request('move_note', { filePath: N(filePath), targetFolderPath: N(targetFolderPath) })),
    importMarkdownFiles: (sourcePaths, targetFolderPath, mode) =>
      notes(request('import_markdown_files', { sourcePaths, targetFolderPath: N(targetFolderPath), mode })),
    renameNote: (filePath, fileName) => note(request('rename_note', { filePath: N(filePath), fileName })),
    readFile: (filePath) => request<string>('read_file', { filePath: N(filePath) }),
    isNoteWritable: (filePath) => request<boolean>('is_note_writable', { filePath: N(filePath) }),
    getNoteConflict: (filePath) => request<StoredNoteConflict | null>('get_note_conflict', { filePath: N(filePath) }),
    writeFile: (filePath, content, expectedContent) =>
      request<boolean>('write_file', expectedContent === undefined ? { filePath, content } : { filePath, content, expectedContent }),
    copyImageToNoteFolder: (notePath, sourcePath, folderName) =>
      request<AttachmentCopyResult>('copy_image_to_note_folder', { notePath, sourcePath, folderName }),
    copyAttachmentToNoteFolder: (notePath, sourcePath, folderName) =>
      request<AttachmentCopyResult>('copy_attachment_to_note_folder', { notePath, sourcePath, folderName }),
    saveImageToNoteFolder: (notePath, fileName, folderName, data) =>
      request<AttachmentCopyResult>('save_image_to_note_folder', { notePath, fileName, folderName, data }),
    deleteImageFile: (notePath, source) => request<boolean>('delete_image_file', { notePath, source }),
    deleteAttachmentFile: (notePath, source) => request<boolean>('delete_attachment_file', { notePath, source }),
    getAttachmentFileInfo: (notePath, source) =>
      request<AttachmentFileInfo>('get_attachment_file_info', { notePath, source }),
    resolveAttachmentPath: (notePath, source) => request<string>('resolve_attachment_path', { notePath, source }),
    startExternalImageDrag: (notePath, source) => request<boolean>('start_external_image_drag', { notePath, source }),
    deleteFile: (filePath) => request<DeleteFileResult>('delete_file', { filePath: N(filePath) }),
    deleteEmptyFile: (filePath) => request<boolean>('delete_empty_file', { filePath: N(filePath) }),
    restoreDeletedNote: (filePath) => note(request('restore_deleted_note', { filePath: N(filePath) })),

    async addFolder() {
      const folderPath = await pickOneFolder('Add notes folder');
      return trees(folderPath === null ? call('get_trees') : request('add_root', { folderPath }));
    },
    async mapRemoteWorkspaces() {
      const basePath = await pickOneFolder('Choose a folder for synced Kestova workspaces');
      if (basePath === null) return call<RemoteWorkspace[]>('get_remote_workspaces');
      return request<RemoteWorkspace[]>('map_remote_workspaces', { basePath: N(basePath) });
    },
    async mapRemoteWorkspace(workspaceId) {
      const basePath = await pickOneFolder('Choose where to add the iCloud folder');
      if (basePath === null) return null;
      return trees(request('map_remote_workspace', { workspaceId, basePath: N(basePath) }));
    },
    async saveSyncDebugLog(content, defaultFileName) {
      const filePath = await bridge.dialog.save({
        defaultPath: defaultFileName,
        filters: [{ name: 'Log files', extensions: ['log', 'txt'] }],
      });
      if (filePath === null) return false;
      return request<boolean>('save_sync_debug_log', { filePath: N(filePath), content });
    },
    async selectAttachmentFile(kind) {
      const chosen = await bridge.dialog.open({
        multiple: true,
        ...(kind === 'image' ? { filters: [{ name: 'Images', extensions: IMAGE_EXTENSIONS }] } : {}),
      });
      const paths = chosen === null ? [] : Array.isArray(chosen) ? chosen : [chosen];
      return paths.map((path) => ({ path, name: lastPathComponent(path) }));
    },

    async showAttachmentInFolder(notePath, source) {
      const path = await request<string>('resolve_attachment_path', { notePath, source });
      await bridge.opener.revealItemInDir(path);
      return true;
    },
    async openExternalUrl(url) {
      if (!EXTERNAL_URL.test(url)) return false;
      await bridge.opener.openUrl(url);
      return true;
    },
    inspectClipboard: () => inspectClipboard(bridge, encodePng),
    droppedFilePath: (file) => drops.pathFor(file),

    ...createDesktopMenus(bridge),

    onOpenSettings: (callback) => subscribe('notes:open-settings', () => callback()),
    onAppLocaleSelected: (callback) => subscribe('notes:set-app-locale', (record) => callback(record.payload)),
    onNoteContentSaved: (callback) =>
      subscribe('notes:note-content-saved', (record) => callback(record.payload as NoteContentSavedPayload)),
    onNoteFileChanged: (callback) => subscribe('notes:note-file-changed', (record) => callback(record.payload as NoteFileChangedPayload)),
    onFolderTreeChanged: (callback) => subscribe('notes:folder-tree-changed', (record) => callback(record)),
    onMetadataChanged: (callback) => subscribe('notes:metadata-changed', (record) => callback(record)),
    onSyncProgress: (callback) => subscribe('notes:sync-progress', (record) => callback(record.payload as string)),
    onSyncActivity: (callback) => subscribe('notes:sync-activity', (record) => callback(record.payload as string)),
    onSyncDebug: (callback) => subscribe('notes:sync-debug', (record) => callback(record.payload as string)),
    onStateFileKept: (callback) =>
      subscribe('notes:state-file-kept', (record) => callback(record.payload as StateFileKeptPayload)),
  };
}
