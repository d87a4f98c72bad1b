import type { Node as ProseNode, ResolvedPos, Schema } from '@milkdown/kit/prose/model';
import { Fragment, Slice } from '@milkdown/kit/prose/model';
import type { EditorState, Transaction } from '@milkdown/kit/prose/state';

/**
 * A table cell holds one line of inline text: a line break in it is written "<br>" (a pipe
 * table's row is one line of the file). Content pasted or typed into a cell stays in the cell:
 * more than one block would split the table, and a soft line break would be written as an
 * escaped line feed.
 */

/** The line break a cell can hold, as the editor reads it from a note. */
export const CELL_BREAK = '<br>';

/** The depth of the table cell around `$pos`, or -1 outside a table. */
export function cellDepth($pos: ResolvedPos): number {
  for (let depth = $pos.depth; depth > 0; depth -= 1) {
    const name = $pos.node(depth).type.name;
    if (name === 'table_cell' || name === 'table_header') return depth;
  }
  return -1;
}

/** The selection lies in one table cell: its depth there, or -1. */
function selectionCell(state: EditorState): number {
  const { $from, $to } = state.selection;
  const depth = cellDepth($from);
  return depth > 0 && $to.depth >= depth && $to.before(depth) === $from.before(depth) ? depth : -1;
}

/** A cell's line break node. */
export function cellBreak(schema: Schema): ProseNode | null {
  return schema.nodes['html']?.create({ value: CELL_BREAK }) ?? null;
}

/** `text` with its line feeds as cell breaks. */
function textWithBreaks(schema: Schema, text: string, marks: ProseNode['marks'], out: ProseNode[]): void {
  text.split(/\r\n?|\n/).forEach((line, index) => {
    if (index > 0) out.push(cellBreak(schema)!);
    if (line !== '') out.push(schema.text(line, marks));
  });
}

/** The text blocks of `node`, in order (itself when it is one). */
function textblocksOf(node: ProseNode, out: ProseNode[] = []): ProseNode[] {
  if (node.isTextblock) out.push(node);
  else node.forEach((child) => textblocksOf(child, out));
  return out;
}

const isHardBreak = (node: ProseNode) => node.type.name === 'hardbreak' || node.type.name === 'hard_break';

/** The inline content of `blocks` in one line, their lines joined by cell breaks. */
function inlineLine(schema: Schema, blocks: ProseNode[]): ProseNode[] {
  const out: ProseNode[] = [];
  blocks.flatMap((block) => textblocksOf(block)).forEach((textblock, index) => {
    if (index > 0) out.push(cellBreak(schema)!);
    textblock.forEach((child) => {
      if (child.isText) textWithBreaks(schema, child.text!, child.marks, out);
      else if (isHardBreak(child)) out.push(cellBreak(schema)!);
      else out.push(child);
    });
  });
  return out;
}

/** Whether a paste of `content` into a cell needs to be made one line of the cell. */
function breaksTheCell(content: Fragment): boolean {
  // Cells copied out of a table are the table editing's own paste, across the cells.
  let cells = false;
  content.forEach((node) => {
    const role: unknown = node.type.spec['tableRole'];
    if (role && role !== 'table') cells = true;
  });
  if (cells) return false;
  if (content.childCount !== 1) return content.childCount > 1;
  const only = content.firstChild!;
  if (only.type.name !== 'paragraph') return true;
  let broken = false;
  only.forEach((child) => {
    if ((child.isText && /[\r\n]/.test(child.text!)) || isHardBreak(child)) broken = true;
  });
  return broken;
}

/**
 * The paste of `parsed` (the clipboard read as the editor reads a note) into the table cell that
 * holds the selection, as one line of the cell; null outside a cell and for a paste that already
 * is one line of inline content. A pasted table goes in as its text (`plain`, the clipboard's
 * lines), not as cells spread over the table.
 */
export function cellPaste(state: EditorState, parsed: Fragment, plain: string): Transaction | null {
  if (selectionCell(state) < 0 || !cellBreak(state.schema) || !breaksTheCell(parsed)) return null;
  const blocks: ProseNode[] = [];
  parsed.forEach((block) => blocks.push(block));
  let holdsTable = false;
  parsed.descendants((node) => {
    if (node.type.name === 'table') holdsTable = true;
    return !holdsTable;
  });
  let nodes: ProseNode[];
  if (holdsTable && plain !== '') {
    nodes = [];
    textWithBreaks(state.schema, plain.replace(/(\r\n?|\n)+$/, ''), [], nodes);
  } else {
    nodes = inlineLine(state.schema, blocks);
  }
  return state.tr.replaceSelection(new Slice(Fragment.fromArray(nodes), 0, 0)).scrollIntoView();
}
