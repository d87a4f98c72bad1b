/**
 * The Markdown conversions the visual editor uses, in one place. They come with the editor's own
 * script chunk (see visual/crepe.ts): the write path needs the Markdown parser, which the page's
 * first paint does not.
 */
export { stripInvisibleRuns } from './markdown/invisible';
export { editorInput, toEditorMarkdown, type ConversionOptions, type EditorInput } from './markdown/layout';
export { extractHighlightSpans, highlightBackground, type HighlightRecord } from './markdown/highlights';
export { listKinds, restoreBulletMarkers } from './markdown/bullets';
export { markdownParts } from './markdown/parts';
export { moveCompletedTasksDown } from './markdown/tasks';
export { appleHtmlToMarkdown } from './markdown/appleHtml';
export { applePasteIdentifier, applePasteInput, replacePasteRegion } from './markdown/paste';
export { editorMarkdownToFile, type WriteBackOptions } from './markdown/pipeline';
export { itemTexts, noteSource, pieceWriter, readText, rebaseSource, rememberCopiedItems, respell, spliceEdit, type NoteSource, type ReadBlock } from './markdown/splice';
