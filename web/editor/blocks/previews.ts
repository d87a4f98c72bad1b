import { previewErrorText, previewFamily, type DiagramKind, type MathKind, type PreviewKind } from './families';
import { retryingLoader } from './loader';
import { applySizing } from './sizing';

/**
 * The preview widgets of diagram, chart and maths blocks, and the passes that render diagrams into
 * them 180 ms after the editor settles. Staleness is judged by the preview's `data-source` and by
 * whether it is still in the page, never by time.
 */

type SvgKind = Exclude<DiagramKind, 'vega-lite'>;

/** Rendered SVG by exact source text, per family, for the page's lifetime. */
const svgCaches: Record<SvgKind, Map<string, string>> = {
  mermaid: new Map(),
  plantuml: new Map(),
  graphviz: new Map(),
  pikchr: new Map(),
  excalidraw: new Map(),
};

/** The block text each preview was built for (the widget is rebuilt whenever the text changes). */
const blockSources = new WeakMap<HTMLElement, string>();

const SWALLOWED = ['pointerdown', 'mousedown', 'click', 'dblclick', 'contextmenu'];

/** Clicks on a preview never reach the editor, and links inside a drawing never navigate. */
function swallowEvents(element: HTMLElement): void {
  for (const type of SWALLOWED) {
    element.addEventListener(type, (event) => {
      event.stopPropagation();
      if (type === 'click' || type === 'dblclick' || (event.target as Element | null)?.closest?.('a')) event.preventDefault();
    });
  }
}

// --- Maths ---------------------------------------------------------------------------------------
// KaTeX, its chemistry extension and the AsciiMath reader are a chunk of their own, fetched the
// first time a note shows maths: a note without maths never loads them. Until they have arrived a
// maths widget shows its source text, then it is drawn in place (the widget stays the same node).

type MathCode = typeof import('./math');
let mathCode: MathCode | null = null;
const fetchMath = retryingLoader(() => import('./math'));

const mathListeners: Array<(code: MathCode) => void> = [];

/** The maths code, fetched once (a failed fetch is tried again at the next call). */
export function loadMath(): Promise<MathCode> {
  return fetchMath().then((code) => {
    if (!mathCode) {
      mathCode = code;
      for (const listener of mathListeners.splice(0)) listener(code);
    }
    return code;
  });
}

/** Calls `listener` with the maths code once it has loaded (at once when it has). */
export function onMathLoaded(listener: (code: MathCode) => void): void {
  if (mathCode) listener(mathCode);
  else mathListeners.push(listener);
}

/** Draws `element` with the maths code now, or, before it has loaded, shows `source` until it has. */
function drawMath(element: HTMLElement, source: string, onError: (error: unknown) => void, draw: (code: MathCode) => void): void {
  if (mathCode) {
    draw(mathCode);
    return;
  }
  element.classList.add('is-math-loading');
  element.textContent = source;
  loadMath().then(
    (code) => {
      element.classList.remove('is-math-loading');
      element.textContent = '';
      draw(code);
    },
    (error: unknown) => {
      element.classList.remove('is-math-loading');
      onError(error);
    },
  );
}

function mathWidget(kind: MathKind, source: string): HTMLElement {
  const family = previewFamily(kind);
  const element = document.createElement('div');
  element.className = family.className;
  element.setAttribute('aria-label', family.ariaLabel);
  element.contentEditable = 'false';
  swallowEvents(element);
  const fail = (error: unknown) => {
    element.classList.add('is-error');
    element.textContent = previewErrorText(family, error);
  };
  drawMath(element, source.trim(), fail, ({ asciiMathTex, chemicalTex, renderMath }) => {
    let tex: string;
    try {
      tex = kind === 'mhchem' ? chemicalTex(source) : kind === 'asciimath' ? asciiMathTex(source) : source.trim();
    } catch (error) {
      fail(error);
      return;
    }
    if (tex) element.innerHTML = renderMath(tex, true);
  });
  return element;
}

/** The preview widget of a block of `kind` holding `source`. */
export function createPreviewWidget(kind: PreviewKind, source: string): HTMLElement {
  if (kind === 'mhchem' || kind === 'math' || kind === 'asciimath') return mathWidget(kind, source);
  const family = previewFamily(kind);
  const element = document.createElement('div');
  element.className = family.className;
  element.setAttribute('aria-label', family.ariaLabel);
  element.contentEditable = 'false';
  swallowEvents(element);
  blockSources.set(element, source);
  const cached = kind === 'vega-lite' ? undefined : svgCaches[kind].get(source);
  if (cached !== undefined) {
    element.dataset.source = source;
    element.innerHTML = cached;
    applySizing(element);
  } else {
    element.textContent = family.placeholder;
  }
  return element;
}

/** The maths span of the text-math plug-in. */
export function createTextMathWidget(expression: string, display: boolean): HTMLElement {
  const element = document.createElement('span');
  element.className = display ? 'github-display-math-preview' : 'github-inline-math-preview';
  element.contentEditable = 'false';
  element.setAttribute('aria-label', 'Mathematical expression');
  swallowEvents(element);
  const fail = (error: unknown) => {
    element.classList.add('is-error');
    element.textContent = previewErrorText(previewFamily('math'), error);
  };
  drawMath(element, expression, fail, ({ renderMath }) => {
    element.innerHTML = renderMath(expression, display);
  });
  return element;
}

/** How a family draws one source: the SVG, `null` when the preview went stale, or `true` when drawn in place. */
export type DiagramRenderer = (source: string, preview: HTMLElement) => Promise<string | null | boolean>;

/** Renders the previews of one family in document order, one after another. */
export async function runDiagramPass(kind: DiagramKind, container: ParentNode, render: DiagramRenderer): Promise<void> {
  const family = previewFamily(kind);
  const previews = [...container.querySelectorAll<HTMLElement>(`.${family.className}`)];
  for (const preview of previews) {
    const source = blockSources.get(preview);
    if (!preview.closest('pre') || source === undefined || source.trim() === '') {
      preview.replaceChildren();
      delete preview.dataset.source;
      continue;
    }
    if (preview.dataset.source === source) continue;
    preview.dataset.source = source;
    preview.classList.remove('is-error');
    preview.textContent = family.placeholder;
    const current = () => preview.isConnected && preview.dataset.source === source;
    try {
      const result = await render(source, preview);
      if (!current() || result === null || typeof result === 'boolean') continue;
      preview.innerHTML = result;
      if (kind !== 'vega-lite') svgCaches[kind].set(source, result);
      applySizing(preview);
    } catch (error) {
      if (!current()) continue;
      preview.classList.add('is-error');
      preview.textContent = previewErrorText(family, error);
    }
  }
}

/** Test hook: forgets every rendered diagram. */
export function TEST_clearDiagramCaches(): void {
  for (const cache of Object.values(svgCaches)) cache.clear();
}
