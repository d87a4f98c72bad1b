/**
 * The header's formatting commands on the visual editor's document, as functions from an editor
 * state to the transaction that carries out the command (null when it would change nothing). They
 * need no view, so they are tested on documents parsed from Markdown; the header's handlers
 * dispatch the result and commit the editor's Markdown.
 */

import { Fragment, type MarkType, type Node as ProseNode, type NodeType, Slice } from '@milkdown/kit/prose/model';
import { setBlockType, wrapIn } from '@milkdown/kit/prose/commands';
import { wrapInList } from '@milkdown/kit/prose/schema-list';
import { type EditorState, Selection, TextSelection, type Transaction } from '@milkdown/kit/prose/state';

import { checklistLines } from '../markdown/tasks';
import { codeMarkdown } from './code';
import type { TextStyleAction } from './styleActions';

/** Parses Markdown (file form) into a document of the editor's schema. */
export type ParseMarkdown = (markdown: string) => ProseNode;

/**
 * The stand-in text of a fresh empty task item while the editor writes its Markdown: the editor
 * drops an empty item's box, so the item carries this word until the file text is taken.
 */
export const EMPTY_CHECKBOX_TOKEN = 'KESTOVAEMPTYCHECKBOXTOKEN';

const MARKS: Partial<Record<TextStyleAction, string>> = {
  bold: 'strong',
  italic: 'emphasis',
  underline: 'underline',
  strikethrough: 'strike_through',
};

const HEADINGS: Partial<Record<TextStyleAction, number>> = { title: 1, heading: 2, subheading: 3, subsubheading: 4 };

function run(state: EditorState, command: (state: EditorState, dispatch: (tr: Transaction) => void) => boolean): Transaction | null {
  let result: Transaction | null = null;
  command(state, (tr) => {
    result = tr;
  });
  return result;
}

/** The transaction when it changed the document; a rewrite to an equal document counts as none. */
function changed(tr: Transaction | null): Transaction | null {
  return tr && tr.docChanged && !tr.doc.eq(tr.before) ? tr : null;
}

function rangeHasMarkEverywhere(doc: ProseNode, from: number, to: number, mark: MarkType): boolean {
  let any = false;
  let all = true;
  doc.nodesBetween(from, to, (node, pos, parent) => {
    if (!node.isText || !parent?.type.allowsMarkType(mark)) return;
    if (Math.min(to, pos + node.nodeSize) <= Math.max(from, pos)) return;
    any = true;
    if (!mark.isInSet(node.marks)) all = false;
  });
  return any && all;
}

/**
 * Toggles a mark on the selection; on an empty selection, on the whole text of the caret's block,
 * after which the caret stays where it was. Text that already has the mark everywhere loses it.
 */
export function toggleMark(state: EditorState, markName: string): Transaction | null {
  const mark = state.schema.marks[markName];
  if (!mark) return null;
  const { selection } = state;
  let { from, to } = selection;
  if (selection.empty) {
    const $from = selection.$from;
    if (!$from.parent.isTextblock) return null;
    from = $from.start();
    to = $from.end();
  }
  if (from === to) return null;
  const tr = state.tr;
  if (rangeHasMarkEverywhere(state.doc, from, to, mark)) tr.removeMark(from, to, mark);
  else tr.addMark(from, to, mark.create());
  if (selection.empty) tr.setSelection(TextSelection.create(tr.doc, selection.from));
  return changed(tr);
}

/** Turns the selection's text blocks into headings of a level, or into paragraphs (level 0). */
export function setBlocks(state: EditorState, level: number): Transaction | null {
  const { heading, paragraph } = state.schema.nodes;
  const type = level > 0 ? heading : paragraph;
  if (!type) return null;
  return changed(run(state, setBlockType(type, level > 0 ? { level } : {})));
}

