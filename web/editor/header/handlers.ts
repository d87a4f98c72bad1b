/**
 * The editor lane's handlers beyond the editors themselves: the header's buttons and menus, the
 * view switch, the raw field, the split divider and scroll sync, the find bar, and the keys and
 * pointer presses that act on them from anywhere in the document.
 */

import { bindTooltips } from '../../ui/dom';
import { hasCommandModifier } from '../../ui/text';
import { closedEditorMenus } from '../../app';
import { showImageDisplay } from '../blocks/imageDisplay';
import type { EditorChromeHost } from '../chrome/host';
import { bindFindBar, closeFind, findStep, openFind } from '../find/controller';
import { findStateOf } from '../find/state';
import { appendAtEnd } from '../markdown/insert';
import { bindRawField, commitRawInput } from '../raw/handlers';
import { CHECKLIST_LINE, checklistSelection, insertBlock, TABLE_TEMPLATE } from '../raw/text';
import { bindDivider, bindScrollSync, type SplitScroll } from '../split/handlers';
import { TEXT_STYLE_ACTIONS, type TextStyleAction } from './styleActions';
import { flipDisplaySetting, headerControlParts, PREVIEW_MODES, tutorialWarningMarkup } from './view';

const rawFieldOf = (host: EditorChromeHost) => host.page.mount.querySelector<HTMLTextAreaElement>('#markdown-source');

const splitScrolls = new WeakMap<object, SplitScroll>();

/** The split view's scroll memory of the current render, if the split view shows. */
export function splitScrollOf(host: EditorChromeHost): SplitScroll | null {
  return splitScrolls.get(host.page.state) ?? null;
}

function runTextStyle(host: EditorChromeHost, action: TextStyleAction): void {
  const { page } = host;
  const visual = host.visual();
  if (!visual || page.state.note.viewMode === 'raw') return;
  const { view, tools } = visual;
  const tr = tools.textStyleAction(view.state, action, (markdown) => visual.parse(markdown));
  view.focus();
  if (!tr) return;
  host.markProgramEdit();
  view.dispatch(tr);
  host.commitVisualMarkdown(visual.markdown());
  // The style went into the editor as its own transaction: only the menu closes around it.
  page.state.frame.menus.editor.textStyle = false;
  redrawHeader(host);
}

/**
 * A block put into the raw field and committed: one insertion into the field, whose other text,
 * scroll and undo stay, the caret after the block. Without a raw field (and no visual editor to
 * take it) the block is appended to the text and the lane drawn again to show it.
 */
function insertIntoRaw(host: EditorChromeHost, markdown: string, table: boolean): void {
  const { page } = host;
  const raw = rawFieldOf(host);
  if (!raw) {
    // The separator rule of the append, keeping the block's own trailing space ("- [ ] ").
    host.commitEdit(appendAtEnd(page.state.note.text, 'x').slice(0, -1) + markdown + (table ? '\n\n' : ''));
    host.replaceVisualDocument();
    page.setFocusTarget({ lane: 'editor' });
    page.renderEditorLane();
    return;
  }
  const before = raw.value;
  const edit = insertBlock({ text: before, start: raw.selectionStart, end: raw.selectionEnd }, markdown, table);
  // The edit only inserts, ending at its caret: the field takes just the inserted run.
  const at = edit.end - (edit.text.length - before.length);
  const scroll = raw.scrollTop;
  raw.setRangeText(edit.text.slice(at, edit.end), at, at);
  raw.setSelectionRange(edit.start, edit.end);
  if (raw.scrollTop !== scroll) raw.scrollTop = scroll;
  host.commitEdit(raw.value);
  host.replaceVisualDocument();
  const lane = page.mount.querySelector('.lane-editor');
  if (!lane?.contains(page.doc.activeElement)) page.features.editor.restoreFocus(page);
}

