/**
 * The header's image display menu: how large images are drawn in the editor ("Full size", "50%"
 * or "Thumbnails"). The choice lives in the application state.
 */
import type { Page, PageState } from '../../app';
import { escapeHtml } from '../../ui/text';

export const IMAGE_DISPLAY_MODES: ReadonlyArray<{ mode: string; label: string }> = [
  { mode: 'full', label: 'Full size' },
  { mode: 'half', label: '50%' },
  { mode: 'thumbnail', label: 'Thumbnails' },
];

const openMenus = new WeakSet<PageState>();

/** The anchor: its button and, while open, the menu. */
export function imageDisplayAnchor(state: PageState, tooltip: string): string {
  const current = IMAGE_DISPLAY_MODES.find((entry) => entry.mode === state.imageDisplayMode) ?? IMAGE_DISPLAY_MODES[0]!;
  const open = openMenus.has(state);
  const items = IMAGE_DISPLAY_MODES.map(
    (entry) =>
      `<button type="button" role="menuitemradio" class="image-display-option" aria-checked="${entry.mode === current.mode}" data-image-display-mode="${entry.mode}">${escapeHtml(
        entry.label,
      )}</button>`,
  ).join('');
  return `<div class="image-display-menu-anchor"><button type="button" class="toolbar-button image-display-button${open ? ' is-active' : ''}" aria-haspopup="menu" aria-expanded="${open}" aria-label="${escapeHtml(
    `${tooltip}: ${current.label}`,
  )}" data-tooltip="${escapeHtml(tooltip)}" title="${escapeHtml(tooltip)}">▣</button>${
    open ? `<div class="image-display-menu" role="menu" aria-label="Image display">${items}</div>` : ''
  }</div>`;
}

/** Binds the anchor of a freshly drawn lane. */
export function bindImageDisplay(page: Page, lane: HTMLElement): void {
  const anchor = lane.querySelector<HTMLElement>('.image-display-menu-anchor');
  if (!anchor) return;
  const { state } = page;
  const close = () => {
    openMenus.delete(state);
    page.doc.removeEventListener('pointerdown', outside, true);
  };
  const outside = (event: Event) => {
    if (!anchor.contains(event.target as Node)) {
      close();
      page.renderEditorLane();
    }
  };
  if (openMenus.has(state)) page.doc.addEventListener('pointerdown', outside, true);
  anchor.querySelector('.image-display-button')?.addEventListener('click', () => {
    if (openMenus.has(state)) close();
    else openMenus.add(state);
    page.renderEditorLane();
  });
  anchor.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || !openMenus.has(state)) return;
    event.preventDefault();
    close();
    page.setFocusTarget({ lane: 'editor' });
    page.renderEditorLane();
  });
  anchor.querySelectorAll<HTMLElement>('[data-image-display-mode]').forEach((item) =>
    item.addEventListener('click', () => {
      state.imageDisplayMode = item.dataset['imageDisplayMode'] ?? 'full';
      close();
      page.scheduleAppStateSave();
      page.setFocusTarget({ lane: 'editor' });
      page.renderEditorLane();
    }),
  );
}
