/**
 * The list items' view: a list item as the kit's list-item block shows it (a label column with the
 * bullet, number or task box, which toggles the task on a press, and the item's content beside
 * it) in three elements, the item, its label and its content (and a task's box), where the kit's
 * view took six and the icon's markup. A long note's lists made most of its editor's elements,
 * and each one costs style, layout and memory when the note opens. The bullet is a dash and the
 * number the item's label, both as text. The classes the kit's markup carried stay where the page
 * and its tests look.
 */

import { listItemBlockView } from '@milkdown/kit/component/list-item-block';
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

type Kind = 'bullet' | 'ordered' | 'checked' | 'unchecked';

/** What an item's label shows: its kind, its class (kind, and whether it can be toggled) and its text. */
function labelOf(node: ProseNode, readonly: boolean): { kind: Kind; className: string; text: string } {
  const checked = node.attrs['checked'] as boolean | null;
  const kind: Kind = checked == null ? (node.attrs['listType'] === 'bullet' ? 'bullet' : 'ordered') : checked ? 'checked' : 'unchecked';
  // A number is the item's label, which pasted markup can set: it is only ever text.
  const text = kind === 'bullet' ? '-' : kind === 'ordered' ? String(node.attrs['label']) : '';
  return { kind, className: `label-wrapper ${kind}${readonly ? ' readonly' : ''}`, text };
}

/**
 * The task boxes stay markup: drawn by the style sheet as the label's background, a box came out
 * the same at first and up to half a pixel off at its edge once WebKit repainted it.
 */
const TASK_BOXES = {
  checked:
    '<svg width="17" height="17" viewBox="0 0 17 17" aria-hidden="true"><circle cx="8.5" cy="8.5" r="8.5" fill="#FCB826"/><path d="M4.8 8.8l2.4 2.4 5-5.2" fill="none" stroke="#fff" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"/></svg>',
  unchecked:
    '<svg width="17" height="17" viewBox="0 0 17 17" aria-hidden="true"><circle cx="8.5" cy="8.5" r="7.75" fill="#fff" stroke="#c9c6c0" stroke-width="1.5"/></svg>',
};

/** Each task box made once from its markup, and cloned for each task. */
const taskBoxes = new Map<keyof typeof TASK_BOXES, Element>();

function taskBox(kind: keyof typeof TASK_BOXES): Node {
  let box = taskBoxes.get(kind);
  if (box?.ownerDocument !== document) {
    const holder = document.createElement('div');
    holder.innerHTML = TASK_BOXES[kind];
    box = holder.firstElementChild!;
    taskBoxes.set(kind, box);
  }
  return box.cloneNode(true);
}

/** The item's markup without its label, made once and cloned for each item. */
let skeleton: HTMLElement | null = null;

function newItem(): HTMLElement {
  if (skeleton?.ownerDocument !== document) {
    const item = document.createElement('li');
    item.className = 'milkdown-list-item-block list-item';
    // The item takes its direction from its own text, as the editor's other blocks do (textDirection.ts).
    item.dir = 'auto';
    const label = document.createElement('div');
    label.setAttribute('contenteditable', 'false');
    const contentDOM = document.createElement('div');
    contentDOM.className = 'children content-dom';
    contentDOM.setAttribute('data-content-dom', 'true');
    item.append(label, contentDOM);
    skeleton = item;
  }
  return skeleton.cloneNode(true) as HTMLElement;
}

export function createListItemView(initial: ProseNode, view: EditorView, getPos: () => number | undefined): NodeView {
  let node = initial;
  const dom = newItem();
  const label = dom.firstElementChild as HTMLElement;
  const contentDOM = dom.lastElementChild as HTMLElement;
  let shown: ReturnType<typeof labelOf> | null = null;
  const draw = () => {
    const next = labelOf(node, !view.editable);
    if (next.className !== shown?.className) label.className = next.className;
    if (next.kind === 'checked' || next.kind === 'unchecked') {
      if (next.kind !== shown?.kind) label.replaceChildren(taskBox(next.kind));
    } else if (next.text !== shown?.text || next.kind !== shown.kind) {
      label.textContent = next.text;
    }
    shown = next;
  };
  draw();

  label.addEventListener('pointerdown', (event) => {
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
    dom.classList.toggle('ProseMirror-selectednode', on);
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
    $view(listItemSchema.node, () => (node, view, getPos) => createListItemView(node, view, getPos)),
  );
}
