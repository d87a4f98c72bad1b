// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import { createPreviewWidget, createTextMathWidget, onMathLoaded } from './previews';

// Its own file: the maths code must not have been fetched yet when these widgets are made.
describe('maths before its code has loaded', () => {
  it('shows the source text, then draws each widget in place and tells who waits', async () => {
    const heard = vi.fn();
    onMathLoaded(heard);
    const block = createPreviewWidget('mhchem', ' H2O ');
    const inline = createTextMathWidget('x^2', false);
    const empty = createPreviewWidget('math', '  ');
    expect([block.textContent, inline.textContent]).toEqual(['H2O', 'x^2']);
    expect(block.classList.contains('is-math-loading')).toBe(true);
    expect(heard).not.toHaveBeenCalled();
    await vi.waitFor(() => expect(heard).toHaveBeenCalledTimes(1), { timeout: 15_000 });
    for (const widget of [block, inline]) {
      expect(widget.querySelector('.katex')).not.toBeNull();
      expect(widget.classList.contains('is-math-loading')).toBe(false);
    }
    expect(empty.innerHTML).toBe('');
    expect(heard.mock.calls[0][0].renderMath('y', false)).toContain('katex');
    // Later widgets are drawn at once.
    expect(createTextMathWidget('z', true).querySelector('.katex-display')).not.toBeNull();
  });
});
