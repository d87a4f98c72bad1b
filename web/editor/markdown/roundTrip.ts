/**
 * The round-trip harness: note text → editor input → the editor's document → the editor's
 * Markdown → file text, as the visual editor does it for a note nobody edited. It tells where the
 * result first differs from the note.
 */

import type { MarkdownEngine } from './engine';
import { toEditorMarkdown, type LayoutOptions } from './layout';
import { editorMarkdownToFile } from './pipeline';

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

/** A text after a trip through the editor, and how it first differs from the original. */
export interface RoundTrip {
  result: string;
  difference: LineDifference | null;
}

/** Runs a note text through the editor and back. */
export function roundTrip(engine: MarkdownEngine, text: string, layout?: Partial<LayoutOptions>): RoundTrip {
  const doc = engine.parse(toEditorMarkdown(text, layout));
  const codeBlockTexts: string[] = [];
  doc.descendants((node) => {
    if (node.type.name === 'code_block') codeBlockTexts.push(node.textContent);
  });
  const result = editorMarkdownToFile(engine.serialize(doc), { ...layout, content: text, codeBlockTexts });
  return { result, difference: firstDifference(text, result) };
}

/** A one-line description of a difference for a test report. */
export function describeDifference(name: string, difference: LineDifference): string {
  return `${name}: line ${difference.line}: ${JSON.stringify(difference.expected)} became ${JSON.stringify(difference.actual)}`;
}
