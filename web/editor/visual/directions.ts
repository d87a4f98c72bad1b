/** The preview's blocks whose direction follows their own text; code keeps the left-to-right of code. */
const BLOCKS = 'p, h1, h2, h3, h4, h5, h6, li, blockquote, td, th';

/**
 * Lets each block of the read-only preview under `root` take its direction from its own text
 * (`dir="auto"`), as the visual editor's blocks do (textDirection.ts).
 */
export function setTextDirections(root: ParentNode): void {
  root.querySelectorAll<HTMLElement>(BLOCKS).forEach((block) => {
    if (!block.closest('pre, code')) block.dir = 'auto';
  });
}
