/** The page's inline icons: SVG markup, drawn in the current text colour. */

const SIDEBAR_SHOW_ICON =
  '<svg class="icon" viewBox="0 0 20 20" aria-hidden="true"><rect x="2.5" y="3.5" width="15" height="13" rx="2.5" fill="none" stroke="currentColor"/><path d="M7.5 3.5v13" stroke="currentColor"/><path d="M10.5 8l2 2-2 2" fill="none" stroke="currentColor"/></svg>';
const SIDEBAR_HIDE_ICON =
  '<svg class="icon" viewBox="0 0 20 20" aria-hidden="true"><rect x="2.5" y="3.5" width="15" height="13" rx="2.5" fill="none" stroke="currentColor"/><path d="M7.5 3.5v13" stroke="currentColor"/><path d="M12.5 8l-2 2 2 2" fill="none" stroke="currentColor"/></svg>';
export const BUG_ICON =
  '<svg class="icon" viewBox="0 0 20 20" aria-hidden="true"><ellipse cx="10" cy="11.5" rx="4" ry="5" fill="none" stroke="currentColor"/><path d="M10 6.5v10M6 9H3m14 0h-3M6 13H3m14 0h-3M7.5 5l-1.5-2m6.5 2l1.5-2" fill="none" stroke="currentColor"/></svg>';
/*
 * The editor header's plus and three dots, drawn the size and weight of the glyphs of the CJK font
 * they replace. The interface font has neither, and a glyph the interface font lacks has the web
 * process open every font listed before the one that has it: the CJK font alone holds about
 * 1.8 MB of its memory from then on.
 */
/** The plus of the new-note button. */
export const PLUS_ICON =
  '<svg class="icon" viewBox="0 0 20 20" aria-hidden="true"><path d="M3.05 8.53H16.18V9.79H3.05zM9.02 2.18H10.19V16.15H9.02z" fill="currentColor"/></svg>';
/** The three dots of a button that opens a menu of more actions. */
export const DOTS_ICON =
  '<svg class="icon" viewBox="0 0 20 20" aria-hidden="true"><path d="M2.55 7.66h2v2h-2zM8.61 7.66h2v2h-2zM14.67 7.66h2v2h-2z" fill="currentColor"/></svg>';

/** The icon of the folder bar's hide or show button. */
export function sidebarIcon(collapsed: boolean): string {
  return collapsed ? SIDEBAR_SHOW_ICON : SIDEBAR_HIDE_ICON;
}
