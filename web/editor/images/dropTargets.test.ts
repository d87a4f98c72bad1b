import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Fragment, Schema, type Node as ProseNode } from '@milkdown/kit/prose/model';
import { EditorState, TextSelection } from '@milkdown/kit/prose/state';
import { createMarkdownEngine, type MarkdownEngine } from '../markdown/engine';
import { DEFAULT_LAYOUT } from '../markdown/layout';
import { openNote, saveNote } from '../markdown/roundTrip';
import { caretDropTarget, insertAtTarget, isFileLines, moveImageRange, type DropTarget } from './dropTargets';

const schema = new Schema({
  nodes: {
    doc: { content: 'block+' },
    paragraph: { group: 'block', content: 'inline*' },
    bullet_list: { group: 'block', content: 'list_item+' },
    list_item: { content: 'paragraph block*', attrs: { checked: { default: null } } },
    text: { group: 'inline' },
    image: { group: 'inline', inline: true, attrs: { src: { default: '' }, alt: { default: '' } } },
  },
});

const img = (alt: string) => schema.nodes['image']!.create({ src: `images/${alt}.png`, alt });
const p = (...content: Array<ProseNode | string>) =>
  schema.nodes['paragraph']!.create(null, content.map((c) => (typeof c === 'string' ? schema.text(c) : c)));
const li = (...blocks: ProseNode[]) => schema.nodes['list_item']!.create({ checked: false }, blocks);
const ul = (...items: ProseNode[]) => schema.nodes['bullet_list']!.create(null, items);
const docOf = (...blocks: ProseNode[]) => schema.nodes['doc']!.create(null, blocks);
const state = (...blocks: ProseNode[]) => EditorState.create({ doc: docOf(...blocks) });

/** A compact picture of a document: one entry per block, lists as nested arrays. */
function shape(node: ProseNode): unknown[] {
  const out: unknown[] = [];
  node.forEach((block) => {
    if (block.type.name === 'paragraph') {
      out.push(block.content.size === 0 ? '∅' : block.firstChild?.type.name === 'image' && block.childCount === 1 ? `img:${block.firstChild.attrs['alt']}` : block.textContent);
    } else if (block.type.name === 'list_item') {
      out.push(`• ${block.textContent}`);
    } else {
      out.push(shape(block));
    }
  });
  return out;
}

const at = (from: number, to = from, extra: Partial<DropTarget> = {}): DropTarget => ({ from, to, indicatorY: 0, ...extra });

describe('file lines', () => {
  it.each([
    ['![a](images/a.png)\n\n[Report](attachments/report.pdf)', true],
    ['  ![](images/a.png)  ', true],
    ['[](x.pdf)', false],
    ['![a](images/a b.png)', false],
    ['![a](images/a.png "title")', false],
    ['text ![a](images/a.png)', false],
    ['', false],
  ])('%j → %s', (markdown, expected) => {
    expect(isFileLines(markdown)).toBe(expected);
  });
});

describe('inserting at a drop target', () => {
  const parsed = docOf(p(img('one')), p('Report'));

  it.each([
    ['with empty lines shown puts each image paragraph between empty ones', true, ['Top', '∅', 'img:one', '∅', 'Report', 'End']],
    ['without them puts no empty paragraph in', false, ['Top', 'img:one', 'Report', 'End']],
  ])('replaces an empty paragraph, and %s', (_what, emptyLines, expected) => {
    const s = state(p('Top'), p(), p('End'));
    const tr = insertAtTarget(s, parsed, at(5, 7), true, emptyLines)!;
    expect(shape(tr.doc)).toEqual(expected);
  });

  it('beside a list item inserts list items with the item attributes', () => {
    const s = state(ul(li(p('first'))), p('after'));
    // After the first item: inside the list, behind the item.
    const end = 1 + s.doc.firstChild!.firstChild!.nodeSize;
    const tr = insertAtTarget(s, parsed, at(end, end, { insertAs: 'listItem', listItemAttrs: { checked: false } }), true, true)!;
    expect(shape(tr.doc)).toEqual([['• first', '• ', '• Report'], 'after']);
    expect(tr.doc.firstChild!.child(1).firstChild!.firstChild!.type.name).toBe('image');
  });

  it('inserts other Markdown as parsed', () => {
    const s = state(p('Top'));
    const tr = insertAtTarget(s, docOf(p('a'), p(), p('b')), at(s.doc.content.size), false, true)!;
    expect(shape(tr.doc)).toEqual(['Top', 'a', '∅', 'b']);
  });
});

