import type { LibraryChangeOptions, Page } from '../app';
import { focusTarget } from '../app';
import { patchLanes } from './lanePatch';

/**
 * Showing a change of the library's state without drawing the page again, the one way every
 * feature does it (`lanes.showLibraryChange`):
 *
 * ```
 * state changed ─▶ patchLanes: folder bar, list or board, the parts around them ─▶ focus to the target
 *                      └─ false (a list turned board or back, what lies over the lanes) ─▶ full render
 * the open note closed, renamed or another one opened (`editorLane`) ─▶ the editor lane drawn again
 * a note window (no lanes drawn) ─▶ the editor lane alone, where it changed
 * ```
 *
 * The focus target is `options.focus`, else the one set with `page.setFocusTarget`, as for a render.
 */
export function showLibraryChange(page: Page, options: LibraryChangeOptions = {}): void {
  if (options.focus) page.setFocusTarget(options.focus);
  if (page.isReducedShell()) {
    // A note window draws no lanes: only its editor lane can show the change.
    if (options.editorLane) page.renderEditorLane();
    return;
  }
  const target = page.pendingFocus;
  if (!patchLanes(page, { newFolder: options.newFolder })) {
    page.render();
    return;
  }
  // The editor lane's render gives the focus to the target itself.
  if (options.editorLane) {
    page.renderEditorLane();
    return;
  }
  page.setFocusTarget(null);
  // At once, as a render's target is given, scrolled to as it is (a board's card into view).
  if (target) focusTarget(page, target);
}
