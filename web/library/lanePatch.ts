import { redrawPart, type Page, type ViewContext } from '../app';
import { afterPaint, bindTooltips, patchAttributes } from '../ui/dom';
import { boardShown } from './context';
import { treeParts } from './treeView';
import { bodyRows, drawnRowsOf, drawnRowViews, emptyListView, initialRowCount, LIST_WINDOW, listRowsChunk, moreMarker, recordDrawnRows, type DrawnRow } from './listView';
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

/** The drawn note list where the state shows one (not a board, not the reduced shell). */
function drawnList(page: Page): HTMLElement | null {
  const list = page.mount.querySelector<HTMLElement>('.lane-list .file-list');
  return list && !boardShown(page.state) && !page.isReducedShell() ? list : null;
}

/** The smallest height of a note's row (its item's `min-height`). */
const NOTE_ROW_MIN_HEIGHT = 56;

/**
 * The patch itself; false when there is no drawn list to patch. `afresh` draws the rows from the
 * list's top again instead of keeping the drawn ones: `window` rows, stretched to the open note.
 */
export function patchDrawnList(page: Page, afresh?: { window: number }): boolean {
  const { state } = page;
  // A board's cards are its entries: the board patches them itself, keyed the same way.
  if (boardShown(state)) return page.features.lanes.patchBoard(page);
  const list = drawnList(page);
  if (!list) return false;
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
  const wanted = Math.min(rows.length, Math.max(initialRowCount(rows, state.note.path, afresh?.window), before.length));
  // The rows down to an open note far down a long list (a thousand notes sorted anew) are laid
  // out in one go only when the keys may be on its row: the list holds the focus or is to take it.
  // Else the rows past those drawn already and the first window follow a window a frame, and the
  // page does not stall for them.
  const keysOnRow = list.contains(page.doc.activeElement) || page.pendingFocus?.lane === 'files';
  const count = keysOnRow ? wanted : Math.min(wanted, Math.max(before.length, afresh?.window ?? LIST_WINDOW));
  const after = drawnRowViews(ctx, rows, 0, count, []);
  if (!drawnElements) {
    // The list holds something its record does not describe: drawn again whole.
    list.innerHTML = after.map((row) => row.markup).join('') + (count < rows.length ? moreMarker(count) : '');
    finishDrawing(page, list);
    if (count < wanted) drawRowsInFrames(page, list, wanted);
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
    if (old && patchAttributes(page.doc, old.elements, old.markup, row.markup)) {
      // Only attributes changed (the item opened or selected, its pills' tab stops): the row keeps its elements.
      kept.delete(row.key);
      return old.elements;
    }
    holder.innerHTML = row.markup;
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
  if (count < wanted) drawRowsInFrames(page, list, wanted);
  return true;
}

/** Draws the rows still to come up to row `end`, a window each frame, after the frame is out. */
function drawRowsInFrames(page: Page, list: HTMLElement, end: number): void {
  void afterPaint(page.win).then(() => {
    const more = list.isConnected ? list.querySelector<HTMLElement>(':scope > .file-list-more') : null;
    const from = Number(more?.dataset.nextRow);
    if (!more || !(from < end)) return;
    more.remove();
    list.insertAdjacentHTML('beforeend', listRowsChunk(page.viewContext(), session(page).rows, from, Math.min(end, from + LIST_WINDOW)));
    finishDrawing(page, list);
    drawRowsInFrames(page, list, end);
  });
}

/**
 * The markup the parts around each page's folder bar and note list were drawn from (keyed by the
 * list toolbar's element, new with every full render): their title bars, toolbars and footers.
 */
const drawnChrome = new WeakMap<Element, string>();

/**
 * The markup of the page's parts a patch does not draw, from the features' views as the state
 * stands: the folder bar's title bar and footer (the empty-folder switch, the filter menu), the
 * list's toolbar (the search bar, a folder of deleted notes' actions) and footer, and what lies
 * over the lanes (the release notes a start-up opens, dialogs, notices, the settings dialog).
 */
function chromeMarkup(page: Page): string {
  return chromeParts(page).join('\u0000');
}

/** Those parts a board draws itself (`lanes.patchBoard`): its toolbar and its show-editor strip. */
const BOARD_OWN_PARTS = [4, 5];

/** Where the parts over the lanes begin: they are drawn by a render or by their own features. */
const FIRST_OVERLAY_PART = 6;

/** Those parts' markup one by one, the folder bar's title start and footer first. */
function chromeParts(page: Page): string[] {
  const ctx = page.viewContext();
  const { views } = page.features;
  return [
    views.treeTitleStart,
    views.treeFooter,
    views.treeTitleEnd,
    views.listToolbar,
    views.boardToolbar,
    views.listFooter,
    views.releaseNotes,
    views.dialogs,
    views.updateNotice,
    views.notices,
    (view: ViewContext) => views.settings(view, views.settingsSyncTab),
  ].map((view) => view(ctx));
}

/**
 * Makes `change` to the state and draws the folder bar's filter button (with its menu) and its
 * footer (with the tutorial options menu) again alone, as the change left them: opening or closing
 * those menus leaves every other element of the page, the editor's included, as it is. False,
 * with the change made and nothing drawn, where more than those parts changed or the page's parts
 * were not as recorded, for the caller to render.
 */
export function redrawTreeChrome(page: Page, change: () => void): boolean {
  const toolbar = page.mount.querySelector('.lane-list .file-toolbar');
  const lane = page.mount.querySelector('.lane-tree');
  const before = chromeParts(page);
  const recorded = toolbar ? drawnChrome.get(toolbar) : undefined;
  change();
  if (!toolbar || !lane || page.isReducedShell() || recorded !== before.join('\u0000')) return false;
  const after = chromeParts(page);
  if (after.slice(2).some((markup, index) => markup !== before[index + 2])) return false;
  const anchor = lane.querySelector(':scope > .tree-titlebar > .folder-filter-anchor');
  const footer = [...lane.querySelectorAll(':scope > .tree-footer, :scope > .tutorial-context-menu')];
  if (!anchor || footer.length === 0) return false;
  if (after[0] !== before[0]) redrawPart(page, anchor, after[0]!);
  if (after[1] !== before[1]) {
    const holder = page.doc.createElement('div');
    holder.innerHTML = after[1]!;
    footer[0]!.replaceWith(...holder.children);
    for (const element of footer.slice(1)) element.remove();
    bindTooltips(page.win, lane);
  }
  drawnChrome.set(toolbar, after.join('\u0000'));
  return true;
}

/** Records what the parts around the lanes of a full render were drawn from. */
export function recordLaneChrome(page: Page, toolbar: Element): void {
  drawnChrome.set(toolbar, chromeMarkup(page));
}

/**
 * Records the parts over the lanes as the state has them, once one of them was drawn alone (a
 * dialog opened, changed or closed): else the next patch would take the record's older overlays
 * for a change still to draw and render the whole page. The lanes' own parts keep their record.
 */
export function recordOverlays(page: Page): void {
  const toolbar = page.mount.querySelector('.lane-list .file-toolbar');
  const recorded = toolbar ? drawnChrome.get(toolbar)?.split('\u0000') : undefined;
  if (!toolbar || !recorded) return;
  const parts = chromeParts(page);
  drawnChrome.set(toolbar, [...recorded.slice(0, FIRST_OVERLAY_PART), ...parts.slice(FIRST_OVERLAY_PART)].join('\u0000'));
}

/**
 * Brings the folder bar and the note list (or the board, through `lanes.patchBoard`) up to date
 * with the state (the folder shown, its notes, the open note, the selection) in place, the rest of
 * the page as drawn. With `newFolder` the list is drawn afresh from its top (another folder's rows
 * share nothing with it). False, with nothing drawn, where more than those would change (a list
 * before and a board after or the reverse, the parts around the lanes: another list toolbar, an
 * empty folder's switch), for the caller to render.
 */
export function patchLibrary(page: Page, options: { newFolder?: boolean } = {}): boolean {
  const toolbar = page.mount.querySelector('.lane-list .file-toolbar');
  if (boardShown(page.state)) {
    const recorded = toolbar ? drawnChrome.get(toolbar)?.split('\u0000') : undefined;
    const parts = chromeParts(page);
    const same = recorded?.every((markup, index) => BOARD_OWN_PARTS.includes(index) || markup === parts[index]);
    if (!toolbar || !same || !page.features.lanes.patchBoard(page)) return false;
    // The board drew its own parts as the state has them.
    drawnChrome.set(toolbar, parts.join('\u0000'));
    patchFolderBar(page);
    return true;
  }
  const list = drawnList(page);
  if (!list || !toolbar || drawnChrome.get(toolbar) !== chromeMarkup(page)) return false;
  // Sizes are read before anything changes, while the layout is still clean (reading them after
  // a change would lay the page out once more before its frame).
  const height = list.clientHeight;
  patchFolderBar(page);
  if (!options.newFolder) return patchDrawnList(page);
  // Another folder's first frame holds only the rows that fill the list, rather than a fixed
  // window: every row drawn then is laid out and painted before the list shows, and under load
  // the paint of rows below the fold cost as much as the rest of the click. One row more than
  // the height takes covers the two headings a list can have (each at least half a note's row).
  // The margin that scrolling keeps below the fold is drawn once that frame is out (a callback
  // of the frame itself would run before its paint).
  const window = height > 0 ? Math.min(LIST_WINDOW, Math.ceil(height / NOTE_ROW_MIN_HEIGHT) + 1) : LIST_WINDOW;
  patchDrawnList(page, { window });
  void afterPaint(page.win).then(() => {
    if (!list.isConnected) return;
    drawRowsUpTo(page, list, list.scrollTop + list.clientHeight * 2);
    finishDrawing(page, list);
  });
  return true;
}

/**
 * One part around the lanes as drawn: the nodes its recorded markup made, and where they sit (the
 * node before them, null for the first of the parent's).
 */
interface DrawnPart {
  parent: Element;
  before: Node | null;
  nodes: ChildNode[];
}

/**
 * The nodes `markup` made when drawn into `parent` after `before` (null: first); null where the
 * nodes there are not of the kinds that markup makes (the part is not as recorded).
 */
function drawnPart(doc: Document, parent: Element | null, before: Node | null, markup: string): DrawnPart | null {
  if (!parent || (before !== null && before.parentNode !== parent)) return null;
  const holder = doc.createElement('div');
  holder.innerHTML = markup;
  const nodes: ChildNode[] = [];
  let node = before ? before.nextSibling : parent.firstChild;
  for (const made of holder.childNodes) {
    if (!node || node.nodeName !== made.nodeName) return null;
    nodes.push(node);
    node = node.nextSibling;
  }
  return { parent, before, nodes };
}

/**
 * Draws a part again as `markup` has it: where only attributes differ from what it was drawn from,
 * on the same elements (a typed field keeps its caret and composition), else with new nodes.
 */
function redrawDrawnPart(page: Page, part: DrawnPart, from: string, markup: string): void {
  if (patchAttributes(page.doc, part.nodes, from, markup)) return;
  const last = part.nodes.at(-1);
  const next = last ? last.nextSibling : part.before ? part.before.nextSibling : part.parent.firstChild;
  for (const node of part.nodes) node.remove();
  const holder = page.doc.createElement('div');
  holder.innerHTML = markup;
  for (const node of [...holder.childNodes]) part.parent.insertBefore(node, next);
}

/**
 * Brings the library's lanes up to date with the state in place, as `patchLibrary` does, and with
 * them the parts around them that only they draw: the folder bar's filter button, empty-folder
 * switch and footer, and the list's toolbar (its actions, or the search bar, whose field stays the
 * same element while the query changes). A board is handed to `lanes.patchBoard`, which draws its
 * own toolbar and show-editor strip. False, with nothing drawn, where more changed (a list turned
 * board or back, what lies over the lanes) or the page's parts were not as recorded, for the
 * caller to render.
 */
export function patchLanes(page: Page, options: { newFolder?: boolean } = {}): boolean {
  const { doc, mount } = page;
  const toolbar = mount.querySelector('.lane-list .file-toolbar');
  const titlebar = mount.querySelector('.lane-tree > .tree-titlebar');
  const nav = mount.querySelector('.lane-tree > .tree');
  const recorded = toolbar ? drawnChrome.get(toolbar) : undefined;
  const board = boardShown(page.state);
  if (!toolbar || !titlebar || !nav || (!board && !drawnList(page)) || recorded === undefined) return false;
  const before = recorded.split('\u0000');
  const after = chromeParts(page);
  // A board was drawn where its toolbar was (a board's toolbar is never empty). A list's footer
  // and what lies over the lanes are drawn by a render.
  const changed = (index: number) => after[index] !== before[index] && !(board && BOARD_OWN_PARTS.includes(index));
  if ((before[4] !== '') !== board || after.some((_, index) => index >= 4 && changed(index))) return false;
  const parts = [
    drawnPart(doc, titlebar, null, before[0]!),
    // The footer follows the tree and the line break after it.
    drawnPart(doc, nav.parentElement, nav.nextSibling, before[1]!),
    drawnPart(doc, titlebar, titlebar.querySelector(':scope > .sidebar-menu'), before[2]!),
    drawnPart(doc, toolbar, toolbar.querySelector(':scope > .toolbar-button-report-bug'), before[3]!),
  ];
  if (parts.some((part) => part === null)) return false;
  parts.forEach((part, index) => {
    if (after[index] === before[index]) return;
    redrawDrawnPart(page, part!, before[index]!, after[index]!);
    bindTooltips(page.win, part!.parent);
  });
  drawnChrome.set(toolbar, after.join('\u0000'));
  return patchLibrary(page, options);
}

/** Draws the list rows still to come until the list reaches `bottom` pixels. */
export function drawRowsUpTo(page: Page, list: HTMLElement, bottom: number): void {
  const own = session(page);
  for (;;) {
    const more = list.querySelector<HTMLElement>('.file-list-more');
    if (!more || list.scrollHeight > bottom) return;
    const from = Number(more.dataset.nextRow);
    more.remove();
    list.insertAdjacentHTML('beforeend', listRowsChunk(page.viewContext(), own.rows, from, from + LIST_WINDOW));
  }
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

/** The markup of the elements each page's folder bar was last drawn from (keyed by its `.tree` element). */
const drawnTrees = new WeakMap<Element, string[]>();

/** Records what the folder bar of a full render was drawn from. */
export function recordFolderBar(page: Page, nav: Element): void {
  drawnTrees.set(nav, treeParts(page.viewContext()));
}

/** The attributes that name a folder-bar item, in the order they are looked for. */
const TREE_ITEM_ATTRIBUTES = ['data-favorite-file', 'data-favorite-folder', 'data-folder'] as const;

const sameParts = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((part, index) => part === b[index]);

/**
 * Brings the tree's elements from the markup `before` to `after`, one element per part: an element
 * whose markup is unchanged stays as it is (with its layout, hover and focus), only the others are
 * made anew, so renaming or deleting one folder of a large tree does not draw every row again.
 * False, with nothing changed, when the drawn elements do not match `before`.
 */
function patchTreeElements(page: Page, nav: Element, before: readonly string[], after: readonly string[]): boolean {
  const drawn = [...nav.children];
  if (drawn.length !== before.length || nav.childNodes.length !== drawn.length) return false;
  const olds = before.map((markup, index) => ({ markup, element: drawn[index]!, used: false }));
  const group = (key: (markup: string) => string) => {
    const groups = new Map<string, typeof olds>();
    for (const old of olds) {
      if (old.used) continue;
      const name = key(old.markup);
      groups.set(name, [...(groups.get(name) ?? []), old]);
    }
    return groups;
  };
  const take = (candidates: typeof olds | undefined, fits: (old: (typeof olds)[number]) => boolean) => {
    const old = candidates?.find((candidate) => !candidate.used && fits(candidate));
    if (!old) return null;
    old.used = true;
    return old.element;
  };
  // The same markup keeps its element; then the same item with other attributes (opened, active,
  // expanded) keeps it too, patched; only what is left is made anew.
  const byMarkup = group((markup) => markup);
  const placed: Array<Element | null> = after.map((markup) => take(byMarkup.get(markup), () => true));
  const byItem = group(treeElementKey);
  const holder = page.doc.createElement('div');
  const elements = placed.map((element, index) => {
    if (element) return element;
    const markup = after[index]!;
    const patched = take(byItem.get(treeElementKey(markup)), (old) => patchAttributes(page.doc, [old.element], old.markup, markup));
    if (patched) return patched;
    holder.innerHTML = markup;
    return holder.firstElementChild ?? page.doc.createElement('div');
  });
  for (const old of olds) if (!old.used) old.element.remove();
  let cursor: Element | null = nav.firstElementChild;
  for (const element of elements) {
    if (element === cursor) cursor = cursor.nextElementSibling;
    else nav.insertBefore(element, cursor);
  }
  return true;
}

/** What names a folder-bar element across redraws: the item's path, else its class. */
function treeElementKey(markup: string): string {
  const opening = markup.slice(0, markup.indexOf('>'));
  const item = /\b(data-folder|data-favorite-folder|data-favorite-file)="([^"]*)"/.exec(opening);
  if (item) return `${item[1]}=${item[2]}`;
  return /\bclass="([^"]*)"/.exec(opening)?.[1] ?? opening;
}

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
  const parts = treeParts(page.viewContext());
  const drawn = drawnTrees.get(nav);
  if (drawn !== undefined && sameParts(drawn, parts)) return;
  const active = page.doc.activeElement;
  let focused: string | null = null;
  if (active && nav.contains(active)) {
    const item = active.closest(TREE_ITEM_ATTRIBUTES.map((name) => `[${name}]`).join(', '));
    const name = TREE_ITEM_ATTRIBUTES.find((attribute) => item?.hasAttribute(attribute));
    if (item && name) focused = `[${name}="${CSS.escape(item.getAttribute(name) ?? '')}"]`;
  }
  if (drawn !== undefined && patchTreeElements(page, nav, drawn, parts)) {
    drawnTrees.set(nav, parts);
    // The focused item drawn anew takes the focus back.
    if (focused && page.doc.activeElement !== active) nav.querySelector<HTMLElement>(focused)?.focus({ preventScroll: true });
    bindTooltips(page.win, nav);
    return;
  }
  const scroll = nav.scrollTop;
  nav.innerHTML = parts.join('');
  drawnTrees.set(nav, parts);
  nav.scrollTop = scroll;
  if (focused) nav.querySelector<HTMLElement>(focused)?.focus({ preventScroll: true });
  bindTooltips(page.win, nav);
}
