/**
 * Markdown conversion between note files and the editors: pure text functions, no DOM. The visual
 * editor loads `toEditorMarkdown(file)` and writes back `fromEditorMarkdown(its Markdown)`, then
 * restores the file's bullets and layout with the rules below.
 */

export {
  DEFAULT_LAYOUT,
  fromEditorMarkdown,
  layoutForEditor,
  layoutForFile,
  toEditorMarkdown,
  type ConversionOptions,
  type ImageAddressing,
  type LayoutOptions,
} from './layout';
export { listKinds, normalizeTaskMarkers, restoreBulletMarkers } from './bullets';
export { keepAdjacentHeadings, restoreCodeBlockTrailingNewlines } from './blocks';
export {
  extractHighlightSpans,
  HIGHLIGHT_END_MARKER,
  highlightBackground,
  highlightStartMarker,
  insertHighlightMarkers,
  removeHighlightMarkers,
  type HighlightRecord,
} from './highlights';
export { mapCaretOverRuns, newItemIdentifier, newItemMarker, stripInvisibleRuns } from './invisible';
export { inlineReferenceLinks, referenceKey } from './referenceLinks';
export { checklistLines, moveCompletedTasksDown } from './tasks';
export { appendAtEnd, insertAtLineBoundary, linkOnEnter, type TextEdit } from './insert';
export { listLineKind, type ListKind } from './lines';
