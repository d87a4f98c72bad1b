import { Fragment, Slice, type Node as ProseNode } from '@milkdown/kit/prose/model';
import type { EditorState, Selection, Transaction } from '@milkdown/kit/prose/state';

const LIST_TYPES = new Set(['bullet_list', 'ordered_list']);

/**
 * The slice to paste at `selection`. A cut from the end of a list item's text to the end of a
 * later item's last line takes the items after the first whole, and opens in the first item's
 * end, which holds no text: pasted on an empty line (an empty paragraph outside any list item),
 * that open end was closed there into an empty item of its own before the items. There the
 * items alone are pasted, closed at their start (in their list, where the slice holds it); anywhere
 * else the slice as it is.
 */
export function pastedSlice(slice: Slice, selection: Selection): Slice {
  const { empty, $from } = selection;
  if (!empty || $from.parent.type.name !== 'paragraph' || $from.parent.content.size > 0) return slice;
  for (let depth = $from.depth - 1; depth > 0; depth -= 1) if ($from.node(depth).type.name === 'list_item') return slice;
  // The items as the clipboard gives them, in the list they came from, or as a copy within one list does.
  const first = slice.content.firstChild;
  const list = first && LIST_TYPES.has(first.type.name) && slice.openStart >= 3 ? first : null;
  const items = list ? list.content : slice.content;
  const item = items.firstChild;
  const text = item?.firstChild;
  if (items.childCount < 2 || slice.openStart < (list ? 3 : 2) || item?.type.name !== 'list_item') return slice;
  if (item.childCount !== 1 || !text?.isTextblock || text.content.size > 0) return slice;
  const rest = items.cut(item.nodeSize);
  return new Slice(list ? slice.content.replaceChild(0, list.copy(rest)) : rest, 0, slice.openEnd);
}

/**
 * The paste of one line of plain text (`plain`) into a line of text: the paragraph its words read
 * as (`parse` reads Markdown as the editor reads a note), with the blanks the line starts or ends
 * with, which a paragraph drops (and which, four or a tab, would make code of it), and its runs of
 * blanks as copied (the library's paste goes through markup, which folds them into one). What the
 * line shows is then what the note holds. Null for any other paste.
 */
export function linePaste(state: EditorState, plain: string, parse: (markdown: string) => Fragment | null): Transaction | null {
  const parent = state.selection.$from.parent;
  if (/[\r\n]/.test(plain) || !parent.isTextblock || parent.type.spec.code) return null;
  const leading = /^[ \t]*/.exec(plain)![0];
  const trailing = /[ \t]*$/.exec(plain.slice(leading.length))![0];
  const parsed = parse(plain.slice(leading.length, plain.length - trailing.length));
  const paragraph = parsed?.childCount === 1 ? parsed.firstChild! : null;
  if (paragraph?.type.name !== 'paragraph' || paragraph.childCount === 0) return null;
  const { schema } = state;
  const inline: ProseNode[] = [];
  paragraph.forEach((node) => inline.push(node));
  if (inline.every((node) => node.isText && node.marks.length === 0)) {
    // Plain words take the marks of the text they go into, as the library's paste gives them.
    return state.tr.replaceSelectionWith(schema.text(leading + paragraph.textContent + trailing), true).scrollIntoView();
  }
  const nodes = [...(leading ? [schema.text(leading)] : []), ...inline, ...(trailing ? [schema.text(trailing)] : [])];
  return state.tr.replaceSelection(new Slice(Fragment.fromArray(nodes), 0, 0)).scrollIntoView();
}
