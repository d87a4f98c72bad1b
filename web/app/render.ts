import { bindAutoHideScrollbars, bindDragRegions, bindTooltips, keepMenusInWindow } from '../ui/dom';
import { sidebarIcon } from '../ui/icons';
import type { FocusTarget, Page, RenderEditorLaneOptions } from './types';
import { BUG_REPORT_URL, fullShellMarkup, reducedShellMarkup, toastMarkup } from './views';

/**
 * The render cycle:
 *
 * ```
 * handler changes pageState ─▶ render() ─▶ capture focus ─▶ detach editor ─▶ replace markup
 *        ─▶ bind handlers ─▶ put the editor back (or mount one) ─▶ (next frame) restore focus
 * handler changes the note  ─▶ renderEditorLane() ─▶ the same for the editor lane only
 * toast, folder bar hide/show ─▶ patched in place, no render
 * one note's entry, favourites ─▶ features.lanes.patchList / patchFolderBar ─▶ those rows only
 * another note, library change ─▶ features.lanes.showLibraryChange ─▶ those lanes (+ editor lane)
 * a board's lanes or cards     ─▶ features.lanes.patchBoard ─▶ the cards that changed
 * metadata, definitions        ─▶ showMetadataChange ─▶ entries, folder bar, settings dialog
 * a dialog or panel            ─▶ redrawPart / renderSettingsDialog ─▶ that part only
 * a dialog opened or closed    ─▶ showOverlay ─▶ that dialog only
 * ```
 *
 * The visual editor outlives renders: it is built when a note is opened or the view switched,
 * taken out of the old lane before the markup is replaced and put into the new one after.
 */

export const TOAST_DURATION_MS = 2600;
const TREE_FOCUS_MARGIN = 8;
const SYNC_DEBUG_BOX = '.sync-debug-info';

/** True while the user selects text in the sync debug box, which a render would wipe out. */
function selectionInSyncDebugBox(page: Page): boolean {
  const selection = page.win.getSelection();
  if (!selection || selection.isCollapsed || selection.rangeCount === 0 || selection.toString() === '') return false;
  const box = page.mount.querySelector(SYNC_DEBUG_BOX);
  if (!box) return false;
  for (let index = 0; index < selection.rangeCount; index += 1) {
    if (selection.getRangeAt(index).intersectsNode(box)) return true;
  }
  return false;
}

/** A text field the user was typing in when a render began, and where it stood. */
interface TypedField {
  path: number[];
  tag: string;
  type: string;
  formData: string;
  value: string;
  selectionStart: number | null;
  selectionEnd: number | null;
}

/** Forms whose fields were submitted since the last render: their typed text is spent. */
const submittedForms = new WeakSet<HTMLFormElement>();

const formDataOf = (element: HTMLInputElement | HTMLTextAreaElement) => JSON.stringify({ ...(element.form?.dataset ?? {}) });

/**
 * The focused text field outside the editor lane that holds typing its markup does not have.
 * A render replaces the field with a fresh one from the page state, which would drop that typing
 * (and the keys still to come would go nowhere): a background refresh must never cost a keystroke.
 */
function captureTypedField(page: Page): TypedField | null {
  const field = page.doc.activeElement;
  const isText =
    (field instanceof HTMLInputElement && ['text', 'search', ''].includes(field.type)) || field instanceof HTMLTextAreaElement;
  if (!isText || !page.mount.contains(field) || field.closest('.lane-editor')) return null;
  if (field.value === field.defaultValue || (field.form && submittedForms.has(field.form))) return null;
  const path: number[] = [];
  for (let node: Element = field; node !== page.mount; node = node.parentElement as Element) {
    path.unshift(Array.prototype.indexOf.call(node.parentElement?.children ?? [], node));
  }
  return {
    path,
    tag: field.tagName,
    type: field instanceof HTMLInputElement ? field.type : '',
    formData: formDataOf(field),
    value: field.value,
    selectionStart: field.selectionStart,
    selectionEnd: field.selectionEnd,
  };
}

/** Puts the typing back into the same field of the new markup, when the field is still there. */
function restoreTypedField(page: Page, typed: TypedField | null): void {
  if (!typed) return;
  let node: Element | undefined = page.mount;
  for (const index of typed.path) node = node?.children[index];
  if (!(node instanceof HTMLInputElement || node instanceof HTMLTextAreaElement)) return;
  if (node.tagName !== typed.tag || (node instanceof HTMLInputElement ? node.type : '') !== typed.type) return;
  if (formDataOf(node) !== typed.formData || node.value !== node.defaultValue) return;
  node.value = typed.value;
  node.focus({ preventScroll: true });
  node.setSelectionRange(typed.selectionStart ?? typed.value.length, typed.selectionEnd ?? typed.value.length);
}

