/**
 * Markdown conversion between note files and the editors: pure text functions, no DOM.
 *
 * ```
 * file text ──toEditorMarkdown──▶ editor input ──(library parser)──▶ document
 * document ──(library serialiser)──▶ editor Markdown ──editorMarkdownToFile──▶ note text
 * ```
 * The visual editor installs the syntax with `editor.config(configureEditorMarkdown)` and
 * `editor.use(editorMarkdownSyntax)` (maths as nodes that keep their TeX, bare addresses kept
 * bare, tables as people type them; the kit's own LaTeX feature stays off). `editorMarkdownToFile`
 * is the whole write path: pass `content` (the note as loaded, which keeps its spacing, escapes,
 * line breaks, highlights and bullets wherever the user did not edit), `codeBlockTexts`, the
 * display options and, while a new-item marker is pending, `keepInvisibleRuns`.
 * The headless engine and the round-trip harness (`./engine`, `./roundTrip`) need a DOM and are
 * for tests.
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
  highlightMarkersToSpans,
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
export { fileSpacing } from './spacing';
export {
  configureEditorMarkdown,
  editorMarkdownSyntax,
  remarkStringifyOptions,
} from './milkdown';
