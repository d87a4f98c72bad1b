/**
 * Find in note on the page: opening and closing the bar, counting and stepping through matches in
 * the raw field (whose selection shows the current match) or in the visual editor (highlights and
 * selection).
 */

import type { EditorChromeHost } from '../chrome/host';
import { activeAfterCount, countText, findMatches, findPrefill, searchTextOf, stepIndex, type MatchRange } from './matches';
import { revealRawRange } from '../raw/reveal';
import { findStateOf } from './state';

/**
 * How many times each page's bar was stepped or closed. Opening the bar focuses its field over the
 * next two frames; a busy page can run those frames after the user has already stepped (which
 * selected a match and focused its field) or closed the bar, and must then leave the focus be.
 */
const barActions = new WeakMap<object, number>();
const actionsOf = (host: EditorChromeHost) => barActions.get(host.page) ?? 0;
const noteBarAction = (host: EditorChromeHost) => barActions.set(host.page, actionsOf(host) + 1);

function rawField(host: EditorChromeHost): HTMLTextAreaElement | null {
  return host.page.mount.querySelector<HTMLTextAreaElement>('#markdown-source');
}

function findInput(host: EditorChromeHost): HTMLInputElement | null {
  return host.page.mount.querySelector<HTMLInputElement>('.editor-find-input');
}

/** Pushes the search values to the visual editor's highlights and returns its matches. */
function visualMatches(host: EditorChromeHost): MatchRange[] | null {
  const visual = host.visual();
  if (!visual) return null;
  const { view, tools } = visual;
  const find = findStateOf(host.page.state);
  view.dispatch(tools.setFindSearch(view.state.tr, { query: find.open ? find.query : '', active: find.activeIndex }));
  return tools.findMatchesOf(view.state);
}

function currentMatches(host: EditorChromeHost): MatchRange[] {
  const { state } = host.page;
  const find = findStateOf(state);
  if (state.note.viewMode === 'raw') {
    const raw = rawField(host);
    return findMatches(raw ? raw.value : state.note.text, find.query);
  }
  const visual = host.visual();
  if (!visual) return [];
  const { view, tools } = visual;
  view.dispatch(tools.setFindSearch(view.state.tr, { query: find.query, active: find.activeIndex }));
  return tools.findMatchesOf(view.state);
}

function showCount(host: EditorChromeHost): void {
  const find = findStateOf(host.page.state);
  const count = host.page.mount.querySelector('.editor-find-count');
  if (count) count.textContent = countText(find.query, find.activeIndex, find.matchCount);
}

/** Recounts the matches, keeps the active index in range and refreshes the highlights. */
export function countMatches(host: EditorChromeHost): MatchRange[] {
  const find = findStateOf(host.page.state);
  if (searchTextOf(find.query) === '') {
    find.activeIndex = -1;
    find.matchCount = 0;
    visualMatches(host);
    showCount(host);
    return [];
  }
  let matches = currentMatches(host);
  find.matchCount = matches.length;
  const active = activeAfterCount(find.activeIndex, matches.length);
  if (active !== find.activeIndex) {
    find.activeIndex = active;
    matches = visualMatches(host) ?? matches;
  }
  showCount(host);
  return matches;
}

/** Moves to the next or previous match and shows it. */
export function findStep(host: EditorChromeHost, direction: 'next' | 'previous'): void {
  const { page } = host;
  noteBarAction(host);
  const find = findStateOf(page.state);
  const matches = countMatches(host);
  if (matches.length === 0) {
    find.activeIndex = -1;
    visualMatches(host);
    showCount(host);
    return;
  }
  find.activeIndex = stepIndex(find.activeIndex, matches.length, direction);
  showCount(host);
  const match = matches[find.activeIndex]!;
  if (page.state.note.viewMode === 'raw') {
    const raw = rawField(host);
    if (!raw) return;
    raw.focus();
    raw.setSelectionRange(match.from, match.to);
    revealRawRange(raw, match.from, match.to);
    return;
  }
  visualMatches(host);
  const visual = host.visual();
  if (!visual) return;
  visual.tools.selectRange(visual.view, match.from, match.to);
  page.win.requestAnimationFrame(() => {
    const active = page.mount.querySelector<HTMLElement>('.editor-find-match.is-active');
    active?.scrollIntoView({ block: 'nearest' });
  });
  if (page.state.note.viewMode === 'rendered') findInput(host)?.focus();
}

