/**
 * How a diagram preview is sized: a small drawing gets a compact frame just wider than itself
 * (never below 240 px nor above 460 px); anything larger fills the preview's width.
 */

const COMPACT_MAX_WIDTH = 380;
const COMPACT_MAX_HEIGHT = 260;

/** The compact width in pixels for an SVG `viewBox` value, or null when the diagram is not small. */
export function compactWidth(viewBox: string | null | undefined): number | null {
  if (!viewBox) return null;
  const parts = viewBox.trim().split(/[\s,]+/).map(Number);
  const width = parts[2];
  const height = parts[3];
  if (!Number.isFinite(width) || !Number.isFinite(height) || width === 0 || height === 0) return null;
  if (width > COMPACT_MAX_WIDTH || height > COMPACT_MAX_HEIGHT) return null;
  return Math.max(240, Math.min(460, Math.ceil(width + 32)));
}

/** Applies the rule to a preview element from the `svg` it now holds. */
export function applySizing(preview: HTMLElement): void {
  preview.classList.remove('is-compact');
  preview.style.removeProperty('--mermaid-diagram-width');
  const width = compactWidth(preview.querySelector('svg')?.getAttribute('viewBox'));
  if (width === null) return;
  preview.classList.add('is-compact');
  preview.style.setProperty('--mermaid-diagram-width', `${width}px`);
}
