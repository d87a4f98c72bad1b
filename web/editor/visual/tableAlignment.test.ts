// @vitest-environment happy-dom
import { addColumnAfter } from '@milkdown/kit/prose/tables';
import { TextSelection } from '@milkdown/kit/prose/state';
import type { EditorView } from '@milkdown/kit/prose/view';
import { $prose } from '@milkdown/kit/utils';
import { describe, expect, it } from 'vitest';
import { tableCellAlignmentSchema, tableHeaderAlignmentSchema } from '../markdown/milkdown';
import { tableAlignmentPlugin } from './tableAlignment';
import { destroyTestEditorsAfterEach, testEditorView } from './testing';

destroyTestEditorsAfterEach();

/** The cells of the document's table, row by row, each as "text:alignment". */
function cells(view: EditorView): string {
  const rows: string[] = [];
  view.state.doc.descendants((node) => {
    if (node.type.name === 'table_header_row' || node.type.name === 'table_row') {
      const row: string[] = [];
      node.forEach((cell) => row.push(`${cell.textContent}:${cell.attrs['alignment'] ?? '-'}`));
      rows.push(row.join(' '));
    }
    return !node.isTextblock;
  });
  return rows.join(' / ');
}

/** Where `word` starts in the document, plus `shift`. */
function at(view: EditorView, word: string, shift = 0): number {
  let found = -1;
  view.state.doc.descendants((node, position) => {
    if (found < 0 && node.isText && node.text!.includes(word)) found = position + node.text!.indexOf(word) + shift;
  });
  return found;
}

describe('a column whose header cell the editor makes anew', () => {
  it.each([
    [
      'keeps the alignment of the column under a header cell put back after a selection from a heading into it was deleted',
      (view: EditorView) => view.dispatch(view.state.tr.delete(at(view, 'Head', 2), at(view, 'Alpha', 2))),
      ':center Beta:right / 3:center 4:right',
    ],
    [
      'leaves a column added without an alignment',
      (view: EditorView) => {
        view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, at(view, 'Beta'))));
        addColumnAfter(view.state, view.dispatch);
      },
      'Alpha:center Beta:right :- / 3:center 4:right :-',
    ],
  ])('%s', async (_name, edit, expected) => {
    const view = await testEditorView('## Head\n\n| Alpha | Beta |\n|:-:|--:|\n| 3 | 4 |\n', async (editor) =>
      editor.use([tableCellAlignmentSchema, tableHeaderAlignmentSchema, $prose(() => tableAlignmentPlugin())].flat()),
    );
    edit(view);
    expect(cells(view)).toBe(expected);
  });
});
