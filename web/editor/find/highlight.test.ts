import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { EditorState } from '@milkdown/kit/prose/state';

import { toEditorMarkdown } from '../markdown';
import { createMarkdownEngine, type MarkdownEngine } from '../markdown/engine';
import { documentMatches, findHighlightKey, findHighlightPlugin, setFindSearch } from './highlight';

let engine: MarkdownEngine;
beforeAll(async () => {
  engine = await createMarkdownEngine();
});
afterAll(async () => {
  await engine.destroy();
});

const docOf = (markdown: string) => engine.parse(toEditorMarkdown(markdown));
const texts = (markdown: string, query: string) => {
  const doc = docOf(markdown);
  return documentMatches(doc, query).map(({ from, to }) => doc.textBetween(from, to));
};

describe('matches in the visual document', () => {
  it.each([
    ['across marks inside one block', 'A **No**te and a NOTE', 'note', ['Note', 'NOTE']],
    ['never across two paragraphs', 'first note\n\nsecond', 'note second', []],
    ['in list items, quotes and headings', '# Note\n\n- a note\n\n> note', 'NOTE', ['Note', 'note', 'note']],
    ['inside a table cell', '| a | b |\n| - | - |\n| İstanbul | x |', 'i̇stanbul', ['İstanbul']],
  ])('%s', (_name, markdown, query, expected) => {
    expect(texts(markdown, query)).toEqual(expected);
  });
});

describe('the highlight plug-in', () => {
  it('decorates the matches, the active one apart, and follows document changes', () => {
    let state = EditorState.create({ doc: docOf('note one note two'), plugins: [findHighlightPlugin()] });
    state = state.apply(setFindSearch(state.tr, { query: 'note', active: 1 }));
    const classes = () =>
      findHighlightKey
        .getState(state)!
        .decorations.find()
        .map((decoration) => [
          state.doc.textBetween(decoration.from, decoration.to),
          (decoration as unknown as { type: { attrs: { class: string } } }).type.attrs.class,
        ]);
    expect(classes()).toEqual([
      ['note', 'editor-find-match'],
      ['note', 'editor-find-match is-active'],
    ]);
    state = state.apply(state.tr.insertText('Note ', 1));
    expect(classes().map(([text]) => text)).toEqual(['Note', 'note', 'note']);
    state = state.apply(setFindSearch(state.tr, { query: '', active: -1 }));
    expect(classes()).toEqual([]);
  });
});
