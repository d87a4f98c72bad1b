import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import { tests as specExamples } from 'commonmark-spec';
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { Fragment, Slice } from '@milkdown/kit/prose/model';
import { joinBackward, splitBlock, toggleMark } from '@milkdown/kit/prose/commands';
import { liftListItem, sinkListItem, splitListItem } from '@milkdown/kit/prose/schema-list';
import { EditorState, TextSelection, type Command } from '@milkdown/kit/prose/state';
import { addColumnAfter, addColumnBefore, addRowAfter, addRowBefore, CellSelection, deleteColumn, deleteRow, fixTables, setCellAttr } from '@milkdown/kit/prose/tables';
import { Transform } from '@milkdown/kit/prose/transform';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { handleBlockAt, moveBlock } from '../visual/blockMove';
import { keptColumnAlignments } from '../visual/tableAlignment';
import { createMarkdownEngine, type MarkdownEngine } from './engine';
import { isFrontMatter } from './milkdown';
import { openNote, saveNote } from './roundTrip';
import { copiedItemText, itemRanges, itemTexts, nestedListRanges, pieceWriter, rememberCopiedItems, respell, respellLine, sourceRange, sourceRanges, spliceEdit, type NoteSource } from './splice';
import { markdownFiles, seededRandom } from './testing';

let engine: MarkdownEngine;
beforeAll(async () => {
  engine = await createMarkdownEngine();
});
afterAll(async () => {
  await engine.destroy();
});

/** Extensions of the file dialect beyond CommonMark, in the spec's form: tables, task items, strikethrough, autolinks. */
const GFM_EXAMPLES = [
  '| a | b |\n| --- | --- |\n| c | d |\n',
  '| left | centre | right |\n|:-----|:------:|------:|\n| 1    |   2    |     3 |\n',
  '| a \\| b | `c \\| d` |\n|---|---|\n| x | y |\nlazy row\n\npara\n',
  'Text\n| a |\n|---|\n| b |\n',
  '- [ ] open\n- [x] done\n  - [X] nested done\n',
  '1. [ ] numbered task\n2. [x] done\n',
  '~~struck~~ and ~single~ and ~~~not~~~\n',
  'Visit www.commonmark.org/help or https://example.com/a_(b) now.\n',
  'Mail foo@bar.example.com and <https://x.org> here.\n',
  'Not a link: WWW. and http:// alone.\n',
];

const corpusFolder = join(process.cwd(), 'editor/markdown/corpus');

interface Case {
  name: string;
  text: string;
}

const cases: Case[] = [
  ...specExamples.map((example) => ({ name: `example ${example.number}`, text: example.markdown })),
  ...GFM_EXAMPLES.map((text, k) => ({ name: `gfm ${k + 1}`, text })),
  ...markdownFiles(corpusFolder).map((path) => ({ name: path.slice(corpusFolder.length + 1), text: readFileSync(path, 'utf8') })),
];

/** The document with " EDITED" typed at the end of the last text block of its top-level block `index`. */
function typedInBlock(doc: ProseNode, index: number): ProseNode | null {
  let at = 0;
  for (let i = 0; i < index; i++) at += doc.child(i).nodeSize;
  const block = doc.child(index);
  if (isFrontMatter(block)) return null;
  let end = block.isTextblock ? at + block.nodeSize - 1 : -1;
  block.descendants((node, pos) => {
    if (node.isTextblock) end = at + 1 + pos + node.nodeSize - 1;
  });
  return end < 0 ? null : new Transform(doc).insert(end, doc.type.schema.text(' EDITED')).doc;
}

/** The document with " EDITED" typed at the end of the last text block of item `item` of the list at `index`. */
function typedInItem(doc: ProseNode, index: number, item: number): ProseNode | null {
  let at = 0;
  for (let i = 0; i < index; i++) at += doc.child(i).nodeSize;
  const list = doc.child(index);
  at += 1;
  for (let i = 0; i < item; i++) at += list.child(i).nodeSize;
  let end = -1;
  list.child(item).descendants((node, pos) => {
    if (node.isTextblock) end = at + 1 + pos + node.nodeSize - 1;
  });
  return end < 0 ? null : new Transform(doc).insert(end, doc.type.schema.text(' EDITED')).doc;
}

/**
 * Edits inside the edited block beyond the typed text, by example, with the rule that makes them:
 * the edited block is written by the editor's writer through the write path, and only the lines
 * and characters the edit reaches take the writer's spelling.
 */
const examples = (...numbers: number[]) => numbers.map((number) => `example ${number}`);
const KNOWN_INSIDE_CHANGES: Record<string, string[]> = {
  // Headings are written with "#" marks: an underlined heading over several lines, or one whose
  // closing "#" run holds an escape, is respelled.
  'an edited heading is written with "#"': examples(76, 81, 82, 95),
  // Text typed into an empty block starts with a space, which the writer spells "&#x20;".
  'a space typed at the start of an empty block': examples(61, 79, 218, 239, 280, 284),
  // Code is written fenced: indented code inside a list or a quote, an unclosed fence and a
  // fence with text on its closing line get the writer's fences.
  'an edited code block nested or unclosed gets fences': examples(126, 130, 144, 236, 237, 252, 270, 271, 273, 274),
  // Raw HTML is an inline node of its paragraph: text typed after it goes on its last line.
  'text typed after an HTML block': examples(169, 170, 172, 176, 177, 179, 180, 182),
  // A list item starts with a paragraph in the editor: an item starting with another block gets an empty first line.
  'an item starting with another block': examples(278),
  // A table is written as the writer spells tables: a lazy row after it becomes a row of its own.
  'a table with a lazy row': ['gfm 3'],
};

describe('a save changes only the edited block', () => {
  it('gives every note back untouched when nothing was edited', () => {
    const changed = cases.filter(({ text }) => {
      const note = openNote(engine, text);
      return saveNote(engine, note, note.doc).text !== text;
    });
    expect(changed.map((c) => c.name)).toEqual([]);
  });

  it('keeps every byte outside the edited block, edited first, in the middle and at the end', { timeout: 120_000 }, () => {
    const outside: string[] = [];
    const inside = new Set<string>();
    for (const { name, text } of cases) {
      const note = openNote(engine, text);
      const count = note.doc.childCount;
      for (const index of new Set([0, count >> 1, count - 1])) {
        const edited = typedInBlock(note.doc, index);
        if (!edited) continue;
        const entry = sourceRange(note.source, note.doc.child(index));
        const written = saveNote(engine, note, edited).text;
        // A block that stood for no text (an empty paragraph the editor added) goes in as new text.
        if (!entry) {
          if (!written.includes('EDITED')) outside.push(`${name}: block ${index} not written`);
          continue;
        }
        const before = text.slice(0, entry.start);
        const after = text.slice(entry.end);
        if (!written.startsWith(before) || !written.endsWith(after) || written.length < before.length + after.length) {
          outside.push(`${name}: block ${index} [${entry.start}, ${entry.end}) ${JSON.stringify(written)}`);
        } else if (written.replace(' EDITED', '') !== text) {
          inside.add(name);
        }
      }
    }
    expect(outside).toEqual([]);
    const known = Object.values(KNOWN_INSIDE_CHANGES).flat();
    expect([...inside].filter((name) => !known.includes(name))).toEqual([]);
    // A known change that no longer happens is a fix: take it off the list.
    expect(known.filter((name) => !inside.has(name))).toEqual([]);
  });
});

describe('a save inside a list changes only the edited item', () => {
  it('keeps every byte outside the edited item, first, middle and last, and its tabs, markers and spacing', { timeout: 120_000 }, () => {
    const outside: string[] = [];
    let lists = 0;
    for (const { name, text } of cases) {
      const note = openNote(engine, text);
      note.doc.forEach((block, _offset, index) => {
        const items = itemRanges(note.source, block);
        if (!items || items.length < 2) return;
        lists++;
        for (const item of new Set([0, items.length >> 1, items.length - 1])) {
          const edited = typedInItem(note.doc, index, item);
          if (!edited) continue;
          const { start, end } = items[item]!;
          const written = saveNote(engine, note, edited).text;
          if (!written.startsWith(text.slice(0, start)) || !written.endsWith(text.slice(end)) || !written.includes('EDITED')) {
            outside.push(`${name}: list ${index} item ${item} [${start}, ${end}) ${JSON.stringify(written)}`);
          }
        }
      });
    }
    expect(outside).toEqual([]);
    // The corpus has lists of every kind: the check ran on them.
    expect(lists).toBeGreaterThan(20);
  });

  it.each([
    ['an item with a definition the editor does not show', '- a\n- b\n\n  [ref]: /url\n- d [ref]\n', 1, '- a\n- b EDITED\n\n  [ref]: /url\n- d [ref]\n'],
    ['a definition as the first line after an item\'s text', '- a\n- b\n\n  [ref]: /url\n  more\n- d [ref]\n', 1, '- a\n- b\n\n  [ref]: /url\n  more EDITED\n- d [ref]\n'],
    ['a tab-indented list keeps its tabs', '- one\n\t- a\n- two\n\t- b\n', 1, '- one\n\t- a\n- two\n\t- b EDITED\n'],
    ['a loose ordered list keeps its numbers and blank lines', '3) one\n\n4) two\n\n5) three\n', 1, '3) one\n\n4) two EDITED\n\n5) three\n'],
    ['star bullets stay stars', '* a\n* b\n* c\n', 2, '* a\n* b\n* c EDITED\n'],
  ])('%s', (_name, text, item, expected) => {
    const note = openNote(engine, text);
    const edited = typedInItem(note.doc, 0, item)!;
    expect(saveNote(engine, note, edited).text).toBe(expected);
  });

  it('puts a definition back that the edited item no longer holds, so the reference keeps its target', () => {
    const text = '- a\n\n  [ref]: /url\n- b\n\n[ref]\n';
    const note = openNote(engine, text);
    // The item's paragraph and the definition after it become one paragraph of new text.
    const list = note.doc.child(0);
    const item = list.child(0);
    const replaced = item.type.create(item.attrs, [note.doc.type.schema.nodes['paragraph']!.create(null, note.doc.type.schema.text('new'))]);
    const edited = note.doc.replace(1, 1 + item.nodeSize, new Slice(Fragment.from(replaced), 0, 0));
    const written = saveNote(engine, note, edited).text;
    expect(written).toContain('[ref]: /url');
    expect(written.endsWith('- b\n\n[ref]\n')).toBe(true);
  });
});

/** Where `word` starts in the first text of `doc` holding it. */
function wordAt(doc: ProseNode, word: string): number {
  let at = -1;
  doc.descendants((node, pos) => {
    if (at < 0 && node.isText && node.text!.includes(word)) at = pos + node.text!.indexOf(word);
  });
  return at;
}

/** `doc` after `command`, run with the caret before `word`. */
function commandBefore(doc: ProseNode, word: string, command: Command): ProseNode {
  const state = EditorState.create({ doc, selection: TextSelection.create(doc, wordAt(doc, word)) });
  let edited = doc;
  expect(command(state, (tr) => (edited = tr.doc))).toBe(true);
  return edited;
}

describe('a word typed at the edges of a note', () => {
  // The front matter is a block the editor never changes, whatever its values hold; the body may
  // start on the line after it; the last line may end without a line end.
  it.each([
    ['front matter values holding "---"', '---\ntitle: "a --- b"\nrule: ---\nnotes: |\n  ---\n---\n\nHello Kiwi there.\n'],
    ['a front matter line starting with "---"', '---\n---title: x\n---\n\nHello Kiwi there.\n'],
    ['a paragraph right after the front matter', '---\ntitle: x\n---\nHello Kiwi there.\nnext line\n'],
    ['a heading right after the front matter, with CRLF', '---\r\ntitle: x\r\n---\r\n# Hello Kiwi\r\n\r\nBody.\r\n'],
    ['an item right after the front matter', '---\ntitle: x\n---\n- Hello Kiwi\n- two\n'],
    ['the last line, no line end', 'Para.\n\nHello Kiwi there.'],
    ['the last line ending in blanks, no line end, with CRLF', 'Para.\r\n\r\nOne.\r\nHello Kiwi there.  '],
    ['the last item, no line end', 'Para.\n\n- one\n- Hello Kiwi'],
    ['the last line of a quote, no line end', '> one\n> Hello Kiwi'],
    ['the last row of a table, no line end', '| a | b |\n|---|---|\n| Kiwi | 1 |'],
  ])('%s', (_name, text) => {
    const note = openNote(engine, text);
    const at = wordAt(note.doc, 'Kiwi') + 'Kiwi'.length;
    const typed = new Transform(note.doc).insert(at, note.doc.type.schema.text(' EDITED')).doc;
    const end = text.indexOf('Kiwi') + 'Kiwi'.length;
    expect(saveNote(engine, note, typed).text).toBe(`${text.slice(0, end)} EDITED${text.slice(end)}`);
  });
});

describe('a word deleted at the edge of a block, the space beside it left', () => {
  it.each([
    ['the last word of a paragraph', 'hello world\nnext line\n\nafter\n', 'line', 'hello world\nnext \n\nafter\n'],
    ['the last word of an item', '- hello world\n- b\n', 'world', '- hello \n- b\n'],
    ['the last word of a heading', '# hello world\n', 'world', '# hello \n'],
    ['the last word of a quote', '> quote me\n', 'me', '> quote \n'],
    ['the word after bold', '**bold** word\n', 'word', '**bold** \n'],
    ['the word after an ampersand', 'Fish & chips\n', 'chips', 'Fish & \n'],
    ['the first word of a paragraph', 'one two\n', 'one', ' two\n'],
    ['the first word of a heading', '# one two\n', 'one', '#  two\n'],
    ['the first word of a line in a quote', '> one\n> two three\n', 'two', '> one\n>  three\n'],
    ['the first word of an item, whose other lines would no longer be its text', '- one two\n  more\n  - sub\n', 'one', '- &#x20;two\n  more\n  - sub\n'],
    // A plain space would read otherwise: the writer's spelling stays.
    ['the first word before a dash', 'one - two\n', 'one', '&#x20;\\- two\n'],
    ['the first word before a number', 'one 1. two\n', 'one', '&#x20;1\\. two\n'],
    ['the first word before a second space', 'one  two\n', 'one', '&#x20; two\n'],
    ['a word in code', '```\nx one\n```\n', 'one', '```\nx \n```\n'],
  ])('%s', (_name, text, word, expected) => {
    const note = openNote(engine, text);
    const from = wordAt(note.doc, word);
    expect(saveNote(engine, note, new Transform(note.doc).delete(from, from + word.length).doc).text).toBe(expected);
  });
});