/** Wraps the selected blocks in a list of `listName`, or in a block quote. */
export function wrapBlocks(state: EditorState, nodeName: string): Transaction | null {
  const type = state.schema.nodes[nodeName];
  if (!type) return null;
  const command = nodeName === 'blockquote' ? wrapIn(type) : wrapInList(type);
  return changed(run(state, command));
}

/** Replaces a range by the content of a parsed Markdown document, inline when it is one paragraph. */
function replaceWithMarkdown(state: EditorState, from: number, to: number, doc: ProseNode, whole: boolean): Transaction {
  const tr = state.tr;
  const only = doc.childCount === 1 ? doc.firstChild! : null;
  if (only && only.type.name === 'paragraph') {
    tr.replaceWith(from, to, only.content);
    tr.setSelection(TextSelection.create(tr.doc, from + only.content.size));
    return tr;
  }
  if (whole) {
    const $from = state.doc.resolve(from);
    tr.replaceWith($from.before(), $from.after(), doc.content);
  } else {
    tr.replaceRange(from, to, new Slice(doc.content, 0, 0));
  }
  return tr;
}

/**
 * The "Code" action: the selection (or the caret's whole block) becomes inline code or a code block,
 * written as Markdown and parsed by `parse`.
 */
export function toCode(state: EditorState, parse: ParseMarkdown): Transaction | null {
  const { selection } = state;
  let { from, to } = selection;
  const whole = selection.empty;
  if (whole) {
    const $from = selection.$from;
    if (!$from.parent.isTextblock || $from.parent.type.spec.code) return null;
    from = $from.start();
    to = $from.end();
  }
  const text = state.doc.textBetween(from, to, '\n');
  const markdown = codeMarkdown(text);
  if (markdown === null) return null;
  return changed(replaceWithMarkdown(state, from, to, parse(markdown), whole));
}

/** One formatting action of the text-style menu, or null when it changes nothing. */
export function textStyleAction(state: EditorState, action: TextStyleAction, parse: ParseMarkdown): Transaction | null {
  const mark = MARKS[action];
  if (mark) return toggleMark(state, mark);
  const level = HEADINGS[action];
  if (level) return setBlocks(state, level);
  switch (action) {
    case 'text':
      return setBlocks(state, 0);
    case 'monospaced':
      return toCode(state, parse);
    case 'bullet-list':
    case 'dash-list':
      return wrapBlocks(state, 'bullet_list');
    case 'numbered-list':
      return wrapBlocks(state, 'ordered_list');
    case 'blockquote':
      return wrapBlocks(state, 'blockquote');
    default:
      return null;
  }
}

function emptyParagraph(state: EditorState): ProseNode {
  return state.schema.nodes['paragraph']!.create();
}

/**
 * Inserting a table in the visual editor: after the table holding the caret; otherwise in place of
 * the caret's top-level block when it is an empty paragraph, before it when an empty selection sits
 * at its very start, else after it. An empty paragraph follows the table; the caret goes into its
 * first cell.
 */
export function insertTable(state: EditorState, table: ProseNode): Transaction {
  const { selection } = state;
  const $from = selection.$from;
  const tr = state.tr;
  const nodes = Fragment.from([table, emptyParagraph(state)]);
  let at: number;
  let tableDepth = -1;
  for (let depth = $from.depth; depth > 0; depth -= 1) {
    if ($from.node(depth).type.name === 'table') tableDepth = depth;
  }
  if (tableDepth > 0) {
    at = $from.after(tableDepth);
    tr.insert(at, nodes);
  } else if ($from.depth === 0) {
    at = $from.pos;
    tr.insert(at, nodes);
  } else {
    const block = $from.node(1);
    const before = $from.before(1);
    if (block.type.name === 'paragraph' && block.content.size === 0) {
      at = before;
      tr.replaceWith(before, $from.after(1), nodes);
    } else if (selection.empty && Selection.atStart(block).from + before + 1 === selection.from) {
      at = before;
      tr.insert(at, nodes);
    } else {
      at = $from.after(1);
      tr.insert(at, nodes);
    }
  }
  tr.setSelection(Selection.near(tr.doc.resolve(at + 1)));
  return tr;
}

