import type { Page } from '../../app';
import { registerVisualPlugin } from '../visual/plugins';
import { previewRenderers } from '../visual/preview';

/**
 * The blocks' door for the editor feature. It registers a light plug-in whose install loads the
 * blocks' code (grammars, the diagram schedule) with the editor itself, after the first paint;
 * KaTeX and the diagram libraries load later still, when a note first shows maths or a diagram.
 */
let blocksLoading: Promise<typeof import('./visual')> | null = null;

/**
 * The blocks' code, fetched once; the editor's loader asks for it beside the editor's own chunk,
 * so that the editor's creation does not wait for one chunk after the other.
 */
export function loadBlocks(): Promise<typeof import('./visual')> {
  blocksLoading ??= import('./visual').catch((error: unknown) => {
    blocksLoading = null;
    throw error;
  });
  return blocksLoading;
}

export function registerBlocks(page: Page, editable: () => boolean): void {
  registerVisualPlugin({
    name: 'code-blocks-diagrams-maths',
    async install(editor) {
      const blocks = await loadBlocks();
      blocks.configureBlocks({
        menu: {
          editable,
          theme: () => page.state.settings.codeBlockTheme,
          locale: () => page.state.frame.locale,
          showMenu: (theme, language, locale) => page.api.showCodeBlockContextMenu(theme, language, locale),
          setTheme: (theme) => {
            page.state.settings.codeBlockTheme = theme;
            page.scheduleAppStateSave();
            blocks.applyCodeBlockTheme(page.doc, theme);
          },
          alert: (message) => page.win.alert(message),
        },
        renderPikchr: (source, darkMode) => page.api.renderPikchr(source, darkMode),
        root: page.doc,
      });
      // KaTeX arrives only with the first note that shows maths.
      blocks.onMathLoaded(({ renderMath }) => (previewRenderers.math = renderMath));
      previewRenderers.code = blocks.highlightedCodeMarkup;
      blocks.blocksVisualPlugin.install(editor);
    },
  });
}
