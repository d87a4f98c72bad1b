// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// The heavy libraries stand in as fakes: these tests are about how the page drives them.
const mermaid = vi.hoisted(() => ({ initialize: vi.fn(), render: vi.fn() }));
const plantUml = vi.hoisted(() => ({ renderToString: vi.fn() }));
vi.mock('mermaid', () => ({ default: mermaid }));
vi.mock('@plantuml/core', () => plantUml);

import { removeMermaidLeftovers, renderGraphviz, renderMermaid, renderPlantUml } from './renderers';

const SVG = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><rect/></svg>';

function previewShowing(source: string): HTMLElement {
  const preview = document.createElement('div');
  preview.dataset.source = source;
  document.body.append(preview);
  return preview;
}

beforeEach(() => {
  document.body.replaceChildren();
  // A layout engine that has loaded already: the loaders reuse the marked script.
  const script = document.createElement('script');
  script.dataset.plantumlViz = 'true';
  script.dataset.loaded = 'true';
  document.head.append(script);
});
afterEach(() => {
  vi.useRealTimers();
  document.head.replaceChildren();
  delete (globalThis as { Viz?: unknown }).Viz;
});

describe('Mermaid', () => {
  it('initialises once in strict mode with text labels, and numbers its renders', async () => {
    mermaid.render.mockResolvedValue({ svg: SVG });
    await renderMermaid('graph TD', previewShowing('graph TD'));
    await renderMermaid('graph LR', previewShowing('graph LR'));
    expect(mermaid.initialize).toHaveBeenCalledTimes(1);
    expect(mermaid.initialize).toHaveBeenCalledWith(expect.objectContaining({ startOnLoad: false, securityLevel: 'strict', theme: 'neutral', htmlLabels: false, flowchart: { htmlLabels: false } }));
    const ids = mermaid.render.mock.calls.map((call) => call[0] as string);
    expect(ids[1]).toBe(`mermaid-diagram-${Number(ids[0].split('-').pop()) + 1}`);
  });

  it('abandons a render whose preview changed while the library loaded', async () => {
    mermaid.render.mockClear();
    const preview = previewShowing('old');
    preview.dataset.source = 'new';
    await expect(renderMermaid('old', preview)).resolves.toBeNull();
    expect(mermaid.render).not.toHaveBeenCalled();
  });

  it('fails a render that takes longer than 5 s', async () => {
    mermaid.render.mockReturnValue(new Promise(() => {}));
    vi.useFakeTimers();
    const pending = renderMermaid('graph TD', previewShowing('graph TD'));
    const outcome = expect(pending).rejects.toThrow('Diagram rendering timed out.');
    await vi.advanceTimersByTimeAsync(5000);
    await outcome;
  });

  it('sanitises its SVG and clears the leftovers of earlier runs', async () => {
    mermaid.render.mockResolvedValue({ svg: '<svg viewBox="0 0 5 5"><g onclick="alert(1)"><foreignObject><div>x</div></foreignObject></g></svg>' });
    const svg = await renderMermaid('graph TD', previewShowing('graph TD'));
    expect(svg).not.toMatch(/onclick|foreignObject/i);
    document.body.insertAdjacentHTML('beforeend', '<div id="dmermaid-diagram-3"></div><svg id="imermaid-diagram-4"></svg><div id="keep"></div>');
    removeMermaidLeftovers();
    expect([...document.body.children].map((child) => child.id).filter(Boolean)).toEqual(['keep']);
  });
});

describe('PlantUML', () => {
  it('renders one diagram at a time, in request order, and carries on after a failure', async () => {
    const settle: Array<() => void> = [];
    let running = 0;
    plantUml.renderToString.mockImplementation((lines: string[], ok: (svg: string) => void, fail: (message?: unknown) => void) => {
      running += 1;
      expect(running).toBe(1);
      settle.push(() => {
        running -= 1;
        if (lines.includes('bad')) fail();
        else ok(SVG);
      });
    });
    const results = [renderPlantUml('A -> B'), renderPlantUml('bad'), renderPlantUml('C -> D')];
    for (let index = 0; index < 3; index += 1) {
      await vi.waitFor(() => expect(settle).toHaveLength(index + 1));
      settle[index]();
    }
    const outcomes = await Promise.allSettled(results);
    expect(outcomes.map((outcome) => outcome.status)).toEqual(['fulfilled', 'rejected', 'fulfilled']);
    expect((outcomes[1] as PromiseRejectedResult).reason.message).toBe('PlantUML could not render this diagram.');
    expect(plantUml.renderToString.mock.calls[0][0]).toEqual(['@startuml', 'A -> B', '@enduml']);
  });
});

describe('Graphviz', () => {
  it('needs the layout engine global', async () => {
    await expect(renderGraphviz('digraph {}')).rejects.toThrow('Graphviz is unavailable.');
  });

  it('renders with dot to SVG and sanitises it', async () => {
    const renderString = vi.fn(() => SVG.replace('<rect/>', '<rect onload="x()"/>'));
    (globalThis as { Viz?: unknown }).Viz = { instance: async () => ({ renderString }) };
    const svg = await renderGraphviz('digraph { a -> b }');
    expect(renderString).toHaveBeenCalledWith('digraph { a -> b }', { engine: 'dot', format: 'svg' });
    expect(svg).not.toContain('onload');
  });
});