/** Full render of the page from `pageState`. */
export function renderPage(page: Page): void {
  const { features, mount } = page;
  if (selectionInSyncDebugBox(page)) {
    page.renderDeferred = true;
    return;
  }
  page.renderDeferred = false;
  performance.mark('page-render');
  const treeScroll = mount.querySelector('.tree')?.scrollTop ?? null;
  if (features.editor.captureFocus(page)) page.pendingFocus = { lane: 'editor' };
  const typed = captureTypedField(page);
  features.editor.detach(page);
  const reduced = page.isReducedShell();
  const view = page.viewContext();
  mount.innerHTML = reduced ? reducedShellMarkup(view, features.views) : fullShellMarkup(view, features.views);
  bindPageHandlers(page);
  restoreTypedField(page, typed);
  if (!reduced) {
    const tree = mount.querySelector('.tree');
    if (tree && treeScroll !== null) tree.scrollTop = treeScroll;
  }
  bindDragRegions(page.bridge?.window ?? null, mount);
  const target = page.pendingFocus;
  features.editor.mount(page, {
    defer: target?.lane !== 'editor',
    focusTarget: target && target.lane !== 'editor' ? target : null,
  });
  restorePendingFocus(page);
  features.editor.applyEditability(page);
  performance.mark('page-rendered');
}

/**
 * True when redrawing `part` would wipe out the user's selection in the sync debug box: the
 * drawing waits, and the full render that follows the selection's end draws it.
 */
function heldBySelection(page: Page, part: Element): boolean {
  if (!part.querySelector(SYNC_DEBUG_BOX) || !selectionInSyncDebugBox(page)) return false;
  page.renderDeferred = true;
  return true;
}

/**
 * Draws one drawn part of the page again alone: `current` is replaced by the element of `markup`
 * (removed when the markup is empty), with its tooltips bound and the typing of a focused field
 * in it kept. The other parts keep their elements, the editor's included. Answers the new
 * element, or null when none was drawn (an empty markup, or a drawing held back).
 */
export function redrawPart(page: Page, current: Element, markup: string): HTMLElement | null {
  if (heldBySelection(page, current)) return null;
  const typed = current.contains(page.doc.activeElement) ? captureTypedField(page) : null;
  const holder = page.doc.createElement('div');
  holder.innerHTML = markup;
  const next = holder.firstElementChild as HTMLElement | null;
  if (!next) {
    current.remove();
    return null;
  }
  current.replaceWith(next);
  bindTooltips(page.win, next);
  restoreTypedField(page, typed);
  return next;
}

/** Fills `container` anew from `markup` (its handlers delegated on an element that stays). */
export function redrawContent(page: Page, container: HTMLElement, markup: string): void {
  if (heldBySelection(page, container)) return;
  container.innerHTML = markup;
  bindTooltips(page.win, container);
}

/**
 * Draws an overlay of the page (a dialog over the lanes) again alone, as `markup` has it: replaced
 * where it is drawn, removed when the markup is empty, and put where a full render would draw it
 * when it was not drawn, before the first drawn element of `before` (what such a render draws
 * after it), else last. The lanes, the editor's included, keep their elements. Answers the element
 * drawn, or null; a note window draws no overlays (nothing changes), and a page without the full
 * shell drawn yet renders whole instead.
 */
export function showOverlay(page: Page, selector: string, markup: string, before: string): HTMLElement | null {
  const { mount } = page;
  if (page.isReducedShell()) return null;
  if (!mount.querySelector(':scope > main.shell')) {
    page.render();
    return null;
  }
  const current = mount.querySelector(`:scope > ${selector}`);
  const next = current ? redrawPart(page, current, markup) : insertOverlay(page, markup, before);
  page.features.lanes.recordOverlays(page);
  return next;
}

/** Draws an overlay that was not drawn before the first of the mount's elements that match `before`. */
function insertOverlay(page: Page, markup: string, before: string): HTMLElement | null {
  const holder = page.doc.createElement('div');
  holder.innerHTML = markup;
  const next = holder.firstElementChild as HTMLElement | null;
  if (!next) return null;
  page.mount.insertBefore(next, [...page.mount.children].find((element) => element.matches(before)) ?? null);
  bindTooltips(page.win, next);
  return next;
}

/**
 * Draws the settings dialog again alone, when it is drawn, and binds its handlers; false when
 * there is no drawn dialog (nothing to show the change in).
 */
export function renderSettingsDialog(page: Page): boolean {
  const dialog = page.mount.querySelector('.settings-backdrop');
  if (!dialog) return false;
  const { features } = page;
  const next = redrawPart(page, dialog, features.views.settings(page.viewContext(), features.views.settingsSyncTab));
  if (next) features.bind.settingsDialog(page, next);
  features.lanes.recordOverlays(page);
  return true;
}

