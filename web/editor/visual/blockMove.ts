import type { Attrs, Node as ProseNode } from '@milkdown/kit/prose/model';
import type { EditorState, Transaction } from '@milkdown/kit/prose/state';
import type { EditorView } from '@milkdown/kit/prose/view';

import { isFrontMatter } from '../markdown/frontMatter';

/**
 * Moving a block by its handle: a press on the handle takes the block at the pointer's height;
 * once the pointer has moved 4 px with the button held, a drop indicator follows the drop target
 * under the pointer, and the release moves the block there and writes the note.
 */

export const MOVE_THRESHOLD_PX = 4;
const INDICATOR_CLASS = 'visual-image-drop-indicator';

export interface BlockRange {
  from: number;
  to: number;
}

/** Where a moved block goes: a position (`from` = `to`) or an empty paragraph it replaces. */
export interface DropTarget {
  from: number;
  to: number;
  /** Window y of the drop indicator. */
  indicatorY: number;
  insertAs?: 'listItem';
  listItemAttrs?: Attrs;
}

/** The window box of the node that starts at a position, or null when it has none drawn. */
export type RectOf = (position: number) => { top: number; bottom: number } | null;

const isEmptyItem = (item: ProseNode) =>
  item.childCount === 1 && item.firstChild!.type.name === 'paragraph' && item.firstChild!.content.size === 0;

/** The innermost ancestor of `position` named `name`, as its depth, or 0. */
function innermost(doc: ProseNode, position: number, accept: (node: ProseNode) => boolean): number {
  const $pos = doc.resolve(position);
  for (let depth = $pos.depth; depth > 0; depth -= 1) if (accept($pos.node(depth))) return depth;
  return 0;
}

/**
 * The block a handle moves, for the document position at the pointer's height: the innermost
 * table around it, else the innermost list item, else the innermost block, else the top-level
 * block right after or before it.
 */
export function handleBlockAt(doc: ProseNode, position: number): BlockRange | null {
  const at = Math.max(0, Math.min(position, doc.content.size));
  const $pos = doc.resolve(at);
  const depth =
    innermost(doc, at, (node) => node.type.name === 'table') ||
    innermost(doc, at, (node) => node.type.name === 'list_item') ||
    $pos.depth;
  let range: BlockRange | null = null;
  if (depth > 0) range = { from: $pos.before(depth), to: $pos.after(depth) };
  else if ($pos.nodeAfter) range = { from: at, to: at + $pos.nodeAfter.nodeSize };
  else if ($pos.nodeBefore) range = { from: at - $pos.nodeBefore.nodeSize, to: at };
  // The note's front matter is not moved.
  const first = doc.firstChild;
  return range && range.from === 0 && first && isFrontMatter(first) ? null : range;
}

/**
 * The drop target at document position `position` for window height `y`: before or after the
 * innermost table, else the innermost list item that is not empty (as a list item), else the
 * innermost block (an empty paragraph is replaced), each by which half of it `y` is in; at the
 * top level the position itself.
 */
export function dropTargetAt(doc: ProseNode, position: number, y: number, rectOf: RectOf): DropTarget {
  const $pos = doc.resolve(Math.max(0, Math.min(position, doc.content.size)));
  const byHalf = (depth: number, extra: Partial<DropTarget> = {}): DropTarget => {
    const before = $pos.before(depth);
    const after = $pos.after(depth);
    const rect = rectOf(before);
    if (!rect) return { from: after, to: after, indicatorY: y, ...extra };
    const above = y < (rect.top + rect.bottom) / 2;
    return above
      ? { from: before, to: before, indicatorY: rect.top, ...extra }
      : { from: after, to: after, indicatorY: rect.bottom, ...extra };
  };
  const table = innermost(doc, $pos.pos, (node) => node.type.name === 'table');
  if (table) return byHalf(table);
  const item = innermost(doc, $pos.pos, (node) => node.type.name === 'list_item' && !isEmptyItem(node));
  if (item) return byHalf(item, { insertAs: 'listItem', listItemAttrs: { ...$pos.node(item).attrs } });
  if ($pos.depth > 0) {
    const block = $pos.node($pos.depth);
    if (block.type.name === 'paragraph' && block.content.size === 0) {
      const from = $pos.before($pos.depth);
      const rect = rectOf(from);
      return { from, to: from + block.nodeSize, indicatorY: rect ? (rect.top + rect.bottom) / 2 : y };
    }
    return byHalf($pos.depth);
  }
  return { from: $pos.pos, to: $pos.pos, indicatorY: y };
}

/**
 * The move of `range` to `target` as one transaction, or null when it would change nothing
 * (the target inside the range, or right where the range already is) or cannot be made.
 */
export function moveBlock(state: EditorState, range: BlockRange, target: DropTarget): Transaction | null {
  const size = state.doc.content.size;
  // The note's front matter stays first, as it stands: it has no handle to move it, and what is
  // dropped above it goes to the top of the body, under it.
  const first = state.doc.firstChild;
  const bodyStart = first && isFrontMatter(first) ? first.nodeSize : 0;
  const clamp = (position: number) => Math.max(bodyStart, Math.min(position, size));
  if (range.from < bodyStart) return null;
  const from = clamp(range.from);
  const to = Math.max(from, clamp(range.to));
  const targetFrom = clamp(target.from);
  const targetTo = Math.max(targetFrom, clamp(target.to));
  if (targetTo >= from && targetFrom <= to) return null;
  const node = state.doc.nodeAt(from);
  if (!node) return null;
  const source = state.doc.resolve(from).parent;
  const { schema } = state;
  let moved: ProseNode = node;
  if (node.type.name === 'list_item' && target.insertAs !== 'listItem') {
    moved = source.type.create(source.attrs, node);
  } else if (node.type.name !== 'list_item' && target.insertAs === 'listItem') {
    const itemType = schema.nodes['list_item'];
    if (!itemType) return null;
    moved = itemType.create(target.listItemAttrs ?? null, node);
  }
  try {
    // The whole list goes when its only item leaves.
    const tr = state.tr.deleteRange(from, to);
    const at = tr.mapping.map(targetFrom, -1);
    if (at === tr.mapping.map(from, -1) && targetFrom === targetTo) return null;
    if (targetTo > targetFrom) tr.replaceWith(at, tr.mapping.map(targetTo, 1), moved);
    else tr.insert(at, moved);
    return tr.scrollIntoView();
  } catch {
    return null;
  }
}

