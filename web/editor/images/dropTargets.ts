/**
 * Where dropped files and dragged images land in the visual editor: the drop target under a page
 * point (the same before/after-half rules the block handles use), the indicator line that shows
 * it, the target of the caret for files chosen in a dialog, and the transactions that put file
 * Markdown or a moved image there. Type imports only, so this rides along with whoever uses it.
 */
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import type { EditorState, Transaction } from '@milkdown/kit/prose/state';
import type { EditorView } from '@milkdown/kit/prose/view';
import { dropTargetAt, moveBlock, type DropTarget, type RectOf } from '../visual/blockMove';

export type { DropTarget };

const INDICATOR_CLASS = 'visual-image-drop-indicator';

/**
 * The drop target under page point (x, y), or null when the point is outside the editor container.
 * For files a point with no document position has no target; for moves a point above the content
 * goes to the document's start and one below it to its end.
 */
export function dropTargetFromPoint(view: EditorView, x: number, y: number, purpose: 'files' | 'move'): DropTarget | null {
  const doc = view.dom.ownerDocument;
  const win = doc.defaultView;
  const pane = view.dom.closest('.block-preview');
  if (!win || !pane || !pane.contains(doc.elementFromPoint(x, y))) return null;
  if (purpose === 'move') {
    const content = view.dom.getBoundingClientRect();
    const end = view.state.doc.content.size;
    if (y < content.top) return { from: 0, to: 0, indicatorY: content.top };
    if (y > content.bottom) return { from: end, to: end, indicatorY: content.bottom };
  }
  const found = view.posAtCoords({ left: x, top: y });
  if (!found) return null;
  const rectOf: RectOf = (position) => {
    const element = view.nodeDOM(position);
    return element instanceof win.Element ? element.getBoundingClientRect() : null;
  };
  return dropTargetAt(view.state.doc, found.pos, y, rectOf);
}

/** Shows the indicator line of `target` in the editor container, or removes it for null. */
export function showDropIndicator(pane: HTMLElement | null, target: DropTarget | null): void {
  if (!pane || !target) {
    removeDropIndicator(pane?.ownerDocument ?? null);
    return;
  }
  let line = pane.querySelector<HTMLElement>(`.${INDICATOR_CLASS}`);
  if (!line) {
    line = pane.ownerDocument.createElement('div');
    line.className = INDICATOR_CLASS;
    pane.append(line);
  }
  line.style.top = `${Math.max(0, target.indicatorY - pane.getBoundingClientRect().top + pane.scrollTop)}px`;
}

/** Removes the page's indicator line, wherever it is. */
export function removeDropIndicator(doc: Document | null): void {
  doc?.querySelectorAll(`.${INDICATOR_CLASS}`).forEach((line) => line.remove());
}

/** The first text position of a block: inside its first text block. */
function textStart(block: ProseNode, before: number): number {
  let node = block;
  let position = before + 1;
  while (!node.isTextblock && node.firstChild) {
    node = node.firstChild;
    position += 1;
  }
  return position;
}

/**
 * The target of files chosen in a dialog: the caret's top-level block when it is an empty paragraph
 * (replaced), before it when an empty caret stands at or before its start, else after it.
 */
export function caretDropTarget(state: EditorState): DropTarget {
  const { selection } = state;
  const $from = selection.$from;
  if ($from.depth === 0) return { from: $from.pos, to: $from.pos, indicatorY: 0 };
  const block = $from.node(1);
  const before = $from.before(1);
  const after = $from.after(1);
  if (block.type.name === 'paragraph' && block.content.size === 0) return { from: before, to: after, indicatorY: 0 };
  if (selection.empty && selection.from <= textStart(block, before)) return { from: before, to: before, indicatorY: 0 };
  return { from: after, to: after, indicatorY: 0 };
}

const IMAGE_LINE = /^!\[[^\]]*\]\([^\s)]+\)$/;
const LINK_LINE = /^\[[^\]]+\]\([^\s)]+\)$/;

/** Whether every non-empty line is one Markdown image or one Markdown link (the inserted files). */
export function isFileLines(markdown: string): boolean {
  const lines = markdown.split('\n').map((line) => line.trim()).filter(Boolean);
  return lines.length > 0 && lines.every((line) => IMAGE_LINE.test(line) || LINK_LINE.test(line));
}

const onlyImage = (node: ProseNode) => node.type.name === 'paragraph' && node.childCount === 1 && node.firstChild!.type.name === 'image';

/**
 * The transaction that puts `parsed` (the editor's parse of the inserted Markdown) at `target`.
 * File lines come as one paragraph each; beside a list item each paragraph becomes a list item of
 * its own. With `emptyLines` (the editor shows each empty line of the note as an empty paragraph)
 * an image paragraph goes between two empty ones; otherwise an empty paragraph stands for no line
 * of the note, and one before the image would be written as an empty line the user never typed.
 * Null when the result does not fit there.
 */
export function insertAtTarget(state: EditorState, parsed: ProseNode, target: DropTarget, fileLines: boolean, emptyLines: boolean): Transaction | null {
  const { schema } = state;
  const paragraph = schema.nodes['paragraph'];
  const listItem = schema.nodes['list_item'];
  let nodes: ProseNode[] = [];
  parsed.forEach((node) => {
    nodes.push(node);
  });
  if (fileLines && paragraph) {
    nodes = nodes.filter((node) => !(node.type.name === 'paragraph' && node.content.size === 0));
    if (target.insertAs === 'listItem' && listItem) {
      nodes = nodes.map((node) => listItem.create(target.listItemAttrs ?? null, node));
    } else if (emptyLines) {
      nodes = nodes.flatMap((node) => (onlyImage(node) ? [paragraph.create(), node, paragraph.create()] : [node]));
    }
  }
  if (nodes.length === 0) return null;
  const size = state.doc.content.size;
  const from = Math.max(0, Math.min(target.from, size));
  const to = Math.max(from, Math.min(target.to, size));
  try {
    return state.tr.replaceWith(from, to, nodes).scrollIntoView();
  } catch {
    return null;
  }
}

/**
 * Moving an image's range (its own paragraph, or the image alone inside text) to a drop target.
 * An image taken out of text is moved in a paragraph of its own. Null when nothing would change.
 */
export function moveImageRange(state: EditorState, range: { from: number; to: number }, target: DropTarget): Transaction | null {
  const node = state.doc.nodeAt(range.from);
  if (!node) return null;
  if (!node.isInline) return moveBlock(state, range, target);
  const paragraph = state.schema.nodes['paragraph'];
  if (!paragraph) return null;
  const size = state.doc.content.size;
  const targetFrom = Math.max(0, Math.min(target.from, size));
  const targetTo = Math.max(targetFrom, Math.min(target.to, size));
  if (targetTo >= range.from && targetFrom <= range.to) return null;
  let moved: ProseNode = paragraph.create(null, node);
  if (target.insertAs === 'listItem') {
    const listItem = state.schema.nodes['list_item'];
    if (!listItem) return null;
    moved = listItem.create(target.listItemAttrs ?? null, moved);
  }
  try {
    const tr = state.tr.delete(range.from, range.to);
    const at = tr.mapping.map(targetFrom, -1);
    if (targetTo > targetFrom) tr.replaceWith(at, tr.mapping.map(targetTo, 1), moved);
    else tr.insert(at, moved);
    return tr.scrollIntoView();
  } catch {
    return null;
  }
}
