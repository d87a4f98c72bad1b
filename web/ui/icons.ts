/** The page's inline icons: SVG markup, drawn in the current text colour. */

const SIDEBAR_SHOW_ICON =
  '<svg class="icon" viewBox="0 0 20 20" aria-hidden="true"><rect x="2.5" y="3.5" width="15" height="13" rx="2.5" fill="none" stroke="currentColor"/><path d="M7.5 3.5v13" stroke="currentColor"/><path d="M10.5 8l2 2-2 2" fill="none" stroke="currentColor"/></svg>';
const SIDEBAR_HIDE_ICON =
  '<svg class="icon" viewBox="0 0 20 20" aria-hidden="true"><rect x="2.5" y="3.5" width="15" height="13" rx="2.5" fill="none" stroke="currentColor"/><path d="M7.5 3.5v13" stroke="currentColor"/><path d="M12.5 8l-2 2 2 2" fill="none" stroke="currentColor"/></svg>';
export const BUG_ICON =
  '<svg class="icon" viewBox="0 0 20 20" aria-hidden="true"><ellipse cx="10" cy="11.5" rx="4" ry="5" fill="none" stroke="currentColor"/><path d="M10 6.5v10M6 9H3m14 0h-3M6 13H3m14 0h-3M7.5 5l-1.5-2m6.5 2l1.5-2" fill="none" stroke="currentColor"/></svg>';

/** The icon of the folder bar's hide or show button. */
export function sidebarIcon(collapsed: boolean): string {
  return collapsed ? SIDEBAR_SHOW_ICON : SIDEBAR_HIDE_ICON;
}
