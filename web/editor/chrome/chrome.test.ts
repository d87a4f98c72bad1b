import { describe, expect, it, vi } from 'vitest';

import type { EditorViewMode, Page, ViewContext } from '../../app';
import { translate } from '../../app';
import { testState } from '../../app/testing';
import { findBarMarkup } from '../find/view';
import { findStep, openFind } from '../find/controller';
import { findStateOf } from '../find/state';
import { bindEditorChrome, installEditorChrome } from '../header/handlers';
import { headerControlsMarkup } from '../header/view';
import { TABLE_TEMPLATE } from '../raw/text';
import type { EditorChromeHost } from './host';

/**
 * A page around the editor lane's chrome: the header, the raw field, the divider and the find bar
 * drawn from the state, bound anew on each render, with the editor session's side recorded.
 */
function setup(note: { viewMode?: EditorViewMode; text?: string } = {}) {
  const state = testState({ note: { path: '/n/a.md', text: 'A note\nand NOTE\n', ...note } });
  const mount = document.createElement('div');
  document.body.replaceChildren(mount);
  const commits: string[] = [];
  const calls: string[] = [];
  const page = {
    state,
    mount,
    doc: document,
    win: window,
    lastFocus: null,
    viewContext: (): ViewContext => ({
      state,
      tr: (key, params) => translate('en', key, params),
      flags: { desktop: true, noteWindow: false, screenshot: false, reducedShell: false, windowsBuild: false },
      collapsedFolders: new Set(),
    }),
    render: () => draw(),
    renderEditorLane: () => draw(),
    setFocusTarget: () => {},
    scheduleAppStateSave: () => calls.push('save'),
    features: {
      editor: { applyEditability: () => {}, captureFocus: () => false, restoreFocus: () => calls.push('editor focus') },
      lanes: { patchList: () => true },
    },
  } as unknown as Page;
  const host: EditorChromeHost = {
    page,
    loadedPath: () => state.note.path,
    isEditable: () => true,
    commitEdit: (text) => {
      state.note.text = text;
      commits.push(text);
    },
    scheduleVisualRefresh: () => calls.push('refresh'),
    replaceVisualDocument: () => calls.push('replace'),
    visual: () => null,
    markProgramEdit: () => {},
    commitVisualMarkdown: () => {},
    focusVisualEditor: () => false,
    loadActiveNote: async () => {},
    cancelDeferredLoad: () => {},
    focusNoteList: () => calls.push('list'),
  };
  function draw() {
    const ctx = page.viewContext();
    const escaped = state.note.text.replace(/&/g, '&amp;').replace(/</g, '&lt;');
    mount.innerHTML = `<section class="lane lane-editor"><header class="editor-header">${headerControlsMarkup(ctx)}</header><div class="protyle-shell view-${
      state.note.viewMode
    }"><textarea id="markdown-source">${escaped}</textarea><div class="block-preview image-display-${
      state.settings.imageDisplayMode
    }"><div class="stand-in-editor"></div></div><div class="split-editor-resizer" tabindex="0" aria-valuenow="${
      state.settings.splitEditorSourceWidthPercent
    }"></div></div>${findBarMarkup(ctx)}</section>`;
    bindEditorChrome(host, mount.querySelector('.lane-editor')!);
  }
  draw();
  const raw = () => mount.querySelector<HTMLTextAreaElement>('#markdown-source')!;
  const key = (target: Element, key: string, init: KeyboardEventInit = {}) =>
    target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init }));
  return { state, mount, host, commits, calls, raw, key, draw, page };
}

