import type { Page } from '../app';
import { bindTooltips } from '../ui/dom';
import { boardShown } from './context';
import { treeView } from './treeView';
import { bodyRows, drawnRowsOf, drawnRowViews, emptyListView, initialRowCount, moreMarker, recordDrawnRows, type DrawnRow } from './listView';
import { session } from './session';

/**
 * Bringing the drawn lanes up to date with the page state without drawing the page again: the
 * note list entry by entry, the folder bar whole when its markup changed.
 *
 * The note list:
 *
 * ```
 * state changed ─▶ rows as the state stands ─▶ each row's markup beside the one it was drawn from
 *   same markup ─▶ the row keeps its elements      other markup ─▶ new elements for that row only
 *   ─▶ elements put in the rows' order ─▶ the focus goes back to the item that held it
 * ```
 *
 * Rows are keyed by note path (headings by their text), so a change to one note redraws that
 * note's item and leaves every other item's elements as they were: their focus, hydrated chips and
 * the list's scroll stay. The list's handlers are delegated on the list itself and need no binding.
 */

/** Where the focus was inside a row's element: the row's key and the child-index path below it. */
interface FocusedRow {
  key: string;
  path: number[];
  element: Element;
}

/**
 * Redraws the list entries whose data changed, in place. Where the list is not drawn as a list
 * (a board, the reduced shell, no full render yet) the page renders instead.
 */
export function patchNoteList(page: Page): void {
  if (!patchDrawnList(page)) page.render();
}

/**
 * The patch itself; false when there is no drawn list to patch. `afresh` draws the rows from the
 * list's top again, as a full render does, instead of keeping the drawn ones.
 */
export function patchDrawnList(page: Page, afresh = false): boolean {
  const { mount, state } = page;
  const list = mount.querySelector<HTMLElement>('.lane-list .file-list');
  if (!list || boardShown(state) || page.isReducedShell()) return false;
  const ctx = page.viewContext();
  const rows = bodyRows(ctx);
  const own = session(page);
  if (typeof rows === 'string') {
    own.rows = [];
    recordDrawnRows(state, []);
    const empty = emptyListView(rows);
    if (list.children.length !== 1 || list.firstElementChild?.outerHTML !== empty) list.innerHTML = empty;
    return true;
  }
  own.rows = rows;
  const before = afresh ? [] : drawnRowsOf(state);
  const drawnElements = afresh ? null : elementsOfRows(list, before);
  const count = Math.min(rows.length, Math.max(initialRowCount(rows, state.note.path), before.length));
  const after = drawnRowViews(ctx, rows, 0, count, []);
  if (!drawnElements) {
    // The list holds something its record does not describe: drawn again whole.
    list.innerHTML = after.map((row) => row.markup).join('') + (count < rows.length ? moreMarker(count) : '');
    finishDrawing(page, list);
    return true;
  }
  const focused = focusedRow(page, before, drawnElements);
  const kept = new Map<string, { markup: string; elements: Element[] }>();
  before.forEach((row, index) => kept.set(row.key, { markup: row.markup, elements: drawnElements[index]! }));
  const holder = page.doc.createElement('div');
  const placed = after.map((row) => {
    const old = kept.get(row.key);
    if (old && old.markup === row.markup) {
      kept.delete(row.key);
      return old.elements;
    }
    holder.innerHTML = row.markup;
    if (old && old.elements.length === 1 && holder.children.length === 1 && belowRootTag(old.markup) === belowRootTag(row.markup)) {
      // Only the item's own attributes changed (opened, selected): the item keeps its element.
      copyAttributes(holder.firstElementChild!, old.elements[0]!);
      kept.delete(row.key);
      return old.elements;
    }
    return [...holder.children];
  });
  for (const { elements } of kept.values()) for (const element of elements) element.remove();
  list.querySelector(':scope > .file-list-more')?.remove();
  let cursor: Element | null = list.firstElementChild;
  for (const element of placed.flat()) {
    if (element === cursor) cursor = cursor.nextElementSibling;
    else list.insertBefore(element, cursor);
  }
  if (count < rows.length) list.insertAdjacentHTML('beforeend', moreMarker(count));
  restoreFocus(page, list, focused, after, placed);
  finishDrawing(page, list);
  return true;
}

