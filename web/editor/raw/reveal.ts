/**
 * Bringing a stretch of the raw field's text into view. A text area scrolls to its caret only while
 * the user types; a selection set by the program (find's next match) stays wherever it lies, so a
 * match far down a long note was selected out of sight and the step looked like it did nothing.
 */

/**
 * The scroll top that shows the band `top`..`bottom` (content coordinates) in a view of `height`
 * now scrolled to `current`: unchanged when the band is already in view, else the nearest edge.
 * A band taller than the view shows its top.
 */
export function scrollTopToReveal(current: number, height: number, top: number, bottom: number): number {
  if (top >= current && bottom <= current + height) return current;
  if (top < current || bottom - top >= height) return Math.max(0, top);
  return Math.max(0, bottom - height);
}

/** Styles that decide where a text area's lines wrap and how tall they are. */
const LAYOUT_PROPERTIES = [
  'font-family',
  'font-size',
  'font-style',
  'font-weight',
  'font-variant',
  'font-stretch',
  'line-height',
  'letter-spacing',
  'word-spacing',
  'tab-size',
  'text-indent',
  'text-transform',
  'white-space',
  'word-break',
  'overflow-wrap',
  'padding-top',
  'padding-right',
  'padding-bottom',
  'padding-left',
] as const;

/**
 * Scrolls `field` so that its text from `from` to `to` is in view, measured on a hidden copy laid
 * out like the field (same width, font and wrapping).
 */
export function revealRawRange(field: HTMLTextAreaElement, from: number, to: number): void {
  const doc = field.ownerDocument;
  const win = doc.defaultView;
  if (!win) return;
  const style = win.getComputedStyle(field);
  const mirror = doc.createElement('div');
  for (const property of LAYOUT_PROPERTIES) mirror.style.setProperty(property, style.getPropertyValue(property));
  mirror.style.position = 'absolute';
  mirror.style.visibility = 'hidden';
  mirror.style.left = '-100000px';
  mirror.style.top = '0';
  mirror.style.boxSizing = 'border-box';
  mirror.style.border = '0';
  mirror.style.width = `${field.clientWidth}px`;
  mirror.style.overflow = 'hidden';
  if (style.whiteSpace === 'normal' || style.whiteSpace === 'nowrap') mirror.style.whiteSpace = 'pre-wrap';
  mirror.textContent = field.value.slice(0, from);
  const band = doc.createElement('span');
  // An empty span has no height; a zero-width space gives it one line.
  band.textContent = field.value.slice(from, to) || '\u200B';
  mirror.append(band);
  doc.body.append(mirror);
  const top = band.offsetTop;
  const bottom = top + band.offsetHeight;
  mirror.remove();
  const next = scrollTopToReveal(field.scrollTop, field.clientHeight, top, bottom);
  if (next !== field.scrollTop) field.scrollTop = next;
}
