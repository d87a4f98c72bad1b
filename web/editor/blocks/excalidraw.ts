/**
 * The page's own drawing of an Excalidraw scene as SVG text. The SVG is built element by element
 * through the DOM (never by joining markup), and every number read from the scene is coerced to a
 * finite number, so nothing in a note can smuggle markup or attributes into the page.
 */

const SVG_NS = 'http://www.w3.org/2000/svg';
const PADDING = 28;
const INK = '#1e1e1e';

type Fields = Record<string, unknown>;

/** A finite number from a scene field (numbers and numeric text), else NaN. */
function finite(value: unknown): number {
  const number = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  return Number.isFinite(number) ? number : NaN;
}

/** `field or fallback`: a missing, non-finite or zero number gives the fallback. */
function numberOr(value: unknown, fallback: number): number {
  const number = finite(value);
  return Number.isNaN(number) || number === 0 ? fallback : number;
}

function textOr(value: unknown, fallback: string): string {
  return typeof value === 'string' && value !== '' ? value : fallback;
}

function pointsOf(element: Fields): Array<[number, number]> {
  const raw = element['points'];
  if (Array.isArray(raw) && raw.length > 0) {
    return raw.map((point) => (Array.isArray(point) ? [numberOr(point[0], 0), numberOr(point[1], 0)] : [0, 0]));
  }
  return [
    [0, 0],
    [numberOr(element['width'], 0), numberOr(element['height'], 0)],
  ];
}

function textLines(element: Fields): string[] {
  return (typeof element['text'] === 'string' ? element['text'] : '').split('\n');
}