describe('the last bracket of a wiki link or an embed deleted', () => {
  it.each([
    ['an embed alone on its line', '# Recipe\n\n![[pic.png|200]]\n\nSteps.\n', '# Recipe\n\n![[pic.png|200]\n\nSteps.\n'],
    ['a wiki link with an alias', 'See [[Note|alias]]\n', 'See [[Note|alias]\n'],
    ['an embed of a heading', '![[Other note#Notes]]\n', '![[Other note#Notes]\n'],
  ])('keeps the brackets before it as the note has them: %s', (_name, text, expected) => {
    const note = openNote(engine, text);
    let end = -1;
    note.doc.descendants((node, pos) => {
      if (node.isTextblock && node.textContent.includes('[[')) end = pos + node.nodeSize - 1;
    });
    expect(saveNote(engine, note, new Transform(note.doc).delete(end - 1, end).doc).text).toBe(expected);
  });
});

describe('a word replaced in indented code', () => {
  const text = 'Para\n\n    indented code\n    more\n\n- list\n\n      code in list\n';
  it.each([
    ['the first word of its first line', 'indented', 'Para\n\n    Zq code\n    more\n\n- list\n\n      code in list\n'],
    ['the only word of its last line', 'more', 'Para\n\n    indented code\n    Zq\n\n- list\n\n      code in list\n'],
  ])('%s keeps the line indented', (_name, word, expected) => {
    const note = openNote(engine, text);
    const from = wordAt(note.doc, word);
    const edited = new Transform(note.doc).replaceWith(from, from + word.length, note.doc.type.schema.text('Zq')).doc;
    expect(saveNote(engine, note, edited).text).toBe(expected);
  });

  it.each([
    ['inside a line', 'indented', '\n', 'Para\n\n    indented\n     code\n    more\n\n- list\n\n      code in list\n'],
    ['at the end of a line, then text', 'more', '\nnew', 'Para\n\n    indented code\n    more\n    new\n\n- list\n\n      code in list\n'],
  ])('takes a line break typed %s with the new line indented as the note indents the code', (_name, word, typed, expected) => {
    const note = openNote(engine, text);
    const edited = new Transform(note.doc).insert(wordAt(note.doc, word) + word.length, note.doc.type.schema.text(typed)).doc;
    expect(saveNote(engine, note, edited).text).toBe(expected);
  });
});

describe('a paragraph joined across a definition the editor does not show', () => {
  const definition = '[ref]: https://x.y';
  // The text between the end of the block before and the start of the last paragraph is deleted, as Backspace there does.
  const joined = (doc: ProseNode) => {
    let at = 0;
    for (let i = 0; i < doc.childCount - 1; i++) at += doc.child(i).nodeSize;
    const state = EditorState.create({ doc, selection: TextSelection.create(doc, at + 1) });
    let result = doc;
    expect(joinBackward(state, (tr) => (result = tr.doc))).toBe(true);
    return result;
  };
  const through = (doc: ProseNode) => {
    const first = doc.child(0).nodeSize - 1;
    const last = doc.content.size - doc.lastChild!.nodeSize + 1;
    return new Transform(doc).delete(first, last).doc;
  };

  it.each([
    ['into a footnote', `Text[^1].\n\n[^1]: The note.\n\n${definition}\n\nAfter [ref].\n`, joined, `Text[^1].\n\n[^1]: The note.\n\n    After [ref].\n\n${definition}\n`],
    ['to a paragraph', `One.\n\n${definition}\n\nAfter [ref].\n`, joined, `One.After [ref].\n\n${definition}\n`],
    ['to a list, the definition inside its item', `- item\n\n  ${definition}\n\nAfter [ref].\n`, joined, `- item\n- After [ref].\n\n  ${definition}\n`],
    ['to a paragraph, among definitions in two runs', `One.\n\n${definition}\n[b]: /b\n\n[c]: /c\n\nAfter [ref][b][c].\n`, joined, `One.After [ref][b][c].\n\n${definition}\n[b]: /b\n\n[c]: /c\n`],
  ])('%s: the definition is kept once, after the joined text', (_name, text, change, expected) => {
    const note = openNote(engine, text);
    const edited = change(note.doc);
    const written = saveNote(engine, note, edited).text;
    expect(written).toBe(expected);
    // Read again, the note holds the blocks the editor showed (a list may read as loose).
    expect(openNote(engine, written).doc.toString()).toBe(edited.toString());
  });

  it('with empty lines shown, stays a definition rather than more of the joined paragraph', () => {
    const layout = { emptyLines: true, softBreaks: true };
    const note = openNote(engine, `One.\n\n${definition}\n\nAfter [ref].\n`, layout);
    const written = saveNote(engine, note, through(note.doc), layout).text;
    expect(written).toBe(`One.After [ref].\n\n${definition}\n`);
  });
});

describe('a mark put on a reference link', () => {
  const definitions = '\n\n[a]: https://a.example\n[b]: https://b.example\n[one two]: https://c.example\n[t]: https://t.example \'Title\'\n';
  /** The note `line` with the definitions, `word` given `mark` in the editor, and the saved text. */
  const markedAndSaved = (line: string, word: string, mark: string) => {
    const note = openNote(engine, line + definitions);
    const from = wordAt(note.doc, word);
    let state = EditorState.create({ doc: note.doc, selection: TextSelection.create(note.doc, from, from + word.length) });
    expect(toggleMark(state.schema.marks[mark]!)(state, (tr) => (state = state.apply(tr)))).toBe(true);
    return { saved: saveNote(engine, note, state.doc).text, doc: state.doc };
  };

  it.each([
    ['italic on one of two references of a line', 'See [one][a] and [two][b] here.', 'one', 'emphasis', 'See *[one][a]* and [two][b] here.'],
    ['bold on one of two references of a line', 'See [one][a] and [two][b] here.', 'two', 'strong', 'See [one][a] and **[two][b]** here.'],
    ['a shortcut beside a collapsed reference', 'See [a] and [b][] here.', 'a', 'emphasis', 'See *[a]* and [b][] here.'],
    // The text no longer names the label: the label is written out, or the link would have no target.
    ['part of the text of a shortcut reference', 'See [one two] and [b].', 'two', 'emphasis', 'See [one *two*][one two] and [b].'],
    ['a reference in a table cell', '| [one][a] | [two][b] |\n| --- | --- |', 'one', 'emphasis', '| *[one][a]* | [two][b] |\n| --- | --- |'],
    ['a reference beside an inline link to the same target', 'See [x](https://a.example) and [one][a].', 'one', 'emphasis', 'See [x](https://a.example) and *[one][a]*.'],
    ['a reference whose definition has a title in single quotes', 'See [one][t] and [two][b].', 'one', 'emphasis', 'See *[one][t]* and [two][b].'],
  ])('keeps every reference of the line and its definition: %s', (_name, line, word, mark, expected) => {
    expect(markedAndSaved(line, word, mark).saved).toBe(expected + definitions);
  });

  // "[a]" names a definition but reads as text while a bracketed text follows it.
  it.each([
    ['a reference after a bracketed text', '[a][x][b]', 'x', 'strong', '\\[a]**[x][b]**'],
    ['a bracketed text after one', '[a][x] and', '[x]', 'emphasis', '\\[a]*\\[x]* and'],
    ['a reference after two bracketed texts', '[a][y][x][b]', 'x', 'strong', '\\[a]\\[y]**[x][b]**'],
    // Still followed by brackets: it stays as it was.
    ['the text inside the brackets that follow', '[a][x]', 'x', 'strong', '[a][**x**]'],
  ])('keeps a bracketed text before it as text: %s', (_name, line, word, mark, expected) => {
    const { saved, doc } = markedAndSaved(line, word, mark);
    expect(saved).toBe(expected + definitions);
    expect(openNote(engine, saved).doc.eq(doc)).toBe(true);
  });
});

describe('a word made bold or italic in a note', () => {
  /** `note` opened by an editor that writes as it does, `word` given `mark`, and the saved text. */
  const markedAndSaved = async (note: string, word: string, mark: string) => {
    const own = await createMarkdownEngine(note);
    try {
      const opened = openNote(own, note);
      const from = wordAt(opened.doc, word);
      let state = EditorState.create({ doc: opened.doc, selection: TextSelection.create(opened.doc, from, from + word.length) });
      expect(toggleMark(state.schema.marks[mark]!)(state, (tr) => (state = state.apply(tr)))).toBe(true);
      return saveNote(own, opened, state.doc).text;
    } finally {
      await own.destroy();
    }
  };

  it.each([
    ['a note writing its bold with underscores', 'A __bold__ word.\n\nPlain text here.\n', 'Plain', 'strong', 'A __bold__ word.\n\n__Plain__ text here.\n'],
    ['a note writing its italics with underscores', 'An _aside_ and **bold**.\n\nPlain text.\n', 'Plain', 'emphasis', 'An _aside_ and **bold**.\n\n_Plain_ text.\n'],
    ["the line of the note's own bold", 'One __bold__ and plain.\n', 'plain', 'strong', 'One __bold__ and __plain__.\n'],
    ['a CRLF note writing its bold with underscores', 'A __bold__ word.\r\n\r\nPlain text.\r\n', 'Plain', 'strong', 'A __bold__ word.\r\n\r\n__Plain__ text.\r\n'],
    // Underscores inside a word would not read as bold: asterisks do.
    ['part of a word', 'A __bold__ word.\n\nPlainly said.\n', 'ain', 'strong', 'A __bold__ word.\n\nPl**ain**ly said.\n'],
    ['a note mixing both markers', 'A __bold__ and **loud** word.\n\nPlain text.\n', 'Plain', 'strong', 'A __bold__ and **loud** word.\n\n**Plain** text.\n'],
    ['a note with no bold', 'A snake_case_word and `__init__`.\n\nPlain text.\n', 'Plain', 'strong', 'A snake_case_word and `__init__`.\n\n**Plain** text.\n'],
    ['a note whose underscores are escaped or in code', 'A \\_b\\_ c and `_x_` too.\n\nPlain text.\n', 'Plain', 'emphasis', 'A \\_b\\_ c and `_x_` too.\n\n*Plain* text.\n'],
  ])('writes the mark as the rest of the note does: %s', async (_name, note, word, mark, expected) => {
    expect(await markedAndSaved(note, word, mark)).toBe(expected);
  });
});

describe('lists numbered with ")" written anew', () => {
  // The text from the middle of `from`'s text to the middle of `to`'s is deleted, as a selection across blocks is.
  const across = (doc: ProseNode, from: string, to: string) => {
    let start = -1;
    let end = -1;
    doc.descendants((node, pos) => {
      if (node.isText && node.text === from) start = pos + Math.floor(from.length / 2);
      if (end < 0 && node.isText && node.text!.startsWith(to)) end = pos + Math.floor(to.length / 2);
    });
    return new Transform(doc).delete(start, end).doc;
  };
  const lifted = (doc: ProseNode, word: string) => {
    let at = -1;
    doc.descendants((node, pos) => {
      if (at < 0 && node.isText && node.text === word) at = pos + 1;
    });
    const state = EditorState.create({ doc, selection: TextSelection.create(doc, at) });
    let result = doc;
    expect(liftListItem(state.schema.nodes['list_item']!)(state, (tr) => (result = tr.doc))).toBe(true);
    return result;
  };

  it.each([
    ['a list joined to a task list after it', '1) one\n2) two\n\n- [ ] \n- [x] done\n', (doc: ProseNode) => across(doc, 'two', 'done'), '1) one\n2) tne\n'],
    ['a list joined to a bullet list after it', '1) one\n2) two\n\n- x\n- y\n', (doc: ProseNode) => across(doc, 'two', 'x'), '1) one\n2) tx\n3) y\n'],
    // The list after it, numbered ".", stays as it was.
    ['a list whose first item is made a paragraph', '3) three\n4) four\n\n10. ten\n11. eleven\n', (doc: ProseNode) => lifted(doc, 'three'), 'three\n\n3) four\n\n10. ten\n11. eleven\n'],
  ])('keeps its delimiter: %s', (_name, text, change, expected) => {
    const note = openNote(engine, text);
    expect(saveNote(engine, note, change(note.doc)).text).toBe(expected);
  });
});

describe('an item moved in or out keeps how the note marks and indents its lists', () => {
  // Tab or Shift+Tab at the end of the item holding `word`, as the editor's key map runs them.
  const keyed = (doc: ProseNode, word: string, key: 'Tab' | 'Shift-Tab') => {
    const state = EditorState.create({ doc, selection: TextSelection.create(doc, wordAt(doc, word) + word.length) });
    const command = (key === 'Tab' ? sinkListItem : liftListItem)(state.schema.nodes['list_item']!);
    let result = doc;
    expect(command(state, (tr) => (result = tr.doc))).toBe(true);
    return result;
  };

  it.each([
    ['a list new in an item takes the "*" of the list the item is in', '* one\n* two\n', 'two', 'Tab', '* one\n  * two\n'],
    ['a list new in a sub-item takes the "*" of the sub-list', '- top\n  * a\n  * b\n', 'b', 'Tab', '- top\n  * a\n    * b\n'],
    // The item made a paragraph: its sub-items go up a level, their own sub-items with them.
    ['sub-items of an item made a paragraph keep tabs', '- a\n- b\n\t- c\n\t\t- e\n\t- d\n', 'b', 'Shift-Tab', '- a\n\nb\n\n- c\n\t- e\n- d\n'],
    ['sub-items of an item made a paragraph keep four spaces', '- a\n- b\n    - c\n        - e\n', 'b', 'Shift-Tab', '- a\n\nb\n\n- c\n    - e\n'],
    // An item moved out of a sub-list takes the items after it into its sub-items' list: they keep their bullet, and its sub-items take it.
    ['items after an item moved out join its sub-items\' list', '- a\n  - b\n  - c\n    * c2\n  - d\n- e\n', 'c', 'Shift-Tab', '- a\n  - b\n- c\n  - c2\n  - d\n- e\n'],
    ['the same in a sub-list marked "*"', '- a\n  * b\n  * c\n    - c2\n  * d\n- e\n', 'c', 'Shift-Tab', '- a\n  * b\n- c\n  * c2\n  * d\n- e\n'],
    // Its sub-items, now a list before the rest of its list, take the other bullet; the rest keeps its own.
    ['sub-items of an item made a paragraph stay apart from the items after it', '- b\n- c\n  - c2\n- d\n', 'c', 'Shift-Tab', '- b\n\nc\n\n* c2\n- d\n'],
    // Its number in the list it joins is the writer's; the tab is the note's.
    ['an item moved into a numbered list indented with tabs', '1. one\n\t1. sub\n\t2. sub2\n2. two\n', 'two', 'Tab', '1. one\n\t1. sub\n\t2. sub2\n\t3. two\n'],
    ['an item moved into a list indented with tabs whose items have sub-items', '- alpha\n\t- beta\n\t\t- deep\n\t- back\n- gamma\n', 'gamma', 'Tab', '- alpha\n\t- beta\n\t\t- deep\n\t- back\n\t- gamma\n'],
    ['an item moved into a list numbered ")" inside an item numbered ")"', '1) one\n   1) sub\n   2) sub2\n2) two\n', 'two', 'Tab', '1) one\n   1) sub\n   2) sub2\n   3) two\n'],
    ['an item moved into a list numbered ")" inside an item numbered "."', '1. one\n   1) sub\n2. two\n', 'two', 'Tab', '1. one\n   1) sub\n   2) two\n'],
    ['an item moved into a list numbered ")" two lists down, indented with tabs', '- top\n\t1) one\n\t\t1) sub\n\t2) two\n', 'two', 'Tab', '- top\n\t1) one\n\t\t1) sub\n\t\t2) two\n'],
    // A list the note has none like takes the delimiter of the list it is made in.
    ['a list new in an item numbered ")"', '1) one\n2) two\n3) three\n', 'two', 'Tab', '1) one\n   1) two\n3) three\n'],
    ['a list new in a sub-item numbered ")"', '1. one\n   1) a\n   2) b\n', 'b', 'Tab', '1. one\n   1) a\n      1) b\n'],
    ['a list new in an item numbered "." inside a list numbered ")"', '1) one\n   1. a\n   2. b\n', 'b', 'Tab', '1) one\n   1. a\n      1. b\n'],
  ] as const)('%s', (_name, text, word, key, expected) => {
    const note = openNote(engine, text);
    expect(saveNote(engine, note, keyed(note.doc, word, key)).text).toBe(expected);
  });
});

