import type { FocusTarget, Page } from '../app';
import { isJiraView, restorePendingFocus } from '../app';
import { bindTooltips, copyAttributes, patchAttributes } from '../ui/dom';
import { boardDrawing, boardFooterView, boardToolbarView, type BoardDrawing } from './boardView';
import { applyWidths } from './resize';
import { laneWidth } from './widths';

/**
 * Bringing a drawn board up to date with the page state in place, the rest of the page (the
 * editor above all) as drawn:
 *
 * ```
 * state changed ─▶ the board's pieces as the state stands, each beside the one it was drawn from
 *   lanes keyed by their order key: same frame ─▶ kept whole; other frame ─▶ header and button anew
 *   cards keyed by note path: same markup ─▶ kept; only the card's own attributes ─▶ set on it;
 *     other markup ─▶ a new element for that card only
 *   ─▶ lanes and cards put in order ─▶ toolbar menu, show-editor strip, widths ─▶ focus put back
 * ```
 *
 * The board's handlers are delegated on the note lane and the board element, which both stay.
 */

/** What a drawn board was drawn from. */
interface DrawnBoard {
  folder: string;
  drawing: BoardDrawing;
  toolbar: string;
  footer: string;
}

/** Keyed by the `.jira-board` element: a full render draws a new one, recorded afresh. */
const drawnBoards = new WeakMap<Element, DrawnBoard>();

function drawnNow(page: Page): DrawnBoard {
  const ctx = page.viewContext();
  return { folder: page.state.library.folder, drawing: boardDrawing(ctx), toolbar: boardToolbarView(ctx), footer: boardFooterView(ctx) };
}

/** The drawn board element, when the page shows a board and has one drawn. */
function boardElement(page: Page): HTMLElement | null {
  if (page.isReducedShell() || !isJiraView(page.state)) return null;
  return page.mount.querySelector<HTMLElement>('main.shell.is-jira-view > .lane-list > .jira-board-shell > .jira-board');
}

/** Records what the board of a full render was drawn from. */
export function recordBoard(page: Page): void {
  const board = boardElement(page);
  if (board) drawnBoards.set(board, drawnNow(page));
}

/** Makes elements of `markup` in `page`'s document. */
function elementsOf(page: Page, markup: string): HTMLElement {
  const holder = page.doc.createElement('div');
  holder.innerHTML = markup;
  return holder;
}

/**
 * The focused element's place inside the part of the board that holds it (a card, a lane, the
 * layout menu's anchor), found again by `unit` once the patch has drawn that part anew.
 */
interface FocusPlace {
  element: HTMLElement;
  unit: () => Element | null;
  path: number[];
  value: string | null;
}

function focusPlace(page: Page, lane: Element): FocusPlace | null {
  const active = page.doc.activeElement;
  if (!(active instanceof HTMLElement) || !lane.contains(active)) return null;
  const card = active.closest<HTMLElement>('.jira-card[data-file]');
  const section = active.closest<HTMLElement>('.jira-lane[data-jira-lane-key]');
  const anchor = active.closest<HTMLElement>('.jira-layout-anchor');
  let holder: HTMLElement | null = null;
  let unit: () => Element | null = () => null;
  if (card) {
    holder = card;
    const path = card.dataset.file ?? '';
    unit = () => lane.querySelector(`.jira-card[data-file="${CSS.escape(path)}"]`);
  } else if (section) {
    holder = section;
    const key = section.dataset.jiraLaneKey ?? '';
    unit = () => lane.querySelector(`.jira-lane[data-jira-lane-key="${CSS.escape(key)}"]`);
  } else if (anchor) {
    holder = anchor;
    unit = () => lane.querySelector('.jira-layout-anchor');
  }
  if (!holder) return { element: active, unit, path: [], value: null };
  const path: number[] = [];
  for (let node: Element = active; node !== holder; node = node.parentElement as Element) {
    path.unshift(Array.prototype.indexOf.call(node.parentElement?.children ?? [], node));
  }
  const typed = active instanceof HTMLInputElement && active.value !== active.defaultValue ? active.value : null;
  return { element: active, unit, path, value: typed };
}

/**
 * Puts the focus back: on the same element while it is still drawn, else on the element at the
 * same place of its part drawn anew (with the typing of a field kept), else on that part.
 */
