import { describe, expect, it } from 'vitest';
import { insertsTable, mayHoldTable } from './crepe';
import { destroyTestEditorsAfterEach, testEditorView } from './testing';

destroyTestEditorsAfterEach();

describe('a note that may hold a table', () => {
  it.each([
    ['| a | b |\n| --- | :-: |\n| 1 | 2 |', true],
    ['a | b\n--- | ---\n1 | 2', true],
    ['text\r\n|---|\r\n', true],
    ['Title\n---\n\ntext', false],
    ['- item\n- | pipe in text', false],
    ['', false],
  ])('%j: %s', (markdown, expected) => {
    expect(mayHoldTable(markdown)).toBe(expected);
  });
});

describe('a step that puts a table in', () => {
  it('is told from one that puts in text, or changes a table already there', async () => {
    const view = await testEditorView('| a | b |\n| --- | --- |\n| 1 | 2 |\n\ntext');
    const { doc, tr } = view.state;
    const table = doc.firstChild!;
    expect(insertsTable(view.state.tr.insert(doc.content.size, table))).toBe(true);
    expect(insertsTable(tr.insertText('more', doc.content.size - 1))).toBe(false);
    expect(insertsTable(view.state.tr.insertText('3', 8))).toBe(false);
  });
});
