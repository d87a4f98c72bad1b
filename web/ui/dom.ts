/**
 * DOM behaviour shared by every lane: the page's own tooltips, scrollbars that show while they
 * scroll, and the title strips that move the window. Knows nothing of the page's state.
 */

/** Attribute that marks the title strips by which the window can be dragged. */
export const DRAG_REGION_ATTRIBUTE = 'data-window-drag-region';

/** The window operations a drag region needs (the shell's window module). */
export interface DraggableWindow {
  startDragging(): Promise<unknown>;
  toggleMaximize(): Promise<unknown>;
}

const TOOLTIP_DELAY_MS = 200;
const TOOLTIP_MARGIN = 8;
const SCROLLBAR_IDLE_MS = 700;

/** Elements inside which a press never drags the window. */
const NOT_DRAGGABLE = 'button, input, textarea, select, a, [role="menu"], [role="group"]';

interface TooltipState {
  element: HTMLDivElement | null;
  timer: number | null;
}

const tooltips = new WeakMap<Document, TooltipState>();

function tooltipState(doc: Document): TooltipState {
  let state = tooltips.get(doc);
  if (!state) {
    state = { element: null, timer: null };
    tooltips.set(doc, state);
  }
  return state;
}

function hideTooltip(win: Window, state: TooltipState): void {
  if (state.timer !== null) win.clearTimeout(state.timer);
  state.timer = null;
  state.element?.classList.remove('is-visible');
}

function showTooltip(win: Window, state: TooltipState, target: HTMLElement): void {
  const doc = win.document;
  if (!state.element) {
    state.element = doc.createElement('div');
    state.element.className = 'fixed-tooltip';
    doc.body.append(state.element);
  }
  const tooltip = state.element;
  const below = target.closest(`[${DRAG_REGION_ATTRIBUTE}]`) !== null;
  tooltip.textContent = target.dataset.tooltip ?? '';
  tooltip.classList.toggle('is-below', below);
  tooltip.classList.add('is-visible');
  const anchor = target.getBoundingClientRect();
  const box = tooltip.getBoundingClientRect();
  const maxLeft = win.innerWidth - box.width - TOOLTIP_MARGIN;
  const left = Math.max(TOOLTIP_MARGIN, Math.min(anchor.left + anchor.width / 2 - box.width / 2, maxLeft));
  const top = below
    ? Math.min(anchor.bottom + TOOLTIP_MARGIN, win.innerHeight - box.height - TOOLTIP_MARGIN)
    : Math.max(TOOLTIP_MARGIN, anchor.top - box.height - 7);
  tooltip.style.left = `${left}px`;
  tooltip.style.top = `${top}px`;
}

/**
 * Gives every `[data-tooltip]` element under `root` the page's own tooltip (once per element):
 * shown 200 ms after the pointer enters, hidden on leave or click. The native `title` goes, so
 * two tooltips never show at once.
 */
export function bindTooltips(win: Window, root: ParentNode): void {
  const state = tooltipState(win.document);
  for (const element of root.querySelectorAll<HTMLElement>('[data-tooltip]')) {
    if (element.dataset.tooltipBound === 'true') continue;
    element.dataset.tooltipBound = 'true';
    element.removeAttribute('title');
    element.addEventListener('pointerenter', () => {
      hideTooltip(win, state);
      state.timer = win.setTimeout(() => {
        state.timer = null;
        if (element.isConnected) showTooltip(win, state, element);
      }, TOOLTIP_DELAY_MS);
    });
    element.addEventListener('pointerleave', () => hideTooltip(win, state));
    element.addEventListener('click', () => hideTooltip(win, state));
  }
}

/** Shows the scrollbars of `.auto-hide-scrollbar` elements only while they scroll. */
export function bindAutoHideScrollbars(win: Window, root: ParentNode): void {
  for (const element of root.querySelectorAll<HTMLElement>('.auto-hide-scrollbar')) {
    let timer: number | null = null;
    const active = () => {
      element.classList.add('is-scrollbar-active');
      if (timer !== null) win.clearTimeout(timer);
      timer = win.setTimeout(() => element.classList.remove('is-scrollbar-active'), SCROLLBAR_IDLE_MS);
    };
    for (const type of ['scroll', 'wheel', 'touchmove']) element.addEventListener(type, active, { passive: true });
  }
}

/**
 * Lets the title strips move `appWindow` (null outside the desktop: nothing is bound): a first
 * primary-button press outside the controls starts a window drag, a double click toggles maximised.
 */
export function bindDragRegions(appWindow: DraggableWindow | null, root: ParentNode): void {
  if (!appWindow) return;
  for (const region of root.querySelectorAll<HTMLElement>(`[${DRAG_REGION_ATTRIBUTE}]`)) {
    region.addEventListener('mousedown', (event) => {
      if (event.button !== 0 || event.detail > 1) return;
      if ((event.target as Element | null)?.closest(NOT_DRAGGABLE)) return;
      appWindow.startDragging().catch((error: unknown) => console.error('Could not start window drag', error));
    });
    region.addEventListener('dblclick', (event) => {
      if ((event.target as Element | null)?.closest(NOT_DRAGGABLE)) return;
      appWindow.toggleMaximize().catch(() => {});
    });
  }
}

/** The in-page menus that open over the lanes. */
const FLOATING_MENU = '.popover-menu';
const MENU_MARGIN = 8;
const LIFTED = 'is-lifted';

/**
 * Draws `menu` in the document's top layer, where no lane clips it or paints over it, at the
 * place its own style gives it under its button, moved and cut to a scrolling height so that it
 * stays inside the window. Without the top layer (an engine that lacks it) it stays where it is.
 */
