/**
 * The header's image display menu: how large images are drawn in the editor ("Full size", "50%"
 * or "Thumbnails"). The choice lives in the application state.
 */
import type { MessageKey, PageState, Translator } from '../../app';
import { escapeHtml } from '../../ui/text';

export const IMAGE_DISPLAY_MODES: ReadonlyArray<{ mode: string; label: MessageKey }> = [
  { mode: 'full', label: 'toolbar.imageDisplay.full' },
  { mode: 'half', label: 'toolbar.imageDisplay.half' },
  { mode: 'thumbnail', label: 'toolbar.imageDisplay.thumbnail' },
];

/** The anchor: its button, named with the chosen display, and, while open, the menu. */
export function imageDisplayAnchor(state: PageState, tr: Translator): string {
  const current = IMAGE_DISPLAY_MODES.find((entry) => entry.mode === state.settings.imageDisplayMode) ?? IMAGE_DISPLAY_MODES[0]!;
  const open = state.frame.menus.editor.imageDisplay;
  const tooltip = tr('toolbar.imageDisplay');
  const items = IMAGE_DISPLAY_MODES.map(
    (entry) =>
      `<button type="button" role="menuitemradio" class="popover-menu-item" aria-checked="${entry.mode === current.mode}" data-image-display-mode="${entry.mode}">${escapeHtml(
        tr(entry.label),
      )}</button>`,
  ).join('');
  return `<div class="image-display-menu-anchor"><button type="button" class="toolbar-button image-display-button${open ? ' is-active' : ''}" aria-haspopup="menu" aria-expanded="${open}" aria-label="${escapeHtml(
    `${tooltip}: ${tr(current.label)}`,
  )}" data-tooltip="${escapeHtml(tooltip)}" title="${escapeHtml(tooltip)}">▣</button>${
    open ? `<div class="image-display-menu popover-menu" role="menu" aria-label="${escapeHtml(tr('toolbar.imageDisplay.menu'))}">${items}</div>` : ''
  }</div>`;
}

/**
 * Shows the chosen display on the drawn images: the editor's pane wears it as a class, so the
 * editor stays as it is. False where the pane shows the read-only preview, whose markup is drawn
 * for one display (the lane is then drawn again).
 */
export function showImageDisplay(state: PageState, pane: HTMLElement | null, editorShows: boolean): boolean {
  if (!pane) return true;
  if (!editorShows) return false;
  for (const name of [...pane.classList]) if (name.startsWith('image-display-')) pane.classList.remove(name);
  pane.classList.add(`image-display-${state.settings.imageDisplayMode}`);
  return true;
}