/**
 * Shows a change of the notes' metadata (tags, priorities and their definitions, pins, favourites)
 * in the parts that draw it: the folder bar, the note list's entries and the settings dialog (a
 * note window draws none of them); a board patches its cards itself. A page without a drawn list
 * or board renders instead.
 */
export function showMetadataChange(page: Page): void {
  if (page.isReducedShell()) return;
  const { lanes } = page.features;
  if (!lanes.patchList(page)) {
    page.render();
    return;
  }
  lanes.patchFolderBar(page);
  // The sync tab shows no metadata (and sync redraws its panel itself): the dialog stays under the pointer.
  if (page.state.frame.settingsDialog.tab !== 'sync') renderSettingsDialog(page);
}

/** Render of the editor lane alone; a full render when the page has no editor lane. */
export function renderEditorLane(page: Page, options: RenderEditorLaneOptions = {}): void {
  const { features, mount } = page;
  const lane = mount.querySelector<HTMLElement>('.lane-editor');
  if (!lane) {
    renderPage(page);
    return;
  }
  const target = page.pendingFocus;
  features.editor.detach(page);
  const holder = page.doc.createElement('div');
  holder.innerHTML = features.views.editorLane(page.viewContext());
  const next = holder.firstElementChild as HTMLElement | null;
  if (!next) {
    renderPage(page);
    return;
  }
  lane.replaceWith(next);
  bindDragRegions(page.bridge?.window ?? null, next);
  features.bind.editorLane(page, next);
  bindTooltips(page.win, next);
  features.editor.mount(page, {
    defer: options.deferEditorMount === true,
    focusTarget: target && target.lane !== 'editor' ? target : null,
  });
  restorePendingFocus(page);
  features.editor.applyEditability(page);
}

/**
 * Gives the focus to the render's target on the next frame, unless it was put elsewhere in the
 * meantime: a busy page can run that frame a quarter of a second later, and by then the user may
 * be typing in the editor, whose keys would go to the list instead.
 */
export function restorePendingFocus(page: Page): void {
  const target = page.pendingFocus;
  page.pendingFocus = null;
  if (!target) return;
  const focusedAtRender = page.doc.activeElement;
  page.win.requestAnimationFrame(() => {
    const focused = page.doc.activeElement;
    if (focused !== focusedAtRender && focused !== null && focused !== page.doc.body) return;
    focusTarget(page, target);
  });
}

const byPath = (attribute: string, path: string) => `[${attribute}="${encodeURIComponent(path)}"]`;

/** Moves the focus to the lane item a focus target names. */
export function focusTarget(page: Page, target: FocusTarget): void {
  const { mount, state } = page;
  switch (target.lane) {
    case 'tree': {
      const item = mount.querySelector<HTMLElement>(`.tree ${byPath('data-folder', target.path || state.library.folder)}`);
      if (!item) return;
      item.focus({ preventScroll: true });
      const tree = item.closest<HTMLElement>('.tree');
      if (!tree) return;
      const box = tree.getBoundingClientRect();
      const rect = item.getBoundingClientRect();
      if (rect.top < box.top + TREE_FOCUS_MARGIN) tree.scrollTop -= box.top + TREE_FOCUS_MARGIN - rect.top;
      else if (rect.bottom > box.bottom - TREE_FOCUS_MARGIN) tree.scrollTop += rect.bottom - (box.bottom - TREE_FOCUS_MARGIN);
      return;
    }
    case 'favorite': {
      const path = target.path || state.note.path;
      mount
        .querySelector<HTMLElement>(`${byPath('data-favorite-folder', path)}, ${byPath('data-favorite-file', path)}`)
        ?.focus();
      return;
    }
    case 'files': {
      const item = mount.querySelector<HTMLElement>(`.lane-list ${byPath('data-file', target.path || state.note.path)}`);
      if (!item) return;
      item.focus();
      if (item.classList.contains('jira-card')) item.scrollIntoView({ block: 'nearest' });
      return;
    }
    case 'editor':
      page.features.editor.restoreFocus(page);
  }
}

/**
 * Shows `message` as the toast for 2600 ms, replacing a toast already shown. The time counts
 * from the frame that draws it: on a busy machine a frame can come seconds late, and a toast
 * timed from its call would go before the user could read it, or unseen.
 */
export function showToast(page: Page, message: string): void {
  toastTimers.get(page)?.cancel();
  page.state.frame.toast = message;
  patchToast(page);
  let timer: number | null = null;
  const frame = page.win.requestAnimationFrame(() => {
    timer = page.win.setTimeout(() => {
      toastTimers.delete(page);
      page.state.frame.toast = '';
      patchToast(page);
    }, TOAST_DURATION_MS);
  });
  toastTimers.set(page, {
    cancel: () => {
      page.win.cancelAnimationFrame(frame);
      if (timer !== null) page.win.clearTimeout(timer);
    },
  });
}

