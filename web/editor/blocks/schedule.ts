import { DIAGRAM_KINDS, previewFamily, type DiagramKind } from './families';
import { runDiagramPass, type DiagramRenderer } from './previews';

/**
 * The diagram render schedule: every call cancels the pending run, and 180 ms after the last one
 * the six family passes start together, each on its own. The renderers module (and with it every
 * heavy library's loader) is only imported when a pass finds a preview of its family.
 */

export const RENDER_DELAY_MS = 180;

type Renderers = typeof import('./renderers');
let renderers: Promise<Renderers> | null = null;
const loadRenderers = () => {
  renderers ??= import('./renderers').catch((error: unknown) => {
    renderers = null;
    throw error;
  });
  return renderers;
};

const rendererOf: Record<DiagramKind, (module: Renderers) => DiagramRenderer> = {
  mermaid: (module) => (source, preview) => module.renderMermaid(source, preview),
  plantuml: (module) => (source) => module.renderPlantUml(source),
  graphviz: (module) => (source) => module.renderGraphviz(source),
  pikchr: (module) => (source) => module.renderPikchr(source),
  'vega-lite': (module) => (source, preview) => module.renderVegaLite(source, preview),
  excalidraw: (module) => (source) => module.renderExcalidraw(source),
};

const classOf = (kind: DiagramKind) => previewFamily(kind).className;

/** One family's pass over the container, loading the renderers only when there is work. */
export async function renderFamily(kind: DiagramKind, container: HTMLElement): Promise<void> {
  if (!container.querySelector('.milkdown-host .ProseMirror') && !container.matches('.milkdown-host .ProseMirror')) return;
  if (!container.querySelector(`.${classOf(kind)}`)) return;
  const module = await loadRenderers();
  if (kind === 'mermaid') module.removeMermaidLeftovers();
  await runDiagramPass(kind, container, rendererOf[kind](module));
}

let timer: ReturnType<typeof setTimeout> | null = null;

export function scheduleDiagramRender(container: HTMLElement): void {
  if (timer !== null) clearTimeout(timer);
  timer = setTimeout(() => {
    timer = null;
    for (const kind of DIAGRAM_KINDS) {
      renderFamily(kind, container).catch((error: unknown) => console.error('Failed to render diagrams:', error));
    }
  }, RENDER_DELAY_MS);
}

/** The placeholders that mark previews still at work (the screenshot capture waits for none). */
export const PREVIEW_PLACEHOLDERS = ['Rendering diagram…', 'Rendering chart…', 'Rendering drawing…'];

export function previewsAtWork(root: ParentNode): boolean {
  return DIAGRAM_KINDS.some((kind) =>
    [...root.querySelectorAll(`.${classOf(kind)}`)].some((preview) => PREVIEW_PLACEHOLDERS.includes(preview.textContent?.trim() ?? '')),
  );
}
