import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { EditorState, TextSelection } from '@milkdown/kit/prose/state';

import { toEditorMarkdown } from '../markdown';
import { createMarkdownEngine, type MarkdownEngine } from '../markdown/engine';
import {
  checklistOnSelection,
  insertEmptyTask,
  insertTable,
  removeCheckboxToken,
  textStyleAction,
  withoutCheckboxToken,
} from './actions';
import type { TextStyleAction } from './styleActions';
import { TABLE_TEMPLATE } from '../raw/text';

let engine: MarkdownEngine;
beforeAll(async () => {
  engine = await createMarkdownEngine();
});
afterAll(async () => {
  await engine.destroy();
});

const parse = (markdown: string) => engine.parse(toEditorMarkdown(markdown));

/** A state from Markdown with "‸" for the caret or "«" and "»" around the selection. */
function stateOf(marked: string): EditorState {
  const doc = parse(marked);
  const marks: number[] = [];
  doc.descendants((node, pos) => {
    if (!node.isText) return;
    for (const [i, char] of [...node.text!].entries()) if ('‸«»'.includes(char)) marks.push(pos + i);
  });
  let state = EditorState.create({ doc });
  const tr = state.tr;
  for (const at of [...marks].reverse()) tr.delete(at, at + 1);
  const from = marks[0]!;
  const to = marks.length > 1 ? marks[1]! - 1 : from;
  tr.setSelection(TextSelection.create(tr.doc, from, to));
  state = state.apply(tr);
  return state;
}

/**
 * The document as Markdown, then the selection: the selected text in "«»", or the caret's block
 * text with "‸" at the caret.
 */
function markedOf(state: EditorState): string {
  const { from, to, empty, $from } = state.selection;
  const markdown = engine.serialize(state.doc).trim();
  if (!empty) return `${markdown} @ «${state.doc.textBetween(from, to, '\n')}»`;
  const block = $from.parent.textContent;
  return `${markdown} @ ${block.slice(0, $from.parentOffset)}‸${block.slice($from.parentOffset)}`;
}

function apply(marked: string, action: TextStyleAction): string | null {
  const state = stateOf(marked);
  const tr = textStyleAction(state, action, parse);
  return tr ? markedOf(state.apply(tr)) : null;
}

describe('marks', () => {
  it.each([
    ['bold on a selection', 'one «two» three', 'bold', 'one **two** three @ «two»'],
    ['bold with nothing selected takes the whole block and keeps the caret', 'one t‸wo', 'bold', '**one two** @ one t‸wo'],
    ['bold again removes it', '**one «two» three**', 'bold', '**one** two **three** @ «two»'],
    ['partly bold becomes bold', 'one **t«wo** thr»ee', 'bold', 'one **two thr**ee @ «wo thr»'],
    ['italic', 'a «bc» d', 'italic', 'a *bc* d @ «bc»'],
    ['strikethrough', 'a «bc» d', 'strikethrough', 'a ~~bc~~ d @ «bc»'],
    ['non-ASCII text', 'über «größe» ok', 'bold', 'über **größe** ok @ «größe»'],
  ] as const)('%s', (_name, input, action, expected) => {
    expect(apply(input, action)).toBe(expected);
  });

  it('an empty block has nothing to mark', () => {
    expect(apply('one\n\n‸', 'bold')).toBeNull();
  });
});

describe('blocks', () => {
  it.each([
    ['title', 'some ‸text', 'title', '# some text @ some ‸text'],
    ['subsubheading', 'some ‸text', 'subsubheading', '#### some text @ some ‸text'],
    ['headline over two paragraphs', '«one\n\ntwo»', 'heading', '## one\n\n## two @ «one\ntwo»'],
    ['text turns a heading back', '## he‸ad', 'text', 'head @ he‸ad'],
    ['bulleted list', 'it‸em', 'bullet-list', '- item @ it‸em'],
    ['dashed list is the same command', '«a\n\nb»', 'dash-list', '- a\n- b @ «a\nb»'],
    ['numbered list', 'it‸em', 'numbered-list', '1. item @ it‸em'],
    ['block quote', 'quo‸te', 'blockquote', '> quote @ quo‸te'],
  ] as const)('%s', (_name, input, action, expected) => {
    expect(apply(input, action)).toBe(expected);
  });

  it('a heading already at that level changes nothing', () => {
    expect(apply('# ti‸tle', 'title')).toBeNull();
  });
});