describe('an item added to an ordered list', () => {
  // Enter at the end of the item holding `word`, then "new" typed, once per word, each save on the last.
  const long = `1. ${'a long first item '.repeat(20).trim()}\n1. two\n`;
  it.each([
    ['takes the list\'s ")"', '1) a\n2) b\n', ['b'], '1) a\n2) b\n3) new\n'],
    ['takes the one number all items have', '1. one\n1. two\n', ['one'], '1. one\n1. new\n1. two\n'],
    ['takes it after a long first item too', long, ['two'], `${long}1. new\n`],
    ['is numbered on, the items after keeping their numbers, when added twice', '3) three\n4) four\n', ['three', 'new'], '3) three\n4) new\n5) new\n4) four\n'],
  ])('%s', (_name, text, words, expected) => {
    let note = openNote(engine, text);
    let state = EditorState.create({ doc: note.doc });
    for (const word of words) {
      let at = -1;
      state.doc.descendants((node, pos) => {
        if (at < 0 && node.isText && node.text!.includes(word)) at = pos + node.text!.indexOf(word) + word.length;
        return at < 0;
      });
      state = state.apply(state.tr.setSelection(TextSelection.create(state.doc, at)));
      splitListItem(state.schema.nodes['list_item']!)(state, (tr) => (state = state.apply(tr)));
      state = state.apply(state.tr.insertText('new'));
      const saved = saveNote(engine, note, state.doc);
      note = saved.note;
      if (word === words[words.length - 1]) expect(saved.text).toBe(expected);
    }
  });
});

describe('an item added before the first, the others kept', () => {
  it.each([
    ['takes the list\'s "*"', '* Agenda\n* b\n', '* new\n* Agenda\n* b\n'],
    ['takes the list\'s "*" in a list inside an item', '- top\n  * Agenda\n  * b\n', '- top\n  * new\n  * Agenda\n  * b\n'],
    ['takes the list\'s ")"', '3) three\n4) four\n', '3) new\n3) three\n4) four\n'],
  ])('%s', (_name, text, expected) => {
    const note = openNote(engine, text);
    let at = -1;
    let item: ProseNode | null = null;
    note.doc.descendants((node, pos) => {
      if (at < 0 && node.type.name === 'list_item' && ['Agenda', 'three'].includes(node.firstChild!.textContent)) {
        at = pos;
        item = node;
      }
      return at < 0;
    });
    const added = item!.type.create(item!.attrs, note.doc.type.schema.nodes['paragraph']!.create(null, note.doc.type.schema.text('new')));
    expect(saveNote(engine, note, note.doc.replace(at, at, new Slice(Fragment.from(added), 0, 0))).text).toBe(expected);
  });
});

describe('a save inside a list within a list writes only the edited sub-item', () => {
  /**
   * The document with a change at the sub-item whose text is `target`: " EDITED" typed at its
   * end, a new sub-item "new" after it (Enter at its end, then typing), or the sub-item deleted.
   */
  const changed = (doc: ProseNode, target: string, change: 'type' | 'split' | 'delete'): ProseNode => {
    let found: { node: ProseNode; pos: number } | null = null;
    doc.descendants((node, pos) => {
      if (!found && node.type.name === 'list_item' && node.firstChild?.textContent === target) found = { node, pos };
      return !found;
    });
    const { node, pos } = found!;
    if (change === 'type') return new Transform(doc).insert(pos + 1 + node.firstChild!.nodeSize - 1, doc.type.schema.text(' EDITED')).doc;
    if (change === 'delete') return doc.replace(pos, pos + node.nodeSize, Slice.empty);
    const paragraph = doc.type.schema.nodes['paragraph']!.create(null, doc.type.schema.text('new'));
    const added = node.type.create(node.attrs, paragraph);
    return doc.replace(pos + node.nodeSize, pos + node.nodeSize, new Slice(Fragment.from(added), 0, 0));
  };

  /** The editor's piece writer, with the text of each document it is given to serialise. */
  const spyWriter = () => {
    const written: string[] = [];
    const write = pieceWriter((doc) => {
      written.push(doc.textContent);
      return engine.serialize(doc);
    }, {});
    return { written, write };
  };

  it.each([
    ['tab-indented', '- one\n\t- a\n\t- b\n- two\n\t- c\n', 'b', 'type', '- one\n\t- a\n\t- b EDITED\n- two\n\t- c\n'],
    ['space-indented', '- one\n  - a\n  - b\n- two\n', 'a', 'type', '- one\n  - a EDITED\n  - b\n- two\n'],
    ['indented by four spaces', '- one\n    - a\n    - b\n', 'b', 'type', '- one\n    - a\n    - b EDITED\n'],
    ['tabs and spaces mixed', '- one\n\t- a\n  - b\n  - c\n', 'b', 'type', '- one\n\t- a\n  - b EDITED\n  - c\n'],
    ['ordered', '1. one\n   1. a\n   2. b\n2. two\n', 'b', 'type', '1. one\n   1. a\n   2. b EDITED\n2. two\n'],
    ['ordered with ")" under bullets', '- one\n\t1) a\n\t2) b\n', 'a', 'type', '- one\n\t1) a EDITED\n\t2) b\n'],
    ['task items', '- [ ] one\n\t- [ ] a\n\t- [x] b\n', 'a', 'type', '- [ ] one\n\t- [ ] a EDITED\n\t- [x] b\n'],
    ['star sub-items under dash items', '- one\n\t* a\n\t* b\n', 'b', 'type', '- one\n\t* a\n\t* b EDITED\n'],
    ['CR LF line breaks', '- one\r\n\t- a\r\n\t- b\r\n', 'a', 'type', '- one\r\n\t- a EDITED\r\n\t- b\r\n'],
    ['a loose list', '- one\n\n\t- a\n\n\t- b\n\n- two\n', 'a', 'type', '- one\n\n\t- a EDITED\n\n\t- b\n\n- two\n'],
    ['two levels down', '- one\n\t- a\n\t\t- deep\n\t\t- deeper\n- two\n', 'deeper', 'type', '- one\n\t- a\n\t\t- deep\n\t\t- deeper EDITED\n- two\n'],
    ['a sub-item holding a list of its own', '- one\n\t- a\n\t\t- deep\n\t- b\n', 'a', 'type', '- one\n\t- a EDITED\n\t\t- deep\n\t- b\n'],
    ['text after the sub-list', '- one\n\t- a\n\t- b\n\n\tafter\n- two\n', 'a', 'type', '- one\n\t- a EDITED\n\t- b\n\n\tafter\n- two\n'],
    ['a sub-item over two lines', '- one\n\t- a\n\t  more a\n\t- b\n', 'b', 'type', '- one\n\t- a\n\t  more a\n\t- b EDITED\n'],
    ['a sub-item added in a tab-indented list', '- one\n\t- a\n\t- b\n- two\n', 'a', 'split', '- one\n\t- a\n\t- new\n\t- b\n- two\n'],
    ['a sub-item added at the end of a loose list', '- one\n\n\t- a\n\n\t- b\n', 'b', 'split', '- one\n\n\t- a\n\n\t- b\n\n\t- new\n'],
    ['a sub-item added with CR LF line breaks', '- one\r\n\t- a\r\n- two\r\n', 'a', 'split', '- one\r\n\t- a\r\n\t- new\r\n- two\r\n'],
    ['an ordered sub-item added, the next keeping its number', '1. one\n   1. a\n   2. b\n', 'a', 'split', '1. one\n   1. a\n   2. new\n   2. b\n'],
    ['a sub-item deleted', '- one\n\t- a\n\t- b\n- two\n', 'a', 'delete', '- one\n\t- b\n- two\n'],
  ] as const)('%s', (_name, text, target, change, expected) => {
    const note = openNote(engine, text);
    const edited = changed(note.doc, target, change);
    // The blocks the save gives the writer: the sub-item alone.
    const { written, write } = spyWriter();
    const saved = spliceEdit(note.source, edited, write);
    expect(saved.text).toBe(expected);
    expect(written.filter((block) => block.includes('one'))).toEqual([]);
    // The note as the save left it knows where its lists stand, as a fresh read of the text does.
    const after = { doc: edited, source: saved.source };
    const fresh = openNote(engine, saved.text);
    expect([...nestedRangesOf(after)]).toEqual([...nestedRangesOf(fresh)]);
    if (change !== 'type') return;
    // Typing on in the same sub-item writes it alone again, from the note as the save left it.
    written.length = 0;
    const again = spliceEdit(saved.source, changed(edited, `${target} EDITED`, 'type'), write);
    expect(again.text).toBe(expected.replace(`${target} EDITED`, `${target} EDITED EDITED`));
    expect(written.filter((block) => block.includes('one'))).toEqual([]);
  });

  it('writes the sub-item alone when the library has added an empty paragraph after the list that ends the note', () => {
    const text = '- one\n\t- a\n\t- b\n';
    const note = openNote(engine, text);
    const typed = changed(note.doc, 'a', 'type');
    const edited = typed.replace(typed.content.size, typed.content.size, new Slice(Fragment.from(typed.type.schema.nodes['paragraph']!.create()), 0, 0));
    const { written, write } = spyWriter();
    const saved = spliceEdit(note.source, edited, write);
    expect(saved.text).toBe('- one\n\t- a EDITED\n\t- b\n');
    expect(written.filter((block) => block.includes('one'))).toEqual([]);
    // The next sub-item typed in is written alone too: the paragraph stands for no text.
    written.length = 0;
    expect(spliceEdit(saved.source, changed(edited, 'b', 'type'), write).text).toBe('- one\n\t- a EDITED\n\t- b EDITED\n');
    expect(written.filter((block) => block.includes('one'))).toEqual([]);
  });
});

const LIST_NODES = new Set(['bullet_list', 'ordered_list']);

/** The ranges each block of `doc` (and each item of its lists) stands for in a note open on it. */
function rangesOf(note: { doc: ProseNode; source: NoteSource }): string[] {
  const ranges: string[] = [];
  const all = sourceRanges(note.source);
  note.doc.forEach((block) => {
    const range = all.get(block);
    if (!range) return;
    ranges.push(`${range.start}-${range.end}`);
    const items = itemRanges(note.source, block, range);
    if (items) ranges.push(`[${items.map((item) => `${item.start}-${item.end}`).join(' ')}]`);
  });
  return ranges;
}

/**
 * Where the lists inside the items of the note's lists stand, and their items, keyed by where they
 * are in the document (only those the note knows item by item).
 */
function nestedRangesOf(note: { doc: ProseNode; source: NoteSource }): Map<string, string> {
  const ranges = new Map<string, string>();
  const all = sourceRanges(note.source);
  const enter = (list: ProseNode, range: { start: number; end: number }, key: string) => {
    itemRanges(note.source, list, range)?.forEach((itemRange, x) => {
      nestedListRanges(note.source, list.child(x), itemRange)?.forEach((at, c) => {
        if (!at) return;
        const nested = list.child(x).child(c);
        const items = itemRanges(note.source, nested, at);
        ranges.set(`${key}/${x}/${c}`, `${at.start}-${at.end} [${items?.map((item) => `${item.start}-${item.end}`).join(' ')}]`);
        enter(nested, at, `${key}/${x}/${c}`);
      });
    });
  };
  note.doc.forEach((block, _offset, index) => {
    const range = all.get(block);
    if (range && LIST_NODES.has(block.type.name)) enter(block, range, `${index}`);
  });
  return ranges;
}

/** The document with " EDITED" typed at the end of its `n`-th text block inside a list item (at any depth) of top-level block `index`. */
function typedInText(doc: ProseNode, index: number, n: number): ProseNode | null {
  let at = 0;
  for (let i = 0; i < index; i++) at += doc.child(i).nodeSize;
  const ends: number[] = [];
  doc.child(index).descendants((node, pos) => {
    if (node.isTextblock) ends.push(at + 1 + pos + node.nodeSize - 1);
  });
  return ends.length === 0 ? null : new Transform(doc).insert(ends[n % ends.length]!, doc.type.schema.text(' EDITED')).doc;
}