function insertTableCommand(host: EditorChromeHost): void {
  const { page } = host;
  if (!page.state.note.path) return;
  const visual = host.visual();
  if (page.state.note.viewMode === 'rendered' && visual) {
    const { view, tools } = visual;
    const table = visual.parse(TABLE_TEMPLATE).firstChild;
    if (table) {
      host.markProgramEdit();
      view.focus();
      view.dispatch(tools.insertTable(view.state, table).scrollIntoView());
      host.commitVisualMarkdown(visual.markdown());
      page.setFocusTarget({ lane: 'editor' });
      return;
    }
  }
  insertIntoRaw(host, TABLE_TEMPLATE, true);
}

function insertChecklistCommand(host: EditorChromeHost): void {
  const { page } = host;
  if (!page.state.note.path) return;
  const raw = rawFieldOf(host);
  if (raw && page.doc.activeElement === raw && raw.selectionStart !== raw.selectionEnd) {
    const edit = checklistSelection({ text: raw.value, start: raw.selectionStart, end: raw.selectionEnd });
    if (edit) {
      raw.value = edit.text;
      raw.setSelectionRange(edit.start, edit.end);
      commitRawInput(host, raw);
      return;
    }
  } else {
    const visual = host.visual();
    if (page.state.note.viewMode === 'rendered' && visual) {
      const { view, tools } = visual;
      host.markProgramEdit();
      view.focus();
      if (!view.state.selection.empty) {
        const tr = tools.checklistOnSelection(view.state, (markdown) => visual.parse(markdown));
        if (tr) {
          view.dispatch(tr);
          host.commitVisualMarkdown(visual.markdown());
        }
        return;
      }
      view.dispatch(tools.insertEmptyTask(view.state));
      host.commitVisualMarkdown(tools.withoutCheckboxToken(visual.markdown()));
      const cleanup = tools.removeCheckboxToken(view.state);
      if (cleanup) view.dispatch(cleanup);
      return;
    }
  }
  insertIntoRaw(host, CHECKLIST_LINE, false);
}

function undoCommand(host: EditorChromeHost): void {
  const { page } = host;
  if (!page.state.note.path) return;
  if (page.state.note.viewMode === 'raw') {
    const raw = rawFieldOf(host);
    if (!raw) return;
    raw.focus();
    page.doc.execCommand('undo');
    return;
  }
  const visual = host.visual();
  if (!visual) return;
  // The library reports the step back as it reports typing; taken as the program's edit, it is
  // saved even when nothing was typed into the editor since it opened.
  if (visual.tools.undoStep(visual.view)) host.markProgramEdit();
  visual.view.focus();
}

function switchView(host: EditorChromeHost, view: string): void {
  const { page } = host;
  if (view !== 'rendered' && view !== 'raw' && view !== 'split') return;
  // The lane's render tears the editor down, and takes its last changes into the note first;
  // nothing outside the lane shows the view.
  page.state.note.viewMode = view;
  host.cancelDeferredLoad();
  if (page.features.editor.captureFocus(page)) page.setFocusTarget({ lane: 'editor' });
  page.renderEditorLane();
  void host.loadActiveNote();
}

/** The markup each drawn header control came from, recorded where the lane is bound. */
const drawnControls = new WeakMap<Element, string>();

const headerOf = (host: EditorChromeHost) => host.page.mount.querySelector<HTMLElement>('.lane-editor .editor-header');
const controlsOf = (header: Element) => [...header.children].filter((child) => !child.classList.contains('new-note-button'));

function recordHeader(host: EditorChromeHost, header: Element): void {
  const parts = headerControlParts(host.page.viewContext());
  controlsOf(header).forEach((control, index) => {
    const part = parts[index];
    if (part !== undefined) drawnControls.set(control, part);
  });
}

/** Where the focused header control is: its classes (its state aside) and which of those it is. */
function controlPlace(header: Element, focused: Element): { selector: string; index: number } | null {
  const names = [...focused.classList].filter((name) => !name.startsWith('is-'));
  if (names.length === 0) return null;
  const selector = `${focused.tagName.toLowerCase()}${names.map((name) => `.${CSS.escape(name)}`).join('')}`;
  return { selector, index: [...header.querySelectorAll(selector)].indexOf(focused) };
}

/**
 * Draws the header's controls again alone, as the state has them (a menu opened or closed, a
 * switch flipped): a control whose markup did not change keeps its element, the editor and the
 * rest of the lane stay as they are, and a focused control that was drawn again hands the focus
 * to its new element. Without a drawn header the lane is drawn.
 */
