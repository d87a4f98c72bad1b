/** What the other folders of the page may use of the frame. */
export type { KestovaBridge } from './bridge';
export type * from './api/types';
export { normalizePath, normalizeNote, normalizeTrees, lastPathComponent } from './api/paths';
export { NATIVE_FILE_DRAG_EVENT, NATIVE_FILE_DROP_EVENT } from './api/dragdrop';
export type { NativeFileDragDetail, NativeFileDropDetail } from './api/dragdrop';
export type { FeatureSet, PageFeatures } from './features';
export type { FocusLane, FocusTarget, Page, RenderEditorLaneOptions } from './page';
export type { EditorViewMode, JiraLane, PageState, SyncLine, WindowBounds } from './state';
export { findFolder, folderPaths, parentPath, SYNC_DEBUG_LIMIT } from './state';
export { escapeHtml, errorMessage, hasCommandModifier } from './text';
export { changeLocale, refreshTrees } from './events';
export { startScreenshotCapture, SCREENSHOT_WAITS } from './screenshot';
export { setSidebarCollapsed, TOAST_DURATION_MS } from './render';
export { isJiraView, DRAG_REGION_ATTRIBUTE } from './views';
export { LIST_SORT_MODES, isListSortMode, sortFamily, type ListSortMode } from './menuModels';
export * from './i18n';
