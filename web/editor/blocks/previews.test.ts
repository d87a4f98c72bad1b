// @vitest-environment jsdom
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPreviewWidget, createTextMathWidget, loadMath, runDiagramPass, TEST_clearDiagramCaches } from './previews';
import { previewsAtWork, scheduleDiagramRender } from './schedule';

/** An editor-shaped container holding one code block per preview. */
function editorWith(...previews: HTMLElement[]): HTMLElement {
  const host = document.createElement('div');
  host.className = 'milkdown-host';
  const surface = document.createElement('div');
  surface.className = 'ProseMirror';
  for (const preview of previews) {
    const pre = document.createElement('pre');
    pre.append(document.createElement('code'), preview);
    surface.append(pre);
  }
  host.append(surface);
  document.body.append(host);
  return host;
}

const svg = (width: number, height: number) => `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${width} ${height}"><rect/></svg>`;

beforeEach(() => {
  TEST_clearDiagramCaches();
  document.body.replaceChildren();
});
afterEach(() => vi.useRealTimers());

describe('diagram pass', () => {
  it('shows the placeholder, then the SVG with the sizing rule, and a rebuilt widget starts from the cache', async () => {
    const preview = createPreviewWidget('graphviz', 'digraph { a -> b }');
    expect(preview.textContent).toBe('Rendering diagram…');
    expect(preview.getAttribute('aria-label')).toBe('Graphviz diagram preview');
    const container = editorWith(preview);
    const render = vi.fn(async () => svg(300, 200));
    await runDiagramPass('graphviz', container, render);
    expect(preview.querySelector('svg')).not.toBeNull();
    expect(preview.style.getPropertyValue('--mermaid-diagram-width')).toBe('332px');
    await runDiagramPass('graphviz', container, render);
    expect(render).toHaveBeenCalledTimes(1);
    const again = createPreviewWidget('graphviz', 'digraph { a -> b }');
    expect(again.dataset.source).toBe('digraph { a -> b }');
    expect(again.classList.contains('is-compact')).toBe(true);
  });

  it.each([
    ['graphviz', new Error('syntax error in line 1'), 'Diagram error: syntax error in line 1'],
    ['vega-lite', new SyntaxError('Unexpected end of JSON input'), 'Chart error: Unexpected end of JSON input'],
    ['excalidraw', {}, 'Drawing error'],
  ] as const)('shows a %s failure in the preview', async (kind, error, text) => {
    const preview = createPreviewWidget(kind, 'broken');
    await runDiagramPass(kind, editorWith(preview), () => Promise.reject(error));
    expect(preview.classList.contains('is-error')).toBe(true);
    expect(preview.textContent).toBe(text);
  });

  it('drops a result for a preview that left the page while it rendered', async () => {
    const preview = createPreviewWidget('pikchr', 'box');
    const container = editorWith(preview);
    await runDiagramPass('pikchr', container, async () => {
      preview.remove();
      return svg(10, 10);
    });
    expect(preview.querySelector('svg')).toBeNull();
  });

  it('empties a preview with a blank source or outside a code block', async () => {
    const blank = createPreviewWidget('mermaid', '  \n');
    const container = editorWith(blank);
    const loose = createPreviewWidget('mermaid', 'graph TD');
    container.querySelector('.ProseMirror')!.append(loose);
    const render = vi.fn(async () => svg(10, 10));
    await runDiagramPass('mermaid', container, render);
    expect(render).not.toHaveBeenCalled();
    expect([blank.textContent, loose.textContent]).toEqual(['', '']);
  });

  it('renders the Excalidraw blocks of an editor 180 ms after the last change, and only then', async () => {
    vi.useFakeTimers();
    const preview = createPreviewWidget('excalidraw', JSON.stringify({ elements: [{ type: 'ellipse', width: 40, height: 20 }] }));
    const broken = createPreviewWidget('excalidraw', '{}');
    const container = editorWith(preview, broken);
    scheduleDiagramRender(container);
    await vi.advanceTimersByTimeAsync(100);
    scheduleDiagramRender(container);
    await vi.advanceTimersByTimeAsync(179);
    expect(preview.textContent).toBe('Rendering drawing…');
    expect(previewsAtWork(container)).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    vi.useRealTimers();
    await vi.waitFor(() => expect(preview.querySelector('svg ellipse')).not.toBeNull());
    await vi.waitFor(() => expect(broken.textContent).toBe('Drawing error: Expected an Excalidraw scene with an elements array.'));
    expect(previewsAtWork(container)).toBe(false);
  });
});

describe('maths widgets', () => {
  beforeAll(async () => {
    await loadMath();
  });

  it.each([
    ['math', 'E = mc^2', '.katex-display'],
    ['mhchem', 'H2O', '.katex-display'],
    ['mhchem', '\\ce {2H2 + O2 -> 2H2O}', '.katex-display'],
    ['asciimath', 'sum_(i=1)^n i^3', '.katex-display'],
  ] as const)('renders %s %j at once once the maths code is there', (kind, source, selector) => {
    const widget = createPreviewWidget(kind, source);
    expect(widget.querySelector(selector)).not.toBeNull();
    expect(widget.classList.contains('is-error')).toBe(false);
  });

  it('leaves an empty TeX block empty and shows malformed TeX as KaTeX error text', () => {
    expect(createPreviewWidget('math', '   ').innerHTML).toBe('');
    expect(createPreviewWidget('math', '\\frac{').querySelector('.katex-error')).not.toBeNull();
  });

  it('does not trust TeX with links or HTML', () => {
    const widget = createTextMathWidget('\\href{javascript:alert(1)}{x} \\htmlClass{evil}{y}', false);
    expect(widget.querySelector('a, [href]')).toBeNull();
    expect(widget.querySelector('.evil')).toBeNull();
    expect(widget.className).toBe('github-inline-math-preview');
  });

  it('keeps clicks on a preview away from the editor', () => {
    const widget = createPreviewWidget('math', 'x');
    const outside = vi.fn();
    document.body.append(widget);
    document.body.addEventListener('mousedown', outside);
    widget.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    const click = new MouseEvent('click', { bubbles: true, cancelable: true });
    widget.dispatchEvent(click);
    expect(outside).not.toHaveBeenCalled();
    expect(click.defaultPrevented).toBe(true);
  });
});
