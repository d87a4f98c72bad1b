import DOMPurify from 'dompurify';

/**
 * Diagram SVG that derives from note content passes through here before it enters the page:
 * DOMPurify's SVG profile (no scripts, no embedded HTML, no event attributes, no animation), and
 * link targets kept only when they lead to the web, to mail or inside the drawing.
 */

const SAFE_LINK = /^(?:https?:|mailto:|#)/i;
const LINK_ATTRIBUTES = ['href', 'xlink:href'];

/** A link target as the browser would read it: white space and control characters removed. */
export function isSafeLinkTarget(value: string): boolean {
  // eslint-disable-next-line no-control-regex
  return SAFE_LINK.test(value.replace(/[\s\u0000-\u001f\u007f-\u009f]+/g, ''));
}

let purifier: ReturnType<typeof DOMPurify> | null = null;
function purify(): ReturnType<typeof DOMPurify> {
  if (purifier) return purifier;
  purifier = DOMPurify(window);
  purifier.addHook('afterSanitizeAttributes', (node) => {
    for (const name of LINK_ATTRIBUTES) {
      const value = node.getAttribute(name);
      if (value !== null && !isSafeLinkTarget(value)) node.removeAttribute(name);
    }
  });
  return purifier;
}

/**
 * A bare "&" (one that starts no entity) makes the whole drawing unreadable as XML; diagram
 * engines that pass label text through unescaped would otherwise fail on "A & B".
 */
function escapeBareAmpersands(text: string): string {
  return text.replace(/&(?!#[0-9]+;|#x[0-9a-fA-F]+;|[A-Za-z][A-Za-z0-9]*;)/g, '&amp;');
}

const invalidDiagram = (name: string) => new Error(`${name} returned an invalid diagram.`);

/** The sanitised SVG text; fails with "<name> returned an invalid diagram." when it is no SVG. */
export function sanitizeSvg(text: string, name: string): string {
  const parsed = new DOMParser().parseFromString(escapeBareAmpersands(text), 'image/svg+xml');
  const root = parsed.documentElement;
  if (!root || root.localName !== 'svg' || parsed.getElementsByTagName('parsererror').length > 0) throw invalidDiagram(name);
  return purifySvgMarkup(new XMLSerializer().serializeToString(root), name);
}

/**
 * The sanitising step alone, for SVG that a library produced as HTML markup rather than XML
 * (Mermaid's output is read by the browser's HTML parser, as it would be when inserted).
 */
export function purifySvgMarkup(markup: string, name: string): string {
  const clean = purify().sanitize(markup, {
    USE_PROFILES: { svg: true, svgFilters: true },
    FORBID_TAGS: ['script', 'foreignObject', 'iframe', 'object', 'embed', 'animate', 'set', 'animateMotion', 'animateTransform'],
  });
  if (!/^\s*<svg[\s>]/.test(clean)) throw invalidDiagram(name);
  return clean;
}