function restoreFocus(page: Page, place: FocusPlace | null): void {
  if (!place || page.doc.activeElement === place.element) return;
  const active = page.doc.activeElement;
  if (active && active !== page.doc.body) return;
  if (place.element.isConnected) {
    place.element.focus({ preventScroll: true });
    return;
  }
  const unit = place.unit();
  const { tagName, className } = place.element;
  const alike = (node: Element | null | undefined): node is HTMLElement => node instanceof HTMLElement && node.tagName === tagName && node.className === className;
  let node: Element | null | undefined = unit;
  for (const step of place.path) node = node?.children[step];
  if (!alike(node)) {
    // The part's children moved (a mark drawn before them): the one element of its kind, if any.
    const kind = [...(unit?.querySelectorAll(tagName) ?? [])].filter(alike);
    node = kind.length === 1 ? kind[0] : null;
  }
  const target = (alike(node) ? node : unit) as HTMLElement | null;
  if (!target) return;
  target.focus({ preventScroll: true });
  if (target === node && place.value !== null && target instanceof HTMLInputElement && target.value === target.defaultValue) target.value = place.value;
}

/** The layout anchor of a toolbar's markup, and the markup without it. */
function splitToolbar(page: Page, markup: string): { anchor: Element | null; rest: string } {
  const holder = elementsOf(page, markup);
  const anchor = holder.querySelector('.jira-layout-anchor');
  anchor?.remove();
  return { anchor, rest: holder.innerHTML };
}

/** Places the show-editor strip left of the board's vertical scroll bar, when the board has one. */
export function placeRevealStrip(lane: Element): void {
  const reveal = lane.querySelector<HTMLElement>(':scope > .jira-editor-reveal');
  const shell = lane.querySelector<HTMLElement>(':scope > .jira-board-shell');
  if (reveal && shell) reveal.style.setProperty('--jira-scrollbar-offset', `${shell.offsetWidth - shell.clientWidth}px`);
}

/**
 * Brings the drawn board up to date with the state in place. False, with nothing drawn, where no
 * board is drawn (a list, a note window, no full render yet) or its toolbar holds more than the
 * board's own menu to change.
 */
export function patchBoard(page: Page): boolean {
  const board = boardElement(page);
  const drawn = board ? drawnBoards.get(board) : undefined;
  const lane = board?.closest<HTMLElement>('.lane-list');
  const shell = lane?.parentElement;
  if (!board || !drawn || !lane || !shell) return false;
  const next = drawnNow(page);
  const anchor = lane.querySelector(':scope > .file-toolbar > .jira-layout-anchor');
  let nextAnchor: Element | null = null;
  if (next.toolbar !== drawn.toolbar) {
    const [before, after] = [splitToolbar(page, drawn.toolbar), splitToolbar(page, next.toolbar)];
    if (before.rest !== after.rest || !anchor || !after.anchor) return false;
    nextAnchor = after.anchor;
  }

  const focused = focusPlace(page, lane);
  if (anchor && nextAnchor) anchor.replaceWith(nextAnchor);
  drawLanes(page, board, drawn.drawing, next.drawing);
  if (next.footer !== drawn.footer) {
    lane.querySelector(':scope > .jira-editor-reveal')?.remove();
    lane.querySelector(':scope > .jira-board-shell')?.insertAdjacentHTML('afterend', next.footer);
  }
  layOutShell(page, shell);
  placeRevealStrip(lane);
  if (next.folder !== drawn.folder) {
    // Another board starts at its top left, as a board drawn anew does.
    const scroller = board.parentElement!;
    scroller.scrollTop = 0;
    scroller.scrollLeft = 0;
  }
  drawnBoards.set(board, next);
  bindTooltips(page.win, lane);
  restoreFocus(page, focused);
  return true;
}

/**
 * Lays the board's settings on the shell: the lanes' width and title height, the board's and the
 * editor's widths. Its columns take them at once, as on a shell drawn anew: the shell's column
 * transition belongs to the folder bar's hiding and showing.
 */
function layOutShell(page: Page, shell: HTMLElement): void {
  const { settings } = page.state;
  const transition = shell.style.transition;
  shell.style.transition = 'none';
  const before = `${shell.className}|${shell.getAttribute('style')}`;
  shell.classList.toggle('is-jira-note-title-two-lines', settings.jiraLaneTitleHeight === 'two-lines');
  shell.style.setProperty('--jira-swimlane-width', `${laneWidth(settings.jiraLaneWidth)}px`);
  applyWidths(page);
  // The new columns are laid out while the transition is off (reading a size lays them out).
  if (`${shell.className}|${shell.getAttribute('style')}` !== before) void shell.offsetWidth;
  shell.style.transition = transition;
}

