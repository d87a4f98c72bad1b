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

/** The anchor: its button and, while open, the menu. */
export function imageDisplayAnchor(state: PageState, tooltip: string): string {
  const current = IMAGE_DISPLAY_MODES.find((entry) => entry.mode === state.settings.imageDisplayMode) ?? IMAGE_DISPLAY_MODES[0]!;
  const open = state.frame.menus.editor.imageDisplay;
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

/** Binds the anchors of a freshly drawn lane (the header's and the overflow menu's copy). */
export function bindImageDisplay(page: Page, lane: HTMLElement): void {
  const { state } = page;
  lane.querySelectorAll<HTMLElement>('.image-display-menu-anchor').forEach((anchor) => {
    anchor.querySelector('.image-display-button')?.addEventListener('click', () => {
      state.frame.menus.editor.imageDisplay = !state.frame.menus.editor.imageDisplay;
      page.renderEditorLane();
    });
    anchor.addEventListener('keydown', (event) => {
      if (event.key !== 'Escape' || !state.frame.menus.editor.imageDisplay) return;
      event.preventDefault();
      state.frame.menus.editor.imageDisplay = false;
      page.setFocusTarget({ lane: 'editor' });
      page.renderEditorLane();
    });
    anchor.querySelectorAll<HTMLElement>('[data-image-display-mode]').forEach((item) =>
      item.addEventListener('click', () => {
        state.settings.imageDisplayMode = item.dataset['imageDisplayMode'] ?? 'full';
        state.frame.menus.editor.imageDisplay = false;
        page.scheduleAppStateSave();
        page.setFocusTarget({ lane: 'editor' });
        page.renderEditorLane();
      }),
    );
  });
}
