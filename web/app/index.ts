/**
 * The frame's door: what the feature folders may use of it. Features import `app/` through this
 * file only (fixtures for their tests come from `app/testing`).
 */
export type { KestovaBridge } from './bridge';
export type * from './api/types';
export { NOTE_CHANGED_ON_DISK } from './api/types';
export { normalizePath, normalizeNote, normalizeTrees, lastPathComponent } from './api/paths';
export { NATIVE_FILE_DRAG_EVENT, NATIVE_FILE_DROP_EVENT } from './api/dragdrop';
export type { NativeFileDragDetail, NativeFileDropDetail } from './api/dragdrop';
export type {
  EditorConflictTexts,
  FeatureSet,
  FocusLane,
  FocusTarget,
  LibraryChangeOptions,
  Page,
  PageFeatures,
  PageFlags,
  RenderEditorLaneOptions,
  Translator,
  View,
  ViewContext,
} from './types';
export type {
  ConflictResolution,
  ConflictRow,
  ConflictSegment,
  ConflictSide,
  EditorViewMode,
  JiraLane,
  PageState,
  SyncLine,
  WindowBounds,
} from './state';
export { closeActiveFolder, closeConflictReview, closedEditorMenus, closedInventory, closedListMenus, closeOpenNote, conflictNotePath, dropConflictPostponement, findFolder, folderPaths, parentPath, rewriteFolderPaths, SYNC_DEBUG_LIMIT } from './state';
export { changeLocale, refreshTrees, refreshTreesOnce, treeChangeSeen } from './events';
export { startScreenshotCapture, SCREENSHOT_WAITS } from './screenshot';
export { focusTarget, redrawContent, redrawPart, renderSettingsDialog, restorePendingFocus, setSidebarCollapsed, showMetadataChange, showOverlay, TOAST_DURATION_MS } from './render';
export { isJiraView } from './views';
export { priorityMenuView, tagMenuView } from './noteMenus';
export { LIST_SORT_MODES, isListSortMode, sortFamily, type ListSortMode } from './menuModels';
export * from './i18n';
export * from './model';
export { attachmentStrip, attachmentSummaryMarkup } from './attachmentViews';
