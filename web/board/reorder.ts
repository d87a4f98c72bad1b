import type { FolderNode } from '../app';
import { isUnder, parentPath } from '../app';

/** Where folders may be dropped, and the orders a drop among siblings or roots gives. */

/** A folder can receive `dragged` unless it is the folder itself, its parent, or inside it. */
export function canReceiveFolder(dragged: string, target: string): boolean {
  return target !== dragged && target !== parentPath(dragged) && !isUnder(target, dragged);
}

/** `list` without `moved`, then `moved` put before or after `target` (at the end when absent). */
export function insertBeside(list: readonly string[], moved: string, target: string, after: boolean): string[] {
  const rest = list.filter((entry) => entry !== moved);
  const index = rest.indexOf(target);
  if (index < 0) return [...rest, moved];
  rest.splice(after ? index + 1 : index, 0, moved);
  return rest;
}

/**
 * The new order of the user roots after dropping `dragged` before or after `target`; null when
 * either is no user root or they are the same.
 */
export function rootOrder(trees: readonly FolderNode[], dragged: string, target: string, after: boolean): string[] | null {
  const roots = trees.filter((root) => !root.isTutorial && !root.isRecentlyDeleted).map((root) => root.path);
  if (dragged === target || !roots.includes(dragged) || !roots.includes(target)) return null;
  return insertBeside(roots, dragged, target, after);
}

/**
 * Children in the folder bar's order: those listed in the parent's child order by their place in
 * it, the others after them as given.
 */
export function orderedChildren(children: readonly FolderNode[], order: readonly string[] | undefined): FolderNode[] {
  if (!order || order.length === 0) return [...children];
  const rank = new Map(order.map((path, index) => [path, index] as const));
  const listed = children.filter((child) => rank.has(child.path)).sort((a, b) => rank.get(a.path)! - rank.get(b.path)!);
  return [...listed, ...children.filter((child) => !rank.has(child.path))];
}
