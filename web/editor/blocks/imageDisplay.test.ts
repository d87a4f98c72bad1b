import { describe, expect, it } from 'vitest';
import editorStyles from '../../app/styles/editor.css?raw';
import { createPageState } from '../../app/state';
import { imageDisplayAnchor } from './imageDisplay';

describe('image display anchor', () => {
  it.each([
    ['full', 'Select how images are displayed: Full size'],
    ['thumbnail', 'Select how images are displayed: Thumbnails'],
    ['bogus', 'Select how images are displayed: Full size'],
  ])('mode %s is named in the button', (mode, label) => {
    const state = createPageState();
    state.settings.imageDisplayMode = mode;
    const host = document.createElement('div');
    host.innerHTML = imageDisplayAnchor(state, 'Select how images are displayed');
    expect(host.querySelector('.image-display-button')!.getAttribute('aria-label')).toBe(label);
    expect(host.querySelector('.image-display-menu')).toBeNull();
  });

  // The menu is one of the page's in-page menus: drawn in the top layer with a check mark on the
  // chosen mode. Without those classes it lay as a row of bare buttons inside the header, and
  // the narrow header's actions menu cut "Thumbnails" off.
  it('opens as an in-page menu under an anchor the style sheet places', () => {
    const state = createPageState();
    state.settings.imageDisplayMode = 'half';
    state.frame.menus.editor.imageDisplay = true;
    const host = document.createElement('div');
    host.innerHTML = imageDisplayAnchor(state, 'Select how images are displayed');
    const menu = host.querySelector<HTMLElement>('[role="menu"]')!;
    expect([...menu.classList]).toContain('popover-menu');
    expect([...menu.querySelectorAll('[role="menuitemradio"]')].map((item) => [item.className, item.getAttribute('aria-checked')])).toEqual([
      ['popover-menu-item', 'false'],
      ['popover-menu-item', 'true'],
      ['popover-menu-item', 'false'],
    ]);
    const anchor = host.firstElementChild!;
    expect(editorStyles).toMatch(new RegExp(`\\.${anchor.classList[0]}\\s*[,{]`));
  });
});
