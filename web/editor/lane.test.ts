import { describe, expect, it } from 'vitest';

import type { ViewContext } from '../app';
import { translate } from '../app';
import { testState } from '../app/testing';
import { editorLaneMarkup } from './lane';

/**
 * Characters the interface font lacks. The engine looks for such a glyph along the interface's
 * list of fonts and opens each one before the font that has it, the CJK font among them.
 */
const BEYOND_INTERFACE_FONT = /[^\u0000-\u024f\u2000-\u206f]/u;
/** The buttons whose style names the font of their glyph first. */
const GLYPH_FONT_NAMED = ['editor-undo-header-button', 'editor-find-header-button', 'editor-display-settings-button'];
/** Shown only in a lane at least 640 px wide, whose glyphs the CJK font draws there. */
const WIDE_LANE_ONLY = '.editor-inline-actions';

function header(folder: string): HTMLElement {
  const ctx: ViewContext = {
    state: testState({ library: { folder }, note: { path: '/n/a.md' } }),
    tr: (key, params) => translate('en', key, params),
    flags: { desktop: true, noteWindow: false, screenshot: false, reducedShell: false, windowsBuild: false },
    collapsedFolders: new Set(),
  };
  const holder = document.createElement('div');
  holder.innerHTML = editorLaneMarkup(ctx);
  return holder.querySelector('.editor-header')!;
}

describe('editor lane header', () => {
  it.each([
    ['a folder open', '/n'],
    ['no folder, the new-note button disabled', ''],
  ])('draws its new-note and more buttons as icons, and no glyph the interface font lacks elsewhere: %s', (_name, folder) => {
    const root = header(folder);
    for (const selector of ['.new-note-button', '.editor-actions-menu-button']) {
      const button = root.querySelector(selector)!;
      expect(button.textContent, selector).toBe('');
      expect(button.querySelector('svg.icon'), selector).not.toBeNull();
      expect(button.getAttribute('aria-label'), selector).not.toBe('');
    }
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    const unnamed: string[] = [];
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const button = node.parentElement?.closest('button');
      if (node.parentElement?.closest(WIDE_LANE_ONLY)) continue;
      if (BEYOND_INTERFACE_FONT.test(node.textContent ?? '') && !GLYPH_FONT_NAMED.some((name) => button?.classList.contains(name))) {
        unnamed.push(`${node.textContent} in ${button?.className ?? node.parentElement?.className}`);
      }
    }
    expect(unnamed).toEqual([]);
  });
});