interface Bounds {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export function elementBounds(element: Fields): Bounds {
  const x = numberOr(element['x'], 0);
  const y = numberOr(element['y'], 0);
  const points = pointsOf(element);
  let width = numberOr(element['width'], 0);
  let height = numberOr(element['height'], 0);
  if (element['type'] === 'text') {
    const size = numberOr(element['fontSize'], 20);
    const lines = textLines(element);
    width = numberOr(element['width'], Math.max(size, ...lines.map((line) => line.length * size * 0.57)));
    height = numberOr(element['height'], lines.length * size * 1.25);
  }
  return {
    left: Math.min(x, ...points.map(([px]) => x + px)),
    top: Math.min(y, ...points.map(([, py]) => y + py)),
    right: Math.max(x + width, ...points.map(([px]) => x + px)),
    bottom: Math.max(y + height, ...points.map(([, py]) => y + py)),
  };
}

function create(document: Document, name: string, attributes: Record<string, string | number>): SVGElement {
  const node = document.createElementNS(SVG_NS, name) as SVGElement;
  for (const [key, value] of Object.entries(attributes)) node.setAttribute(key, String(value));
  return node;
}

function styleOf(element: Fields): Record<string, string | number> {
  const background = element['backgroundColor'];
  const transparent = element['fillStyle'] === 'none' || typeof background !== 'string' || background === '' || background === 'transparent';
  const style: Record<string, string | number> = {
    fill: transparent ? 'none' : (background as string),
    stroke: textOr(element['strokeColor'], INK),
    'stroke-width': numberOr(element['strokeWidth'], 2),
    'stroke-linecap': 'round',
    'stroke-linejoin': 'round',
  };
  if (element['strokeStyle'] === 'dashed') style['stroke-dasharray'] = '8 6';
  if (element['strokeStyle'] === 'dotted') style['stroke-dasharray'] = '2 5';
  const opacity = finite(element['opacity']);
  if (!Number.isNaN(opacity)) style['opacity'] = Math.min(100, Math.max(0, opacity)) / 100;
  return style;
}

function drawElement(document: Document, element: Fields): SVGElement | null {
  const x = numberOr(element['x'], 0);
  const y = numberOr(element['y'], 0);
  const w = numberOr(element['width'], 0);
  const h = numberOr(element['height'], 0);
  const common: Record<string, string | number> = {};
  const angle = numberOr(element['angle'], 0);
  if (angle !== 0) common['transform'] = `rotate(${(angle * 180) / Math.PI} ${x + w / 2} ${y + h / 2})`;
  const styled = () => ({ ...common, ...styleOf(element) });
  switch (element['type']) {
    case 'rectangle': {
      const rounded = element['roundness'] !== undefined && element['roundness'] !== null && element['roundness'] !== false;
      return create(document, 'rect', { x, y, width: w, height: h, ...(rounded ? { rx: 8, ry: 8 } : {}), ...styled() });
    }
    case 'ellipse':
      return create(document, 'ellipse', { cx: x + w / 2, cy: y + h / 2, rx: Math.abs(w / 2), ry: Math.abs(h / 2), ...styled() });
    case 'diamond': {
      const corners = [
        [x + w / 2, y],
        [x + w, y + h / 2],
        [x + w / 2, y + h],
        [x, y + h / 2],
      ];
      return create(document, 'polygon', { points: corners.map((corner) => corner.join(',')).join(' '), ...styled() });
    }
    case 'line':
    case 'arrow':
    case 'freedraw': {
      const points = pointsOf(element).map(([px, py]) => `${x + px},${y + py}`);
      const line = create(document, 'polyline', { points: points.join(' '), ...styled() });
      if (element['type'] === 'arrow') line.setAttribute('marker-end', 'url(#excalidraw-arrow)');
      return line;
    }
    case 'text':
      return drawText(document, element, x, y, w, common);
    default:
      return null;
  }
}

function fontFamilyOf(value: unknown): string {
  const family = finite(value);
  if (family === 2) return 'Arial, sans-serif';
  if (family === 3) return "'Courier New', monospace";
  return "'Comic Sans MS', 'Segoe Print', cursive";
}

function drawText(document: Document, element: Fields, x: number, y: number, w: number, common: Record<string, string | number>): SVGElement {
  const size = numberOr(element['fontSize'], 20);
  const lineHeight = size * 1.25;
  const align = element['textAlign'];
  const [anchor, anchorX] = align === 'center' ? ['middle', x + w / 2] : align === 'right' ? ['end', x + w] : ['start', x];
  const text = create(document, 'text', {
    ...common,
    x: anchorX,
    y: y + size,
    'font-family': fontFamilyOf(element['fontFamily']),
    'font-size': size,
    fill: textOr(element['strokeColor'], INK),
    'text-anchor': anchor,
  });
  textLines(element).forEach((line, index) => {
    const span = create(document, 'tspan', { x: anchorX, dy: index === 0 ? 0 : lineHeight });
    span.textContent = line;
    text.append(span);
  });
  return text;
}

/** Draws a parsed scene (which must have an `elements` array) as SVG text. */
export function renderExcalidrawScene(scene: { elements: unknown[] }, document: Document = globalThis.document): string {
  const elements = scene.elements.filter(
    (element): element is Fields => typeof element === 'object' && element !== null && !Array.isArray(element) && (element as Fields)['isDeleted'] !== true,
  );
  if (elements.length === 0) throw new Error('The Excalidraw scene has no visible elements.');
  const all = elements.map(elementBounds);
  const left = Math.min(...all.map((bounds) => bounds.left));
  const top = Math.min(...all.map((bounds) => bounds.top));
  const right = Math.max(...all.map((bounds) => bounds.right));
  const bottom = Math.max(...all.map((bounds) => bounds.bottom));
  const svg = create(document, 'svg', {
    viewBox: [left - PADDING, top - PADDING, Math.max(1, right - left + 2 * PADDING), Math.max(1, bottom - top + 2 * PADDING)].join(' '),
    role: 'img',
    'aria-label': 'Excalidraw drawing',
  });
  const defs = create(document, 'defs', {});
  const marker = create(document, 'marker', { id: 'excalidraw-arrow', markerWidth: 10, markerHeight: 10, refX: 8, refY: 4, orient: 'auto' });
  marker.append(create(document, 'path', { d: 'M 0 0 L 8 4 L 0 8', fill: 'none', stroke: INK, 'stroke-width': 1.5 }));
  defs.append(marker);
  svg.append(defs);
  for (const element of elements) {
    const drawn = drawElement(document, element);
    if (drawn) svg.append(drawn);
  }
  return new XMLSerializer().serializeToString(svg);
}

/** Parses a fence's source and draws it; the errors are the preview's messages. */
export function renderExcalidrawSource(source: string, document: Document = globalThis.document): string {
  const scene: unknown = JSON.parse(source);
  if (typeof scene !== 'object' || scene === null || !Array.isArray((scene as Fields)['elements'])) {
    throw new Error('Expected an Excalidraw scene with an elements array.');
  }
  return renderExcalidrawScene(scene as { elements: unknown[] }, document);
}