export function redrawHeader(host: EditorChromeHost): void {
  const { page } = host;
  const header = headerOf(host);
  if (!header) {
    page.renderEditorLane();
    return;
  }
  const focused = page.doc.activeElement;
  const place = focused && focused !== header && header.contains(focused) ? controlPlace(header, focused) : null;
  const drawn = controlsOf(header);
  const parts = headerControlParts(page.viewContext());
  const holder = page.doc.createElement('div');
  parts.forEach((part, index) => {
    const current = drawn[index];
    if (current && drawnControls.get(current) === part) return;
    holder.innerHTML = part;
    const next = holder.firstElementChild;
    if (!next) return;
    drawnControls.set(next, part);
    if (current) current.replaceWith(next);
    else header.append(next);
    bindTooltips(page.win, next);
  });
  drawn.slice(parts.length).forEach((control) => control.remove());
  page.features.editor.applyEditability(page);
  if (place && focused && !focused.isConnected) {
    header.querySelectorAll<HTMLElement>(place.selector)[place.index]?.focus({ preventScroll: true });
  }
}

function closeAllMenus(host: EditorChromeHost): void {
  host.page.state.frame.menus.editor = closedEditorMenus();
}

/** Handles one click inside the header; true when it was one of ours. */
function headerClick(host: EditorChromeHost, target: HTMLElement): boolean {
  const { page } = host;
  const { state } = page;
  const control = target.closest<HTMLElement>('button, input');
  if (!control || (control instanceof HTMLButtonElement && control.disabled)) return false;
  const styleAction = control.dataset['textStyleAction'];
  if (styleAction !== undefined) {
    if ((TEXT_STYLE_ACTIONS as readonly string[]).includes(styleAction)) runTextStyle(host, styleAction as TextStyleAction);
    return true;
  }
  const setting = control.dataset['editorDisplaySetting'];
  if (setting !== undefined) {
    if (flipDisplaySetting(state, setting)) {
      page.scheduleAppStateSave();
      showDisplaySetting(host, setting);
    }
    return true;
  }
  const view = control.dataset['editorView'];
  if (view !== undefined) {
    switchView(host, view);
    return true;
  }
  const imageDisplay = control.dataset['imageDisplayMode'];
  if (imageDisplay !== undefined) {
    chooseImageDisplay(host, imageDisplay);
    return true;
  }
  const has = (name: string) => control.classList.contains(name);
  if (has('text-style-button')) {
    state.frame.menus.editor.textStyle = !state.frame.menus.editor.textStyle;
    redrawHeader(host);
  } else if (has('insert-table-button')) {
    insertTableCommand(host);
  } else if (has('insert-checkbox-list-button')) {
    insertChecklistCommand(host);
  } else if (has('editor-undo-header-button')) {
    undoCommand(host);
  } else if (has('spellcheck-toggle')) {
    state.settings.visualSpellcheck = !state.settings.visualSpellcheck;
    page.scheduleAppStateSave();
    // The visual editor is built with the setting: the lane is drawn again with a new one.
    page.renderEditorLane();
  } else if (has('editor-actions-menu-button')) {
    state.frame.menus.editor.actions = !state.frame.menus.editor.actions;
    redrawHeader(host);
  } else if (has('editor-display-settings-button')) {
    state.frame.menus.editor.displaySettings = !state.frame.menus.editor.displaySettings;
    state.frame.menus.editor.actions = false;
    redrawHeader(host);
  } else if (has('image-display-button')) {
    state.frame.menus.editor.imageDisplay = !state.frame.menus.editor.imageDisplay;
    redrawHeader(host);
  } else if (has('editor-find-header-button')) {
    openFind(host);
  } else {
    return false;
  }
  return true;
}

/** The display settings the visual editor is built with (or its pane is drawn with). */
const BUILT_WITH = new Set(['soft-breaks', 'empty-lines', 'selection-toolbar', 'block-handles']);

/**
 * Shows a flipped display setting: one the editor is built with draws the lane with a new editor;
 * the others are read as they are needed, and only the menu (and the tutorial warning) change.
 */