describe('saves that follow one another', () => {
  it('keep every block where a note freshly opened on the saved text has it', { timeout: 300_000 }, () => {
    const random = seededRandom(38);
    const notes = markdownFiles(corpusFolder).map((path) => readFileSync(path, 'utf8'));
    // A long note, so that edits far apart meet the text and stretches laid over the note's.
    notes.push(Array.from({ length: 700 }, (_, n) => (n % 3 === 2 ? `- item ${n}\n\t- nested ${n}\n- other ${n}` : `Paragraph ${n}.`)).join('\n\n') + '\n');
    // Lists inside lists, indented with tabs and spaces, typed into at every depth.
    notes.push('- one\n\t- a\n\t\t- deep\n\t\t- deeper\n\t- b\n- two\n  1. c\n  2. d\n\n     more d\n- [ ] three\n\t- [x] e\n\n\tafter e\n');
    const failures: string[] = [];
    const runs = [...notes.map((text) => ({ text, layout: {} })), ...notes.slice(0, -1).map((text) => ({ text, layout: { emptyLines: true } }))];
    for (const [which, { text, layout }] of runs.entries()) {
      let note = openNote(engine, text, layout);
      for (let step = 0; step < (text.length > 10_000 ? 16 : 40); step++) {
        const doc = note.doc;
        const index = Math.floor(random() * doc.childCount);
        const action = random();
        let edited: ProseNode | null;
        if (action < 0.15 && doc.childCount > 2) {
          let at = 0;
          for (let i = 0; i < index; i++) at += doc.child(i).nodeSize;
          edited = doc.replace(at, at + doc.child(index).nodeSize, Slice.empty);
        } else if (action < 0.3) {
          let at = 0;
          for (let i = 0; i <= index; i++) at += doc.child(i).nodeSize;
          const paragraph = doc.type.schema.nodes['paragraph']!.create(null, doc.type.schema.text(`Added ${step}`));
          edited = doc.replace(at, at, new Slice(Fragment.from(paragraph), 0, 0));
        } else if (action < 0.5 && LIST_NODES.has(doc.child(index).type.name)) {
          edited = typedInItem(doc, index, Math.floor(random() * doc.child(index).childCount));
        } else if (action < 0.7 && LIST_NODES.has(doc.child(index).type.name)) {
          edited = typedInText(doc, index, Math.floor(random() * 16));
        } else edited = typedInBlock(doc, index);
        if (!edited) continue;
        const saved = saveNote(engine, note, edited, layout);
        const fresh = openNote(engine, saved.text, layout);
        const chained = rangesOf(saved.note);
        const opened = rangesOf(fresh);
        // Blocks that read back as other blocks (two lists brought together) are not this test's concern.
        if (fresh.doc.childCount === edited.childCount && JSON.stringify(chained) !== JSON.stringify(opened)) {
          failures.push(`note ${which} step ${step}: ${JSON.stringify(saved.text)} ${JSON.stringify(chained)} but ${JSON.stringify(opened)}`);
          break;
        }
        // Lists inside items that the saves still know item by item stand where a fresh read has them.
        const freshNested = nestedRangesOf(fresh);
        const wrong = [...nestedRangesOf(saved.note)].filter(([key, range]) => freshNested.get(key) !== range);
        if (fresh.doc.childCount === edited.childCount && wrong.length > 0) {
          failures.push(`note ${which} step ${step}: ${JSON.stringify(saved.text)} ${JSON.stringify(wrong)} but ${JSON.stringify([...freshNested])}`);
          break;
        }
        note = saved.note;
      }
    }
    expect(failures).toEqual([]);
  });
});

describe('an edit undone', () => {
  it('gives the note back byte for byte, with empty lines ignored and shown', { timeout: 120_000 }, () => {
    const failures: string[] = [];
    const notes = [...markdownFiles(corpusFolder).map((path) => readFileSync(path, 'utf8')), ...GFM_EXAMPLES];
    for (const layout of [{}, { emptyLines: true }]) {
      for (const text of notes) {
        // A character typed in the middle of each block of text that is not code, as typing does (with the marks there).
        const places: number[] = [];
        openNote(engine, text, layout).doc.descendants((node, pos) => {
          if (isFrontMatter(node) || node.type.spec.code) return false;
          if (node.isTextblock && node.content.size > 0 && !/^\u200b+$/.test(node.textContent)) places.push(pos + 1 + (node.content.size >> 1));
          return true;
        });
        for (const at of places) {
          const note = openNote(engine, text, layout);
          const typed = saveNote(engine, note, new Transform(note.doc).insert(at, note.doc.type.schema.text('Q', note.doc.resolve(at).marks())).doc, layout);
          // A block the writer respelled when typed into (the known changes above) is not this test's concern.
          const clean = [...typed.text].some((char, k) => char === 'Q' && typed.text.slice(0, k) + typed.text.slice(k + 1) === text);
          if (!clean) continue;
          const undone = saveNote(engine, typed.note, note.doc, layout).text;
          if (undone !== text) failures.push(`${JSON.stringify(layout)} at ${at} of ${JSON.stringify(text.slice(0, 40))}: ${JSON.stringify(undone)}`);
        }
      }
    }
    expect(failures).toEqual([]);
  });
});

describe('a paragraph joined to an indented paragraph before it by Backspace at its start', () => {
  // The lines the join does not reach keep the spaces the note starts them with.
  it.each([
    ['after a paragraph whose lines start with spaces', '  Two spaces.\n   Three on the next.\n\n One space.\n', 'One', '  Two spaces.\n   Three on the next.One space.\n'],
    ['after a one-line paragraph that starts with spaces', '   indented first\n\n  second para\n', 'second', '   indented firstsecond para\n'],
  ])('%s', (_name, text, word, expected) => {
    const note = openNote(engine, text);
    const joined = commandBefore(note.doc, word, joinBackward);
    expect(saveNote(engine, note, joined).text).toBe(expected);
  });
});

describe('a paragraph split by Enter or joined by Backspace next to a line break', () => {
  // The text of the line that ends in the break changed: the break stays as the note writes it.
  it.each([
    ['Enter before the last word of a line ending in two spaces', 'One two  \nthree four\n', 'two', 'split', 'One \n\ntwo  \nthree four\n'],
    ['Enter before the last word of a line ending in a backslash', 'One two\\\nthree four\n', 'two', 'split', 'One \n\ntwo\\\nthree four\n'],
    ['Enter before a line break whose next line the writer spells otherwise', 'One two  \nthree &amp; a\\_b __four__ [x][r]\n\n[r]: https://r.example\n', 'two', 'split', 'One \n\ntwo  \nthree &amp; a\\_b __four__ [x][r]\n\n[r]: https://r.example\n'],
    ['Backspace before a line ending in two spaces', 'Above\n\nKiwi x  \nnext\n', 'Kiwi', 'join', 'AboveKiwi x  \nnext\n'],
    ['Backspace before a line ending in a backslash, with CRLF', 'Above\r\n\r\nKiwi x\\\r\nnext\r\n', 'Kiwi', 'join', 'AboveKiwi x\\\r\nnext\r\n'],
    ['a character typed in a line ending in two spaces', 'One two  \nthree four\n', 'two', 'type', 'One Qtwo  \nthree four\n'],
    // A line the note ends without a break stays so, though the line after it follows a break elsewhere.
    ['Enter in a line before a line that follows a break elsewhere', 'One two\nnext\n\nThree  \nnext\n', 'two', 'split', 'One \n\ntwo\nnext\n\nThree  \nnext\n'],
  ])('%s', (_name, text, word, command, expected) => {
    const note = openNote(engine, text);
    const edited =
      command === 'type'
        ? new Transform(note.doc).insert(wordAt(note.doc, word), note.doc.type.schema.text('Q')).doc
        : commandBefore(note.doc, word, command === 'split' ? splitBlock : joinBackward);
    expect(saveNote(engine, note, edited).text).toBe(expected);
  });

  it('keeps the break when an earlier save changed the line after it', () => {
    const note = openNote(engine, 'Forest meeting ocean\\\nAlpha plan review\n');
    const end = note.doc.child(0).nodeSize - 1;
    const typed = new Transform(note.doc).insert(end, note.doc.type.schema.text(' typed')).doc;
    const first = saveNote(engine, note, typed);
    expect(first.text).toBe('Forest meeting ocean\\\nAlpha plan review typed\n');
    const state = EditorState.create({ doc: typed, selection: TextSelection.create(typed, wordAt(typed, 'meeting')) });
    let split = typed;
    expect(splitBlock(state, (tr) => (split = tr.doc))).toBe(true);
    expect(saveNote(engine, first.note, split).text).toBe('Forest \n\nmeeting ocean\\\nAlpha plan review typed\n');
  });

  // Spaces or tabs that ended the paragraph above would read as a space inside the joined line.
  it.each([
    ['two spaces', 'Above  \n\nKiwi beta\n', 'AboveKiwi beta\n'],
    ['a tab, before an escape', 'Above\t\n\nKiwi a\\_b\nnext\n', 'AboveKiwi a\\_b\nnext\n'],
    ['two spaces, before a character reference and a space at the end', 'Above  \n\nKiwi &copy; beta \n', 'AboveKiwi &copy; beta \n'],
    ['two spaces, with CRLF', 'Above  \r\n\r\nKiwi &amp; b\r\n', 'AboveKiwi &amp; b\r\n'],
  ])('Backspace at the start of a paragraph after one ending in %s', (_name, text, expected) => {
    const note = openNote(engine, text);
    const joined = commandBefore(note.doc, 'Kiwi', joinBackward);
    expect(saveNote(engine, note, joined).text).toBe(expected);
  });
});

describe('a selection from one paragraph into the next deleted', () => {
  // The spaces that ended the first paragraph were in the selection; the escape before it is not.
  it.each([
    ['after an escape, the first paragraph ending in two spaces', 'a\\_b one two  \n\nThree four.\n', 'two', 'Three', 'a\\_b one  four.\n'],
    ['with CRLF, the first paragraph ending in a tab', 'a &amp; b one two\t\r\n\r\nThree four.\r\n', 'two', 'Three', 'a &amp; b one  four.\r\n'],
  ])('%s', (_name, text, from, to, expected) => {
    const note = openNote(engine, text);
    const state = EditorState.create({ doc: note.doc, selection: TextSelection.create(note.doc, wordAt(note.doc, from), wordAt(note.doc, to) + to.length) });
    expect(saveNote(engine, note, state.tr.deleteSelection().doc).text).toBe(expected);
  });
});

describe('two paragraphs joined across blank lines that hold blanks, or more than one', () => {
  // The lines between them are not the writer's single empty line: the joined line keeps the
  // note's spelling of both paragraphs' text all the same.
  it.each([
    ['Backspace, after a line of two spaces and an empty one', 'Cloud \\[x\\].\n  \n\nKiwi stone #rocket.\n', 'Kiwi', null, 'Cloud \\[x\\].Kiwi stone #rocket.\n'],
    ['Backspace, after a line of two spaces', 'Market.\n  \nKiwi Fish &amp; chips.\n', 'Kiwi', null, 'Market.Kiwi Fish &amp; chips.\n'],
    ['Backspace, after two empty lines', 'One two.\nThree four.\n\n\nKiwi x.\n', 'Kiwi', null, 'One two.\nThree four.Kiwi x.\n'],
    ['Backspace, after a tab and an empty line, emphasis spelled both ways', 'Market *a*.\n\t\n\nKiwi _b_ 2 \\< 3.\n', 'Kiwi', null, 'Market *a*.Kiwi _b_ 2 \\< 3.\n'],
    ['a selection deleted over two empty lines', 'One Alpha x.\n\n\nIsland Beta &copy; y.\n', 'Alpha', 'Beta', 'One  &copy; y.\n'],
    ['a selection deleted over a tab', '[^1] Alpha x.\n\t\nBeta meeting.\n', 'Alpha', 'Beta', '[^1]  meeting.\n'],
    ['a selection deleted over two spaces, with CRLF', 'One &amp; Alpha x.\r\n  \r\nBeta \\[y\\] *z* _w_.\r\n', 'Alpha', 'Beta', 'One &amp;  \\[y\\] *z* _w_.\r\n'],
  ])('%s', (_name, text, from, to, expected) => {
    const note = openNote(engine, text);
    let edited: ProseNode;
    if (to === null) edited = commandBefore(note.doc, from, joinBackward);
    else {
      const state = EditorState.create({ doc: note.doc, selection: TextSelection.create(note.doc, wordAt(note.doc, from), wordAt(note.doc, to) + to.length) });
      edited = state.tr.deleteSelection().doc;
    }
    expect(saveNote(engine, note, edited).text).toBe(expected);
  });
});

describe('a join or a deletion by Backspace, undone', () => {
  // Backspace at the start of `word`'s paragraph, then its steps undone as the history does it
  // (the blocks come back as new nodes, or as the very node deleted): the note comes back byte
  // for byte, also where the editor's writer spells the blocks otherwise.
  it.each([
    ['a heading closed with marks', '## Closed ##\n\nBody words.\n', 'Body'],
    ['a thematic break written "- - -"', 'Above.\n\n- - -\n\nBelow.\n', 'Below'],
    ['a thematic break written "***" between headings', '# One\n\n***\n\n# Two\n', 'Two'],
    ['lines ending in white space', 'Line one \nand a tab\t\n\nNext para   \n\nend\n', 'Next'],
    ['an escaped heading mark', '\\# Not a heading\n\nPlain after.\n', 'Plain'],
    ['a diagram', 'Before.\n\n```mermaid\ngraph TD\n```\n\nAfter.\n', 'After'],
  ])('%s', (_name, text, word) => {
    for (const layout of [{}, { emptyLines: true }]) {
      const note = openNote(engine, text, layout);
      const state = EditorState.create({ doc: note.doc, selection: TextSelection.create(note.doc, wordAt(note.doc, word)) });
      let tr = state.tr;
      expect(joinBackward(state, (t) => (tr = t))).toBe(true);
      const saved = saveNote(engine, note, tr.doc, layout);
      let undone = tr.doc;
      for (let s = tr.steps.length - 1; s >= 0; s--) undone = tr.steps[s]!.invert(tr.docs[s]!).apply(undone).doc!;
      expect(undone.eq(note.doc)).toBe(true);
      const back = saveNote(engine, saved.note, undone, layout);
      expect([layout, back.text]).toEqual([layout, text]);
      // Typing on after the undo writes the typed letter alone.
      const at = wordAt(undone, word) + word.length;
      expect(saveNote(engine, back.note, new Transform(undone).insert(at, undone.type.schema.text('Q')).doc, layout).text).toBe(text.replace(word, `${word}Q`));
    }
  });
});

describe('blocks brought back as they were before the last save, then the blocks beside them edited', () => {
  // An undo gives the blocks back as nodes of their own, and so does an edit taken back by hand:
  // a word typed in the setext heading above and a Backspace at the start of the paragraph below
  // are written alone, not with the blocks brought back.
  it.each([
    ['Enter undone', 'undo', '\n'],
    ['Enter undone, with CRLF', 'undo', '\r\n'],
    ['a letter typed and deleted by hand, with CRLF', 'by hand', '\r\n'],
  ])('%s', (_name, how, eol) => {
    const lines = (...text: string[]) => text.join(eol) + eol;
    const text = lines('Moon design', '-----', '', 'Alpha coffee', 'plan moon  ', '', 'Number stone');
    const note = openNote(engine, text);
    let back: ProseNode;
    let saved: { text: string; note: { doc: ProseNode; source: NoteSource } };
    if (how === 'undo') {
      const state = EditorState.create({ doc: note.doc, selection: TextSelection.create(note.doc, wordAt(note.doc, 'coffee')) });
      let tr = state.tr;
      expect(splitBlock(state, (t) => (tr = t))).toBe(true);
      saved = saveNote(engine, note, tr.doc);
      back = tr.doc;
      for (let s = tr.steps.length - 1; s >= 0; s--) back = tr.steps[s]!.invert(tr.docs[s]!).apply(back).doc!;
    } else {
      const at = wordAt(note.doc, 'coffee');
      const typed = new Transform(note.doc).insert(at, note.doc.type.schema.text('Q')).doc;
      saved = saveNote(engine, note, typed);
      back = new Transform(typed).delete(at, at + 1).doc;
    }
    saved = saveNote(engine, saved.note, back);
    expect(saved.text).toBe(text);
    const at = wordAt(back, 'design') + 'design'.length;
    const headed = new Transform(back).insert(at, back.type.schema.text(' kqe')).doc;
    saved = saveNote(engine, saved.note, headed);
    expect(saved.text).toBe(lines('Moon design kqe', '-----', '', 'Alpha coffee', 'plan moon  ', '', 'Number stone'));
    const state = EditorState.create({ doc: headed, selection: TextSelection.create(headed, wordAt(headed, 'Number')) });
    let joined = headed;
    expect(joinBackward(state, (t) => (joined = t.doc))).toBe(true);
    expect(saveNote(engine, saved.note, joined).text).toBe(lines('Moon design kqe', '-----', '', 'Alpha coffee', 'plan moonNumber stone'));
  });
});

