/**
 * The visual editor's write path for a piece of the document (the blocks an edit touched), as one
 * pure function: what the editor does with the Markdown its library writes for those blocks
 * before the piece takes their place in the note (see splice.ts).
 */

import { keepAdjacentHeadings, restoreCodeBlockTrailingNewlines } from './blocks';
import { normalizeTaskMarkers, restoreBulletMarkers } from './bullets';
import { fromEditorMarkdownSteps, type ConversionOptions } from './layout';
import { finish } from './lines';
import { cleanPastedMarkdown } from './paste';

/** What the write path needs besides the editor's Markdown. */
export interface WriteBackOptions extends Omit<ConversionOptions, 'baseline'> {
  /** The piece's text as the note holds it now (its blocks' own source; empty for new blocks). */
  content: string;
  /** The text the bullet characters are restored against; default `content`. */
  bulletBaseline?: string;
  /** The texts of the piece's code blocks, in order. */
  codeBlockTexts?: readonly string[];
  /** Markdown just pasted from Apple Notes, to clean the editor's rendering of it against. */
  pasteSource?: string | null;
}

/** The editor's Markdown → the note text to commit. */
export function editorMarkdownToFile(markdown: string, options: WriteBackOptions): string {
  return finish(editorMarkdownToFileSteps(markdown, options));
}

/**
 * `editorMarkdownToFile` in steps, for a caller that gives the page its turn between them; the
 * generator's return value is the note text.
 */
export function* editorMarkdownToFileSteps(markdown: string, options: WriteBackOptions): Generator<void, string, void> {
  const baseline = options.bulletBaseline ?? options.content;
  let text = restoreCodeBlockTrailingNewlines(markdown, options.codeBlockTexts ?? []);
  text = restoreBulletMarkers(baseline, text);
  text = normalizeTaskMarkers(text);
  if (options.pasteSource) text = cleanPastedMarkdown(text, options.pasteSource);
  yield;
  text = yield* fromEditorMarkdownSteps(text, { ...options, baseline: options.content });
  yield;
  // The paste cleaning and the layout rule work on "-" bullets: the baseline's come back.
  text = restoreBulletMarkers(baseline, text);
  return keepAdjacentHeadings(options.content, text);
}