describe('code', () => {
  const eighty = 'x'.repeat(80);
  it.each([
    ['a selection becomes inline code', 'run «make test» now', 'run `make test` now @ run make test‸ now'],
    ['an empty selection takes the block', 'some ‸code', '`some code` @ some code‸'],
    ['a backtick pads the code', 'say «`x»', 'say `` `x `` @ say `x‸'],
    ['81 characters make a code block', `«${eighty}y»`, `\`\`\`\n${eighty}y\n\`\`\``],
    ['80 characters stay inline', `«${eighty}»`, `\`${eighty}\``],
    ['two paragraphs make one code block', '«one\n\ntwo»', '```\none\ntwo\n```'],
  ])('%s', (_name, input, expected) => {
    const result = apply(input, 'monospaced')!;
    expect(expected.includes(' @ ') ? result : result.split(' @ ')[0]).toBe(expected);
  });
});

describe('insert table', () => {
  const table = () => parse(TABLE_TEMPLATE).firstChild!;
  const insert = (marked: string) => {
    const state = stateOf(marked);
    return engine.serialize(state.apply(insertTable(state, table())).doc).trim();
  };
  const TABLE = () => engine.serialize(parse(TABLE_TEMPLATE)).trim();

  it.each([
    ['after the caret block', 'one‸\n\ntwo', 'one\n\nTABLE\n\n<br />\n\ntwo'],
    ['before a block whose start holds the caret', '‸one', 'TABLE\n\n<br />\n\none'],
    ['in place of an empty paragraph', 'one\n\n‸\n\ntwo', 'one\n\nTABLE\n\n<br />\n\ntwo'],
    ['after the table holding the caret', `| a‸ | b |\n| - | - |\n| c | d |\n\nend`, null],
  ])('%s', (_name, input, expected) => {
    const result = insert(input);
    if (expected === null) {
      expect(result.indexOf('| a')).toBeLessThan(result.indexOf('Column 1'));
      expect(result.indexOf('Column 1')).toBeLessThan(result.indexOf('end'));
    } else {
      expect(result).toBe(expected.replace('TABLE', TABLE()));
    }
  });
});

describe('checklist', () => {
  const check = (marked: string) => {
    const state = stateOf(marked);
    const tr = checklistOnSelection(state, parse);
    return tr ? engine.serialize(state.apply(tr).doc).trim() : null;
  };

  it.each([
    ['list items touched become unchecked tasks', '- «one\n- [x] tw»o\n- three', '- [ ] one\n- [ ] two\n- three'],
    ['the item enclosing the selection', '1. f«irs»t', '1. [ ] first'],
    ['plain text is wrapped in a task item', 'bu«y mil»k', '- [ ] buy milk'],
    ['paragraphs become task items', '«milk\n\nbread»', '- [ ] milk\n- [ ] bread'],
    ['lines of one block become task lines', 'x\n\n«milk  \nbread»', 'x\n\n- [ ] milk\n- [ ] bread'],
  ])('%s', (_name, input, expected) => {
    expect(check(input)).toBe(expected);
  });

  it('an empty selection adds an empty task line and leaves the token nowhere', () => {
    const state = stateOf('intro\n\n‸');
    const inserted = state.apply(insertEmptyTask(state));
    expect(withoutCheckboxToken(engine.serialize(inserted.doc)).trim()).toBe('intro\n\n- [ ]');
    const cleaned = inserted.apply(removeCheckboxToken(inserted)!);
    expect(cleaned.doc.textContent).toBe('intro');
    expect(cleaned.selection.$from.parent.type.name).toBe('paragraph');
    expect(cleaned.selection.$from.node(-1).type.name).toBe('list_item');
  });
});
