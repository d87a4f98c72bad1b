/**
 * The round-trip harness: a note opened in the editor (its text → the editor's input → the
 * document, with each block's source) and saved after an edit of the document, as the visual
 * editor does it. It tells where the result first differs from the note.
 */

import type { Node as ProseNode } from '@milkdown/kit/prose/model';

import type { MarkdownEngine } from './engine';
import { editorInput, type LayoutOptions } from './layout';
import { noteSource, pieceWriter, spliceEdit, type NoteSource } from './splice';

/** The first line where two texts differ (1-based), with both versions of it. */
export interface LineDifference {
  line: number;
  expected: string | undefined;
  actual: string | undefined;
}

/** The first differing line of two texts, or null when they are the same. */
export function firstDifference(expected: string, actual: string): LineDifference | null {
  if (expected === actual) return null;
  const a = expected.split('\n');
  const b = actual.split('\n');
  let i = 0;
  while (i < a.length && i < b.length && a[i] === b[i]) i++;
  return { line: i + 1, expected: a[i], actual: b[i] };
}

/** A note open in the headless editor. */
export interface OpenNote {
  doc: ProseNode;
  source: NoteSource;
}

/** Opens a note text: its document and its blocks' sources (an error when they cannot be told). */
export function openNote(engine: MarkdownEngine, text: string, layout?: Partial<LayoutOptions>): OpenNote {
  const input = editorInput(text, layout);
  const { doc, blocks } = engine.read(input.markdown);
  const source = noteSource(text, input, blocks, layout);
  if (!source) throw new Error('The blocks of the note could not be placed in its text.');
  return { doc, source };
}

/** Saves an edited document of an open note: the new text and the note as open after the save. */
export function saveNote(engine: MarkdownEngine, note: OpenNote, doc: ProseNode, layout?: Partial<LayoutOptions>): { text: string; note: OpenNote } {
  const { text, source } = spliceEdit(note.source, doc, pieceWriter(engine.serialize, { ...layout }));
  return { text, note: { doc, source } };
}

/** A text after a trip through the editor, and how it first differs from the original. */
export interface RoundTrip {
  result: string;
  difference: LineDifference | null;
}

/** Opens a note text in the editor and saves it untouched. */
export function roundTrip(engine: MarkdownEngine, text: string, layout?: Partial<LayoutOptions>): RoundTrip {
  const note = openNote(engine, text, layout);
  const result = saveNote(engine, note, note.doc, layout).text;
  return { result, difference: firstDifference(text, result) };
}

/** A one-line description of a difference for a test report. */
export function describeDifference(name: string, difference: LineDifference): string {
  return `${name}: line ${difference.line}: ${JSON.stringify(difference.expected)} became ${JSON.stringify(difference.actual)}`;
}
