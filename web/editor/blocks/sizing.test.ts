import { describe, expect, it } from 'vitest';
import { applySizing, compactWidth } from './sizing';

describe('compactWidth', () => {
  it.each([
    ['0 0 300 200', 332],
    ['0 0 100 50', 240],
    ['0,0,380,260', 412],
    ['-10 -10 120 90', 240],
    ['0 0 400 100', null],
    ['0 0 100 261', null],
    ['0 0 0 50', null],
    ['0 0 100', null],
    ['0 0 abc 50', null],
    ['', null],
    [null, null],
  ])('viewBox %j → %j', (viewBox, expected) => {
    expect(compactWidth(viewBox)).toBe(expected);
  });
});

describe('applySizing', () => {
  it('marks a small diagram compact and clears the mark when it grows', () => {
    const preview = document.createElement('div');
    preview.innerHTML = '<svg viewBox="0 0 300 200"></svg>';
    applySizing(preview);
    expect(preview.classList.contains('is-compact')).toBe(true);
    expect(preview.style.getPropertyValue('--mermaid-diagram-width')).toBe('332px');
    preview.innerHTML = '<svg viewBox="0 0 900 200"></svg>';
    applySizing(preview);
    expect(preview.classList.contains('is-compact')).toBe(false);
    expect(preview.style.getPropertyValue('--mermaid-diagram-width')).toBe('');
  });
});
