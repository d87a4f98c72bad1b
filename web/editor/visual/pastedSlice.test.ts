import { Fragment, Slice, type Node as ProseNode } from '@milkdown/kit/prose/model';
import { EditorState, TextSelection } from '@milkdown/kit/prose/state';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createMarkdownEngine, type MarkdownEngine } from '../markdown/engine';
import { openNote, saveNote } from '../markdown/roundTrip';
import { itemTexts, rememberCopiedItems } from '../markdown/splice';
import { pastedSlice } from './pastedSlice';

let engine: MarkdownEngine;
beforeAll(async () => {
  engine = await createMarkdownEngine();
});
afterAll(async () => {
  rememberCopiedItems([]);
  await engine.destroy();
});

/** Where the text `text` ends (`at` 'end') or starts in `doc`. */
function textAt(doc: ProseNode, text: string, at: 'start' | 'end' = 'end'): number {
  let found = -1;
  doc.descendants((node, pos) => {
    if (found < 0 && node.isText && node.text === text) found = at === 'end' ? pos + node.nodeSize : pos;
  });
  return found;
}

describe('a cut list item pasted', () => {
  const NOTE = '# L\n\n* one\n* two\n\t* tab child\n* three\n\npara\n';

  it.each([
    // The cut from the end of "one" to the end of "tab child" takes the item "two" whole.
    // Written with the line before it, no list beside it: its own bullet.
    ['on an empty line: the item alone, its lines as they were', 'end', true, '# L\n\n* one\n* three\n\npara\n\n* two\n\t* tab child\n'],
    ['at the end of a line: as it was', 'end', false, null],
    ['on an empty line, cut from inside an item\'s text: as it was', 'start', true, null],
  ] as const)('%s', (_name, side, emptyLine, expected) => {
    const note = openNote(engine, NOTE);
    const from = textAt(note.doc, 'one', side);
    const to = textAt(note.doc, 'tab child');
    const within = note.doc.slice(from, to);
    // The clipboard gives the items in the list they came from.
    const slice = new Slice(Fragment.from(note.doc.child(1).copy(within.content)), within.openStart + 1, within.openEnd + 1);
    const items = new Set<ProseNode>();
    note.doc.nodesBetween(from, to, (node, pos) => {
      if (node.type.name === 'list_item' && pos > from) items.add(node);
    });
    rememberCopiedItems(itemTexts(note.source, note.doc, items));
    const cut = saveNote(engine, note, EditorState.create({ doc: note.doc }).tr.delete(from, to).doc).note;
    // The empty line: Enter at the end of the paragraph, saved.
    const end = textAt(cut.doc, 'para');
    const entered = emptyLine ? saveNote(engine, cut, EditorState.create({ doc: cut.doc }).tr.split(end).doc).note : cut;
    const state = EditorState.create({ doc: entered.doc, selection: TextSelection.create(entered.doc, emptyLine ? end + 2 : end) });
    const pasted = pastedSlice(slice, state.selection);
    if (expected === null) {
      expect(pasted).toBe(slice);
      return;
    }
    const tr = state.tr.replaceSelection(pasted);
    // The library's empty paragraph after the list that now ends the note.
    tr.insert(tr.doc.content.size, tr.doc.type.schema.nodes['paragraph']!.create());
    expect(saveNote(engine, entered, tr.doc).text).toBe(expected);
  });
});
