import type { KestovaBridge } from './bridge';
import type { NativeMenuMethods } from './api/types';

/**
 * The desktop client's native menus, popped up through `bridge.menu.popup`.
 *
 * Seam: the menus' entries and answers are not built yet. Until they are, every menu answers
 * null, which callers already treat as "the menu could not be built": nothing is chosen and
 * nothing changes.
 */
export function createDesktopMenus(bridge: KestovaBridge): NativeMenuMethods {
  void bridge;
  const none = async () => null;
  return {
    showFolderContextMenu: none,
    showFileContextMenu: none,
    showFavoriteContextMenu: none,
    showImageContextMenu: none,
    showSortMenu: none,
    showAttachmentContextMenu: none,
    showCodeBlockContextMenu: none,
  };
}
