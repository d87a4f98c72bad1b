import type { Ctx } from '@milkdown/kit/ctx';
import type { Node as ProseNode, ResolvedPos } from '@milkdown/kit/prose/model';
import { splitListItem } from '@milkdown/kit/prose/schema-list';
import { Plugin, PluginKey, TextSelection, type EditorState, type Transaction } from '@milkdown/kit/prose/state';
import { goToNextCell } from '@milkdown/kit/prose/tables';
import type { EditorView } from '@milkdown/kit/prose/view';
import { cellBreak, cellDepth } from './tableCells';

/**
 * The visual editor's own keys, consulted before the library's key map (a DOM key handler runs
 * ahead of every key map). The first matching row acts and consumes the key; everything else,
 * Enter in list items included, goes to the library.
 */

export interface KeyTableHooks {
  /** Command+Left at the start of a block: the focus goes to the note's list entry. */
  focusNoteList(): void;
  /** Opens the slash menu at `position` and places it. */
  openSlashMenu(ctx: Ctx, position: number): void;
  /** Commits the document now (the program's own edit). */
  commitNow(): void;
  /**
   * A fresh new-item marker, remembered until the next report, which the caret follows when the
   * item it stands in moves.
   */
  newItemMarker(): string;
}

/** The innermost list item around `$pos`: the item node, its position and its depth. */
function listItemAround($pos: ResolvedPos): { item: ProseNode; position: number; depth: number } | null {
  for (let depth = $pos.depth; depth > 0; depth -= 1) {
    const node = $pos.node(depth);
    if (node.type.name === 'list_item') return { item: node, position: $pos.before(depth), depth };
  }
  return null;
}

const isTask = (item: ProseNode) => item.attrs.checked === true || item.attrs.checked === false;

const insideListItem = ($from: ResolvedPos) => {
  for (let depth = $from.depth; depth > 0; depth -= 1) if ($from.node(depth).type.name === 'list_item') return true;
  return false;
};

/** The row the key press matches, applied; false when the library should have the key. */
export function handleVisualKey(view: EditorView, event: KeyboardEvent, ctx: Ctx, hooks: KeyTableHooks): boolean {
  if (event.defaultPrevented || event.isComposing) return false;
  const { state } = view;
  const { selection } = state;
  const { $from, empty } = selection;
  const block = $from.parent;
  const noModifier = !event.metaKey && !event.ctrlKey && !event.altKey;
  // The command key of this desktop is Control.
  const command = event.ctrlKey && !event.metaKey && !event.altKey;

  if (event.key === '/' && noModifier && empty && $from.parentOffset === 0 && block.content.size === 0) {
    if ((block.type.name === 'paragraph' || block.type.name === 'heading') && !insideListItem($from)) {
      hooks.openSlashMenu(ctx, $from.pos);
      return true;
    }
  }
  if (event.key === 'ArrowLeft' && command && empty && $from.parentOffset === 0) {
    hooks.focusNoteList();
    return true;
  }
  if (event.key === ' ' && noModifier && !event.shiftKey && empty && block.type.name === 'heading') {
    if (block.textContent.startsWith('-') && $from.parentOffset === 1) {
      const bulletList = state.schema.nodes.bullet_list;
      const listItem = state.schema.nodes.list_item;
      const paragraph = state.schema.nodes.paragraph;
      if (bulletList && listItem && paragraph) {
        const start = $from.before();
        const text = block.content.cut(1);
        const list = bulletList.create(null, listItem.create(null, paragraph.create(null, text)));
        let tr = state.tr.replaceWith(start, $from.after(), list);
        tr = tr.setSelection(TextSelection.create(tr.doc, start + 3));
        view.dispatch(tr.scrollIntoView());
        return true;
      }
    }
  }
  if (cellDepth($from) > 0) {
    // The table editing moves Tab to the next cell; past the last one the key would type spaces.
    if (event.key === 'Tab' && noModifier && !event.shiftKey) return !goToNextCell(1)(state);
    if (event.key === 'Enter' && noModifier && event.shiftKey) {
      const lineBreak = cellBreak(state.schema);
      if (!lineBreak) return false;
      view.dispatch(state.tr.replaceSelectionWith(lineBreak, true).scrollIntoView());
      return true;
    }
  }
  if (event.key.toLowerCase() === 'e' && command && !event.shiftKey && !empty) {
    const toggled = codeOverHtml(state);
    if (toggled) {
      view.dispatch(toggled.scrollIntoView());
      return true;
    }
  }
  if (event.key === 'Enter' && noModifier && !event.shiftKey && block.type.name === 'code_block') {
    view.dispatch(state.tr.insertText('\n').scrollIntoView());
    return true;
  }
  if (event.key === 'Enter' && noModifier && !event.shiftKey) return listEnter(view, hooks);
  if (event.key === 'Delete' && noModifier && !event.shiftKey && empty && $from.parentOffset === 0) {
    const around = listItemAround($from);
    if (around && isTask(around.item) && block.isTextblock && block.content.size > 0 && $from.pos < state.doc.content.size - 1) {
      view.dispatch(state.tr.delete($from.pos, $from.pos + 1));
      hooks.commitNow();
      return true;
    }
  }
  return false;
}

