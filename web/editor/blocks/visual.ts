import type { Editor } from '@milkdown/kit/core';
import { Plugin, PluginKey } from '@milkdown/kit/prose/state';
import { $prose, $view } from '@milkdown/kit/utils';
import { mathInlineSchema } from '../markdown/milkdown';
import { codeBlockPlugin, openCodeBlockMenu, type CodeBlockMenuHost } from './codeBlocks';
export { applyCodeBlockTheme } from './codeBlocks';
import { onGrammarLoaded, refreshPendingCode } from './highlight';
export { highlightedCodeMarkup } from './highlight';
export { onMathLoaded } from './previews';
import { setPikchrRenderer, type PikchrRenderer } from './renderers';
import { scheduleDiagramRender } from './schedule';
import { mathInlineView, textMathPlugin } from './textMath';

/**
 * The code blocks, diagrams and maths as one plug-in of the visual editor: the decorations of
 * code blocks and dollar maths, inline maths drawn with KaTeX, the code-block context menu, and
 * the diagram schedule run after the editor is built and after every change of its document.
 */

let menuHost: CodeBlockMenuHost | null = null;
let stopRefreshingCode: (() => void) | null = null;

/**
 * The page's side of the blocks: its native menu, theme store, back-end Pikchr renderer, and the
 * document whose read-only previews get their highlighting when a grammar arrives.
 */
export function configureBlocks(options: { menu: CodeBlockMenuHost; renderPikchr: PikchrRenderer; root: ParentNode }): void {
  menuHost = options.menu;
  setPikchrRenderer(options.renderPikchr);
  stopRefreshingCode?.();
  stopRefreshingCode = onGrammarLoaded(() => refreshPendingCode(options.root));
}

/** The element the diagram passes look in: the editor's host with its surface. */
const containerOf = (surface: HTMLElement) => (surface.closest('.milkdown-host')?.parentElement as HTMLElement | null) ?? surface;

const scheduleKey = new PluginKey('diagram-render-schedule');
const diagramSchedule = () =>
  new Plugin({
    key: scheduleKey,
    view: (view) => {
      scheduleDiagramRender(containerOf(view.dom));
      return {
        update: (updated, previous) => {
          if (!updated.state.doc.eq(previous.doc)) scheduleDiagramRender(containerOf(updated.dom));
        },
      };
    },
    props: {
      handleDOMEvents: {
        contextmenu: (view, event) => {
          if (!menuHost || !(event.target as Element | null)?.closest?.('pre')) return false;
          void openCodeBlockMenu(view, event, menuHost);
          return true;
        },
      },
    },
  });

export const blocksVisualPlugin = {
  name: 'code-blocks-diagrams-maths',
  install(editor: Editor): void {
    editor
      .use($prose(() => codeBlockPlugin()))
      .use($prose(() => textMathPlugin()))
      .use($prose(() => diagramSchedule()))
      .use($view(mathInlineSchema.node, () => (node) => mathInlineView(node)));
  },
};
