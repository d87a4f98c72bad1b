import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createPage } from './page';
import { installDocumentListeners, showOverlay } from './render';
import { fakeBridge, pageWindow } from './testing';
import { mergeFeatures } from './registry';
import type { Page } from './types';

const NOTE = '/notes/a.md';

function listedPage(): Page {
  document.body.innerHTML = '<div id="app"></div>';
  const page = createPage(
    window,
    mergeFeatures({
      name: 'library',
      views: { list: () => `<button class="file-item" data-file="${encodeURIComponent(NOTE)}">a</button>` },
    }),
  );
  page.state.note.path = NOTE;
  return page;
}

const nextFrame = () => new Promise((resolve) => requestAnimationFrame(resolve));

describe('focus after a render', () => {
  let page: Page;
  beforeEach(() => {
    page = listedPage();
  });
  afterEach(() => {
    document.body.innerHTML = '';
  });

  it('goes to the render’s target on the next frame', async () => {
    page.setFocusTarget({ lane: 'files', path: NOTE });
    page.render();
    await nextFrame();
    expect(document.activeElement?.classList.contains('file-item')).toBe(true);
  });

  it('stays where the user put it before that frame', async () => {
    page.setFocusTarget({ lane: 'files', path: NOTE });
    page.render();
    const field = document.createElement('textarea');
    page.mount.querySelector('.lane-editor')?.append(field);
    field.focus();
    await nextFrame();
    expect(document.activeElement).toBe(field);
  });
});

describe('typing in a field across a render', () => {
  afterEach(() => {
    document.body.innerHTML = '';
  });

  /** A page whose list lane holds a rename form for `name` (as the settings lists draw theirs). */
  function formPage(name: () => string): Page {
    document.body.innerHTML = '<div id="app"></div>';
    const page = createPage(
      window,
      mergeFeatures({
        name: 'library',
        views: {
          list: () => `<form data-settings-old-value="${name()}"><input type="text" class="field" value="${name()}"></form>`,
        },
      }),
    );
    page.render();
    return page;
  }
  const field = (page: Page) => page.mount.querySelector<HTMLInputElement>('.field')!;

  it('keeps what was typed, the caret and the focus in the redrawn field', () => {
    const page = formPage(() => 'idea');
    field(page).focus();
    field(page).value = 'Ideas!';
    field(page).setSelectionRange(2, 3);
    page.render();
    expect(field(page).value).toBe('Ideas!');
    expect(document.activeElement).toBe(field(page));
    expect([field(page).selectionStart, field(page).selectionEnd]).toEqual([2, 3]);
  });

  it('leaves a field that now stands for something else, and one whose form was submitted', () => {
    let name = 'idea';
    const page = formPage(() => name);
    installDocumentListeners(page);
    field(page).focus();
    field(page).value = 'Ideas';
    name = 'Ideas';
    page.render();
    expect(field(page).value).toBe('Ideas');
    expect(field(page).form?.dataset.settingsOldValue).toBe('Ideas');

    name = 'idea';
    page.render();
    field(page).focus();
    field(page).value = 'typed';
    field(page).form!.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
    page.render();
    expect(field(page).value).toBe('idea');
  });
});

describe('an overlay in a note window', () => {
  it('is not drawn, and the window keeps its elements: it draws no dialogs over its note', () => {
    const win = pageWindow({ url: 'kestova://localhost/index.html?note=%2Fnotes%2Fa.md', bridge: fakeBridge().bridge });
    const page = createPage(win, mergeFeatures({ name: 'dialogs', views: { dialogs: () => '<div class="stand-in-dialog"></div>' } }));
    expect(page.isReducedShell()).toBe(true);
    page.render();
    const drawn = [...page.mount.querySelectorAll('*')];
    expect(drawn.length).toBeGreaterThan(0);
    expect(showOverlay(page, '.stand-in-dialog', '<div class="stand-in-dialog"></div>', '.app-toast')).toBeNull();
    const now = [...page.mount.querySelectorAll('*')];
    expect(now.length).toBe(drawn.length);
    now.forEach((element, index) => expect(element).toBe(drawn[index]));
  });
});
