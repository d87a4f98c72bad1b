import { describe, expect, it } from 'vitest';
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
});
