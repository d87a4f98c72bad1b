/**
 * Where the slash menu opens: 10 px below the caret's line, or 10 px above it when the room below
 * (inside the rendered pane less 8 px on each side) is too small for the menu and the room above is
 * larger; its group list is cut to the room it got and scrolls; its left edge is the caret's,
 * pulled back so that the menu stays inside the pane. While it is open, the hovered item is kept
 * in view in the group list.
 */

export const SLASH_MENU_GAP = 10;
export const SLASH_MENU_PANE_INSET = 8;
export const HOVERED_ITEM_MARGIN = 4;
/** The list never shrinks below this, even in a very low pane: a list cut to nothing is no menu. */
export const SLASH_MENU_MIN_LIST_HEIGHT = 40;

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface MenuMeasure {
  width: number;
  /** The menu's height as drawn, its list at its own height. */
  height: number;
  /** The group list's height as drawn. */
  listHeight: number;
  /** The list's maximum height from the style sheet (Infinity when none). */
  listCap: number;
}

export interface MenuPlacement {
  left: number;
  top: number;
  listMaxHeight: number;
  above: boolean;
}

/** The menu's place in window coordinates for the caret's line box inside the pane's box. */
export function placeSlashMenu(caret: Box, pane: Box, menu: MenuMeasure): MenuPlacement {
  const bounds = {
    left: pane.left + SLASH_MENU_PANE_INSET,
    top: pane.top + SLASH_MENU_PANE_INSET,
    right: pane.right - SLASH_MENU_PANE_INSET,
    bottom: pane.bottom - SLASH_MENU_PANE_INSET,
  };
  const below = bounds.bottom - (caret.bottom + SLASH_MENU_GAP);
  const aboveRoom = caret.top - SLASH_MENU_GAP - bounds.top;
  const above = menu.height > below && aboveRoom > below;
  const room = above ? aboveRoom : below;
  const rest = Math.max(0, menu.height - menu.listHeight);
  const listMaxHeight = Math.min(menu.listCap, Math.max(SLASH_MENU_MIN_LIST_HEIGHT, room - rest));
  const height = rest + Math.min(menu.listHeight, listMaxHeight);
  const top = above ? caret.top - SLASH_MENU_GAP - height : caret.bottom + SLASH_MENU_GAP;
  const left = Math.max(bounds.left, Math.min(caret.left, bounds.right - menu.width));
  return { left, top, listMaxHeight, above };
}

/** How far to scroll a list so that an item lies inside it with `margin` to spare (0 when it does). */
export function scrollIntoList(item: { top: number; bottom: number }, list: { top: number; bottom: number }, margin = HOVERED_ITEM_MARGIN): number {
  if (item.top < list.top + margin) return item.top - (list.top + margin);
  if (item.bottom > list.bottom - margin) return Math.min(item.bottom - (list.bottom - margin), item.top - (list.top + margin));
  return 0;
}

/** The part of floating-ui's middleware state the placement reads. */
interface PlacementState {
  rects: { reference: { x: number; y: number } };
  elements: { reference: { getBoundingClientRect(): Box }; floating: HTMLElement };
}

/** Measures the menu in its pane, cuts its group list and answers where it goes; null outside a pane. */
function measureAndPlace(menu: HTMLElement, caret: Box): MenuPlacement | null {
  const pane = menu.closest<HTMLElement>('.block-preview');
  const list = menu.querySelector<HTMLElement>('.menu-groups');
  if (!pane || !list) return null;
  list.style.maxHeight = '';
  const menuBox = menu.getBoundingClientRect();
  const cap = Number.parseFloat(getComputedStyle(list).maxHeight);
  const placed = placeSlashMenu(caret, pane.getBoundingClientRect(), {
    width: menuBox.width,
    height: menuBox.height,
    listHeight: list.getBoundingClientRect().height,
    listCap: Number.isFinite(cap) ? cap : Number.POSITIVE_INFINITY,
  });
  list.style.maxHeight = `${placed.listMaxHeight}px`;
  menu.classList.toggle('is-above-caret', placed.above);
  return placed;
}

/**
 * The placement as a positioning step of the kit's menu when typing opened it (it replaces the
 * kit's own flip and offset): answers the menu's coordinates in its offset parent's space.
 */
export function slashMenuPlacement() {
  return {
    name: 'slash-menu-placement',
    fn(state: PlacementState): { x?: number; y?: number } {
      const caret = state.elements.reference.getBoundingClientRect();
      const placed = measureAndPlace(state.elements.floating, caret);
      if (!placed) return {};
      return {
        x: state.rects.reference.x + (placed.left - caret.left),
        y: state.rects.reference.y + (placed.top - caret.top),
      };
    },
  };
}

/** Places a shown menu for the caret's line box (window coordinates). */
export function placeMenuElement(menu: HTMLElement, caret: Box): void {
  const placed = measureAndPlace(menu, caret);
  if (!placed) return;
  const box = menu.getBoundingClientRect();
  menu.style.left = `${menu.offsetLeft + placed.left - box.left}px`;
  menu.style.top = `${menu.offsetTop + placed.top - box.top}px`;
}

/** Keeps the hovered item of an open slash menu in view; answers the clean-up. */
export function keepHoveredItemInView(host: HTMLElement): () => void {
  const view = host.ownerDocument.defaultView;
  if (!view) return () => {};
  const observer = new view.MutationObserver((records) => {
    if (!records.some((record) => record.target instanceof view.Element && record.target.closest('.milkdown-slash-menu'))) return;
    const menu = host.querySelector<HTMLElement>('.milkdown-slash-menu[data-show="true"]');
    const list = menu?.querySelector<HTMLElement>('.menu-groups');
    const item = list?.querySelector<HTMLElement>('li.hover');
    if (!list || !item) return;
    const delta = scrollIntoList(item.getBoundingClientRect(), list.getBoundingClientRect());
    if (delta !== 0) list.scrollTop += delta;
  });
  observer.observe(host, { attributes: true, attributeFilter: ['class', 'data-show'], subtree: true });
  return () => observer.disconnect();
}