/**
 * The library's inline code toggle over a selection that holds inline HTML, on the text alone: code
 * cannot hold a tag, and the library's toggle wrote the tag away into a broken backtick run. Null
 * for a selection without inline HTML (the library's own toggle runs).
 */
export function codeOverHtml(state: EditorState): Transaction | null {
  const code = state.schema.marks['inlineCode'];
  const { from, to } = state.selection;
  let html = false;
  state.doc.nodesBetween(from, to, (node) => {
    if (node.type.name === 'html') html = true;
    return !html;
  });
  if (!code || !html) return null;
  const tr = state.tr;
  if (state.doc.rangeHasMark(from, to, code)) return tr.removeMark(from, to, code);
  state.doc.nodesBetween(from, to, (node, position) => {
    if (!node.isText) return true;
    const start = Math.max(from, position);
    const end = Math.min(to, position + node.nodeSize);
    // Code holds no other mark, as in the library's toggle.
    for (const mark of Object.values(state.schema.marks)) if (mark !== code) tr.removeMark(start, end, mark);
    tr.addMark(start, end, code.create());
    return false;
  });
  return tr;
}

/** The Enter rows of list items; false when the library's own Enter should run. */
function listEnter(view: EditorView, hooks: KeyTableHooks): boolean {
  const { state } = view;
  const { $from, empty } = state.selection;
  const block = $from.parent;
  const around = listItemAround($from);
  if (!empty || !around || !block.isTextblock) return false;
  const { item, position, depth } = around;
  const list = $from.node(depth - 1);
  const itemType = item.type;
  const task = isTask(item);

  // At the start of a non-empty item: an empty item above, the caret in it.
  if ($from.parentOffset === 0 && block.content.size > 0 && /bullet_list|ordered_list/.test(list.type.name)) {
    const paragraph = state.schema.nodes.paragraph;
    const attrs = { ...item.attrs, ...(task ? { checked: false } : {}) };
    const tr = state.tr.insert(position, itemType.create(attrs, paragraph.create()));
    view.dispatch(tr.setSelection(TextSelection.create(tr.doc, position + 2)).scrollIntoView());
    return true;
  }

  // At the end of the last, checked task of a top-level list: out of the list.
  const atEnd = $from.parentOffset === block.content.size;
  const lastItem = $from.index(depth - 1) === list.childCount - 1;
  if (task && item.attrs.checked === true && atEnd && item.childCount === 1 && lastItem && depth - 1 === 1) {
    const after = $from.after(depth - 1);
    const next = state.doc.nodeAt(after);
    let tr = state.tr;
    if (next && next.isTextblock) {
      tr = tr.setSelection(TextSelection.create(tr.doc, after + 1));
    } else {
      tr = tr.insert(after, state.schema.nodes.paragraph.create());
      tr = tr.setSelection(TextSelection.create(tr.doc, after + 1));
    }
    view.dispatch(tr.scrollIntoView());
    return true;
  }

  if (block.content.size === 0) return false;
  // A task splits into an unchecked item at its end and keeps its state in the middle; a bullet
  // item's new item takes its attributes.
  if (task) {
    // Moving completed tasks down may carry the new item elsewhere: the marker tells where it went.
    // It goes in with the split, in one step: the new item's view restores the selection it saw
    // when it was made, a frame later, and that must be the caret after the marker.
    const split = splitListItem(itemType, { ...item.attrs, checked: atEnd ? false : item.attrs.checked });
    return split(state, (tr) => view.dispatch(tr.insertText(hooks.newItemMarker())));
  }
  if (list.type.name === 'bullet_list') return splitListItem(itemType, { ...item.attrs })(state, view.dispatch);
  return false;
}

const key = new PluginKey('visual-key-table');

export function keyTablePlugin(ctx: Ctx, hooks: KeyTableHooks): Plugin {
  return new Plugin({
    key,
    props: {
      handleDOMEvents: {
        keydown: (view, event) => {
          if (!handleVisualKey(view, event, ctx, hooks)) return false;
          event.preventDefault();
          return true;
        },
      },
    },
  });
}