/** The lanes and cards of `after` drawn into `board`, which shows `before`. */
function drawLanes(page: Page, board: HTMLElement, before: BoardDrawing, after: BoardDrawing): void {
  if (after.empty) {
    if (before.empty !== after.empty || board.children.length !== 1) board.innerHTML = after.empty;
    return;
  }
  const frames = new Map(before.lanes.map((lane) => [lane.key, lane.frame] as const));
  const markups = new Map(before.lanes.flatMap((lane) => lane.cards.map((card) => [card.path, card.markup] as const)));
  // Drawn elements by their attributes' text: the keys and paths as the views encode them.
  const sections = new Map(
    [...board.querySelectorAll<HTMLElement>(':scope > .jira-lane[data-jira-lane-key]')].map((section) => [section.dataset.jiraLaneKey, section] as const),
  );
  const cards = new Map(
    [...board.querySelectorAll<HTMLElement>(':scope > .jira-lane > .jira-card[data-file]')].map((card) => [card.dataset.file, card] as const),
  );
  const placed = after.lanes.map((lane) => {
    const key = encodeURIComponent(lane.key);
    const section = laneSection(page, sections.get(key), frames.get(lane.key), lane.frame);
    sections.delete(key);
    const elements = lane.cards.map((card) => {
      const path = encodeURIComponent(card.path);
      const old = cards.get(path);
      cards.delete(path);
      const markup = markups.get(card.path);
      if (old && markup === card.markup) return old;
      if (old && markup !== undefined && patchAttributes(page.doc, [old], markup, card.markup)) {
        // Only attributes changed (the card opened or selected, its pills' tab stops): the card keeps its element.
        return old;
      }
      return elementsOf(page, card.markup).firstElementChild as HTMLElement;
    });
    placeInOrder(section, elements, section.querySelector(':scope > .jira-create-note')?.nextElementSibling ?? null);
    return section;
  });
  for (const card of cards.values()) card.remove();
  for (const section of sections.values()) section.remove();
  board.querySelector(':scope > .jira-board-empty')?.remove();
  placeInOrder(board, placed, board.firstElementChild);
}

/**
 * The lane's element: the drawn one when there is one (its header and create button drawn anew
 * when its frame changed), else a new one without cards.
 */
function laneSection(page: Page, drawn: HTMLElement | undefined, drawnFrame: string | undefined, frame: string): HTMLElement {
  const fresh = () => elementsOf(page, frame).firstElementChild as HTMLElement;
  if (!drawn) return fresh();
  if (drawnFrame === frame) return drawn;
  const next = fresh();
  copyAttributes(next, drawn);
  for (const node of [...drawn.childNodes]) if (!(node instanceof Element && node.matches('.jira-card'))) node.remove();
  drawn.prepend(...next.childNodes);
  return drawn;
}

/** Puts `elements` in order into `parent` from `cursor` on, moving only those out of place. */
function placeInOrder(parent: Element, elements: readonly Element[], cursor: Element | null): void {
  let at = cursor;
  for (const element of elements) {
    if (element === at) at = at.nextElementSibling;
    else parent.insertBefore(element, at);
  }
  // What still follows belongs to no lane or card of the state.
  while (at) {
    const next = at.nextElementSibling;
    at.remove();
    at = next;
  }
}

/**
 * Shows a change to the board's own state (its lanes and cards, the toolbar's layout menu, the
 * show-editor strip, the widths) by patching the board, else by a full render; the focus then
 * goes to `focus` (or the target already set) on the next frame, unless the user moved it.
 */
export function redrawBoard(page: Page, focus: FocusTarget | null = null): void {
  show(page, patchBoard(page), focus);
}

/** Shows a change to the folder bar alone (its order, a folder collapsed). */
export function redrawFolderBar(page: Page, focus: FocusTarget | null = null): void {
  if (focus) page.setFocusTarget(focus);
  page.features.lanes.patchFolderBar(page);
  // Where the folder bar could not be patched it rendered, and the render took the target.
  restorePendingFocus(page);
}

function show(page: Page, drawn: boolean, focus: FocusTarget | null): void {
  if (focus) page.setFocusTarget(focus);
  if (drawn) restorePendingFocus(page);
  else page.render();
}
