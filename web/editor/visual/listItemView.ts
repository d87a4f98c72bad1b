/**
 * The list items' view: the same markup and behaviour as the kit's list-item block (a label
 * column with the bullet, number or task box, which toggles the task on a press, and the item's
 * content beside it), built with plain DOM calls. The kit's view mounts a component application
 * and sanitises the label's markup for every item, which made a note of a few thousand list items
 * slow to open; the labels here are the editor's own markup, or a number shown as text.
 */

import { listItemBlockConfig, listItemBlockView } from '@milkdown/kit/component/list-item-block';
import type { Editor } from '@milkdown/kit/core';
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { listItemSchema } from '@milkdown/kit/preset/commonmark';
import { TextSelection } from '@milkdown/kit/prose/state';
import type { EditorView, NodeView } from '@milkdown/kit/prose/view';
import { $view } from '@milkdown/kit/utils';

interface Capture {
  anchor: number;
  head: number;
  /** The document the selection belongs to. */
  doc: ProseNode;
}

/**
 * Items made in one frame restore, a frame later, the selection the last of them saw when it was
 * made (the library loses it when it rebuilds items; the editor relies on that restore). Once the
 * document has changed since, the restore is dropped: the user typed before the frame came (a
 * busy machine delays frames by seconds), the change placed the caret, and the old positions
 * would put it back before what was typed.
 */
const pendingRestores = new WeakMap<EditorView, Map<HTMLElement, Capture>>();

/** Views in a step that leaves the selection alone: the items it makes restore nothing. */
const keptSelections = new WeakSet<EditorView>();

/**
 * Runs `step`, a change that leaves the selection where it is (blocks appended at the end), with
 * the items it makes restoring no selection: a frame later the user may have typed, and the
 * restore would put the caret back to where it was before.
 */
export function keepingSelection(view: EditorView, step: () => void): void {
  keptSelections.add(view);
  try {
    step();
  } finally {
    keptSelections.delete(view);
  }
}

function scheduleRestore(view: EditorView, item: HTMLElement, capture: Capture): void {
  if (keptSelections.has(view)) return;
  let captures = pendingRestores.get(view);
  if (!captures) {
    const frameCaptures = new Map<HTMLElement, Capture>();
    captures = frameCaptures;
    pendingRestores.set(view, frameCaptures);
    requestAnimationFrame(() => {
      pendingRestores.delete(view);
      if (view.isDestroyed) return;
      const { state } = view;
      const size = state.doc.content.size;
      let last: Capture | undefined;
      for (const each of frameCaptures.values()) if (each.anchor <= size && each.head <= size) last = each;
      if (!last || last.doc !== state.doc) return;
      view.dispatch(state.tr.setSelection(TextSelection.between(state.doc.resolve(last.anchor), state.doc.resolve(last.head))));
    });
  }
  captures.delete(item);
  captures.set(item, capture);
}

type RenderLabel = (label: { label: string; listType: string; checked?: boolean | null; readonly?: boolean }) => string;

/** The class of an item's label: its kind and whether it can be toggled. */
function labelClass(node: ProseNode, readonly: boolean): string {
  const checked = node.attrs['checked'] as boolean | null;
  const kind = checked == null ? (node.attrs['listType'] === 'bullet' ? 'bullet' : 'ordered') : checked ? 'checked' : 'unchecked';
  return `milkdown-icon label${readonly ? ' readonly' : ''} ${kind}`;
}

/**
 * The item's markup without its label, made once and cloned for each item: a note of a few
 * hundred list items made the same six elements and attributes for each by hand.
 */
let skeleton: HTMLElement | null = null;

function itemSkeleton(): HTMLElement {
  if (skeleton?.ownerDocument === document) return skeleton;
  const dom = document.createElement('div');
  dom.className = 'milkdown-list-item-block';
  const item = document.createElement('li');
  item.className = 'list-item';
  const labelWrapper = document.createElement('div');
  labelWrapper.className = 'label-wrapper';
  labelWrapper.setAttribute('contenteditable', 'false');
  const children = document.createElement('div');
  children.className = 'children';
  const contentDOM = document.createElement('div');
  contentDOM.setAttribute('data-content-dom', 'true');
  contentDOM.classList.add('content-dom');
  labelWrapper.append(document.createElement('span'));
  children.append(contentDOM);
  item.append(labelWrapper, children);
  dom.append(item);
  skeleton = dom;
  return dom;
}

