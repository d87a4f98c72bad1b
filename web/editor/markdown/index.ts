/**
 * Markdown conversion between note files and the editors: pure text functions, no DOM. The visual
 * editor loads `toEditorMarkdown(file)` and writes back `fromEditorMarkdown(its Markdown)`, then
 * restores the file's bullets and layout with the rules below (`editorMarkdownToFile` does all of
 * it). The headless engine and the round-trip harness (`./engine`, `./roundTrip`) need a DOM and
 * are for tests.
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
export { appleHtmlToMarkdown, isAppleNotesHtml } from './appleHtml';
export { applePasteIdentifier, applePasteInput, applePasteMarkers, cleanPastedMarkdown, replacePasteRegion } from './paste';
export { editorMarkdownToFile, type WriteBackOptions } from './pipeline';
export { renderMarkdown, restoreEscapedLines } from './escapes';
export { restoreBlankRuns } from './spacing';
export {
  configureEditorMarkdown,
  editorMarkdownSyntax,
  remarkStringifyOptions,
} from './milkdown';
