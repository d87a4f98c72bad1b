import type { Ctx } from '@milkdown/kit/ctx';
import type { ResolvedPos } from '@milkdown/kit/prose/model';
import { Plugin, PluginKey, TextSelection } from '@milkdown/kit/prose/state';
import type { EditorView } from '@milkdown/kit/prose/view';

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
}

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

  if (event.key === '/' && noModifier && empty && $from.parentOffset === 0 && block.content.size === 0) {
    if ((block.type.name === 'paragraph' || block.type.name === 'heading') && !insideListItem($from)) {
      hooks.openSlashMenu(ctx, $from.pos);
      return true;
    }
  }
  if (event.key === 'ArrowLeft' && event.metaKey && !event.ctrlKey && !event.altKey && empty && $from.parentOffset === 0) {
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
  if (event.key === 'Enter' && noModifier && !event.shiftKey && block.type.name === 'code_block') {
    view.dispatch(state.tr.insertText('\n').scrollIntoView());
    return true;
  }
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