export interface BlockMoveHost {
  /** The editor's root element (the handles live inside it). */
  host: HTMLElement;
  view(): EditorView;
  editable(): boolean;
  /** Writes the document back into the note (the program's own edit). */
  commit(): void;
}

/** Installs the handle press and the move on the page; answers the clean-up. */
export function installBlockHandleMoves(options: BlockMoveHost): () => void {
  const { host } = options;
  const doc = host.ownerDocument;
  const win = doc.defaultView!;
  let press: { range: BlockRange; x: number; y: number; moving: boolean } | null = null;

  const pane = () => host.closest<HTMLElement>('.block-preview');
  const removeIndicator = () => pane()?.querySelector(`.${INDICATOR_CLASS}`)?.remove();
  const cancel = () => {
    press = null;
    removeIndicator();
  };
  const handleOf = (target: EventTarget | null) => {
    const handle = target instanceof win.Element ? target.closest('.milkdown-block-handle') : null;
    return handle && host.contains(handle) ? handle : null;
  };

  function targetAt(x: number, y: number): DropTarget | null {
    const container = pane();
    if (!container || !container.contains(doc.elementFromPoint(x, y))) return null;
    const view = options.view();
    const content = view.dom.getBoundingClientRect();
    if (y < content.top) return { from: 0, to: 0, indicatorY: content.top };
    if (y > content.bottom) return { from: view.state.doc.content.size, to: view.state.doc.content.size, indicatorY: content.bottom };
    const found = view.posAtCoords({ left: x, top: y });
    if (!found) return null;
    const rectOf: RectOf = (position) => {
      const element = view.nodeDOM(position);
      return element instanceof win.Element ? element.getBoundingClientRect() : null;
    };
    return dropTargetAt(view.state.doc, found.pos, y, rectOf);
  }

  function showIndicator(target: DropTarget | null): void {
    const container = pane();
    if (!container || !target) {
      removeIndicator();
      return;
    }
    let line = container.querySelector<HTMLElement>(`.${INDICATOR_CLASS}`);
    if (!line) {
      line = doc.createElement('div');
      line.className = INDICATOR_CLASS;
      container.append(line);
    }
    line.style.top = `${Math.max(0, target.indicatorY - container.getBoundingClientRect().top + container.scrollTop)}px`;
  }

  const pointerDown = (event: PointerEvent) => {
    if (event.button !== 0 || !handleOf(event.target) || !host.classList.contains('is-block-handles-visible')) return;
    // The kit's own handle dragging never starts.
    event.preventDefault();
    event.stopPropagation();
    if (!options.editable()) return;
    const view = options.view();
    const surface = view.dom.getBoundingClientRect();
    const found = view.posAtCoords({ left: surface.left + surface.width / 2, top: event.clientY });
    const range = found ? handleBlockAt(view.state.doc, found.pos) : null;
    press = range ? { range, x: event.clientX, y: event.clientY, moving: false } : null;
  };
  const pointerMove = (event: PointerEvent) => {
    if (!press) return;
    if ((event.buttons & 1) === 0) return cancel();
    if (!press.moving && Math.hypot(event.clientX - press.x, event.clientY - press.y) < MOVE_THRESHOLD_PX) return;
    press.moving = true;
    event.preventDefault();
    showIndicator(targetAt(event.clientX, event.clientY));
  };
  const pointerUp = (event: PointerEvent) => {
    const current = press;
    cancel();
    if (!current?.moving || !options.editable()) return;
    const target = targetAt(event.clientX, event.clientY);
    if (!target) return;
    const view = options.view();
    const tr = moveBlock(view.state, current.range, target);
    if (!tr) return;
    view.dispatch(tr);
    options.commit();
    view.focus();
  };
  const dragStart = (event: DragEvent) => {
    if (handleOf(event.target)) event.preventDefault();
  };
  const mouseDown = (event: MouseEvent) => {
    if (event.button === 0 && handleOf(event.target)) event.preventDefault();
  };

  doc.addEventListener('pointerdown', pointerDown, true);
  doc.addEventListener('mousedown', mouseDown, true);
  win.addEventListener('pointermove', pointerMove, true);
  win.addEventListener('pointerup', pointerUp, true);
  win.addEventListener('pointercancel', cancel, true);
  doc.addEventListener('dragstart', dragStart, true);
  doc.addEventListener('dragend', cancel, true);
  doc.addEventListener('drop', cancel, true);
  return () => {
    cancel();
    doc.removeEventListener('pointerdown', pointerDown, true);
    doc.removeEventListener('mousedown', mouseDown, true);
    win.removeEventListener('pointermove', pointerMove, true);
    win.removeEventListener('pointerup', pointerUp, true);
    win.removeEventListener('pointercancel', cancel, true);
    doc.removeEventListener('dragstart', dragStart, true);
    doc.removeEventListener('dragend', cancel, true);
    doc.removeEventListener('drop', cancel, true);
  };
}
