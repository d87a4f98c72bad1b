/**
 * Markdown conversion between note files and the editors: pure text functions, no DOM.
 *
 * ```
 * file text ──editorInput──▶ editor input (+ the file line of each line) ──(library parser)──▶ document
 * document's changed blocks ──(library serialiser)──▶ editor Markdown ──editorMarkdownToFile──▶ piece
 * note text ──spliceEdit──▶ the pieces in place of the changed blocks' source, every other byte kept
 * ```
 * The visual editor installs the syntax with `editor.config(configureEditorMarkdown)` and
 * `editor.use(editorMarkdownSyntax)` (maths as nodes that keep their TeX, bare addresses kept
 * bare, tables as people type them, front matter as a code block nobody edits; the kit's own LaTeX
 * feature stays off). `noteSource` pairs the blocks of a freshly read document with their text in
 * the note; `spliceEdit` writes the blocks an edit touched (found by identity) through
 * `pieceWriter` and `respell`, so that only what the user changed is spelled the editor's way.
 * The headless engine and the round-trip harness (`./engine`, `./roundTrip`) need a DOM and are
 * for tests and benchmarks.
 */

export {
  DEFAULT_LAYOUT,
  editorInput,
  frontMatterOf,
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
export { noteSource, pieceWriter, readBlocks, readText, rebaseSource, respell, sourceRange, spliceEdit, type NoteSource, type ReadBlock } from './splice';
export { fileSpacing } from './spacing';
export {
  configureEditorMarkdown,
  editorMarkdownSyntax,
  remarkStringifyOptions,
} from './milkdown';
