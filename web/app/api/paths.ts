import type { FolderNode, MarkdownFile } from './types';

/**
 * Cuts the whole run of "/" and "\" at the end of a path. A one-character path ("/") is left as
 * it is, so the file-system root survives; a longer path made only of separators becomes "".
 */
export function normalizePath(path: string): string {
  if (path.length <= 1) return path;
  let end = path.length;
  while (end > 0 && (path[end - 1] === '/' || path[end - 1] === '\\')) end -= 1;
  return path.slice(0, end);
}

/** Copies the trees with every node's `path` normalised; other members unchanged. */
export function normalizeTrees(trees: readonly FolderNode[]): FolderNode[] {
  return trees.map((node) => ({
    ...node,
    path: normalizePath(node.path),
    children: normalizeTrees(node.children ?? []),
  }));
}

/** Copies a note summary with its `path` normalised. */
export function normalizeNote(note: MarkdownFile): MarkdownFile {
  return { ...note, path: normalizePath(note.path) };
}

/** The text after the last "/" or "\" of a path. */
export function lastPathComponent(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return path.slice(cut + 1);
}
