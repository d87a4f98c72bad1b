// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import { previewFamily } from './families';
import { createPreviewWidget, runDiagramPass } from './previews';
import { plantUmlText, renderPikchr, renderVegaLite, setPikchrRenderer } from './renderers';

const PIKCHR_SVG = "<svg xmlns='http://www.w3.org/2000/svg' class=\"pikchr-diagram\" viewBox=\"0 0 100 40\"><rect onclick='x()'/></svg>";

describe('plantUmlText', () => {
  it.each([
    ['Alice -> Bob', '@startuml\nAlice -> Bob\n@enduml'],
    ['  @startmindmap\n* a\n@endmindmap', '  @startmindmap\n* a\n@endmindmap'],
    ['title x\n@StartUML\nA -> B\n@enduml', 'title x\n@StartUML\nA -> B\n@enduml'],
    ['@start only', '@startuml\n@start only\n@enduml'],
  ])('%j', (source, text) => {
    expect(plantUmlText(source)).toBe(text);
  });
});

describe('renderPikchr', () => {
  it('asks the back end with the colour scheme and sanitises the answer', async () => {
    const backEnd = vi.fn(async () => ({ svg: PIKCHR_SVG, error: null }));
    setPikchrRenderer(backEnd);
    window.matchMedia = ((query: string) => ({ matches: query === '(prefers-color-scheme: dark)' })) as never;
    const svg = await renderPikchr('box "A"');
    expect(backEnd).toHaveBeenCalledWith('box "A"', true);
    expect(svg).toContain('viewBox="0 0 100 40"');
    expect(svg).not.toContain('onclick');
  });

  it.each([
    [{ svg: null, error: 'ERROR: no such object' }, 'ERROR: no such object'],
    [{ svg: null, error: null }, 'Pikchr did not return a diagram.'],
    [{ svg: 'ERROR', error: null }, 'Pikchr returned an invalid diagram.'],
  ])('fails on %j', async (answer, message) => {
    setPikchrRenderer(async () => answer);
    await expect(renderPikchr('box')).rejects.toThrow(message);
  });

  it('keeps the first rendering when the colour scheme changes later', async () => {
    let dark = false;
    setPikchrRenderer(async (_source, isDark) => ({ svg: PIKCHR_SVG.replace('100', isDark ? '200' : '100'), error: null }));
    window.matchMedia = (() => ({ matches: dark })) as never;
    const first = createPreviewWidget('pikchr', 'circle');
    const pre = document.createElement('pre');
    pre.append(first);
    document.body.append(pre);
    await runDiagramPass('pikchr', document.body, (source) => renderPikchr(source));
    dark = true;
    const rebuilt = createPreviewWidget('pikchr', 'circle');
    expect(rebuilt.querySelector('svg')?.getAttribute('viewBox')).toBe('0 0 100 40');
    pre.remove();
  });
});

describe('renderVegaLite', () => {
  const chart = async (spec: object) => {
    const source = JSON.stringify(spec);
    const preview = createPreviewWidget('vega-lite', source);
    const pre = document.createElement('pre');
    pre.append(preview);
    document.body.append(pre);
    await runDiagramPass('vega-lite', document.body, (text, element) => renderVegaLite(text, element));
    pre.remove();
    return preview;
  };

  it('draws a chart whose values are in the note', async () => {
    const preview = await chart({ data: { values: [{ a: 'x', b: 2 }] }, mark: 'bar', encoding: { x: { field: 'a' }, y: { field: 'b', type: 'quantitative' } } });
    expect(preview.querySelector('svg')).not.toBeNull();
    expect(preview.classList.contains('is-error')).toBe(false);
  });

  it.each(['https://example.org/data.csv', 'file:///etc/passwd', 'data.csv'])('refuses to load data from %s', async (url) => {
    const preview = await chart({ data: { url }, mark: 'bar' });
    expect(preview.textContent).toMatch(new RegExp(`^${previewFamily('vega-lite').errorPrefix}: Charts in notes cannot load data`));
  });
});

describe('the chart loader', () => {
  it('refuses every request even when a spec reaches it another way', async () => {
    const { closedLoader } = await import('./renderers');
    for (const request of [closedLoader.load, closedLoader.sanitize, closedLoader.http, closedLoader.file]) {
      await expect(request()).rejects.toThrow('Charts in notes cannot load data');
    }
  });
});