function focusAndSelectInput(host: EditorChromeHost): void {
  const input = findInput(host);
  if (!input) return;
  input.focus();
  input.select();
}

/** The text to prefill: the raw field's selection when it has the focus, else the window's in the lane. */
function prefillText(host: EditorChromeHost): string {
  const { doc, mount } = host.page;
  const raw = rawField(host);
  if (raw && doc.activeElement === raw && raw.selectionStart !== raw.selectionEnd) {
    return findPrefill(raw.value.slice(raw.selectionStart, raw.selectionEnd));
  }
  const selection = doc.getSelection();
  const lane = mount.querySelector('.lane-editor');
  if (selection && !selection.isCollapsed && lane && selection.anchorNode && lane.contains(selection.anchorNode)) {
    return findPrefill(selection.toString());
  }
  return '';
}

export function openFind(host: EditorChromeHost): void {
  const { page } = host;
  if (!page.state.note.path) return;
  const find = findStateOf(page.state);
  const prefill = prefillText(host);
  find.open = true;
  if (prefill !== '') {
    find.query = prefill;
    find.activeIndex = -1;
  }
  page.renderEditorLane();
  const actions = actionsOf(host);
  // A step or a closing since has done its own counting and focusing.
  const untouched = () => actionsOf(host) === actions;
  page.win.requestAnimationFrame(() => {
    if (!untouched()) return;
    focusAndSelectInput(host);
    countMatches(host);
    page.win.requestAnimationFrame(() => {
      if (untouched() && page.doc.activeElement !== findInput(host)) focusAndSelectInput(host);
    });
  });
}

export function closeFind(host: EditorChromeHost): void {
  const { page } = host;
  noteBarAction(host);
  const find = findStateOf(page.state);
  find.open = false;
  find.activeIndex = -1;
  find.matchCount = 0;
  visualMatches(host);
  page.renderEditorLane();
  page.win.requestAnimationFrame(() => {
    if (page.state.note.viewMode === 'rendered') {
      if (!host.focusVisualEditor()) page.renderEditorLane();
      return;
    }
    const raw = rawField(host);
    if (raw) {
      raw.focus();
      return;
    }
    page.setFocusTarget({ lane: 'editor' });
    page.renderEditorLane();
  });
}

/** Binds the find bar of a freshly drawn editor lane. */
export function bindFindBar(host: EditorChromeHost, lane: HTMLElement): void {
  const input = lane.querySelector<HTMLInputElement>('.editor-find-input');
  if (!input) return;
  const find = findStateOf(host.page.state);
  input.addEventListener('input', () => {
    find.query = input.value;
    find.activeIndex = -1;
    countMatches(host);
  });
  input.addEventListener('keydown', (event) => {
    // Escape may already have closed the bar through the document's listener.
    if (event.isComposing || event.defaultPrevented) return;
    if (event.key === 'Enter') {
      event.preventDefault();
      findStep(host, event.shiftKey ? 'previous' : 'next');
    } else if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      findStep(host, event.key === 'ArrowDown' ? 'next' : 'previous');
    } else if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      closeFind(host);
    }
  });
  for (const button of lane.querySelectorAll<HTMLButtonElement>('.editor-find-button')) {
    // The field keeps the focus while the buttons are pressed.
    button.addEventListener('pointerdown', (event) => event.preventDefault());
    button.addEventListener('mousedown', (event) => event.preventDefault());
    button.addEventListener('click', () => {
      const action = button.dataset['findAction'];
      if (action === 'close') closeFind(host);
      else findStep(host, action === 'previous' ? 'previous' : 'next');
    });
  }
}