/** A row's markup after its root element's opening tag (escaped markup holds no bare `>`). */
const belowRootTag = (markup: string) => markup.slice(markup.indexOf('>') + 1);

/** Gives `target` exactly the attributes of `source`. */
function copyAttributes(source: Element, target: Element): void {
  for (const name of target.getAttributeNames()) if (!source.hasAttribute(name)) target.removeAttribute(name);
  for (const name of source.getAttributeNames()) {
    const value = source.getAttribute(name)!;
    if (target.getAttribute(name) !== value) target.setAttribute(name, value);
  }
}

/** The markup each page's list toolbar was drawn from (keyed by the toolbar element). */
const drawnToolbars = new WeakMap<Element, string>();

/** The list toolbar's markup from the features' views, as the state stands. */
function toolbarMarkup(page: Page): string {
  const ctx = page.viewContext();
  return page.features.views.listToolbar(ctx) + page.features.views.boardToolbar(ctx);
}

/** Records what the list toolbar of a full render was drawn from. */
export function recordToolbar(page: Page, toolbar: Element): void {
  drawnToolbars.set(toolbar, toolbarMarkup(page));
}

/**
 * Brings the folder bar and the note list up to date with the state (the folder shown, its notes,
 * the open note, the selection) in place, the rest of the page as drawn. With `newFolder` the list
 * is drawn afresh from its top (another folder's rows share nothing with it). False, with nothing
 * drawn, where more than those would change (a board before or after, another list toolbar: the
 * search bar, a folder of deleted notes), for the caller to render.
 */
export function patchLibrary(page: Page, options: { newFolder?: boolean } = {}): boolean {
  const toolbar = page.mount.querySelector('.lane-list .file-toolbar');
  if (!toolbar || drawnToolbars.get(toolbar) !== toolbarMarkup(page)) return false;
  if (!patchDrawnList(page, options.newFolder === true)) return false;
  patchFolderBar(page);
  return true;
}

/** What newly drawn items need beyond their markup: tooltips and their attachment chips' names. */
function finishDrawing(page: Page, list: HTMLElement): void {
  bindTooltips(page.win, list);
  hydrateAttachmentChips(page, list);
}

/** A path from its encoded attribute text (the text itself when it is not a valid encoding). */
export const decode = (value: string | undefined) => {
  try {
    return decodeURIComponent(value ?? '');
  } catch {
    return value ?? '';
  }
};

/**
 * Completes each file chip of the attachment strips once: the file's real extension and name,
 * when the chip is still shown by the time the answer comes. Failures leave the chip as drawn.
 */
export function hydrateAttachmentChips(page: Page, root: ParentNode): void {
  for (const chip of root.querySelectorAll<HTMLElement>('[data-attachment-preview-file]:not([data-attachment-preview-hydrated])')) {
    chip.dataset.attachmentPreviewHydrated = 'true';
    const note = decode(chip.dataset.attachmentPreviewFile);
    const source = decode(chip.dataset.attachmentPreviewSource);
    page.api.getAttachmentFileInfo(note, source).then(
      (info) => {
        const dot = info.name.lastIndexOf('.');
        if (!chip.isConnected || dot <= 0) return;
        chip.textContent = info.name.slice(dot);
        chip.title = info.name;
        chip.setAttribute('aria-label', info.name);
      },
      () => {},
    );
  }
}

/** The elements of each recorded row, in order; null when the list does not match the record. */
function elementsOfRows(list: HTMLElement, rows: readonly DrawnRow[]): Element[][] | null {
  const children = [...list.children];
  const more = children.at(-1)?.classList.contains('file-list-more') ? 1 : 0;
  if (children.length - more !== rows.reduce((sum, row) => sum + row.size, 0)) return null;
  const groups: Element[][] = [];
  let index = 0;
  for (const row of rows) {
    const group = children.slice(index, index + row.size);
    index += row.size;
    const item = group.at(-1);
    const isNote = row.key.startsWith('note:');
    if (!item || isNote !== item.hasAttribute('data-file')) return null;
    groups.push(group);
  }
  return groups;
}