describe('a word typed in an underlined heading written with the blocks beside it', () => {
  // Enter at the end of the heading makes a paragraph that is saved with the heading; the next
  // save writes them together again, the heading's text line taking the word and the underline
  // staying as the note has it, whatever its length.
  it.each([
    ['"-" underline', '---', '\n', false],
    ['"=" underline', '=====', '\n', false],
    ['"-" underline, with CRLF', '-----', '\r\n', false],
    ['"=" underline, with CRLF', '===', '\r\n', false],
    ['"-" underline, the new paragraph typed into in the same save', '---', '\n', true],
    ['"=" underline, the new paragraph typed into in the same save, with CRLF', '=====', '\r\n', true],
  ])('%s', (_name, underline, eol, both) => {
    const lines = (...text: string[]) => text.join(eol) + eol;
    const note = openNote(engine, lines('Moon design', underline, '', 'Alpha coffee'));
    const end = wordAt(note.doc, 'design') + 'design'.length;
    const state = EditorState.create({ doc: note.doc, selection: TextSelection.create(note.doc, end) });
    let tr = state.tr;
    expect(splitBlock(state, (t) => (tr = t))).toBe(true);
    let saved = saveNote(engine, note, tr.doc);
    const typed = new Transform(tr.doc).insert(tr.selection.from, tr.doc.type.schema.text('plum')).doc;
    saved = saveNote(engine, saved.note, typed);
    expect(saved.text).toBe(lines('Moon design', underline, '', 'plum', '', 'Alpha coffee'));
    let headed = new Transform(typed);
    if (both) headed = headed.insert(wordAt(typed, 'plum') + 'plum'.length, typed.type.schema.text('s'));
    headed = headed.insert(end, typed.type.schema.text(' kqe'));
    expect(saveNote(engine, saved.note, headed.doc).text).toBe(lines('Moon design kqe', underline, '', both ? 'plums' : 'plum', '', 'Alpha coffee'));
  });

  it('after a paragraph typed into in the same save', () => {
    const note = openNote(engine, 'Intro words\n\nMoon design\n---\n');
    const end = wordAt(note.doc, 'words') + 'words'.length;
    const state = EditorState.create({ doc: note.doc, selection: TextSelection.create(note.doc, end) });
    let tr = state.tr;
    expect(splitBlock(state, (t) => (tr = t))).toBe(true);
    let saved = saveNote(engine, note, tr.doc);
    const typed = new Transform(tr.doc).insert(tr.selection.from, tr.doc.type.schema.text('plum')).doc;
    saved = saveNote(engine, saved.note, typed);
    const headed = new Transform(typed).insert(wordAt(typed, 'design') + 'design'.length, typed.type.schema.text(' kqe'));
    headed.insert(wordAt(typed, 'plum') + 'plum'.length, typed.type.schema.text('s'));
    expect(saveNote(engine, saved.note, headed.doc).text).toBe('Intro words\n\nplums\n\nMoon design kqe\n---\n');
  });
});

describe('with empty lines shown as paragraphs', () => {
  const layout = { emptyLines: true, softBreaks: true };
  /**
   * The document with the `n`-th empty-line paragraph typed into, deleted, joined with the next
   * (as Backspace does at the start of an empty one), or an empty paragraph put before it.
   */
  const changed = (doc: ProseNode, n: number, change: 'type' | 'delete' | 'join' | 'merge' | 'add'): ProseNode => {
    let seen = 0;
    let result: ProseNode | null = null;
    doc.forEach((child, offset) => {
      if (result || child.textContent !== '\u200b' || seen++ !== n) return;
      if (change === 'type') result = new Transform(doc).insert(offset + 2, doc.type.schema.text('x')).doc;
      else if (change === 'delete') result = doc.replace(offset, offset + child.nodeSize, Slice.empty);
      else if (change === 'join' || change === 'merge') {
        // Backspace joins the two paragraphs' text (`merge`); the editor may leave one stand-in (`join`).
        const text = change === 'join' ? '\u200b' : child.textContent + doc.nodeAt(offset + child.nodeSize)!.textContent;
        const joined = child.type.create(null, doc.type.schema.text(text));
        result = doc.replace(offset, offset + child.nodeSize + doc.nodeAt(offset + child.nodeSize)!.nodeSize, new Slice(Fragment.from(joined), 0, 0));
      }
      else result = doc.replace(offset, offset, new Slice(Fragment.from(doc.type.schema.nodes['paragraph']!.create()), 0, 0));
    });
    return result!;
  };

  it.each([
    ['typing into the only empty line', 'a\n\nb\n', 0, 'type', 'a\n\nx\n\nb\n'],
    ['typing into the first of two', 'a\n\n\nb\n', 0, 'type', 'a\n\nx\n\nb\n'],
    ['typing into the last of three', 'a\n\n\n\nb\n', 2, 'type', 'a\n\n\nx\n\nb\n'],
    ['typing between a list and its next list', '- a\n\n- b\n', 0, 'type', '- a\n\nx\n- b\n'],
    ['deleting one of two', 'a\n\n\nb\n', 1, 'delete', 'a\n\nb\n'],
    ['deleting the one between two paragraphs keeps them apart', 'a\n\nb\n', 0, 'delete', 'a\n\nb\n'],
    ['deleting the one between two lists joins them', '- a\n\n- b\n', 0, 'delete', '- a\n- b\n'],
    ['deleting after a heading', '# h\n\n\npara\n', 0, 'delete', '# h\n\npara\n'],
    ['joining two of three', 'a\n\n\n\nb\n', 1, 'join', 'a\n\n\nb\n'],
    ['joining two of three, both stand-ins kept', 'a\n\n\n\nb\n', 1, 'merge', 'a\n\n\nb\n'],
    ['joining the only two', 'a\n\n\nb\n', 0, 'merge', 'a\n\nb\n'],
    ['an empty paragraph made is an empty line', 'a\n\nb\n', 0, 'add', 'a\n\n\nb\n'],
  ] as const)('%s', (_name, text, n, change, expected) => {
    const note = openNote(engine, text, layout);
    expect(saveNote(engine, note, note.doc, layout).text).toBe(text);
    expect(saveNote(engine, note, changed(note.doc, n, change), layout).text).toBe(expected);
  });

  it.each([
    ['the second of two empty lines', 'a\n\n\nb\n', 2, 'a\n\nb\n'],
    ['the middle one of three', 'a\n\n\n\nb\n', 2, 'a\n\n\nb\n'],
    ['the empty line between two lists, which the first list takes as an empty item', '- x\n\n- y\n', 1, '- x\n- \n- y\n'],
    ['an empty line after fenced code, which the code takes', '```\ncode\n```\n\n\nafter\n', 1, '```\ncode\n```\n\n\nafter\n'],
    ['an empty line after maths, which the maths takes', '$$\nx\n$$\n\n\nafter\n', 1, '$$\nx\n$$\n\n\nafter\n'],
    ['an empty line after a quote, which the quote takes', '> quote\n\n\nafter\n', 1, '> quote\n>\n>\n\n\nafter\n'],
  ])('writes no stand-in character when Backspace at the start of an empty line joins it: %s', (_name, text, block, expected) => {
    const note = openNote(engine, text, layout);
    let at = 0;
    for (let i = 0; i < block; i++) at += note.doc.child(i).nodeSize;
    const state = EditorState.create({ doc: note.doc, selection: TextSelection.create(note.doc, at + 1) });
    let joined = state.doc;
    expect(joinBackward(state, (tr) => (joined = tr.doc))).toBe(true);
    expect(saveNote(engine, note, joined, layout).text).toBe(expected);
  });

  it('keeps lines the note has together together when one of them is edited', () => {
    const text = 'Text.\n\n[^1]: One.\n[^2]: Two.\n';
    const note = openNote(engine, text, layout);
    const edited = typedInBlock(note.doc, note.doc.childCount - 2)!;
    expect(saveNote(engine, note, edited, layout).text).toBe('Text.\n\n[^1]: One. EDITED\n[^2]: Two.\n');
  });
});

describe('a letter typed in a paragraph the writer spells otherwise on both sides of it', () => {
  // The writer's line is taken where the note's spelling differs before and after the change:
  // it must read as the note did.
  it.each([
    ['links side by side to the same target', '[one](a.md)[two](a.md) and [three](a.md)[four](a.md).', 'and', '[one](a.md)[two](a.md) andQ [three](a.md)[four](a.md).'],
    ['references side by side to one definition', 'See [one][r][two][r] and [three][r][four][r].\n\n[r]: a.md', 'and', 'See [one][r][two][r] andQ [three][r][four][r].\n\n[r]: a.md'],
    ['addresses in angle brackets side by side', '<https://x.y><https://x.y> and <https://x.y><https://x.y>', 'and', '<https://x.y><https://x.y> andQ <https://x.y><https://x.y>'],
    ['bold links side by side', '[**one**](a.md)[**two**](a.md) and [three](a.md)[four](a.md).', 'and', '[**one**](a.md)[**two**](a.md) andQ [three](a.md)[four](a.md).'],
    // Marks across a line break: the writer keeps the mark whole and the break where it was.
    ['bold across a soft break, at the end', 'a **bold\nacross** rest', 'rest', 'a **bold\nacross** restQ'],
    ['italic across a soft break, inside it', '*one\ntwo* and *three\nfour*', 'two', '*one\ntwoQ* and *three\nfour*'],
    ['a link across a soft break', '[link\ntext](x) rest', 'rest', '[link\ntext](x) restQ'],
    ['strikethrough across two spaces', '~~a  \nb~~ rest', 'rest', '~~a  \nb~~ restQ'],
    ['bold across a backslash, before and after other marks', '**a\\\nb** mid **c  \nd** end', 'mid', '**a\\\nb** midQ **c  \nd** end'],
  ])('%s', (_name, text, word, expected) => {
    const note = openNote(engine, `${text}\n`);
    const at = wordAt(note.doc, word) + word.length;
    const edited = new Transform(note.doc).insert(at, note.doc.type.schema.text('Q', note.doc.resolve(at).marks())).doc;
    const saved = saveNote(engine, note, edited).text;
    expect(saved).toBe(`${expected}\n`);
    expect(openNote(engine, saved).doc.eq(edited)).toBe(true);
  });
});

describe('respelling a changed stretch', () => {
  it.each([
    ['nothing changed', 'a\n\tb', 'a\n  b', 'a\n  b', 'a\n\tb'],
    ['a character typed after a tab indent', '\t- about 1', '  - about 1', '  - about 1x', '\t- about 1x'],
    ['escapes the writer adds stay out', 'see [[Other]] now', 'see \\[\\[Other]] now', 'see \\[\\[Other]] now!', 'see [[Other]] now!'],
    ['only the edited row of a padded table', '| a   | b |\n| c   | d |', '| a | b |\n| c | d |', '| a | b |\n| c | dd |', '| a   | b |\n| c   | dd |'],
    ['lines the writer joins differently', 'Title\n=====\n\ntext', '# Title\n\ntext', '# Title\n\ntext!', 'Title\n=====\n\ntext!'],
    ['a new line among respelled ones', '\t- a\n\t- b', '  - a\n  - b', '  - a\n  - new\n  - b', '\t- a\n  - new\n\t- b'],
    // The write path gives a line its explicit break only while the line's text is unchanged.
    ['a line ending in two spaces keeps them', 'one  \ntwo', 'one  \ntwo', 'oneQ\ntwo', 'oneQ  \ntwo'],
    ['a line ending in "\\" keeps it', 'one\\\ntwo', 'one\\\ntwo', 'oneQ\ntwo', 'oneQ\\\ntwo'],
    ['spaces at the end of a line of code are the user\'s to delete', '```\nx  \n```', '```\nx  \n```', '```\nx\n```', '```\nx\n```'],
    ['an underlined heading keeps its underline', 'Title\n=====', '# Title', '# TitleQ', 'TitleQ\n====='],
    ['an underlined heading written with the paragraph after it', 'Title\n---\n\ntext', '## Title\n\ntext', '## TitleQ\n\ntext', 'TitleQ\n---\n\ntext'],
    ['an underlined heading written with the paragraph before it, both changed', 'text\n\nTitle\n===', 'text\n\n# Title', 'text!\n\n# TitleQ', 'text!\n\nTitleQ\n==='],
    ['a paragraph split before a reference link keeps the reference', 'A tool for widgets, see [docs][d].', 'A tool for widgets, see [docs](https://x.y).', 'A tool\n\nfor widgets, see [docs](https://x.y).', 'A tool\n\nfor widgets, see [docs][d].'],
    ['an underlined heading whose text now starts another block takes the marks', 'Title\n-----', '## Title', '## - Title', '## - Title'],
    ['an underlined heading made bold keeps its underline', 'Title\n=====', '# Title', '# **Title**', '**Title**\n====='],
    // The note's closing marks could go before or after the joined text: the writer's line stands.
    ['a paragraph joined to a heading closed with marks', '## Closed heading ##\n\n#Not a heading', '## Closed heading\n\n\\#Not a heading', '## Closed heading#Not a heading', '## Closed heading#Not a heading'],
    ['a paragraph joined to a heading closed with marks, no escape written', '## Closed heading ##\n\nplain words', '## Closed heading\n\nplain words', '## Closed headingplain words', '## Closed headingplain words'],
    ['items moved in, in a list indented with tabs', '- a\n\t- b\n- c\n\t- d\n\t\t- e', '- a\n  - b\n- c\n  - d\n    - e', '- a\n  - b\n  - c\n    - d\n      - e', '- a\n\t- b\n\t- c\n\t\t- d\n\t\t\t- e'],
    ['an item moved in, in a list nested in an item, indented with tabs', '\t- two\n\t\t- three\n\t- back', '\t- two\n\t  - three\n\t- back', '\t- two\n\t  - three\n\t  - back', '\t- two\n\t\t- three\n\t\t- back'],
    ['an item moved out, in a list indented with tabs', '- a\n\t- b\n\t\t- c', '- a\n  - b\n    - c', '- a\n  - b\n  - c', '- a\n\t- b\n\t- c'],
    ['an undone edit of a line ending in two spaces', 'oneQ  \ntwo', 'oneQ\ntwo', 'one  \ntwo', 'one  \ntwo'],
    ['an undone edit of a line ending in "\\"', 'oneQ\\\ntwo', 'oneQ\ntwo', 'one\\\ntwo', 'one\\\ntwo'],
    ['a backslash that ends a paragraph is no line break', 'foo\\', 'foo\\\\', 'foo\\\\ EDITED', 'foo\\ EDITED'],
    // The writer puts a quote's empty line between a paragraph and a list the note has together.
    ['a paragraph added in a quote between a paragraph and a list the note has together', '> body\n> - nested', '> body\n>\n> - nested', '> body\n>\n> x\n>\n> - nested', '> body\n>\n> x\n> - nested'],
  ])('%s', (_name, source, before, after, expected) => {
    expect(respell(source, before, after)).toBe(expected);
  });

  it.each([
    ['a change where both spell alike', '\tx = 1', '  x = 1', '  x = 12', '\tx = 12'],
    // The writer fences indented code: the indentation only the note has stays before the change.
    ['a change at the start of a line of indented code', '    indented code', 'indented code', 'Zq code', '    Zq code'],
    ['a change at the start of a line of indented code holding an escape', '    a\\b code', 'a\\b code', 'Zq code', '    Zq code'],
    ['text typed at the start of a line of indented code', '    indented code', 'indented code', 'Qindented code', '    Qindented code'],
    ['text typed at the end of a heading with trailing spaces', '## Heading  ', '## Heading', '## HeadingQ', '## HeadingQ  '],
    ['a change at the start', '| a   |', '| a |', '| ba |', '| ba   |'],
    ['a change in the respelled part takes the writer\'s line', '**a**', '__a__', '__ab__', '__ab__'],
    ['text typed inside a wiki link the writer escapes', 'see [[Other]] now', 'see \\[\\[Other]] now', 'see \\[\\[OQther]] now', 'see [[OQther]] now'],
    ['bold inside a wiki link\'s alias', 'See [[Map|the goals]] and [[Ana]].', 'See \\[\\[Map|the goals]] and \\[\\[Ana]].', 'See \\[\\[Map|the **goals**]] and \\[\\[Ana]].', 'See [[Map|the **goals**]] and [[Ana]].'],
    ['an escape the note has and the writer spells otherwise stays', '\\[[not wiki]]', '\\[\\[not wiki]]', '\\[\\[not **wiki**]]', '\\[[not **wiki**]]'],
    ['a change of an escaped character itself', 'a [[b]] c', 'a \\[\\[b]] c', 'a \\[(b]] c', 'a [(b]] c'],
    ['a change next to a character reference the writer spells as the character', 'd &amp; e', 'd & e', 'd &e', 'd &amp;e'],
    ['a space put back after a reference', 'd &amp;e', 'd &e', 'd & e', 'd &amp; e'],
    ['a change between references', '&copy; 2024 &#169;', '© 2024 ©', '© 2025 ©', '&copy; 2025 &#169;'],
    ['typing before an escape the writer does not write, the line spelled otherwise before it', '\t\\[b', '  [b', '  Q[b', '\tQ\\[b'],
    ['a table cell between padded ones', '| Name      | Value | Note  |', '| Name | Value | Note |', '| Name | ValueQ | Note |', '| Name      | ValueQ | Note  |'],
    ['an empty table cell typed into: its width kept', '| a |    |', '| a |  |', '| a | b |', '| a | b  |'],
    ['a table row the writer padded with an empty cell', '| beta |', '| beta |  |', '| betaQ |  |', '| betaQ |'],
    ['the padding cell of a short row typed into', '| beta |', '| beta |  |', '| beta | new |', '| beta | new |'],
  ])('one line: %s', (_name, source, before, after, expected) => {
    expect(respellLine(source, before, after)).toBe(expected);
  });
});