function nodeType(state: EditorState, name: string): NodeType {
  return state.schema.nodes[name]!;
}

/**
 * The checklist command on a non-empty selection in the visual editor: several lines of one block
 * become task lines (parsed from Markdown); else every list item the selection touches or that encloses either
 * end becomes an unchecked task item; else the selection is wrapped in one.
 */
export function checklistOnSelection(state: EditorState, parse: ParseMarkdown): Transaction | null {
  const { from, to } = state.selection;
  if (from === to) return null;
  const { $from, $to } = state.selection;
  // Lines inside one block (hard breaks); a selection over several blocks is handled by block.
  const text = state.doc.textBetween(from, to, '\n', '\n');
  if ($from.parent === $to.parent && text.includes('\n')) {
    const lines = checklistLines(text.split('\n'));
    const doc = parse(lines.join('\n'));
    return state.tr.replaceRange(from, to, new Slice(doc.content, 0, 0));
  }
  const item = nodeType(state, 'list_item');
  const positions = new Set<number>();
  state.doc.nodesBetween(from, to, (node, pos) => {
    if (node.type === item) positions.add(pos);
  });
  for (const $end of [state.selection.$from, state.selection.$to]) {
    for (let depth = $end.depth; depth > 0; depth -= 1) {
      if ($end.node(depth).type === item) positions.add($end.before(depth));
    }
  }
  const tr = state.tr;
  if (positions.size > 0) {
    for (const pos of positions) {
      const node = tr.doc.nodeAt(pos)!;
      if (node.attrs['checked'] !== false) tr.setNodeMarkup(pos, undefined, { ...node.attrs, checked: false });
    }
    return changed(tr);
  }
  const wrapped = run(state, wrapInList(nodeType(state, 'bullet_list')));
  if (!wrapped) return null;
  const range = { from: wrapped.mapping.map(from), to: wrapped.mapping.map(to) };
  wrapped.doc.nodesBetween(range.from, range.to, (node, pos) => {
    if (node.type === item) wrapped.setNodeMarkup(pos, undefined, { ...node.attrs, checked: false });
  });
  return wrapped;
}

/**
 * The checklist command on an empty selection in the visual editor: a bullet list with one
 * unchecked task item holding `EMPTY_CHECKBOX_TOKEN` replaces the selection. The caller takes the
 * Markdown with `withoutCheckboxToken` and then removes the token with `removeCheckboxToken`.
 */
export function insertEmptyTask(state: EditorState): Transaction {
  const { schema } = state;
  const paragraph = nodeType(state, 'paragraph').create(null, schema.text(EMPTY_CHECKBOX_TOKEN));
  const item = nodeType(state, 'list_item').create({ checked: false }, paragraph);
  const list = nodeType(state, 'bullet_list').create(null, item);
  return state.tr.replaceSelectionWith(list, false);
}

/** The editor's Markdown with the token's line written as an empty task line. */
export function withoutCheckboxToken(markdown: string): string {
  return markdown.split(EMPTY_CHECKBOX_TOKEN).join('');
}

/** Deletes the token from the document and leaves the caret where it stood. */
export function removeCheckboxToken(state: EditorState): Transaction | null {
  let found = -1;
  state.doc.descendants((node, pos) => {
    if (found >= 0) return false;
    if (node.isText && node.text!.includes(EMPTY_CHECKBOX_TOKEN)) found = pos + node.text!.indexOf(EMPTY_CHECKBOX_TOKEN);
    return true;
  });
  if (found < 0) return null;
  const tr = state.tr.delete(found, found + EMPTY_CHECKBOX_TOKEN.length);
  tr.setSelection(TextSelection.create(tr.doc, found));
  return tr;
}