function showDisplaySetting(host: EditorChromeHost, setting: string): void {
  const { page } = host;
  if (BUILT_WITH.has(setting)) {
    page.renderEditorLane();
    return;
  }
  redrawHeader(host);
  const lane = page.mount.querySelector('.lane-editor');
  lane?.querySelector('.tutorial-reset-warning')?.remove();
  const warning = tutorialWarningMarkup(page.viewContext());
  if (warning) lane?.querySelector('.protyle-shell > .saved-indicator')?.insertAdjacentHTML('afterend', warning);
}

/** How images are drawn: the menu closes and the pane shows the choice, the editor kept. */
function chooseImageDisplay(host: EditorChromeHost, mode: string): void {
  const { page } = host;
  page.state.settings.imageDisplayMode = mode;
  page.state.frame.menus.editor.imageDisplay = false;
  page.scheduleAppStateSave();
  const pane = page.mount.querySelector<HTMLElement>('.lane-editor .block-preview');
  if (!showImageDisplay(page.state, pane, host.visual() !== null)) {
    page.setFocusTarget({ lane: 'editor' });
    page.renderEditorLane();
    return;
  }
  redrawHeader(host);
  page.features.editor.restoreFocus(page);
}

/** The attachment previews the list shows: its entries and the header's menu are drawn again. */
function choosePreviews(host: EditorChromeHost, mode: string): void {
  const { page } = host;
  page.state.settings.attachmentPreviewMode = mode;
  page.scheduleAppStateSave();
  redrawHeader(host);
  if (!page.features.lanes.patchList(page) && !page.isReducedShell()) page.render();
}

/** Binds the handlers of a freshly drawn editor lane. */
export function bindEditorChrome(host: EditorChromeHost, lane: HTMLElement): void {
  const { page } = host;
  const header = lane.querySelector<HTMLElement>('.editor-header');
  if (header) {
    // The editor keeps its selection while header buttons are pressed.
    const keep = (event: Event) => {
      const target = event.target as HTMLElement;
      if (target.closest('button') && !target.closest('.new-note-button')) event.preventDefault();
    };
    header.addEventListener('pointerdown', keep);
    header.addEventListener('mousedown', keep);
    header.addEventListener(
      'click',
      (event) => {
        // Handled here, before a render replaces the button; the event goes on so that the
        // button's tooltip still hides.
        if (headerClick(host, event.target as HTMLElement)) event.preventDefault();
      },
      true,
    );
    // Delegated: the slider is drawn again with its menu.
    header.addEventListener('change', (event) => {
      const slider = event.target instanceof HTMLInputElement && event.target.matches('.attachment-preview-slider') ? event.target : null;
      if (slider) choosePreviews(host, PREVIEW_MODES[Number(slider.value)] ?? 'none');
    });
    recordHeader(host, header);
  }
  const raw = lane.querySelector<HTMLTextAreaElement>('#markdown-source');
  if (raw) bindRawField(host, raw);
  const shell = lane.querySelector<HTMLElement>('.protyle-shell');
  const divider = lane.querySelector<HTMLElement>('.split-editor-resizer');
  if (shell && divider) bindDivider(host, shell, divider);
  const pane = lane.querySelector<HTMLElement>('.block-preview');
  if (raw && pane && page.state.note.viewMode === 'split') splitScrolls.set(page.state, bindScrollSync(raw, pane, page.win));
  else splitScrolls.delete(page.state);
  bindFindBar(host, lane);
}

function inEditorLane(host: EditorChromeHost, node: EventTarget | null): boolean {
  const lane = host.page.mount.querySelector('.lane-editor');
  return Boolean(lane && node instanceof Node && lane.contains(node));
}

function selectAll(host: EditorChromeHost): void {
  const { page } = host;
  const raw = rawFieldOf(host);
  if (raw && (page.state.note.viewMode === 'raw' || page.doc.activeElement === raw)) {
    raw.focus();
    raw.select();
    return;
  }
  const visual = host.visual();
  if (!visual) return;
  visual.view.focus();
  const range = page.doc.createRange();
  range.selectNodeContents(visual.view.dom);
  const selection = page.doc.getSelection();
  selection?.removeAllRanges();
  selection?.addRange(range);
}