describe('a table whose rows differ in length', () => {
  const text = '| a | b |\n|---|:-:|\n| x | y | z |\n| w |\n';

  it('is read as a rectangle, the short rows filled at their end with cells of no alignment', () => {
    const table = openNote(engine, text).doc.child(0);
    const rows: string[][] = [];
    table.forEach((row) => {
      const cells: string[] = [];
      row.forEach((cell) => cells.push(`${cell.textContent}:${String(cell.attrs['alignment'])}`));
      rows.push(cells);
    });
    expect(rows).toEqual([['a:null', 'b:center', ':null'], ['x:null', 'y:center', 'z:null'], ['w:null', ':center', ':null']]);
  });

  it.each([
    ['the header', 'a', '| aQ | b |\n|---|:-:|\n| x | y | z |\n| w |\n'],
    ['the long row', 'z', '| a | b |\n|---|:-:|\n| x | y | zQ |\n| w |\n'],
    ['the short row', 'w', '| a | b |\n|---|:-:|\n| x | y | z |\n| wQ |\n'],
  ])('writes only the cell typed into in %s', (_name, word, expected) => {
    const note = openNote(engine, text);
    let at = -1;
    note.doc.descendants((node, pos) => {
      if (at < 0 && node.isText && node.text === word) at = pos + word.length;
      return at < 0;
    });
    const edited = new Transform(note.doc).insert(at, note.doc.type.schema.text('Q')).doc;
    expect(saveNote(engine, note, edited).text).toBe(expected);
  });
});

describe('a table cell the editor makes', () => {
  /** The document after the selection from the middle of `from`'s text to the middle of `to`'s is deleted, and the table repaired, as the editor does it. */
  const deletedAcross = (doc: ProseNode, from: string, to: string) => {
    const start = wordAt(doc, from) + (from.length >> 1);
    const end = wordAt(doc, to) + (to.length >> 1);
    const state = EditorState.create({ doc, selection: TextSelection.create(doc, start, end) });
    const deleted = state.apply(state.tr.deleteSelection());
    const repair = fixTables(deleted);
    const repaired = repair ? deleted.apply(repair) : deleted;
    const aligned = keptColumnAlignments(state.doc, repaired);
    return aligned ? repaired.apply(aligned).doc : repaired.doc;
  };
  /** The document with a column added after the one holding `word`, as the table's controls add it. */
  const columnAdded = (doc: ProseNode, word: string) => {
    let state = EditorState.create({ doc, selection: TextSelection.create(doc, wordAt(doc, word)) });
    expect(addColumnAfter(state, (tr) => (state = state.apply(tr)))).toBe(true);
    return state.doc;
  };

  it.each([
    ['a header cell put back after a selection from a heading into it was deleted', '## Head\n\n| Alpha | Beta |\n| --- | --- |\n| 1 | 2 |\n', (doc: ProseNode) => deletedAcross(doc, 'Head', 'Alpha'), '## Hepha\n\n|  | Beta |\n| --- | --- |\n| 1 | 2 |\n'],
    ['the same beside an aligned column', '## Head\n\n| Alpha | Beta |\n|---|:-:|\n| 1 | 2 |\n', (doc: ProseNode) => deletedAcross(doc, 'Head', 'Alpha'), '## Hepha\n\n|  | Beta |\n|---|:-:|\n| 1 | 2 |\n'],
    // The new column is spelled as its neighbour.
    ['a column added', '| Alpha | Beta |\n| --- | --- |\n| 1 | 2 |\n', (doc: ProseNode) => columnAdded(doc, 'Beta'), '| Alpha | Beta |      |\n| --- | --- | --- |\n| 1 | 2 |   |\n'],
  ])('has no alignment, as a column the note spells without one: %s', (_name, text, change, expected) => {
    const note = openNote(engine, text);
    expect(saveNote(engine, note, change(note.doc)).text).toBe(expected);
  });

  it.each([
    ['a header cell put back in a column aligned to the centre', '## Head\n\n| Alpha | Beta |\n|:-:|---|\n| 1 | 2 |\n', '## Hepha\n\n|  | Beta |\n|:-:|---|\n| 1 | 2 |\n'],
    ['the same in a column aligned to the right, beside another', '## Head\n\n| Alpha | Beta |\n|--:|:--|\n| 1 | 2 |\n', '## Hepha\n\n|  | Beta |\n|--:|:--|\n| 1 | 2 |\n'],
  ])('takes the alignment of its column: %s', (_name, text, expected) => {
    const note = openNote(engine, text);
    expect(saveNote(engine, note, deletedAcross(note.doc, 'Head', 'Alpha')).text).toBe(expected);
  });
});

describe('a table changed by its buttons', () => {
  /** The document after `command` is run with the caret in `word`'s cell, or with its column selected. */
  const run = (doc: ProseNode, word: string, command: Command, column = false) => {
    const at = wordAt(doc, word);
    let state = EditorState.create({ doc, selection: TextSelection.create(doc, at) });
    if (column) {
      const $at = doc.resolve(at);
      state = state.apply(state.tr.setSelection(CellSelection.colSelection(doc.resolve($at.before($at.depth - 1)))));
    }
    expect(command(state, (tr) => (state = state.apply(tr)))).toBe(true);
    return state.doc;
  };
  /** The document with `text` typed into the `index`th empty cell. */
  const typedIntoEmptyCell = (doc: ProseNode, index: number, text: string) => {
    const empty: number[] = [];
    doc.descendants((node, pos) => {
      if (node.type.name === 'table_cell' && node.textContent === '') empty.push(pos + 2);
    });
    return new Transform(doc).insert(empty[index]!, doc.type.schema.text(text)).doc;
  };
  const PADDED = '| Name  | Qty |\n| :---- | --: |\n| apple | 3   |\n| pear  | 12  |\n';
  const BARE = 'Name | Qty\n--- | :-:\napple | 3\n';
  const CODE = '| Key \\| alt | `a\\|b` |\n|---|---|\n| [link](u) | x |\n';

  it.each([
    ['a column added after the last', PADDED, (doc: ProseNode) => run(doc, 'Qty', addColumnAfter), '| Name  | Qty |     |\n| :---- | --: | --- |\n| apple | 3   |     |\n| pear  | 12  |     |\n'],
    ['a column added before the first', PADDED, (doc: ProseNode) => run(doc, 'Name', addColumnBefore), '|       | Name  | Qty |\n| ----- | :---- | --: |\n|       | apple | 3   |\n|       | pear  | 12  |\n'],
    ['a column added between', PADDED, (doc: ProseNode) => run(doc, 'Name', addColumnAfter), '| Name  |       | Qty |\n| :---- | ----- | --: |\n| apple |       | 3   |\n| pear  |       | 12  |\n'],
    ['a column taken out', PADDED, (doc: ProseNode) => run(doc, 'Name', deleteColumn, true), '| Qty |\n| --: |\n| 3   |\n| 12  |\n'],
    ['a column aligned', PADDED, (doc: ProseNode) => run(doc, 'Name', setCellAttr('alignment', 'center'), true), '| Name  | Qty |\n| :---: | --: |\n| apple | 3   |\n| pear  | 12  |\n'],
    ['a row added below', PADDED, (doc: ProseNode) => run(doc, 'pear', addRowAfter), `${PADDED}|       |     |\n`],
    ['a row added above', PADDED, (doc: ProseNode) => run(doc, 'apple', addRowBefore), PADDED.replace('| apple', '|       |     |\n| apple')],
    ['a row taken out', PADDED, (doc: ProseNode) => run(doc, 'apple', deleteRow), PADDED.replace('| apple | 3   |\n', '')],
    ['a note with CR LF line breaks', PADDED.replace(/\n/g, '\r\n'), (doc: ProseNode) => run(doc, 'Qty', addColumnAfter), '| Name  | Qty |     |\r\n| :---- | --: | --- |\r\n| apple | 3   |     |\r\n| pear  | 12  |     |\r\n'],
    // Without its outer pipes, a row takes them where a cell is put in at its edge or one cell is left.
    ['a column added to a table without outer pipes', BARE, (doc: ProseNode) => run(doc, 'Qty', addColumnAfter), '| Name | Qty |    |\n| --- | :-: | --- |\n| apple | 3 |  |\n'],
    ['a column added between, without outer pipes', BARE, (doc: ProseNode) => run(doc, 'Name', addColumnAfter), 'Name |     | Qty\n--- | --- | :-:\napple |      | 3\n'],
    ['a column taken out, without outer pipes', BARE, (doc: ProseNode) => run(doc, 'Name', deleteColumn, true), '| Qty |\n| :-: |\n| 3 |\n'],
    // An empty first cell starts its row with a pipe, which the row is read with anyway (blanks
    // there would be its indent, and four of them indented code); the other pipes stand under
    // those of the row beside.
    ['a row added below, without outer pipes', BARE, (doc: ProseNode) => run(doc, 'apple', addRowAfter), `${BARE}|     |  \n`],
    ['a row added above, without outer pipes', BARE, (doc: ProseNode) => run(doc, 'apple', addRowBefore), BARE.replace('apple', '|     |  \napple')],
    ['a row added to a table without outer pipes, indented and spaced narrow', ' a|b\n --|--\n 1|2\n', (doc: ProseNode) => run(doc, '1', addRowAfter), ' a|b\n --|--\n 1|2\n | | \n'],
    // Text typed into an empty padded cell keeps the cell's width where it fits in it.
    ['a word typed into an empty padded cell', `${PADDED}|       |     |\n`, (doc: ProseNode) => typedIntoEmptyCell(doc, 0, 'kiwi'), `${PADDED}| kiwi  |     |\n`],
    ['a word typed into an empty padded cell it fills', `${PADDED}|       |     |\n`, (doc: ProseNode) => typedIntoEmptyCell(doc, 1, '100'), `${PADDED}|       | 100 |\n`],
    ['a word typed into an empty padded cell too narrow for it', `${PADDED}|       |     |\n`, (doc: ProseNode) => typedIntoEmptyCell(doc, 1, '1000'), `${PADDED}|       | 1000 |\n`],
    ['a word typed into an empty cell of a row without outer pipes', `${BARE}|     |  \n`, (doc: ProseNode) => typedIntoEmptyCell(doc, 0, 'x'), `${BARE}| x   |  \n`],
    ['a cell typed into, without outer pipes', BARE, (doc: ProseNode) => new Transform(doc).insert(wordAt(doc, 'apple') + 5, doc.type.schema.text('Q')).doc, BARE.replace('apple', 'appleQ')],
    ['a column added beside escaped pipes, code and links', CODE, (doc: ProseNode) => run(doc, 'Key', addColumnAfter), '| Key \\| alt |            | `a\\|b` |\n|---|---|---|\n| [link](u) |           | x |\n'],
  ])('keeps every cell it did not change as the note spells it: %s', (_name, text, change, expected) => {
    const note = openNote(engine, text);
    const saved = saveNote(engine, note, change(note.doc));
    expect(saved.text).toBe(expected);
    // Read again, the note holds the table the editor showed: its cells' text, its columns' alignment.
    const shape = (doc: ProseNode) => {
      const rows: string[][] = [];
      doc.child(0).forEach((row, _offset, r) => {
        const cells: string[] = [];
        row.forEach((cell) => cells.push(r === 0 ? `${cell.textContent}:${String(cell.attrs['alignment'])}` : cell.textContent));
        rows.push(cells);
      });
      return rows;
    };
    expect(shape(openNote(engine, saved.text).doc)).toEqual(shape(saved.note.doc));
  });
});

