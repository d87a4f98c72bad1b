import vizScriptUrl from '@viz-global-script?url';
import { renderExcalidrawSource } from './excalidraw';
import { retryingLoader, serialQueue, withTimeout } from './loader';
import { purifySvgMarkup, sanitizeSvg } from './sanitize';

/**
 * The diagram renderers. Each heavy library is its own script chunk (or, for the Graphviz layout
 * engine, a classic script) loaded the first time a note needs it; a failed load is tried again at
 * the next pass. A render answers the SVG text, or `null` when the preview went stale while the
 * library loaded (the caller then leaves it alone).
 */

export const TIMED_OUT = 'Diagram rendering timed out.';

/** Whether the preview still shows `source` in the page. */
export const stillCurrent = (preview: HTMLElement, source: string) => preview.isConnected && preview.dataset.source === source;

// --- Graphviz layout engine: a classic script that defines the global `Viz` -------------------

interface VizGlobal {
  instance?: () => Promise<{ renderString(source: string, options: { engine: string; format: string }): string }>;
}
const vizGlobal = () => (globalThis as { Viz?: VizGlobal }).Viz;

export const loadLayoutEngine = retryingLoader(
  () =>
    new Promise<void>((resolve, reject) => {
      const existing = document.head.querySelector<HTMLScriptElement>('script[data-plantuml-viz="true"]');
      if (existing?.dataset.loaded === 'true') {
        resolve();
        return;
      }
      const script = existing ?? document.createElement('script');
      script.addEventListener('load', () => {
        script.dataset.loaded = 'true';
        resolve();
      });
      script.addEventListener('error', () => {
        script.remove();
        reject(new Error('Could not load the diagram layout engine.'));
      });
      if (!existing) {
        script.dataset.plantumlViz = 'true';
        script.src = vizScriptUrl;
        document.head.append(script);
      }
    }),
);

export async function renderGraphviz(source: string): Promise<string> {
  await loadLayoutEngine();
  const viz = vizGlobal();
  if (typeof viz?.instance !== 'function') throw new Error('Graphviz is unavailable.');
  const instance = await viz.instance();
  return sanitizeSvg(instance.renderString(source, { engine: 'dot', format: 'svg' }), 'Graphviz');
}

// --- Mermaid ----------------------------------------------------------------------------------

const loadMermaid = retryingLoader(async () => {
  const { default: mermaid } = await import('mermaid');
  // Text labels rather than HTML in foreignObject: they survive the SVG sanitising.
  mermaid.initialize({ startOnLoad: false, securityLevel: 'strict', theme: 'neutral', htmlLabels: false, flowchart: { htmlLabels: false } });
  return mermaid;
});
let mermaidCounter = 0;

/** Leftovers of earlier Mermaid runs that it parks in the body while it measures. */
export function removeMermaidLeftovers(): void {
  for (const child of [...document.body.children]) {
    if (child.id.startsWith('dmermaid-diagram-') || child.id.startsWith('imermaid-diagram-')) child.remove();
  }
}

export async function renderMermaid(source: string, preview: HTMLElement): Promise<string | null> {
  const mermaid = await loadMermaid();
  if (!stillCurrent(preview, source)) return null;
  mermaidCounter += 1;
  const { svg } = await withTimeout(mermaid.render(`mermaid-diagram-${mermaidCounter}`, source, preview), 5000, TIMED_OUT);
  return purifySvgMarkup(svg, 'Mermaid');
}

// --- PlantUML ---------------------------------------------------------------------------------

const loadPlantUml = retryingLoader(async () => {
  await loadLayoutEngine();
  return import('@plantuml/core');
});
const plantUmlQueue = serialQueue();

/** The text PlantUML gets: as written when it has its own "@start…" line, else wrapped in one. */
export function plantUmlText(source: string): string {
  return /^[ \t]*@start\w/im.test(source) ? source : `@startuml\n${source}\n@enduml`;
}

export function renderPlantUml(source: string): Promise<string> {
  // The engine keeps shared state: renders run one at a time across the page.
  return plantUmlQueue(async () => {
    const plantUml = await loadPlantUml();
    const lines = plantUmlText(source).split(/\r?\n/);
    const svg = await withTimeout(
      new Promise<string>((resolve, reject) => {
        plantUml.renderToString(lines, resolve, (message) => {
          const text = message instanceof Error ? message.message : typeof message === 'string' ? message : '';
          reject(new Error(text || 'PlantUML could not render this diagram.'));
        });
      }),
      30_000,
      TIMED_OUT,
    );
    return sanitizeSvg(svg, 'PlantUML');
  });
}

// --- Pikchr (the back end draws it) -------------------------------------------------------------

export type PikchrRenderer = (source: string, darkMode: boolean) => Promise<{ svg: string | null; error: string | null }>;
let pikchrRenderer: PikchrRenderer | null = null;

/** The editor feature hands over the back end's Pikchr command once the page has its API. */
export function setPikchrRenderer(renderer: PikchrRenderer): void {
  pikchrRenderer = renderer;
}

export async function renderPikchr(source: string): Promise<string> {
  if (!pikchrRenderer) throw new Error('Pikchr did not return a diagram.');
  const dark = typeof matchMedia === 'function' && matchMedia('(prefers-color-scheme: dark)').matches;
  const answer = await pikchrRenderer(source, dark);
  if (answer.error) throw new Error(answer.error);
  if (!answer.svg) throw new Error('Pikchr did not return a diagram.');
  return sanitizeSvg(answer.svg, 'Pikchr');
}

// --- Excalidraw (drawn by the page itself) -----------------------------------------------------

export async function renderExcalidraw(source: string): Promise<string> {
  return sanitizeSvg(renderExcalidrawSource(source), 'Excalidraw');
}

// --- Vega-Lite ----------------------------------------------------------------------------------

const loadVegaEmbed = retryingLoader(async () => (await import('vega-embed')).default);

const NO_OUTSIDE_DATA = 'Charts in notes cannot load data from files or addresses; put the values in the chart.';
const refuse = () => Promise.reject(new Error(NO_OUTSIDE_DATA));
/** A chart's data must sit in the note: every request for a file or an address is refused. */
export const closedLoader = { load: refuse, sanitize: refuse, http: refuse, file: refuse };

/** Whether a spec names data by address anywhere (the loader refuses it; this says so up front). */
function namesOutsideData(value: unknown, key = ''): boolean {
  if (Array.isArray(value)) return value.some((item) => namesOutsideData(item, key));
  if (typeof value !== 'object' || value === null) return false;
  if (key === 'data' && typeof (value as { url?: unknown }).url === 'string') return true;
  return Object.entries(value).some(([name, item]) => namesOutsideData(item, name));
}

/** Embeds the chart; answers false when the preview went stale meanwhile (the chart is dropped). */
export async function renderVegaLite(source: string, preview: HTMLElement): Promise<boolean> {
  const spec = JSON.parse(source) as object;
  if (namesOutsideData(spec)) throw new Error(NO_OUTSIDE_DATA);
  const embed = await loadVegaEmbed();
  if (!stillCurrent(preview, source)) return false;
  preview.replaceChildren();
  const result = await embed(preview, spec as never, {
    actions: false,
    mode: 'vega-lite',
    renderer: 'svg',
    // Expressions through the interpreter: the page's security policy allows no eval.
    ast: true,
    loader: closedLoader as never,
  });
  if (!stillCurrent(preview, source)) {
    result.finalize();
    return false;
  }
  return true;
}