/** The row holding the focus, and where in it. */
function focusedRow(page: Page, rows: readonly DrawnRow[], groups: readonly Element[][]): FocusedRow | null {
  const active = page.doc.activeElement;
  if (!active) return null;
  for (let index = 0; index < groups.length; index += 1) {
    for (const element of groups[index]!) {
      if (!element.contains(active)) continue;
      const path: number[] = [];
      for (let node: Element = active; node !== element; node = node.parentElement as Element) {
        path.unshift(Array.prototype.indexOf.call(node.parentElement?.children ?? [], node));
      }
      return { key: rows[index]!.key, path, element: active };
    }
  }
  return null;
}

/**
 * Puts the focus back where it was: on the same element when the row kept it (a move takes the
 * focus away), else on the element at the same place in the row's new elements.
 */
function restoreFocus(page: Page, list: HTMLElement, focused: FocusedRow | null, rows: readonly DrawnRow[], placed: readonly Element[][]): void {
  if (!focused || page.doc.activeElement === focused.element) return;
  const active = page.doc.activeElement;
  // The focus went somewhere else of its own accord (outside the list): leave it there.
  if (active && active !== page.doc.body && !list.contains(active)) return;
  const index = rows.findIndex((row) => row.key === focused.key);
  if (index < 0) return;
  if (focused.element.isConnected) {
    (focused.element as HTMLElement).focus({ preventScroll: true });
    return;
  }
  const item = placed[index]!.at(-1);
  let node: Element | undefined = item;
  for (const step of focused.path) node = node?.children[step];
  // The same kind of element at the same place (a menu's button, the tag field), else the item.
  const same = node instanceof HTMLElement && node.tagName === focused.element.tagName && node.className === focused.element.className;
  ((same ? node : item) as HTMLElement | undefined)?.focus({ preventScroll: true });
}

/** The markup each page's folder bar was last patched with (keyed by its `.tree` element). */
const drawnTrees = new WeakMap<Element, string>();

/** Records what the folder bar of a full render was drawn from. */
export function recordFolderBar(page: Page, nav: Element): void {
  drawnTrees.set(nav, treeView(page.viewContext()));
}

/** The attributes that name a folder-bar item, in the order they are looked for. */
const TREE_ITEM_ATTRIBUTES = ['data-favorite-file', 'data-favorite-folder', 'data-folder'] as const;

/**
 * Redraws the folder bar's tree and favourites when their markup changed, keeping its scroll and
 * the focused item. The tree's handlers are delegated on the `.tree` element, which stays. Where
 * the folder bar is not drawn the page renders instead.
 */
export function patchFolderBar(page: Page): void {
  const nav = page.mount.querySelector<HTMLElement>('.lane-tree .tree');
  if (!nav || page.isReducedShell()) {
    page.render();
    return;
  }
  const markup = treeView(page.viewContext());
  if (drawnTrees.get(nav) === markup) return;
  const active = page.doc.activeElement;
  let focused: string | null = null;
  if (active && nav.contains(active)) {
    const item = active.closest(TREE_ITEM_ATTRIBUTES.map((name) => `[${name}]`).join(', '));
    const name = TREE_ITEM_ATTRIBUTES.find((attribute) => item?.hasAttribute(attribute));
    if (item && name) focused = `[${name}="${CSS.escape(item.getAttribute(name) ?? '')}"]`;
  }
  const scroll = nav.scrollTop;
  nav.innerHTML = markup;
  drawnTrees.set(nav, markup);
  nav.scrollTop = scroll;
  if (focused) nav.querySelector<HTMLElement>(focused)?.focus({ preventScroll: true });
  bindTooltips(page.win, nav);
}