describe('blocks the editor shows apart', () => {
  /** The document with top-level block `index` deleted, emptied of its text, or made a paragraph. */
  const without = (doc: ProseNode, index: number, change: 'delete' | 'empty' | 'paragraph'): ProseNode => {
    let at = 0;
    for (let i = 0; i < index; i++) at += doc.child(i).nodeSize;
    const block = doc.child(index);
    if (change === 'delete') return doc.replace(at, at + block.nodeSize, Slice.empty);
    if (change === 'paragraph') return new Transform(doc).setBlockType(at, at + block.nodeSize, doc.type.schema.nodes['paragraph']!).doc;
    return new Transform(doc).delete(at + 1, at + block.nodeSize - 1).doc;
  };

  it.each([
    ['two dash lists, the paragraph between deleted', '- a\n\npara\n\n- b\n', 1, 'delete', '- a\n\n* b\n'],
    ['two star lists', '* a\n\npara\n\n* b\n', 1, 'delete', '* a\n\n- b\n'],
    ['a dash list and a dot list ("•" reads as "-")', '- a\n\npara\n\n• b\n', 1, 'delete', '- a\n\n* b\n'],
    ['two numbered lists', '1. a\n\npara\n\n2. b\n3. c\n', 1, 'delete', '1. a\n\n2) b\n3) c\n'],
    ['two numbered lists with ")"', '1) a\n\n# h\n\n1) b\n', 1, 'delete', '1) a\n\n1. b\n'],
    ['the second list with nested items and tabs', '- a\n\npara\n\n- b\n\t- nested\n\n- c\n', 1, 'delete', '- a\n\n* b\n\t- nested\n\n* c\n'],
    ['lists that differ already', '- a\n\npara\n\n* b\n', 1, 'delete', '- a\n\n* b\n'],
    ['three lists, the second meeting the first and the third', '- a\n\npara\n\n- b\n\n* c\n', 1, 'delete', '- a\n\n* b\n\n- c\n'],
    ['four lists taking turns', '- a\n\npara\n\n- b\n\n* c\n\n- d\n\n# h\n\n- e\n', 1, 'delete', '- a\n\n* b\n\n- c\n\n* d\n\n# h\n\n- e\n'],
    ['three numbered lists', '1. a\n\npara\n\n1. b\n\n1) c\n', 1, 'delete', '1. a\n\n1) b\n\n1. c\n'],
    ['the paragraph between emptied', '- a\n\npara\n\n- b\n', 1, 'empty', '- a\n\n* b\n'],
    ['a note with CR LF line breaks', '- a\r\n\r\npara\r\n\r\n- b\r\n- c\r\n', 1, 'delete', '- a\r\n\r\n* b\r\n* c\r\n'],
    ['a paragraph and a list left as they were', 'para\n\n# h\n\n- b\n', 1, 'delete', 'para\n\n- b\n'],
    ['a heading right after a list made a paragraph', '- a\n# h\n', 1, 'paragraph', '- a\n\nh\n'],
    ['a heading right after a quote made a paragraph', '> q\n# h\n', 1, 'paragraph', '> q\n\nh\n'],
    ['a heading between two paragraphs on the lines next to it deleted', 'para\n# h\npara 2\n', 1, 'delete', 'para\n\npara 2\n'],
    ['indented code after indented code', '    a\n\npara\n\n    b\n\tc\n', 1, 'delete', '    a\n\n```\nb\nc\n```\n'],
    ['indented code after a list', '- a\n\npara\n\n    code\n', 1, 'delete', '- a\n\n```\ncode\n```\n'],
    ['fenced code after fenced code left as it was', '```\na\n```\n\npara\n\n```\nb\n```\n', 1, 'delete', '```\na\n```\n\n```\nb\n```\n'],
  ] as const)('stay apart when the note is read again: %s', (_name, text, index, change, expected) => {
    const note = openNote(engine, text);
    const edited = without(note.doc, index, change);
    const saved = saveNote(engine, note, edited);
    expect(saved.text).toBe(expected);
    const again = openNote(engine, saved.text);
    expect(again.doc.content.content.map((block) => block.type.name)).toEqual(edited.content.content.filter((block) => block.content.size > 0).map((block) => block.type.name));
    // The next edit in the last list keeps its new marker and every other byte.
    let list = -1;
    edited.forEach((block, _offset, i) => {
      if (block.type.name.endsWith('_list')) list = i;
    });
    if (list < 0) return;
    const typed = typedInItem(edited, list, 0)!;
    const next = saveNote(engine, saved.note, typed).text;
    expect(next.replace(' EDITED', '')).toBe(expected);
  });
});

describe('a paragraph split in a quote whose blocks the note has together', () => {
  // Enter at the end of `word`, then `typed`, saved once or after each key.
  it.each([
    ['a callout with a list after its text: no empty line between the new paragraph and the list', '> [!note] T\n> body\n> - nested\n', 'body', 'x', '> [!note] T\n> body\n>\n> x\n> - nested\n'],
    ['a quote with a heading after its text', '> body\n> # Head\n', 'body', 'x', '> body\n>\n> x\n> # Head\n'],
  ])('%s', (_name, text, word, typed, expected) => {
    for (const saves of ['once', 'after each key']) {
      let note = openNote(engine, text);
      let state = EditorState.create({ doc: note.doc });
      let at = -1;
      state.doc.descendants((node, pos) => {
        if (at < 0 && node.isText && node.text!.includes(word)) at = pos + node.text!.indexOf(word) + word.length;
        return at < 0;
      });
      state = state.apply(state.tr.setSelection(TextSelection.create(state.doc, at)));
      splitBlock(state, (tr) => (state = state.apply(tr)));
      if (saves !== 'once') note = saveNote(engine, note, state.doc).note;
      if (typed) state = state.apply(state.tr.insertText(typed));
      const saved = saveNote(engine, note, state.doc).text;
      expect([saves, saved]).toEqual([saves, expected]);
      // Read again, the quote holds the blocks the editor showed.
      const shape = (doc: ProseNode) => doc.firstChild!.content.content.map((block) => block.type.name);
      expect(shape(openNote(engine, saved).doc)).toEqual(shape(state.doc));
    }
  });
});

describe('a paragraph joined to the quote before it by Backspace at its start', () => {
  // The paragraph becomes the quote's last block: the line between it and the quote's lines
  // takes a ">" so that the quote goes on, however the note spells its nested quote.
  it.each([
    ['after a nested quote written ">>"', '> top\n>> nested\n\nAfter words.\n', '> top\n>> nested\n>\n> After words.\n'],
    ['after a nested quote with a ">>" line and "> >" lines', '> top\n>> nested\n> >\n> > more\n\nAfter words.\n', '> top\n>> nested\n> >\n> > more\n>\n> After words.\n'],
    ['after a nested quote written "> >"', '> > inner\n\nAfter words.\n', '> > inner\n>\n> After words.\n'],
  ])('%s', (_name, text, expected) => {
    const note = openNote(engine, text);
    const joined = commandBefore(note.doc, 'After', joinBackward);
    const saved = saveNote(engine, note, joined);
    expect(saved.text).toBe(expected);
    // Read again, the quote holds the paragraph the editor showed in it.
    expect(openNote(engine, saved.text).doc.eq(joined)).toBe(true);
    // Undone, the note is as it was.
    expect(saveNote(engine, saved.note, note.doc).text).toBe(text);
  });
});

describe('a block moved by its handle', () => {
  // A task list and a list with tab-indented sub-items are one list, its two parts set apart by a blank line.
  const NOTE = [
    '---', 'title: Moves', '---', '# Moves', '',
    '| Left | Center | Right |', '|:-----|:------:|------:|', '| a \\| b | `x|y` | 3 |', '| ragged |', '',
    '- [x] done', '- [ ] open', '', '- parent', '\t- tab child', '\t\t- tab grandchild', '- parent two', '    - four-space child', '',
    '```python title="x.py"', 'print("hi")', '```', '', 'after', '',
  ].join('\n');
  const TABLE = NOTE.slice(NOTE.indexOf('| Left'), NOTE.indexOf('| ragged |') + '| ragged |'.length);
  const FENCE = NOTE.slice(NOTE.indexOf('```python'), NOTE.lastIndexOf('```') + 3);
  const PARENT = '- parent\n\t- tab child\n\t\t- tab grandchild';
  const TWO = '- parent two\n    - four-space child';

  /** Where the first node of `type` whose text starts with `text` stands. */
  const find = (doc: ProseNode, type: string, text: string) => {
    let range: { from: number; to: number } | null = null;
    doc.descendants((node, pos) => {
      if (range === null && node.type.name === type && node.textContent.startsWith(text)) range = { from: pos, to: pos + node.nodeSize };
      return range === null;
    });
    if (range === null) throw new Error(`no ${type} "${text}"`);
    return range as { from: number; to: number };
  };

  type Move = readonly [name: string, block: readonly [string, string], side: 'before' | 'after', target: readonly [string, string], expected: string];

  /** Moves the block as its handle does, checks the saved text, and moves it back (undo), with the note's line breaks LF and CR LF. */
  const checkMove = ([, [type, text], side, [targetType, targetText], expected]: Move, layout: { emptyLines?: boolean }) => {
    for (const lineBreak of ['\n', '\r\n']) {
      const note = openNote(engine, NOTE.replace(/\n/g, lineBreak), layout);
      const target = find(note.doc, targetType, targetText);
      const at = side === 'before' ? target.from : target.to;
      const item = targetType === 'list_item' ? { insertAs: 'listItem' as const, listItemAttrs: {} } : {};
      const tr = moveBlock(EditorState.create({ doc: note.doc }), find(note.doc, type, text), { from: at, to: at, indicatorY: 0, ...item })!;
      const saved = saveNote(engine, note, tr.doc, layout);
      expect(saved.text).toBe(expected.replace(/\n/g, lineBreak));
      // The next save knows where each block now stands.
      expect(rangesOf(saved.note)).toEqual(rangesOf(openNote(engine, saved.text, layout)));
      // Undo brings the document as it was: the note as it was.
      expect(saveNote(engine, saved.note, note.doc, layout).text).toBe(NOTE.replace(/\n/g, lineBreak));
    }
  };

  it.each<Move>([
    ['a table below a fence', ['table', 'Left'], 'after', ['code_block', 'print'], NOTE.replace(`${TABLE}\n\n`, '').replace(`${FENCE}\n\n`, `${FENCE}\n\n${TABLE}\n\n`)],
    ['a fence above a table', ['code_block', 'print'], 'before', ['table', 'Left'], NOTE.replace(`\n\n${FENCE}`, '').replace(`${TABLE}`, `${FENCE}\n\n${TABLE}`)],
    ['a heading below a table', ['heading', 'Moves'], 'after', ['table', 'Left'], NOTE.replace('# Moves\n\n', '').replace(`${TABLE}\n\n`, `${TABLE}\n\n# Moves\n\n`)],
    ['a paragraph to the top, under the front matter', ['paragraph', 'after'], 'before', ['heading', 'Moves'], NOTE.replace('\n\nafter', '').replace('# Moves', 'after\n\n# Moves')],
    ['an item above the item before it', ['list_item', 'parent two'], 'before', ['list_item', 'parent'], NOTE.replace(`- [ ] open\n\n${PARENT}\n${TWO}`, `- [ ] open\n${TWO}\n\n${PARENT}`)],
    ['an item below the item after it', ['list_item', 'parent'], 'after', ['list_item', 'parent two'], NOTE.replace(`- [ ] open\n\n${PARENT}\n${TWO}`, `- [ ] open\n${TWO}\n\n${PARENT}`)],
    ['a task item to the end of the list', ['list_item', 'open'], 'after', ['list_item', 'parent two'], NOTE.replace('- [ ] open\n', '').replace(TWO, `${TWO}\n- [ ] open`)],
  ])('moves only its own lines, and moving it back gives the note back: %s', (...move) => checkMove(move, {}));

  // Every empty line is a block of its own: the empty lines stay where they were.
  it.each<Move>([
    ['a table below a fence', ['table', 'Left'], 'after', ['code_block', 'print'], NOTE.replace(`${TABLE}\n`, '').replace(`${FENCE}\n`, `${FENCE}\n${TABLE}\n`)],
    ['a fence above a table', ['code_block', 'print'], 'before', ['table', 'Left'], NOTE.replace(`${FENCE}\n`, '').replace(TABLE, `${FENCE}\n${TABLE}`)],
    ['an item above the item before it', ['list_item', 'parent two'], 'before', ['list_item', 'parent'], NOTE.replace(`${PARENT}\n${TWO}`, `${TWO}\n${PARENT}`)],
  ])('moves only its own lines with empty lines shown, and moving it back gives the note back: %s', (...move) => checkMove(move, { emptyLines: true }));

  it('keeps the front matter where it is: a block dropped above it goes under it, and the front matter itself does not move', () => {
    const note = openNote(engine, NOTE);
    const state = EditorState.create({ doc: note.doc });
    const frontMatter = { from: 0, to: note.doc.firstChild!.nodeSize };
    const top = { from: 0, to: 0, indicatorY: 0 };
    // A press on a handle beside the front matter takes nothing.
    expect(handleBlockAt(note.doc, 3)).toBeNull();
    const dropped = moveBlock(state, find(note.doc, 'paragraph', 'after'), top);
    expect(dropped && saveNote(engine, note, dropped.doc).text).toBe(NOTE.replace('\n\nafter', '').replace('# Moves', 'after\n\n# Moves'));
    expect(moveBlock(state, frontMatter, { ...find(note.doc, 'paragraph', 'after'), indicatorY: 0 })).toBeNull();
    expect(moveBlock(state, frontMatter, { from: note.doc.content.size, to: note.doc.content.size, indicatorY: 0 })).toBeNull();
  });

  it('keeps the blank line that set the parts of a list apart when an item after it is cut', () => {
    const note = openNote(engine, NOTE);
    const { from, to } = find(note.doc, 'list_item', 'parent');
    expect(saveNote(engine, note, note.doc.replace(from, to, Slice.empty)).text).toBe(NOTE.replace(`${PARENT}\n`, ''));
  });
});