/**
 * An item's markup with its label, made once per kind of label (a few icons) and cloned for each
 * item: filling each item's label cost a copy of the icon's elements per item.
 */
const labelled = new Map<string, HTMLElement>();
const LABELLED_KEPT = 16;

/** A new item's markup with its label (without the item's content). */
function labelledItem(className: string, markup: string): HTMLElement {
  const key = `${className}\n${markup}`;
  const kept = labelled.get(key);
  if (kept?.ownerDocument === document) return kept.cloneNode(true) as HTMLElement;
  const dom = itemSkeleton().cloneNode(true) as HTMLElement;
  const icon = iconOf(dom);
  icon.className = className;
  // A number is the item's label, which pasted markup can set: it is shown as text (and not kept,
  // each list having its own). The other labels are the editor's own icons.
  if (className.endsWith(' ordered')) {
    icon.textContent = markup;
    return dom;
  }
  icon.innerHTML = markup;
  if (labelled.size >= LABELLED_KEPT) labelled.clear();
  labelled.set(key, dom);
  return dom.cloneNode(true) as HTMLElement;
}

const iconOf = (dom: HTMLElement) => dom.firstElementChild!.firstElementChild!.firstElementChild as HTMLElement;

export function createListItemView(initial: ProseNode, view: EditorView, getPos: () => number | undefined, renderLabel: RenderLabel): NodeView {
  let node = initial;
  const label = () => {
    const readonly = !view.editable;
    const markup = renderLabel({
      label: node.attrs['label'] as string,
      listType: node.attrs['listType'] as string,
      checked: node.attrs['checked'] as boolean | null,
      readonly,
    }).trim();
    return { className: labelClass(node, readonly), markup };
  };
  let shown = label();
  const dom = labelledItem(shown.className, shown.markup);
  const item = dom.firstElementChild as HTMLElement;
  const labelWrapper = item.firstElementChild as HTMLElement;
  const icon = labelWrapper.firstElementChild as HTMLElement;
  const children = item.lastElementChild as HTMLElement;
  const contentDOM = children.firstElementChild as HTMLElement;

  const draw = () => {
    const next = label();
    if (next.className !== shown.className) icon.className = next.className;
    if (next.markup !== shown.markup) icon.replaceChildren(...iconOf(labelledItem(next.className, next.markup)).childNodes);
    shown = next;
  };

  labelWrapper.addEventListener('pointerdown', (event) => {
    const checked = node.attrs['checked'] as boolean | null;
    if (checked == null) return;
    event.stopPropagation();
    event.preventDefault();
    if (!view.editable) return;
    const pos = getPos();
    if (pos == null) return;
    if (!view.hasFocus()) view.focus();
    view.dispatch(view.state.tr.setNodeAttribute(pos, 'checked', !checked));
  });

  const { anchor, head } = view.state.selection;
  scheduleRestore(view, dom, { anchor, head, doc: view.state.doc });

  const select = (on: boolean) => {
    dom.classList.toggle('selected', on);
    item.classList.toggle('ProseMirror-selectednode', on);
  };

  return {
    dom,
    contentDOM,
    update: (updated) => {
      if (updated.type !== initial.type) return false;
      if (updated.sameMarkup(node) && updated.content.eq(node.content)) return true;
      node = updated;
      draw();
      return true;
    },
    ignoreMutation: (mutation) => {
      if (mutation.type === 'selection') return false;
      if (contentDOM === mutation.target && mutation.type === 'attributes') return true;
      return !contentDOM.contains(mutation.target);
    },
    selectNode: () => select(true),
    deselectNode: () => select(false),
    destroy: () => {
      pendingRestores.get(view)?.delete(dom);
      dom.remove();
      contentDOM.remove();
    },
  };
}

/** Puts this view in place of the kit's; call after the list-item feature is added. */
export async function installListItemView(editor: Editor): Promise<void> {
  await editor.remove(listItemBlockView);
  editor.use(
    $view(listItemSchema.node, (ctx) => (node, view, getPos) => createListItemView(node, view, getPos, ctx.get(listItemBlockConfig.key).renderLabel as RenderLabel)),
  );
}
