import type { FolderNode, MarkdownFile } from '../app';
import { baseNameWithoutMd, compareText, lastSegment } from '../app';

/**
 * What the folder bar shows, as plain functions of the trees and the metadata: the priority and
 * tag filter, the search tree with its result counts, the children's order, the sections, the
 * favourites and the folder that carries the audio indicator.
 */

/** The priority and tag filter of the folder bar (shared by the note list). */
export interface FolderFilter {
  priorities: readonly string[];
  tags: readonly string[];
}

/** The metadata the filter reads. */
export interface FilterMetadata {
  priorityByFile: Readonly<Record<string, string>>;
  selectedTagsByFile: Readonly<Record<string, readonly string[]>>;
}

/**
 * True when a root syncs to iCloud: it carries a workspace that the workspace list, once read,
 * still holds. The list learns of a workspace removed on another computer before the trees do.
 */
export function isSyncedRoot(node: FolderNode, workspaces: readonly { id: string }[] | null): boolean {
  return Boolean(node.workspaceId) && (workspaces === null || workspaces.some((entry) => entry.id === node.workspaceId));
}

export const isFilterSet = (filter: FolderFilter) => filter.priorities.length > 0 || filter.tags.length > 0;

/**
 * True when a note passes the filter: no priority filter or its priority ("none" without one) in
 * it, and no tag filter or at least one of its tags in it.
 */
export function notePassesFilter(path: string, filter: FolderFilter, metadata: FilterMetadata): boolean {
  if (filter.priorities.length > 0 && !filter.priorities.includes(metadata.priorityByFile[path] ?? 'none')) return false;
  if (filter.tags.length === 0) return true;
  const tags = metadata.selectedTagsByFile[path] ?? [];
  return tags.some((tag) => filter.tags.includes(tag));
}

/**
 * The trees narrowed by the filter: a folder stays when a note directly inside it that has a
 * priority or tag entry passes, or when a child stays; tutorial roots always stay. Counts keep
 * their unfiltered values. Without a filter the trees come back as they are.
 */
export function filterTrees(trees: readonly FolderNode[], filter: FolderFilter, metadata: FilterMetadata): FolderNode[] {
  if (!isFilterSet(filter)) return [...trees];
  const matching = new Set<string>();
  const candidates = new Set([...Object.keys(metadata.priorityByFile), ...Object.keys(metadata.selectedTagsByFile)]);
  for (const path of candidates) {
    if (notePassesFilter(path, filter, metadata)) matching.add(path.slice(0, path.lastIndexOf('/')));
  }
  const prune = (node: FolderNode): FolderNode | null => {
    const children = node.children.map(prune).filter((child): child is FolderNode => child !== null);
    return matching.has(node.path) || children.length > 0 ? { ...node, children } : null;
  };
  const kept: FolderNode[] = [];
  for (const root of trees) {
    const pruned = prune(root);
    if (pruned) kept.push(pruned);
    else if (root.isTutorial) kept.push({ ...root, children: [] });
  }
  return kept;
}

/** A child is shown unless empty folders are hidden and it holds no note in its subtree. */
export function visibleChildren(node: FolderNode, hideEmptyFolders: boolean): FolderNode[] {
  return hideEmptyFolders ? node.children.filter((child) => child.totalNoteCount > 0) : node.children;
}

/**
 * Children in the folder bar's order: those listed in the parent's child order by their index,
 * the others after them in the order given.
 */
export function orderChildren(children: readonly FolderNode[], order: readonly string[] | undefined): FolderNode[] {
  if (!order || order.length === 0) return [...children];
  const rank = new Map(order.map((path, index) => [path, index] as const));
  const listed = children.filter((child) => rank.has(child.path)).sort((a, b) => rank.get(a.path)! - rank.get(b.path)!);
  return [...listed, ...children.filter((child) => !rank.has(child.path))];
}

/**
 * The search tree: the folders holding search results, with `noteCount` the results directly
 * inside and `totalNoteCount` those of the whole kept subtree. Collapse, hide-empty and the
 * filter do not apply; children keep the folder bar's order.
 */
export function searchTree(
  trees: readonly FolderNode[],
  results: readonly Pick<MarkdownFile, 'path'>[],
  childOrder: Readonly<Record<string, readonly string[]>>,
): FolderNode[] {
  const direct = new Map<string, number>();
  for (const result of results) {
    const folder = result.path.slice(0, result.path.lastIndexOf('/'));
    direct.set(folder, (direct.get(folder) ?? 0) + 1);
  }
  const build = (node: FolderNode): FolderNode | null => {
    const children = orderChildren(node.children, childOrder[node.path])
      .map(build)
      .filter((child): child is FolderNode => child !== null);
    const own = direct.get(node.path) ?? 0;
    if (own === 0 && children.length === 0) return null;
    const total = own + children.reduce((sum, child) => sum + child.totalNoteCount, 0);
    return { ...node, noteCount: own, totalNoteCount: total, children };
  };
  return trees.map(build).filter((node): node is FolderNode => node !== null);
}

/** True when some folder anywhere has a child without notes in its subtree. */
export function hasEmptyFolder(trees: readonly FolderNode[]): boolean {
  return trees.some((node) => node.children.some((child) => child.totalNoteCount === 0 || hasEmptyFolder([child])));
}

/** The roots split into the Tutorial section and the Notes section, each in the trees' order. */
export function splitSections(trees: readonly FolderNode[]): { tutorial: FolderNode[]; notes: FolderNode[] } {
  return { tutorial: trees.filter((root) => root.isTutorial), notes: trees.filter((root) => !root.isTutorial) };
}

export interface FavoriteEntry {
  kind: 'folder' | 'file';
  path: string;
  title: string;
}

/**
 * The Favorites section: favourite folders by title (tree name, else last segment), then favourite
 * notes by title (remembered title, else the file name without ".md").
 */
export function favoriteEntries(
  trees: readonly FolderNode[],
  favoriteByFolder: Readonly<Record<string, boolean>>,
  favoriteByFile: Readonly<Record<string, boolean>>,
  favoriteTitleByFile: Readonly<Record<string, string>>,
  locale?: string,
): FavoriteEntry[] {
  const names = new Map<string, string>();
  const walk = (nodes: readonly FolderNode[]) => {
    for (const node of nodes) {
      names.set(node.path, node.name);
      walk(node.children);
    }
  };
  walk(trees);
  const byTitle = (a: FavoriteEntry, b: FavoriteEntry) => compareText(a.title, b.title, locale);
  const folders = Object.keys(favoriteByFolder)
    .filter((path) => favoriteByFolder[path])
    .map((path): FavoriteEntry => ({ kind: 'folder', path, title: names.get(path) || lastSegment(path) }))
    .sort(byTitle);
  const files = Object.keys(favoriteByFile)
    .filter((path) => favoriteByFile[path])
    .map((path): FavoriteEntry => ({ kind: 'file', path, title: favoriteTitleByFile[path] || baseNameWithoutMd(path) }))
    .sort(byTitle);
  return [...folders, ...files];
}


export { audioIndicatorFolder } from '../app';
