import { normalizePath } from './api/paths';
import type { MenuAction, NativeMenuMethods } from './api/types';
import type { KestovaBridge } from './bridge';
import {
  attachmentMenu,
  codeBlockMenu,
  favoriteMenu,
  fileMenu,
  fileMenuAction,
  folderMenu,
  folderMenuAction,
  imageMenu,
  menuTranslator,
  sortMenu,
  tutorialMenu,
  type MenuModel,
} from './menuModels';

/**
 * The desktop client's native menus, popped up at the pointer through `bridge.menu.popup`.
 *
 * ```
 * build model ─▶ popup ─▶ chosen id ─▶ its value ─▶ the method's answer (or an action done here)
 *      │            ├───▶ dismissed ─▶ the answer never settles, so the caller does nothing
 *      └────────────┴───▶ failure   ─▶ null
 * ```
 *
 * "Show in folder" and "Open in Terminal" are carried out here; their failures reject the method.
 */
export function createDesktopMenus(bridge: KestovaBridge): NativeMenuMethods {
  const choose = <V>(build: () => MenuModel<V>) => chooseFrom(bridge, build);
  const reveal = (path: string) => bridge.opener.revealItemInDir(normalizePath(path));

  return {
    async showFolderContextMenu(request) {
      const tr = menuTranslator(request.locale);
      const value = await choose(() => (request.isTutorialRoot ? tutorialMenu(tr) : folderMenu(request, tr)));
      if (value === null) return null;
      if (value === 'show') {
        await reveal(request.folderPath);
        return null;
      }
      if (value === 'terminal') {
        await bridge.opener.openPath(normalizePath(request.folderPath), 'Terminal');
        return null;
      }
      return folderMenuAction(value, request.folderPath);
    },

    async showFileContextMenu(request) {
      const value = await choose(() => fileMenu(request, menuTranslator(request.locale)));
      if (value === null) return null;
      if (value === 'show') {
        await reveal(request.filePath);
        return null;
      }
      return fileMenuAction(value);
    },

    showFavoriteContextMenu: (locale) => choose(() => favoriteMenu(menuTranslator(locale))),
    showImageContextMenu: (canDeleteFile, locale) =>
      choose<MenuAction>(() => imageMenu(canDeleteFile, menuTranslator(locale))),
    showSortMenu: (isJiraView, sortMode, locale) => choose(() => sortMenu(isJiraView, sortMode, menuTranslator(locale))),
    showAttachmentContextMenu: (locale) => choose<MenuAction>(() => attachmentMenu(menuTranslator(locale))),
    showCodeBlockContextMenu: (theme, language, locale) =>
      choose<MenuAction>(() => codeBlockMenu(theme, language, menuTranslator(locale))),
  };
}

/**
 * Pops up the menu `build` describes and settles with the chosen entry's value. Dismissing the
 * menu (or an id the menu does not hold) leaves the answer pending; a failure to build or show
 * the menu settles it with null.
 */
function chooseFrom<V>(bridge: KestovaBridge, build: () => MenuModel<V>): Promise<V | null> {
  let model: MenuModel<V>;
  try {
    model = build();
  } catch (error) {
    console.error('Failed to build menu', error);
    return Promise.resolve(null);
  }
  return new Promise<V | null>((resolve) => {
    let shown: Promise<string | null>;
    try {
      shown = bridge.menu.popup(model.items);
    } catch (error) {
      console.error('Failed to show menu', error);
      resolve(null);
      return;
    }
    shown.then(
      (id) => {
        if (id !== null && model.values.has(id)) resolve(model.values.get(id) as V);
      },
      (error: unknown) => {
        console.error('Failed to show menu', error);
        resolve(null);
      },
    );
  });
}
