import { describe, expect, it } from 'vitest';

import type { ViewContext } from '../../app';
import { translate } from '../../app';
import { folder, testState, type StateOverrides } from '../../app/testing';
import { DISPLAY_SETTINGS, flipDisplaySetting, headerControlsMarkup, tutorialWarningMarkup } from './view';

function context(extra: StateOverrides = {}, windowsBuild = false): ViewContext {
  return {
    state: testState({ ...extra, note: { path: '/n/a.md', ...extra.note } }),
    tr: (key, params) => translate('en', key, params),
    flags: { desktop: true, noteWindow: false, screenshot: false, reducedShell: false, windowsBuild },
    collapsedFolders: new Set(),
  };
}

function header(ctx: ViewContext): HTMLElement {
  const holder = document.createElement('div');
  holder.innerHTML = headerControlsMarkup(ctx);
  return holder;
}

describe('editor header', () => {
  it('lists its controls in order, the view switch last, with the current view active', () => {
    const root = header(context({ note: { viewMode: 'raw' } }));
    const controls = [...root.children].map((el) => el.className.split(' ').find((name) => name !== 'toolbar-button'));
    expect(controls).toEqual([
      'editor-inline-actions',
      'editor-header-spacer',
      'editor-actions-menu-anchor',
      'spellcheck-toggle',
      'editor-undo-header-button',
      'editor-find-header-button',
      'editor-display-settings-anchor',
      'editor-view-switch',
    ]);
    expect([...root.querySelectorAll('.editor-view-button.is-active')].map((el) => el.getAttribute('data-editor-view'))).toEqual(['raw']);
  });

  it('has no spelling switch on Windows and disables the insert buttons without a note', () => {
    const root = header(context({ note: { path: '' } }, true));
    expect(root.querySelector('.spellcheck-toggle')).toBeNull();
    expect(root.querySelector('.editor-view-switch')!.classList.contains('editor-view-switch-windows')).toBe(true);
    expect(root.querySelector<HTMLButtonElement>('.insert-table-button')!.disabled).toBe(true);
    expect(root.querySelector<HTMLButtonElement>('.insert-checkbox-list-button')!.disabled).toBe(true);
  });

  it('open menus show inside their anchors; the overflow menu repeats the inline actions', () => {
    const root = header(context({ frame: { menus: { editor: { textStyle: true, actions: true, displaySettings: true } } } }));
    expect(root.querySelectorAll('.text-style-menu')).toHaveLength(2);
    expect(root.querySelectorAll('.editor-actions-menu .insert-table-button')).toHaveLength(1);
    const style = root.querySelector('.text-style-menu')!;
    expect([...style.querySelectorAll('[data-text-style-action]')].map((el) => el.textContent)).toEqual([
      'B', 'I', 'U', 'S', 'Headline 1', 'Headline 2', 'Headline 3', 'Headline 4', 'Text', 'Code',
      '• Bulleted List', '- Dashed List', '1. Numbered List', '| Block Quote',
    ]);
    expect(style.querySelector<HTMLButtonElement>('[aria-label="Color"]')!.disabled).toBe(true);
    expect(root.querySelector('.editor-display-settings-button')!.getAttribute('aria-expanded')).toBe('true');
  });

  it('display settings show each preference state; the tutorial switch is inverted', () => {
    const ctx = context({ frame: { menus: { editor: { displaySettings: true } } }, settings: { attachmentPreviewMode: 'images', hideTutorialResetWarning: true } });
    const root = header(ctx);
    const values = [...root.querySelectorAll('.editor-display-settings-item')].map(
      (el) => `${el.getAttribute('data-editor-display-setting')}=${el.querySelector('.editor-display-settings-value')!.textContent}`,
    );
    expect(values).toEqual([
      'soft-breaks=Multiple lines',
      'empty-lines=Ignore',
      'selection-toolbar=Yes',
      'block-handles=Hide',
      'completed-tasks=On',
      'delete-empty-notes=Off',
      'tutorial-reset-warning=Hide',
    ]);
    const slider = root.querySelector<HTMLInputElement>('.attachment-preview-slider')!;
    expect([slider.value, slider.getAttribute('aria-label')]).toEqual(['1', 'Middle-lane file previews: Show only images']);
  });

  it('flipping a display setting flips exactly its preference', () => {
    for (const setting of DISPLAY_SETTINGS) {
      const state = testState();
      const before = setting.value(state);
      expect(flipDisplaySetting(state, setting.key)).toBe(true);
      expect(setting.value(state)).toBe(!before);
    }
    expect(flipDisplaySetting(testState(), 'unknown')).toBe(false);
  });
});

describe('tutorial warning', () => {
  const trees = [folder('/tut', [], { isTutorial: true }), folder('/notes')];
  it.each([
    ['a note inside the tutorial tree', '/tut/Intro.md', false, true],
    ['nested deeper', '/tut/a/b.md', false, true],
    ['a note of another tree', '/notes/a.md', false, false],
    ['a folder whose name only starts like it', '/tutorial/a.md', false, false],
    ['hidden by the setting', '/tut/Intro.md', true, false],
  ])('%s', (_name, activeFile, hide, shown) => {
    const markup = tutorialWarningMarkup(context({ library: { trees }, note: { path: activeFile }, settings: { hideTutorialResetWarning: hide } }));
    expect(markup.includes('WARNING! Changes to tutorial notes will be reset after the app restarts!')).toBe(shown);
  });
});
