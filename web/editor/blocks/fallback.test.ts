import { afterEach, describe, expect, it } from 'vitest';
import { previewRenderers, renderPreviewBlocks } from '../visual/preview';
import { highlightedCodeMarkup, loadGrammar } from './highlight';
import { renderMath } from './math';

const render = (text: string) => {
  const holder = document.createElement('div');
  holder.innerHTML = renderPreviewBlocks(text, { renderEmptyLines: false });
  return holder;
};

afterEach(() => {
  delete previewRenderers.math;
  delete previewRenderers.code;
});

describe('the read-only preview with the blocks loaded', () => {
  it('draws display and inline maths, and highlights fenced code of any language as code', async () => {
    await loadGrammar('python');
    previewRenderers.math = renderMath;
    previewRenderers.code = highlightedCodeMarkup;
    const holder = render('$$\na^2\n$$\n\nSo $x$ holds.\n\n```python\nreturn 1\n```\n\n```mermaid\ngraph TD\n```\n');
    expect(holder.querySelector('.github-display-math .katex-display')).not.toBeNull();
    expect(holder.querySelector('.markdown-math-inline .katex')).not.toBeNull();
    const [python, mermaid] = holder.querySelectorAll('pre.code-highlight-block');
    expect(python.getAttribute('data-language')).toBe('python');
    expect(python.querySelector('.sh__token--keyword')?.textContent).toBe('return');
    expect(mermaid.textContent).toBe('graph TD');
  });

  it('shows the sources until then', () => {
    const holder = render('$$\na^2\n$$\n\n```js\nx\n```\n');
    expect(holder.querySelector('.markdown-math-display')?.textContent).toBe('a^2');
    expect(holder.querySelector('pre.markdown-code')?.textContent).toBe('x');
  });
});
