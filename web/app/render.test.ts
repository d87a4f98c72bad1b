import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createPage } from './page';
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
  page.state.activeFile = NOTE;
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