describe('find in the raw view', () => {
  it('steps through matches as the raw field selection and counts them', () => {
    const { state, host, raw, mount, draw } = setup({ viewMode: 'raw' });
    Object.assign(findStateOf(state), { open: true, query: 'note', activeIndex: -1 });
    draw();
    const count = () => mount.querySelector('.editor-find-count')!.textContent;
    const selected = () => raw().value.slice(raw().selectionStart, raw().selectionEnd);
    findStep(host, 'next');
    expect([count(), raw().selectionStart, selected()]).toEqual(['2/2', 11, 'NOTE']);
    findStep(host, 'next');
    expect([count(), raw().selectionStart, selected()]).toEqual(['1/2', 2, 'note']);
    findStep(host, 'previous');
    expect(count()).toBe('2/2');
  });

  it('typing in the find field makes the first match active without moving the selection', () => {
    const { state, mount, raw, draw } = setup({ viewMode: 'raw' });
    findStateOf(state).open = true;
    draw();
    raw().setSelectionRange(0, 0);
    const input = mount.querySelector<HTMLInputElement>('.editor-find-input')!;
    input.value = 'NoTe';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    expect(mount.querySelector('.editor-find-count')!.textContent).toBe('1/2');
    expect(raw().selectionEnd).toBe(0);
    input.value = 'absent';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    expect(mount.querySelector('.editor-find-count')!.textContent).toBe('0/0');
  });

  // A busy page runs the bar's own focusing frames late, possibly after the user's first step.
  it.each([
    ['no step', false, 'the find field'],
    ['a step before the frames ran', true, 'the raw field'],
  ])('focuses its field over two frames, unless the user stepped first (%s)', async (_, step, focused) => {
    const { state, host, raw, mount } = setup({ viewMode: 'raw' });
    findStateOf(state).query = 'note';
    openFind(host);
    if (step) findStep(host, 'next');
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    const names = new Map<Element | null, string>([[raw(), 'the raw field'], [mount.querySelector('.editor-find-input'), 'the find field']]);
    expect(names.get(document.activeElement) ?? document.activeElement?.tagName).toBe(focused);
    if (step) expect(raw().value.slice(raw().selectionStart, raw().selectionEnd).toLowerCase()).toBe('note');
  });
});

describe('opening find', () => {
  it('prefills the focused raw selection with its white space collapsed', async () => {
    const { state, host, raw, mount } = setup({ viewMode: 'raw', text: 'a  note\n here' });
    raw().focus();
    raw().setSelectionRange(1, 14);
    openFind(host);
    expect(findStateOf(state)).toMatchObject({ open: true, query: 'note here', activeIndex: -1 });
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    expect(mount.querySelector<HTMLInputElement>('.editor-find-input')!.value).toBe('note here');
    expect(mount.querySelector('.editor-find-count')!.textContent).toBe('0/0');
  });
});

describe('the raw field', () => {
  it('Ctrl+D duplicates the caret line and commits it', () => {
    const { raw, key, commits } = setup({ viewMode: 'raw' });
    raw().setSelectionRange(3, 3);
    key(raw(), 'd', { ctrlKey: true });
    expect(raw().value).toBe('A note\nA note\nand NOTE\n');
    expect(raw().selectionStart).toBe(10);
    expect(commits.at(-1)).toBe(raw().value);
  });

  it('Enter after an address writes a link and commits; Ctrl+Left at a line start goes to the list', () => {
    const { raw, key, commits, calls } = setup({ viewMode: 'raw', text: 'see https://example.org.' });
    raw().setSelectionRange(24, 24);
    key(raw(), 'Enter');
    expect(raw().value).toBe('see [https://example.org](https://example.org).\n');
    expect(commits.at(-1)).toBe(raw().value);
    raw().setSelectionRange(raw().value.length, raw().value.length);
    key(raw(), 'ArrowLeft', { ctrlKey: true });
    expect(calls).toContain('list');
  });

  it('an input with an invisible marker run is cleaned and committed with the caret mapped', () => {
    const { raw, commits, calls } = setup({ viewMode: 'raw' });
    raw().value = 'ab\u200B\u200C\u200D\u2060\u200B\u200C\u200D\u2060cd';
    raw().setSelectionRange(12, 12);
    raw().dispatchEvent(new Event('input', { bubbles: true }));
    expect([raw().value, raw().selectionStart, commits.at(-1)]).toEqual(['abcd', 4, 'abcd']);
    expect(calls).toContain('refresh');
  });
});

describe('the divider keys', () => {
  it.each([
    ['ArrowRight', true, '49'],
    ['ArrowLeft', false, '43'],
    ['End', false, '75'],
  ])('%s (Shift %s) sets %s and saves', (name, shiftKey, expected) => {
    const { mount, key, state, calls } = setup({ viewMode: 'split' });
    key(mount.querySelector('.split-editor-resizer')!, name, { shiftKey });
    expect(mount.querySelector('.split-editor-resizer')!.getAttribute('aria-valuenow')).toBe(expected);
    expect(state.settings.splitEditorSourceWidthPercent).toBe(Number(expected));
    expect(calls).toEqual(['save']);
  });
});

