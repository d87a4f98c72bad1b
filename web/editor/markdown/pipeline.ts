/**
 * The visual editor's write path, as one pure function: what the editor does with the Markdown its
 * library reports before the text becomes the note's content.
 */

import { keepAdjacentHeadings, restoreCodeBlockTrailingNewlines } from './blocks';
import { normalizeTaskMarkers, restoreBulletMarkers } from './bullets';
import { fromEditorMarkdownSteps, type ConversionOptions } from './layout';
import { cleanPastedMarkdown } from './paste';
import { restoreBlankRunsSteps } from './spacing';
import { finish, keepUneditedSpellingSteps } from './unedited';

/** What the write path needs besides the editor's Markdown. */
export interface WriteBackOptions extends Omit<ConversionOptions, 'baseline'> {
  /** The note text as the editors hold it now (`content`). */
  content: string;
  /** The text the bullet characters are restored against (`bulletBaseline`); default `content`. */
  bulletBaseline?: string;
  /** The raw source field's text when one is shown (split view). */
  rawText?: string;
  /** The texts of the document's code blocks, in order. */
  codeBlockTexts?: readonly string[];
  /** Markdown just pasted from Apple Notes, to clean the editor's rendering of it against. */
  pasteSource?: string | null;
}

/** The editor's Markdown → the note text to commit. */
export function editorMarkdownToFile(markdown: string, options: WriteBackOptions): string {
  return finish(editorMarkdownToFileSteps(markdown, options));
}

/**
 * `editorMarkdownToFile` in steps, for a caller that gives the page its turn between them (a
 * large note takes a second or more); the generator's return value is the note text.
 */
export function* editorMarkdownToFileSteps(markdown: string, options: WriteBackOptions): Generator<void, string, void> {
  const baseline = options.bulletBaseline ?? options.content;
  let text = restoreCodeBlockTrailingNewlines(markdown, options.codeBlockTexts ?? []);
  yield;
  text = restoreBulletMarkers(baseline, text);
  yield;
  text = normalizeTaskMarkers(text);
  if (options.pasteSource) text = cleanPastedMarkdown(text, options.pasteSource);
  yield;
  text = yield* fromEditorMarkdownSteps(text, { ...options, baseline: options.content });
  yield;
  text = restoreBulletMarkers(options.rawText ?? baseline, text);
  yield;
  text = keepAdjacentHeadings(options.content, text);
  // The file's spelling of everything the user left alone (compared with line feeds only).
  const windows = /\r\n/.test(text);
  const file = options.content.replace(/\r\n/g, '\n');
  let kept = yield* keepUneditedSpellingSteps(file, text.replace(/\r\n/g, '\n'), options.emptyLines === true);
  yield;
  // Lines the spelling put back bring back the file's spacing around them.
  if (options.emptyLines !== true) kept = yield* restoreBlankRunsSteps(file, kept);
  return windows ? kept.replace(/\n/g, '\r\n') : kept;
}