/** Menus close on presses outside them; their open state changes in place, without a render. */
function closeMenusInPlace(host: EditorChromeHost, target: Element | null): void {
  const { page } = host;
  const { state } = page;
  const inside = (selector: string) => Boolean(target?.closest(selector));
  const drop = (menu: string, button: string) => {
    // The header's controls no longer show what they were drawn from: its next redraw draws them.
    page.mount.querySelectorAll(`${menu}, ${button}`).forEach((el) => {
      const control = el.closest('.editor-header > *');
      if (control) drawnControls.delete(control);
    });
    page.mount.querySelectorAll(menu).forEach((el) => el.remove());
    page.mount.querySelectorAll(button).forEach((el) => {
      el.classList.remove('is-active');
      el.setAttribute('aria-expanded', 'false');
    });
  };
  if (state.frame.menus.editor.textStyle && !inside('.text-style-menu-anchor')) {
    state.frame.menus.editor.textStyle = false;
    drop('.text-style-menu', '.text-style-button');
  }
  const keepsMenus =
    inside('.editor-actions-menu-anchor') || inside('.editor-display-settings-anchor') || inside('.spellcheck-toggle') || inside('.image-display-menu-anchor');
  if (!keepsMenus && (state.frame.menus.editor.actions || state.frame.menus.editor.displaySettings || state.frame.menus.editor.imageDisplay)) {
    closeAllMenus(host);
    drop('.editor-actions-menu', '.editor-actions-menu-button');
    drop('.editor-display-settings-menu', '.editor-display-settings-button');
    drop('.text-style-menu', '.text-style-button');
    drop('.image-display-menu', '.image-display-button');
  }
}

/** Document-level listeners, once per page. */
export function installEditorChrome(hostOf: () => EditorChromeHost): void {
  const first = hostOf();
  const { doc } = first.page;
  doc.addEventListener(
    'pointerdown',
    (event) => closeMenusInPlace(hostOf(), event.target instanceof Element ? event.target : null),
    true,
  );
  doc.addEventListener(
    'keydown',
    (event) => {
      const host = hostOf();
      const { page } = host;
      const { state } = page;
      const find = findStateOf(state);
      const target = event.target;
      const key = event.key.toLowerCase();
      if (event.key === 'Enter' && !event.isComposing && find.open && target === rawFieldOf(host)) {
        event.preventDefault();
        findStep(host, event.shiftKey ? 'previous' : 'next');
        return;
      }
      if (event.key === 'Escape') {
        if (state.frame.menus.editor.textStyle && !state.frame.menus.editor.actions && !state.frame.menus.editor.displaySettings) {
          event.preventDefault();
          state.frame.menus.editor.textStyle = false;
          redrawHeader(host);
          page.features.editor.restoreFocus(page);
          return;
        }
        if (state.frame.menus.editor.imageDisplay && !state.frame.menus.editor.actions && !state.frame.menus.editor.displaySettings) {
          event.preventDefault();
          state.frame.menus.editor.imageDisplay = false;
          redrawHeader(host);
          page.features.editor.restoreFocus(page);
          return;
        }
        if (state.frame.menus.editor.actions || state.frame.menus.editor.displaySettings) {
          event.preventDefault();
          closeAllMenus(host);
          redrawHeader(host);
          page.features.editor.restoreFocus(page);
          return;
        }
        if (find.open && inEditorLane(host, target)) {
          event.preventDefault();
          closeFind(host);
        }
        return;
      }
      if (!hasCommandModifier(event) || event.altKey) return;
      if (key === 'f' && !event.shiftKey) {
        const laneFocused = inEditorLane(host, doc.activeElement) || page.lastFocus?.lane === 'editor';
        if (laneFocused && state.note.path) {
          event.preventDefault();
          openFind(host);
        }
        return;
      }
      if (key === 'a' && !event.shiftKey && inEditorLane(host, doc.activeElement)) {
        if ((doc.activeElement as HTMLElement | null)?.classList.contains('editor-find-input')) return;
        event.preventDefault();
        selectAll(host);
      }
    },
    true,
  );
}