describe('header commands', () => {
  const press = (mount: HTMLElement, selector: string) => mount.querySelector<HTMLElement>(`.editor-inline-actions ${selector}, ${selector}`)!.click();

  it('the table button writes the template into the raw field and commits', () => {
    const { mount, raw, commits, calls } = setup({ viewMode: 'raw', text: 'Intro' });
    raw().setSelectionRange(5, 5);
    press(mount, '.insert-table-button');
    expect(commits).toEqual([`Intro\n\n${TABLE_TEMPLATE}\n\n`]);
    expect(calls).toContain('replace');
    expect(raw().selectionStart).toBe(commits[0]!.length);
  });

  it('the checklist button converts the focused raw selection, or inserts a task line', () => {
    const { mount, raw, commits } = setup({ viewMode: 'raw', text: 'one\ntwo\n' });
    raw().focus();
    raw().setSelectionRange(1, 5);
    press(mount, '.insert-checkbox-list-button');
    expect(commits.at(-1)).toBe('- [ ] one\n- [ ] two\n');
    raw().setSelectionRange(raw().value.length, raw().value.length);
    press(mount, '.insert-checkbox-list-button');
    expect(commits.at(-1)).toBe('- [ ] one\n- [ ] two\n\n- [ ] ');
  });

  it('the view switch, spelling switch and display settings change the state', () => {
    const { mount, state, calls } = setup();
    press(mount, '[data-editor-view="split"]');
    expect([state.note.viewMode, calls]).toEqual(['split', []]);
    press(mount, '.spellcheck-toggle');
    expect([state.settings.visualSpellcheck, calls.filter((c) => c === 'save').length]).toEqual([true, 1]);
    press(mount, '.editor-display-settings-button');
    expect(state.frame.menus.editor.displaySettings).toBe(true);
    press(mount, '[data-editor-display-setting="tutorial-reset-warning"]');
    expect(state.settings.hideTutorialResetWarning).toBe(true);
  });

  it('switching the view while the note is still loading loads it', () => {
    const { mount, host, state } = setup();
    const load = vi.fn(async () => {});
    Object.assign(host, { loadedPath: () => '', loadActiveNote: load });
    press(mount, '[data-editor-view="raw"]');
    expect([state.note.viewMode, load.mock.calls.length]).toEqual(['raw', 1]);
  });

  it('presses outside close the menus in place; Escape closes them and focuses the editor', () => {
    const { mount, state, host, calls } = setup();
    installEditorChrome(() => host);
    press(mount, '.text-style-button');
    expect(mount.querySelector('.text-style-menu')).not.toBeNull();
    document.body.dispatchEvent(new Event('pointerdown', { bubbles: true }));
    expect([state.frame.menus.editor.textStyle, mount.querySelector('.text-style-menu')]).toEqual([false, null]);
    expect(mount.querySelector('.text-style-button')!.getAttribute('aria-expanded')).toBe('false');
    press(mount, '.editor-actions-menu-button');
    expect(state.frame.menus.editor.actions).toBe(true);
    document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    expect([state.frame.menus.editor.actions, mount.querySelector('.editor-actions-menu')]).toEqual([false, null]);
    expect(calls.at(-1)).toBe('editor focus');
  });

  it('a preview choice draws the header and the list entries, a view switch the lane: no page render', () => {
    const { mount, page, state } = setup();
    const render = vi.spyOn(page, 'render');
    const lane = vi.spyOn(page, 'renderEditorLane');
    const patchList = vi.spyOn(page.features.lanes, 'patchList');
    mount.querySelector<HTMLElement>('.editor-display-settings-button')!.click();
    const shell = mount.querySelector('.protyle-shell');
    const slider = mount.querySelector<HTMLInputElement>('.attachment-preview-slider')!;
    slider.value = '2';
    slider.dispatchEvent(new Event('change', { bubbles: true }));
    expect([state.settings.attachmentPreviewMode, patchList.mock.calls.length, lane.mock.calls.length]).toEqual(['all', 1, 0]);
    expect(mount.querySelector('.attachment-preview-slider')!.getAttribute('data-attachment-preview-mode')).toBe('all');
    expect(mount.querySelector('.protyle-shell')).toBe(shell);
    mount.querySelector<HTMLElement>('[data-editor-view="raw"]')!.click();
    expect([state.note.viewMode, lane.mock.calls.length, render.mock.calls.length]).toEqual(['raw', 1, 0]);
  });

  it.each([
    ['completed-tasks', 0],
    ['delete-empty-notes', 0],
    ['tutorial-reset-warning', 0],
    ['soft-breaks', 1],
    ['block-handles', 1],
  ])('the display setting %s draws the lane %i times (the editor is built with it), never the page', (setting, lanes) => {
    const { mount, page } = setup();
    const render = vi.spyOn(page, 'render');
    const lane = vi.spyOn(page, 'renderEditorLane');
    mount.querySelector<HTMLElement>('.editor-display-settings-button')!.click();
    const shell = mount.querySelector('.protyle-shell');
    const checked = () => mount.querySelector(`[data-editor-display-setting="${setting}"]`)!.getAttribute('aria-checked');
    const before = checked();
    mount.querySelector<HTMLElement>(`[data-editor-display-setting="${setting}"]`)!.click();
    expect(checked()).toBe(String(before !== 'true'));
    expect([render.mock.calls.length, lane.mock.calls.length, mount.querySelector('.protyle-shell') === shell]).toEqual([0, lanes, lanes === 0]);
  });

  it.each([
    ['the text style menu', '.text-style-button', '.text-style-menu'],
    ['the overflow menu', '.editor-actions-menu-button', '.editor-actions-menu'],
    ['the display settings', '.editor-display-settings-button', '.editor-display-settings-menu'],
  ])('%s opens and closes drawn alone, the focus on its button', (_menu, button, menu) => {
    const { mount, page } = setup();
    const redraws = [vi.spyOn(page, 'render'), vi.spyOn(page, 'renderEditorLane')];
    const kept = () => ['.protyle-shell', '#markdown-source', '.editor-find-header-button', '.editor-view-switch', '.editor-undo-header-button'].map((selector) => mount.querySelector(selector));
    const before = kept();
    const control = () => mount.querySelector<HTMLElement>(`.editor-header > * ${button}, .editor-header > ${button}`)!;
    for (const open of [true, false]) {
      control().focus();
      control().click();
      expect(Boolean(mount.querySelector(menu))).toBe(open);
      expect(control().getAttribute('aria-expanded')).toBe(String(open));
      expect(document.activeElement).toBe(control());
    }
    // Element by element: `toEqual` compares DOM nodes by their markup only.
    kept().forEach((element, index) => expect(element).toBe(before[index]));
    redraws.forEach((redraw) => expect(redraw).not.toHaveBeenCalled());
  });
});

