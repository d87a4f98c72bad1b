import { describe, expect, it } from 'vitest';
import editorStyles from '../../app/styles/editor.css?raw';
import { translate } from '../../app/i18n/translate';
import { createPageState } from '../../app/state';
import { imageDisplayAnchor } from './imageDisplay';

const english = (key: Parameters<typeof translate>[1]) => translate('en', key);

describe('image display anchor', () => {
  it.each([
    ['full', 'Select how images are displayed: Full size'],
    ['thumbnail', 'Select how images are displayed: Thumbnails'],
    ['bogus', 'Select how images are displayed: Full size'],
  ])('mode %s is named in the button', (mode, label) => {
    const state = createPageState();
    state.settings.imageDisplayMode = mode;
    const host = document.createElement('div');
    host.innerHTML = imageDisplayAnchor(state, english);
    expect(host.querySelector('.image-display-button')!.getAttribute('aria-label')).toBe(label);
    expect(host.querySelector('.image-display-menu')).toBeNull();
  });

  // The button's name and the menu speak the page's language, the chosen display's name too.
  it.each([
    ['en', 'Select how images are displayed: Thumbnails', 'Image display', ['Full size', '50%', 'Thumbnails']],
    ['de', 'Festlegen, wie Bilder angezeigt werden: Miniaturansichten', 'Bildanzeige', ['Volle Größe', '50 %', 'Miniaturansichten']],
    ['ja', '画像の表示方法を選択: サムネイル', '画像の表示', ['原寸', '50%', 'サムネイル']],
    ['zh-CN', '选择图片的显示方式: 缩略图', '图片显示', ['原始大小', '50%', '缩略图']],
    ['zh-HK', '選擇圖片的顯示方式: 縮圖', '圖片顯示', ['原始大小', '50%', '縮圖']],
  ] as const)('names the button and the menu in %s', (locale, label, menuLabel, items) => {
    const state = createPageState();
    state.settings.imageDisplayMode = 'thumbnail';
    state.frame.menus.editor.imageDisplay = true;
    const host = document.createElement('div');
    host.innerHTML = imageDisplayAnchor(state, (key) => translate(locale, key));
    expect(host.querySelector('.image-display-button')!.getAttribute('aria-label')).toBe(label);
    const menu = host.querySelector('[role="menu"]')!;
    expect(menu.getAttribute('aria-label')).toBe(menuLabel);
    expect([...menu.querySelectorAll('[role="menuitemradio"]')].map((item) => item.textContent)).toEqual(items);
  });

  // The menu is one of the page's in-page menus: drawn in the top layer with a check mark on the
  // chosen mode. Without those classes it lay as a row of bare buttons inside the header, and
  // the narrow header's actions menu cut "Thumbnails" off.
  it('opens as an in-page menu under an anchor the style sheet places', () => {
    const state = createPageState();
    state.settings.imageDisplayMode = 'half';
    state.frame.menus.editor.imageDisplay = true;
    const host = document.createElement('div');
    host.innerHTML = imageDisplayAnchor(state, english);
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
