import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { Plugin, PluginKey, type EditorState, type Transaction } from '@milkdown/kit/prose/state';

/**
 * Keeps a table column's alignment when the editor makes its header cell anew: the table's repair
 * puts back a header cell that a selection deleted from the block above took away, and that cell
 * has no alignment (as every cell the editor makes). The writer spells a column's alignment from
 * its header cell, and the library copies the header cell's alignment to the cells under it, so
 * the column the note spelled ":-:" was written "---". A column the user aligns keeps what the
 * user chose; a column added has no alignment.
 */
export function tableAlignmentPlugin(): Plugin {
  return new Plugin({
    key: new PluginKey('table-alignment'),
    appendTransaction: (transactions, previous, state) => (transactions.some((tr) => tr.docChanged) ? keptColumnAlignments(previous.doc, state) : null),
  });
}

/**
 * The change that gives each header cell made anew since `before` (one none of the table's header
 * cells there is, with the alignment a cell is made with) the alignment its column had in
 * `before`; null when there is none. Tables pair in order, and only where the document holds as
 * many as before and the header row as many cells: a column added or taken out moves the others.
 */
export function keptColumnAlignments(before: ProseNode, state: EditorState): Transaction | null {
  const was = tablesOf(before);
  const now = tablesOf(state.doc);
  if (was.length !== now.length) return null;
  let tr: Transaction | null = null;
  now.forEach(({ node, position }, t) => {
    const old = was[t]!.node;
    const header = node.firstChild;
    const oldHeader = old.firstChild;
    if (old === node || !header || !oldHeader || header.type !== oldHeader.type || header.childCount !== oldHeader.childCount) return;
    const kept = new Set<ProseNode>();
    oldHeader.forEach((cell) => kept.add(cell));
    header.forEach((cell, offset, i) => {
      const alignment = oldHeader.child(i).attrs['alignment'] as unknown;
      const made = (cell.type.spec.attrs?.['alignment'] as { default?: unknown } | undefined)?.default ?? null;
      if (kept.has(cell) || alignment == null || alignment === cell.attrs['alignment'] || cell.attrs['alignment'] !== made) return;
      // The table's content starts one past it, the header row's one past that.
      tr ??= state.tr;
      tr.setNodeMarkup(position + 2 + offset, undefined, { ...cell.attrs, alignment });
    });
  });
  return tr;
}

/** The document's tables, in order, with where each starts. */
function tablesOf(doc: ProseNode): Array<{ node: ProseNode; position: number }> {
  const tables: Array<{ node: ProseNode; position: number }> = [];
  doc.descendants((node, position) => {
    if (node.type.name === 'table') tables.push({ node, position });
    return node.type.name !== 'table' && !node.isTextblock;
  });
  return tables;
}