describe('files inserted into a note, as the note is then saved', () => {
  let engine: MarkdownEngine;
  beforeAll(async () => {
    engine = await createMarkdownEngine();
  });
  afterAll(async () => {
    await engine.destroy();
  });

  const PIC = '![dropped pic](images/dropped%20pic.png)';
  const REPORT = '[report.pdf](attachments/report.pdf)';
  /** Where the files go: before the top-level block `index` (its count: after the last), or in place of it. */
  it.each([
    ['between two paragraphs', 'Alpha para.\n\nBeta para.\n', PIC, 1, 'before', `Alpha para.\n\n${PIC}\n\nBeta para.\n`],
    ['before the first paragraph', 'Alpha para.\n\nBeta para.\n', PIC, 0, 'before', `${PIC}\n\nAlpha para.\n\nBeta para.\n`],
    ['after the last paragraph', 'Alpha para.\n\nBeta para.\n', PIC, 2, 'before', `Alpha para.\n\nBeta para.\n\n${PIC}\n`],
    ['an image and a link between two paragraphs', 'Alpha para.\n\nBeta para.\n', `${PIC}\n\n${REPORT}`, 1, 'before', `Alpha para.\n\n${PIC}\n\n${REPORT}\n\nBeta para.\n`],
    ['in place of the empty paragraph the caret is in', 'last line\n', PIC, 1, 'replace', `last line\n\n${PIC}\n`],
  ] as const)('writes no empty line the user did not type: %s', (_what, text, markdown, index, how, expected) => {
    const note = openNote(engine, text, DEFAULT_LAYOUT);
    // The empty paragraph the caret is in when the user pressed Enter after the last line.
    const doc = how === 'replace' ? note.doc.copy(note.doc.content.append(Fragment.from(note.doc.type.schema.nodes['paragraph']!.create()))) : note.doc;
    let from = 0;
    for (let i = 0; i < index; i++) from += doc.child(i).nodeSize;
    const to = how === 'replace' ? from + doc.child(index).nodeSize : from;
    const tr = insertAtTarget(EditorState.create({ doc }), engine.parse(markdown), at(from, to), isFileLines(markdown), DEFAULT_LAYOUT.emptyLines)!;
    expect(saveNote(engine, note, tr.doc, DEFAULT_LAYOUT).text).toBe(expected);
  });
});

describe('the caret target of chosen files', () => {
  const place = (s: EditorState, from: number, to = from) => s.apply(s.tr.setSelection(TextSelection.create(s.doc, from, to)));

  it.each([
    ['an empty paragraph is replaced', state(p('Top'), p()), 6, 6, at(5, 7)],
    ['a caret at the block start goes before', state(p('Top'), p('Next')), 6, 6, at(5)],
    ['a caret inside goes after', state(p('Top'), p('Next')), 7, 7, at(11)],
    ['a selection at the start goes after', state(p('Top'), p('Next')), 6, 8, at(11)],
    ['a caret at the start of a list goes before the list', state(p('Top'), ul(li(p('item')))), 8, 8, at(5)],
  ])('%s', (_what, s, from, to, expected) => {
    expect(caretDropTarget(place(s, from, to))).toEqual(expected);
  });
});

describe('moving an image', () => {
  it('moves its paragraph, and nothing when dropped onto itself or right after it', () => {
    const s = state(p('Top'), p(img('a')), p('End'));
    const range = { from: 5, to: 8 };
    expect(moveImageRange(s, range, at(5))).toBeNull();
    expect(moveImageRange(s, range, at(8))).toBeNull();
    expect(shape(moveImageRange(s, range, at(0))!.doc)).toEqual(['img:a', 'Top', 'End']);
    expect(shape(moveImageRange(s, range, at(s.doc.content.size))!.doc)).toEqual(['Top', 'End', 'img:a']);
  });

  it('takes an image out of text into a paragraph of its own, or a list item beside items', () => {
    const s = state(p('x ', img('a'), ' y'), ul(li(p('item'))));
    const image = { from: 3, to: 4 };
    expect(shape(moveImageRange(s, image, at(0))!.doc)).toEqual(['img:a', 'x  y', ['• item']]);
    const afterItem = s.doc.content.size - 1;
    const moved = moveImageRange(s, image, at(afterItem, afterItem, { insertAs: 'listItem', listItemAttrs: { checked: null } }))!;
    expect(shape(moved.doc)).toEqual(['x  y', ['• item', '• ']]);
    expect(moved.doc.lastChild!.lastChild!.firstChild!.firstChild!.type.name).toBe('image');
  });
});
