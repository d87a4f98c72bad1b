/**
 * Path relations of the lanes. Paths arrive with trailing separators cut, and the page writes
 * every folder and note path with "/".
 */

/** True when `path` is `folder` or lies below it. */
export function isUnder(path: string, folder: string): boolean {
  return path === folder || path.startsWith(`${folder}/`);
}

/**
 * `path` with the folder `from` replaced by `to` when the path is `from` or lies below it;
 * any other path unchanged.
 */
export function rewritePath(path: string, from: string, to: string): string {
  if (path === from) return to;
  return path.startsWith(`${from}/`) ? `${to}${path.slice(from.length)}` : path;
}

/** The file name of a note path without its ".md" ending. */
export function baseNameWithoutMd(path: string): string {
  const name = path.slice(path.lastIndexOf('/') + 1);
  return name.toLowerCase().endsWith('.md') ? name.slice(0, -3) : name;
}

/** The last segment of a path. */
export function lastSegment(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}