describe('a list item cut and pasted back', () => {
  const NOTE = [
    '* one', '* two', '\t* tab child', '\t\t* tab grandchild', '* three', '', 'Para.', '',
    '- dash a', '- dash b', '', '1. first', '2. second', '\t- sub', '3. third', '',
  ].join('\n');
  const TWO = '\t* tab child\n\t\t* tab grandchild';

  /** The first list item whose text starts with `text`. */
  const itemOf = (doc: ProseNode, text: string) => {
    let range: { from: number; to: number; node: ProseNode } | null = null;
    doc.descendants((node, pos) => {
      if (range === null && node.type.name === 'list_item' && node.textContent.startsWith(text)) range = { from: pos, to: pos + node.nodeSize, node };
      return range === null;
    });
    if (range === null) throw new Error(`no item "${text}"`);
    return range as { from: number; to: number; node: ProseNode };
  };

  afterAll(() => rememberCopiedItems([]));

  it.each([
    ['in a list with another bullet', '* two\n\t* child', '- two\n  - child', '- two\n\t* child'],
    ['with another number', '2. two\n\t- sub', '7. two\n   - sub', '7. two\n\t- sub'],
    ['at another indent', '\t* two\n\t\t* child\n', '  - two\n    - child\n', '  - two\n  \t* child\n'],
    ['a numbered item in a bulleted list', '1. two', '- two', '- two'],
    ['a bulleted item with tab-indented sub-items in a numbered list', '* two\n\t* child', '2. two\n   - child', '2. two\n\t* child'],
    ['a numbered item in a bulleted list, its sub-items still in it', '2. two\n   - sub', '- two\n  - sub', '- two\n   - sub'],
    ['a bulleted item in a numbered list: its sub-items would fall out of it', '- two\n  - sub', '2. two\n   - sub', null],
    ['a number one digit wider: its lines would fall out of it', '9. two\n   - sub', '10. two\n    - sub', null],
    ['a line short of the item\'s indent', '\t* two\nlazy', '- two\n  lazy', null],
  ])('takes the marker of its place and keeps its other bytes, or gives way to the writer: %s', (_name, text, written, expected) => {
    expect(copiedItemText(text, written)).toBe(expected);
  });

  it.each([
    ['below the last item of its list', 'two', 'three', 'after', NOTE.replace(`* two\n${TWO}\n* three`, `* three\n* two\n${TWO}`)],
    ['into a list with another bullet: the bullet of that list', 'two', 'dash a', 'after', NOTE.replace(`* two\n${TWO}\n`, '').replace('- dash a\n', `- dash a\n- two\n${TWO}\n`)],
    ['as the first item of a numbered list', 'second', 'first', 'before', NOTE.replace('2. second\n\t- sub\n', '').replace('1. first', '1. second\n\t- sub\n1. first')],
    ['to the end of a numbered list: the number of its place', 'second', 'third', 'after', NOTE.replace('2. second\n\t- sub\n', '').replace('3. third', '3. third\n3. second\n\t- sub')],
  ] as const)('keeps its own lines, saved after the cut or with it: %s', (_name, text, target, side, expected) => {
    for (const saves of ['twice', 'once']) {
      const note = openNote(engine, NOTE);
      const item = itemOf(note.doc, text);
      rememberCopiedItems(itemTexts(note.source, note.doc, new Set([item.node])));
      const cut = note.doc.replace(item.from, item.to, Slice.empty);
      const afterCut = saves === 'twice' ? saveNote(engine, note, cut).note : note;
      // The paste makes the item anew from the clipboard, with the shown number of its place.
      const json = item.node.toJSON() as { attrs: Record<string, unknown> };
      const copy = note.doc.type.schema.nodeFromJSON({ ...json, attrs: { ...json.attrs, label: 'pasted' } });
      const there = itemOf(cut, target);
      const at = side === 'before' ? there.from : there.to;
      const pasted = cut.replace(at, at, new Slice(Fragment.from(copy), 0, 0));
      expect(saveNote(engine, afterCut, pasted).text, saves).toBe(expected);
    }
  });
});

describe('a cut from inside an item\'s text to the end of its list, pasted', () => {
  const NOTE = '* one\n* two\n\t* tab child\n\t\t* tab grandchild\n* three\n\nPara.\n\n- dash a\n- dash b\n';
  const CUT = '* one\n* t\n\nPara.\n\n- dash a\n- dash b\n';
  /** The position `offset` characters into the first text holding `text`. */
  const at = (doc: ProseNode, text: string, offset: number) => {
    let found = -1;
    doc.descendants((node, pos) => {
      if (found < 0 && node.isText && node.text!.includes(text)) found = pos + node.text!.indexOf(text) + offset;
    });
    return found;
  };

  afterAll(() => rememberCopiedItems([]));

  it.each([
    ['at the end of an item of another list: the sub-items it took go under that item', 'dash a', '* one\n* t\n\nPara.\n\n- dash awo\n\t* tab child\n\t\t* tab grandchild\n- three\n- dash b\n'],
    ['at the end of the last item of another list', 'dash b', '* one\n* t\n\nPara.\n\n- dash a\n- dash bwo\n\t* tab child\n\t\t* tab grandchild\n- three\n'],
    ['at the end of a paragraph: the lists it makes take the writer\'s bullets, which keep them apart', 'Para.', '* one\n* t\n\nPara.wo\n\n- tab child\n\t* tab grandchild\n* three\n\n- dash a\n- dash b\n'],
  ])('keeps the lines of the items and sub-items it took whole: %s', (_name, target, expected) => {
    const note = openNote(engine, NOTE);
    const from = at(note.doc, 'two', 1);
    const to = at(note.doc, 'three', 5);
    // As a cut remembers them: the items whole in the cut, known by reading the same.
    const copied: ProseNode[] = [];
    note.doc.slice(from, to).content.descendants((node) => {
      if (node.type.name === 'list_item') copied.push(node);
      return true;
    });
    const whole = new Set<ProseNode>();
    note.doc.nodesBetween(from, to, (node) => {
      if (node.type.name === 'list_item' && copied.some((item) => item.eq(node))) whole.add(node);
      return true;
    });
    rememberCopiedItems(itemTexts(note.source, note.doc, whole));
    const slice = note.doc.slice(from, to);
    const cut = EditorState.create({ doc: note.doc.replace(from, to, Slice.empty) });
    const afterCut = saveNote(engine, note, cut.doc);
    expect(afterCut.text).toBe(CUT);
    const place = at(cut.doc, target, target.length);
    const pasted = cut.apply(cut.tr.setSelection(TextSelection.create(cut.doc, place)).replaceSelection(slice));
    expect(saveNote(engine, afterCut.note, pasted.doc).text).toBe(expected);
  });
});

describe('a move by the handle that changes the lists', () => {
  const NOTE = '# Moves\n\n* one\n* two\n\t* tab child\n* three\n\npara line\n*second* line\n\n- dash a\n- dash b\n\ntail words\n__more__ words\n';
  const TWO = '* two\n\t* tab child\n';

  /** Where the first node of `type` whose text starts with `text` stands. */
  const find = (doc: ProseNode, type: string, text: string) => {
    let range: { from: number; to: number; attrs: Record<string, unknown> } | null = null;
    doc.descendants((node, pos) => {
      if (range === null && node.type.name === type && node.textContent.startsWith(text)) range = { from: pos, to: pos + node.nodeSize, attrs: node.attrs };
      return range === null;
    });
    if (range === null) throw new Error(`no ${type} "${text}"`);
    return range as { from: number; to: number; attrs: Record<string, unknown> };
  };

  it.each([
    ['an item out of its list, below a paragraph', ['list_item', 'two'], 'after', ['paragraph', 'para'], NOTE.replace(TWO, '').replace('*second* line\n', `*second* line\n\n${TWO}`)],
    ['an item into another list', ['list_item', 'two'], 'after', ['list_item', 'dash a'], NOTE.replace(TWO, '').replace('- dash a\n', `- dash a\n${TWO.replace('* two', '- two')}`)],
    // Next to the list, the paragraph is written with the list, each of whose other lines stays.
    ['a paragraph next to a list into it, as an item', ['paragraph', 'para'], 'after', ['list_item', 'one'], NOTE.replace('\npara line\n*second* line\n', '').replace('* one\n', '* one\n* para line\n\t*second* line\n')],
    ['a paragraph into a list further up, as an item', ['paragraph', 'tail'], 'after', ['list_item', 'one'], NOTE.replace('\n\ntail words\n__more__ words', '').replace('* one\n', '* one\n* tail words\n  __more__ words\n')],
  ] as const)('writes only the moved block\'s own lines, its first marker and indent as its place needs: %s', (_name, [type, text], side, [targetType, targetText], expected) => {
    const note = openNote(engine, NOTE);
    const target = find(note.doc, targetType, targetText);
    const item = targetType === 'list_item' ? { insertAs: 'listItem' as const, listItemAttrs: target.attrs } : {};
    const at = side === 'after' ? target.to : target.from;
    const tr = moveBlock(EditorState.create({ doc: note.doc }), find(note.doc, type, text), { from: at, to: at, indicatorY: 0, ...item })!;
    expect(saveNote(engine, note, tr.doc).text).toBe(expected);
  });

  const INTO_OTHER_KIND = [
    ['a bulleted item with tab-indented sub-items into a numbered list', '* one\n* two\n\t* tab child\n\t\t* grand\n* three\n\n1. first\n2. second\n', 'two', 'first', '* one\n* three\n\n1. first\n2. two\n\t* tab child\n\t\t* grand\n2. second\n'],
    ['a numbered item into a bulleted list', '* one\n* two\n\t* tab child\n* three\n\n1. first\n2. second\n\t- sub\n3. third\n', 'second', 'one', '* one\n* second\n\t- sub\n* two\n\t* tab child\n* three\n\n1. first\n3. third\n'],
    ['an item with a sub-item four spaces in into a list numbered ")"', '- one\n- two\n    - four child\n\n1) first\n2) second\n', 'two', 'first', '- one\n\n1) first\n2) two\n    - four child\n2) second\n'],
  ] as const;
  const INTO_LIST_BESIDE = [
    ['the item of a list of its own that ends the note into the list above it', '# N\n\n* one\n* two\n\n- solo\n\t- sub\n', 'solo', 'one', '# N\n\n* one\n* solo\n\t- sub\n* two\n'],
    ['the item of a list of its own into the list below it that ends the note', '# N\n\n* solo\n\t* sub\n\n- one\n- two\n', 'solo', 'one', '# N\n\n- one\n- solo\n\t* sub\n- two\n'],
  ] as const;
  /**
   * Moves the item `moved` below the item `target` by its handle and saves. A note that ends in
   * a list ends in the app, after its first edit, in the empty paragraph the library adds there,
   * which stands for no text: with `emptyEnd` the move's document has it too.
   */
  const movedBelow = (text: string, moved: string, target: string, emptyEnd: boolean) => {
    const note = openNote(engine, text);
    const there = find(note.doc, 'list_item', target);
    const tr = moveBlock(EditorState.create({ doc: note.doc }), find(note.doc, 'list_item', moved), { from: there.to, to: there.to, indicatorY: 0, insertAs: 'listItem', listItemAttrs: there.attrs })!;
    if (emptyEnd) tr.insert(tr.doc.content.size, tr.doc.type.schema.nodes['paragraph']!.create());
    return saveNote(engine, note, tr.doc).text;
  };
  type MoveCase = readonly [name: string, text: string, moved: string, target: string, expected: string];
  const bothEnds = (cases: readonly MoveCase[]) =>
    cases.flatMap(([name, ...rest]) => [[name, ...rest, false], [`${name}, the list followed by the library's empty paragraph`, ...rest, true]] as const);

  it.each(bothEnds(INTO_OTHER_KIND))(
    'writes only the moved item\'s own lines, its marker the list\'s, when it goes into a list of the other kind: %s',
    (_name, text, moved, target, expected, emptyEnd) => {
      expect(movedBelow(text, moved, target, emptyEnd)).toBe(expected);
    },
  );

  it.each([false, true])('keeps the own bullet of an item moved out of its list below the paragraph that ends the note (the library\'s empty paragraph after it: %s)', (emptyEnd) => {
    const note = openNote(engine, '# N\n\n* one\n* two\n\t* tab child\n\npara\n');
    const there = find(note.doc, 'paragraph', 'para');
    const tr = moveBlock(EditorState.create({ doc: note.doc }), find(note.doc, 'list_item', 'two'), { from: there.to, to: there.to, indicatorY: 0 })!;
    if (emptyEnd) tr.insert(tr.doc.content.size, tr.doc.type.schema.nodes['paragraph']!.create());
    expect(saveNote(engine, note, tr.doc).text).toBe('# N\n\n* one\n\npara\n\n* two\n\t* tab child\n');
  });

  it('keeps the lines of an item moved into a numbered list when the item after it moves out in turn', () => {
    const note = openNote(engine, '* one\n* two\n\t* tab child\n* three\n\n1. first\n2. second\n');
    /** Moves the item `moved` below the item `target`, the numbered list's labels kept as the editor keeps them. */
    const move = (doc: ProseNode, moved: string, target: string) => {
      const there = find(doc, 'list_item', target);
      const tr = moveBlock(EditorState.create({ doc }), find(doc, 'list_item', moved), { from: there.to, to: there.to, indicatorY: 0, insertAs: 'listItem', listItemAttrs: there.attrs })!;
      tr.doc.descendants((node, pos, parent, index) => {
        if (node.type.name === 'list_item' && parent?.type.name === 'ordered_list' && node.attrs['label'] !== `${index + 1}.`) tr.setNodeMarkup(pos, undefined, { ...node.attrs, listType: 'ordered', label: `${index + 1}.` });
        return node.type.name !== 'paragraph';
      });
      return tr.doc;
    };
    const into = saveNote(engine, note, move(note.doc, 'two', 'first'));
    expect(into.text).toBe('* one\n* three\n\n1. first\n2. two\n\t* tab child\n3. second\n');
    expect(saveNote(engine, into.note, move(into.note.doc, 'second', 'one')).text).toBe('* one\n* second\n* three\n\n1. first\n2. two\n\t* tab child\n');
  });

  it.each(bothEnds(INTO_LIST_BESIDE))('writes only the moved item\'s own lines when it leaves a list of its own for the list beside it: %s', (_name, text, moved, target, expected, emptyEnd) => {
    expect(movedBelow(text, moved, target, emptyEnd)).toBe(expected);
  });

  it('writes only the moved item\'s own lines when it goes from a list of its own into the list beside it, and back', () => {
    const note = openNote(engine, NOTE);
    const move = (doc: ProseNode, text: string, targetType: string, targetText: string, side: 'before' | 'after') => {
      const target = find(doc, targetType, targetText);
      const at = side === 'after' ? target.to : target.from;
      const item = targetType === 'list_item' ? { insertAs: 'listItem' as const, listItemAttrs: target.attrs } : {};
      return moveBlock(EditorState.create({ doc }), find(doc, 'list_item', text), { from: at, to: at, indicatorY: 0, ...item })!.doc;
    };
    const out = saveNote(engine, note, move(note.doc, 'two', 'paragraph', 'para', 'after'));
    expect(out.text).toBe(NOTE.replace(TWO, '').replace('*second* line\n', `*second* line\n\n${TWO}`));
    const into = saveNote(engine, out.note, move(out.note.doc, 'two', 'list_item', 'dash a', 'after'));
    expect(into.text).toBe(NOTE.replace(TWO, '').replace('- dash a\n', `- dash a\n${TWO.replace('* two', '- two')}`));
    const back = saveNote(engine, into.note, move(into.note.doc, 'two', 'list_item', 'dash a', 'before'));
    expect(back.text).toBe(NOTE.replace(TWO, '').replace('- dash a\n', `${TWO.replace('* two', '- two')}- dash a\n`));
  });
});
