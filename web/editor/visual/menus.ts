import { blockEdit } from '@milkdown/crepe/feature/block-edit';
import { linkTooltip } from '@milkdown/crepe/feature/link-tooltip';
import { table } from '@milkdown/crepe/feature/table';
import { toolbar } from '@milkdown/crepe/feature/toolbar';
import { commandsCtx, editorViewCtx, type Editor } from '@milkdown/kit/core';
import type { Ctx } from '@milkdown/kit/ctx';
import { blockConfig } from '@milkdown/kit/plugin/block';
import {
  bulletListSchema,
  clearTextInCurrentBlockCommand,
  headingSchema,
  listItemSchema,
  paragraphSchema,
  setBlockTypeCommand,
  wrapInBlockTypeCommand,
} from '@milkdown/kit/preset/commonmark';
import type { EditorState } from '@milkdown/kit/prose/state';
import { isFrontMatter } from '../markdown/frontMatter';
import { slashMenuPlacement } from './slashMenu';

/**
 * The visual editor's menu-like features: the link tooltip, the slash menu with the block handle,
 * the table controls and the selection toolbar. This module is a script chunk of its own, loaded
 * when a note first needs one of them (see crepe.ts): together with the interface library they
 * draw with, they hold several megabytes of the page's memory.
 */

export interface MenuOptions {
  selectionToolbar: boolean;
  /** The slash menu's Image and File items: open the file picker for the block. */
  pickFile(kind: 'image' | 'file'): void;
}

const textIcon = (text: string) => `<span class="visual-toolbar-text-icon">${text}</span>`;

/** Configures and uses the features in `editor` as the builder's `addFeature` does. */
export function addMenuFeatures(editor: Editor, options: MenuOptions): void {
  linkTooltip(editor);
  blockEdit(editor, {
    advancedGroup: { image: null, math: null },
    slashMenu: { floatingUIOptions: { placement: 'bottom-start', middleware: [slashMenuPlacement()] } },
    buildMenu: (builder) => {
      const media = builder.addGroup('media', 'Media');
      const pick = (kind: 'image' | 'file') => (ctx: Ctx) => {
        ctx.get(commandsCtx).call(clearTextInCurrentBlockCommand.key);
        options.pickFile(kind);
      };
      media.addItem('local-image', { label: 'Image', icon: textIcon('▣'), onRun: pick('image') });
      media.addItem('local-file', { label: 'File', icon: textIcon('⎘'), onRun: pick('file') });
    },
  });
  // The note's front matter has no handle: it stays first, as the note wrote it.
  editor.config((ctx) => {
    const kit = ctx.get(blockConfig.key);
    ctx.set(blockConfig.key, { filterNodes: (pos, node) => !isFrontMatter(node) && kit.filterNodes(pos, node) });
  });
  // The slash menu offers its Table item when the table feature is in.
  table(editor);
  if (!options.selectionToolbar) return;
  toolbar(editor, {
    buildToolbar: (builder) => {
      builder.addGroup('list', 'List').addItem('task-list', {
        icon: textIcon('☐'),
        active: () => false,
        onRun: (ctx) => turnIntoTaskItems(ctx),
      });
      const headings = builder.addGroup('heading', 'Headings');
      headings.addItem('normal-text', {
        icon: textIcon('T'),
        active: (ctx) => blockIs(ctx, 'paragraph'),
        onRun: (ctx) => ctx.get(commandsCtx).call(setBlockTypeCommand.key, { nodeType: paragraphSchema.type(ctx) }),
      });
      for (const level of [1, 2, 3, 4]) {
        headings.addItem(`heading-${level}`, {
          icon: textIcon(`H${level}`),
          active: (ctx) => blockIs(ctx, 'heading', level),
          onRun: (ctx) =>
            ctx.get(commandsCtx).call(setBlockTypeCommand.key, { nodeType: headingSchema.type(ctx), attrs: { level } }),
        });
      }
    },
  });
}

function blockIs(ctx: Ctx, type: string, level?: number): boolean {
  const { $from } = ctx.get(editorViewCtx).state.selection;
  const node = $from.parent;
  return node.type.name === type && (level === undefined || node.attrs.level === level);
}

/** Turns the selected lines or list items into unchecked task items. */
function turnIntoTaskItems(ctx: Ctx): void {
  const view = ctx.get(editorViewCtx);
  const inList = (state: EditorState) => {
    const { $from } = state.selection;
    for (let depth = $from.depth; depth > 0; depth -= 1) if ($from.node(depth).type.name === 'list_item') return true;
    return false;
  };
  if (!inList(view.state)) ctx.get(commandsCtx).call(wrapInBlockTypeCommand.key, { nodeType: bulletListSchema.type(ctx) });
  const { state } = view;
  const { from, to } = state.selection;
  const itemType = listItemSchema.type(ctx);
  let tr = state.tr;
  state.doc.nodesBetween(from, to, (node, position) => {
    if (node.type === itemType) tr = tr.setNodeMarkup(position, undefined, { ...node.attrs, checked: false });
  });
  if (tr.docChanged) view.dispatch(tr);
}
