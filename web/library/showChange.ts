import type { FocusTarget, LibraryChangeOptions, Page } from '../app';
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
  if (target) focusLaneItem(page, target);
}

const byPath = (attribute: string, path: string) => `[${attribute}="${CSS.escape(encodeURIComponent(path))}"]`;

/** Gives the focus to the item a focus target names in the folder bar, the list or the board. */
function focusLaneItem(page: Page, target: FocusTarget): void {
  const { mount, state } = page;
  let item: HTMLElement | null = null;
  if (target.lane === 'tree') item = mount.querySelector(`.lane-tree .tree ${byPath('data-folder', target.path || state.library.folder)}`);
  else if (target.lane === 'files') item = mount.querySelector(`.lane-list ${byPath('data-file', target.path || state.note.path)}`);
  else if (target.lane === 'favorite') {
    const path = target.path || state.note.path;
    item = mount.querySelector(`${byPath('data-favorite-folder', path)}, ${byPath('data-favorite-file', path)}`);
  } else page.features.editor.restoreFocus(page);
  item?.focus({ preventScroll: false });
}