describe('header commands keep the editor lane as drawn', () => {
  /** A visual editor stand-in: its transactions and focus recorded in `calls`. */
  function withVisual(setupResult: ReturnType<typeof setup>, history: boolean[] = []) {
    const { host, calls } = setupResult;
    const visual = {
      view: {
        state: {},
        focus: () => calls.push('visual focus'),
        dispatch: (tr: string) => calls.push(`dispatch ${tr}`),
      },
      parse: () => null,
      markdown: () => '**styled**',
      tools: {
        textStyleAction: (_state: unknown, action: string) => `style ${action}`,
        undoStep: () => {
          calls.push('undo step');
          return history.shift() ?? false;
        },
      },
    };
    Object.assign(host, {
      visual: () => visual,
      commitVisualMarkdown: (markdown: string) => calls.push(`commit ${markdown}`),
      markProgramEdit: () => calls.push('program edit'),
    });
    return setupResult;
  }

  /** What an editor-lane or page render draws anew, held by identity (`toEqual` compares markup). */
  const laneParts = (mount: HTMLElement) =>
    ['.lane-editor', '.protyle-shell', '#markdown-source', '.block-preview', '.stand-in-editor', '.editor-view-switch'].map((selector) => {
      const element = mount.querySelector(selector);
      expect(element, selector).not.toBeNull();
      return element;
    });
  const expectKept = (mount: HTMLElement, kept: (Element | null)[]) => laneParts(mount).forEach((element, index) => expect(element).toBe(kept[index]));
  const spyRenders = (page: Page) => [vi.spyOn(page, 'render'), vi.spyOn(page, 'renderEditorLane')];

  it('a text style goes into the editor as one transaction and only its menu closes', () => {
    const { mount, page, calls, state } = withVisual(setup());
    const kept = laneParts(mount);
    const renders = spyRenders(page);
    mount.querySelector<HTMLElement>('.editor-inline-actions .text-style-button')!.click();
    expect(mount.querySelector('.editor-inline-actions .text-style-menu')).not.toBeNull();
    calls.length = 0;
    mount.querySelector<HTMLElement>('.editor-inline-actions [data-text-style-action="bold"]')!.click();
    expect(calls).toEqual(['visual focus', 'program edit', 'dispatch style bold', 'commit **styled**']);
    expect([state.frame.menus.editor.textStyle, mount.querySelector('.text-style-menu')]).toEqual([false, null]);
    expectKept(mount, kept);
    renders.forEach((render) => expect(render).not.toHaveBeenCalled());
  });

  // A step back is a change like any other: without the mark, a note whose editor had not yet
  // been typed in kept on disk what the editor no longer showed.
  it.each([
    ['a step back in the history', [true], ['undo step', 'program edit', 'visual focus']],
    ['nothing left to undo', [false], ['undo step', 'visual focus']],
  ])('Undo in the visual editor takes %s as the program\'s edit', (_name, history, expected) => {
    const { mount, calls } = withVisual(setup(), history);
    calls.length = 0;
    mount.querySelector<HTMLElement>('.editor-inline-actions .editor-undo-header-button, .editor-undo-header-button')!.click();
    expect(calls).toEqual(expected);
  });

  it.each([
    // The text after the command, "‸" where its caret is.
    ['a table into the raw view', 'raw', '.insert-table-button', `one\n\n${TABLE_TEMPLATE}\n‸\ntwo`],
    ['a table into the split view', 'split', '.insert-table-button', `one\n\n${TABLE_TEMPLATE}\n‸\ntwo`],
  ] as const)('%s is one insertion into the field, which keeps its focus and the caret after it', (_name, viewMode, button, marked) => {
    const expected = marked.replace('‸', '');
    const { mount, page, raw, commits, calls } = setup({ viewMode, text: 'one\ntwo' });
    const kept = laneParts(mount);
    const renders = spyRenders(page);
    const field = raw();
    field.focus();
    field.setSelectionRange(3, 3);
    mount.querySelector<HTMLElement>(`.editor-inline-actions ${button}`)!.click();
    expect(commits).toEqual([expected]);
    expect(field.value).toBe(expected);
    expect([field.selectionStart, field.selectionEnd]).toEqual([marked.indexOf('‸'), marked.indexOf('‸')]);
    expect(document.activeElement).toBe(field);
    expect(calls).toContain('replace');
    expectKept(mount, kept);
    renders.forEach((render) => expect(render).not.toHaveBeenCalled());
  });

  it.each([
    ['the editor shows the note: the pane takes the display, the editor kept', true, 0],
    ['the read-only preview stands in: the lane is drawn again for it', false, 1],
  ])('the image display menu opens drawn alone; a choice where %s', (_name, editorShows, laneRenders) => {
    const result = setup();
    if (editorShows) withVisual(result);
    const { mount, page, state, calls } = result;
    const kept = laneParts(mount);
    const [render, lane] = spyRenders(page);
    const menuButton = () => mount.querySelector<HTMLElement>('.editor-inline-actions .image-display-button')!;
    menuButton().focus();
    menuButton().click();
    expect(mount.querySelector('.editor-inline-actions .image-display-menu')).not.toBeNull();
    expect(menuButton().getAttribute('aria-expanded')).toBe('true');
    expect(document.activeElement).toBe(menuButton());
    expectKept(mount, kept);
    mount.querySelector<HTMLElement>('.editor-inline-actions [data-image-display-mode="thumbnail"]')!.click();
    expect([state.settings.imageDisplayMode, state.frame.menus.editor.imageDisplay, calls.includes('save')]).toEqual(['thumbnail', false, true]);
    expect(mount.querySelector('.image-display-menu')).toBeNull();
    expect(mount.querySelector('.block-preview')!.className).toBe('block-preview image-display-thumbnail');
    expect([render!.mock.calls.length, lane!.mock.calls.length]).toEqual([0, laneRenders]);
    if (laneRenders === 0) {
      expectKept(mount, kept);
      expect(calls.at(-1)).toBe('editor focus');
    }
  });

  it('Escape closes the image display menu drawn alone and gives the editor the focus', () => {
    const { mount, page, state, host, calls } = withVisual(setup());
    installEditorChrome(() => host);
    const kept = laneParts(mount);
    const renders = spyRenders(page);
    mount.querySelector<HTMLElement>('.editor-inline-actions .image-display-button')!.click();
    mount.querySelector<HTMLElement>('.image-display-menu [data-image-display-mode]')!.dispatchEvent(
      new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }),
    );
    expect([state.frame.menus.editor.imageDisplay, mount.querySelector('.image-display-menu')]).toEqual([false, null]);
    expect(calls.at(-1)).toBe('editor focus');
    expectKept(mount, kept);
    renders.forEach((render) => expect(render).not.toHaveBeenCalled());
  });
});