const toastTimers = new WeakMap<Page, { cancel(): void }>();

function patchToast(page: Page): void {
  const existing = page.mount.querySelector('.app-toast');
  const markup = toastMarkup(page.state.frame.toast);
  if (existing) {
    if (markup) existing.outerHTML = markup;
    else existing.remove();
  } else if (markup) {
    page.mount.insertAdjacentHTML('beforeend', markup);
  }
}

/**
 * Hides or shows the folder bar, patching the shell in place. The focus then goes to the list
 * (after hiding) or to the active folder (after showing).
 */
export function setSidebarCollapsed(page: Page, collapsed: boolean): void {
  const { mount, state } = page;
  state.frame.sidebar.collapsed = collapsed;
  const shell = mount.querySelector('main.shell');
  if (!shell || page.isReducedShell()) {
    page.render();
    return;
  }
  shell.classList.toggle('is-sidebar-collapsed', collapsed);
  const relabel = (selector: string, showing: boolean) => {
    const button = mount.querySelector<HTMLElement>(selector);
    if (!button) return;
    const label = page.tr(showing ? 'sidebar.show' : 'sidebar.hide');
    button.innerHTML = sidebarIcon(showing);
    button.setAttribute('aria-label', label);
    button.dataset.tooltip = label;
    if (button.dataset.tooltipBound !== 'true') button.title = label;
  };
  relabel('.sidebar-menu', false);
  relabel('.middle-sidebar-menu', true);
  if (collapsed) {
    const list = mount.querySelector('.lane-list');
    const item =
      list?.querySelector<HTMLElement>(byPath('data-file', state.note.path)) ??
      list?.querySelector<HTMLElement>('[data-file]');
    item?.focus();
  } else {
    mount.querySelector<HTMLElement>(`.tree ${byPath('data-folder', state.library.folder)}`)?.focus();
  }
}

/** The lane and item that hold the focus, or null outside the three lanes. */
function focusPosition(page: Page, element: Element): FocusTarget | null {
  const decode = (value: string | undefined) => {
    try {
      return decodeURIComponent(value ?? '');
    } catch {
      return value ?? '';
    }
  };
  const favorite = element.closest<HTMLElement>('[data-favorite-folder], [data-favorite-file]');
  if (favorite) return { lane: 'favorite', path: decode(favorite.dataset.favoriteFolder ?? favorite.dataset.favoriteFile) };
  const folder = element.closest<HTMLElement>('.lane-tree [data-folder]');
  if (folder) return { lane: 'tree', path: decode(folder.dataset.folder) };
  const note = element.closest<HTMLElement>('.lane-list [data-file]');
  if (note) return { lane: 'files', path: decode(note.dataset.file) };
  if (element.closest('.lane-tree')) return { lane: 'tree', path: page.state.library.folder };
  if (element.closest('.lane-list')) return { lane: 'files', path: page.state.note.path };
  if (element.closest('.lane-editor')) return { lane: 'editor' };
  return null;
}

/**
 * The frame's document-level listeners, installed once at boot before the first render: no
 * browser context menu, focus tracking for `lastFocus`, the render a selection in the sync
 * debug box held back, and the in-page menus kept inside the window.
 */
export function installDocumentListeners(page: Page): void {
  const { doc } = page;
  keepMenusInWindow(page.win, page.mount);
  doc.addEventListener('contextmenu', (event) => event.preventDefault());
  doc.addEventListener('submit', (event) => {
    if (event.target instanceof HTMLFormElement) submittedForms.add(event.target);
  }, true);
  doc.addEventListener('focusin', (event) => {
    const position = event.target instanceof Element ? focusPosition(page, event.target) : null;
    if (position) page.lastFocus = position;
  });
  doc.addEventListener('selectionchange', () => {
    if (page.renderDeferred && !selectionInSyncDebugBox(page)) renderPage(page);
  });
}

/** Binds the handlers of a full render: the frame's, then the features'. */
export function bindPageHandlers(page: Page): void {
  const { mount, win } = page;
  mount.querySelector('.sidebar-menu')?.addEventListener('click', () => setSidebarCollapsed(page, true));
  mount.querySelector('.middle-sidebar-menu')?.addEventListener('click', () => setSidebarCollapsed(page, false));
  mount.querySelector('.toolbar-button-report-bug')?.addEventListener('click', () => {
    page.api.openExternalUrl(BUG_REPORT_URL).catch((error: unknown) => console.error('Could not open bug report page', error));
  });
  bindAutoHideScrollbars(win, mount);
  page.features.bind.page(page, mount);
  bindTooltips(win, mount);
}