function liftMenu(win: Window, menu: HTMLElement): void {
  if (typeof menu.showPopover !== 'function') return;
  if (menu.classList.contains(LIFTED)) {
    // Back to where its own style puts it, to be measured there again.
    if (menu.matches(':popover-open')) menu.hidePopover();
    menu.removeAttribute('popover');
    menu.classList.remove(LIFTED);
    for (const property of ['left', 'top', 'right', 'bottom', 'max-height']) menu.style.removeProperty(property);
  }
  const natural = menu.getBoundingClientRect();
  const width = Math.min(natural.width, win.innerWidth - 2 * MENU_MARGIN);
  const left = Math.max(MENU_MARGIN, Math.min(natural.left, win.innerWidth - width - MENU_MARGIN));
  const room = win.innerHeight - 2 * MENU_MARGIN;
  const height = Math.min(natural.height, room);
  const top = Math.max(MENU_MARGIN, Math.min(natural.top, win.innerHeight - height - MENU_MARGIN));
  menu.setAttribute('popover', 'manual');
  menu.classList.add(LIFTED);
  Object.assign(menu.style, { left: `${left}px`, top: `${top}px`, right: 'auto', bottom: 'auto', maxHeight: `${room}px` });
  menu.showPopover();
}

/**
 * Keeps every in-page menu under `root` inside the window and above the lanes: each one is
 * lifted as soon as it is drawn, and placed again when the window changes size. Installed once.
 */
export function keepMenusInWindow(win: Window, root: HTMLElement): void {
  const liftNew = (node: Node) => {
    if (node.nodeType !== 1) return;
    const element = node as HTMLElement;
    const menus = element.matches(FLOATING_MENU) ? [element] : [...element.querySelectorAll<HTMLElement>(FLOATING_MENU)];
    for (const menu of menus) if (!menu.classList.contains(LIFTED)) liftMenu(win, menu);
  };
  const { MutationObserver } = win as unknown as typeof globalThis;
  new MutationObserver((records) => {
    for (const record of records) record.addedNodes.forEach(liftNew);
  }).observe(root, { childList: true, subtree: true });
  liftNew(root);
  win.addEventListener('resize', () => {
    root.querySelectorAll<HTMLElement>(`${FLOATING_MENU}.${LIFTED}`).forEach((menu) => liftMenu(win, menu));
  });
}

/**
 * Resolves once what the page drew before the call went out, and the frame after it: in a task
 * after the second animation frame from now (work resolved inside a frame's callback would hold
 * that frame back), or after `fallbackMs` when no frame comes (a window not shown draws none).
 */
export function afterPaint(win: Window, fallbackMs = 100): Promise<void> {
  return new Promise((resolve) => {
    win.requestAnimationFrame(() => win.requestAnimationFrame(() => win.setTimeout(resolve, 0)));
    win.setTimeout(resolve, fallbackMs);
  });
}

/**
 * Gives `target` exactly the attributes of `source`: an element drawn again whose markup changed
 * only in its own attributes keeps its element (its focus, its children, what is bound to it).
 */
export function copyAttributes(source: Element, target: Element): void {
  for (const name of target.getAttributeNames()) if (!source.hasAttribute(name)) target.removeAttribute(name);
  for (const name of source.getAttributeNames()) {
    const value = source.getAttribute(name)!;
    if (target.getAttribute(name) !== value) target.setAttribute(name, value);
  }
}

/**
 * Where the markup `from` that the `live` nodes were drawn from and the markup `to` make the same
 * elements and text, and differ only in attributes (another folder or note marked open), changes those
 * attributes on the drawn elements and answers true: every element stays, and with it the scroll,
 * the focus and what was bound to it. False, with nothing changed, otherwise.
 */
export function patchAttributes(doc: Document, live: readonly Node[], from: string, to: string): boolean {
  const before = doc.createElement('div');
  const after = doc.createElement('div');
  before.innerHTML = from;
  after.innerHTML = to;
  const changes: Array<[Element, Element, Element]> = [];
  const walk = (live: Node, old: Node, next: Node): boolean => {
    if (live.nodeName !== old.nodeName || old.nodeName !== next.nodeName) return false;
    if (!(old instanceof Element)) return old.nodeValue === next.nodeValue && live.nodeValue === old.nodeValue;
    const count = old.childNodes.length;
    if (live.childNodes.length !== count || next.childNodes.length !== count) return false;
    if (old.outerHTML === (next as Element).outerHTML) return true;
    changes.push([live as Element, old, next as Element]);
    for (let index = 0; index < count; index += 1) {
      if (!walk(live.childNodes[index]!, old.childNodes[index]!, next.childNodes[index]!)) return false;
    }
    return true;
  };
  const count = before.childNodes.length;
  if (live.length !== count || after.childNodes.length !== count) return false;
  for (let index = 0; index < count; index += 1) {
    if (!walk(live[index]!, before.childNodes[index]!, after.childNodes[index]!)) return false;
  }
  // Attributes set on the drawn elements since are left as they are: a bound tooltip stands in
  // for the title it took away.
  for (const [live, old, next] of changes) {
    for (const name of old.getAttributeNames()) if (!next.hasAttribute(name)) live.removeAttribute(name);
    for (const name of next.getAttributeNames()) {
      const value = next.getAttribute(name)!;
      if (name === 'title' && live instanceof HTMLElement && live.dataset.tooltipBound === 'true') continue;
      if (old.getAttribute(name) !== value) live.setAttribute(name, value);
    }
  }
  return true;
}
