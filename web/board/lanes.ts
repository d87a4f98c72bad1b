import type { FolderNode, JiraLane, MarkdownFile, SortContext } from '../app';
import { sortFiles } from '../app';

/**
 * The board's pure rules: which lanes a board folder has and in which order, how the cards of a
 * lane are ordered by hand, and what the stored orders become when a lane or a card moves.
 */

/** The key of a board's "Unassigned" lane in its stored lane order. */
export const unassignedKey = (boardPath: string) => `${boardPath}::unassigned`;

/**
 * The manual order: the notes sorted pinned first and newest first, then those listed in `order`
 * brought to the front in that order; the rest follow as sorted.
 */
export function manualOrder(
  files: readonly MarkdownFile[],
  order: readonly string[] | undefined,
  context: SortContext,
): MarkdownFile[] {
  const sorted = sortFiles(files, 'date-desc', context);
  if (!order || order.length === 0) return sorted;
  const byPath = new Map(sorted.map((file) => [file.path, file] as const));
  const listed: MarkdownFile[] = [];
  const taken = new Set<string>();
  for (const path of order) {
    const file = byPath.get(path);
    if (!file || taken.has(path)) continue;
    taken.add(path);
    listed.push(file);
  }
  return [...listed, ...sorted.filter((file) => !taken.has(file.path))];
}

/** A lane's notes in the board's mode: the manual order for "none", else the sort mode. */
export function laneFiles(
  files: readonly MarkdownFile[],
  mode: string,
  order: readonly string[] | undefined,
  context: SortContext,
): MarkdownFile[] {
  return mode === 'none' ? manualOrder(files, order, context) : sortFiles(files, mode, context);
}

/**
 * Lanes in the board's lane order: two listed lanes follow their positions; otherwise the
 * unassigned lane comes first; otherwise a listed lane before an unlisted one; unlisted lanes keep
 * their order. Keys of lanes that no longer exist are ignored.
 */
export function orderLanes(lanes: readonly JiraLane[], laneOrder: readonly string[] | undefined): JiraLane[] {
  const rank = new Map((laneOrder ?? []).map((key, index) => [key, index] as const));
  return [...lanes].sort((a, b) => {
    const ra = rank.get(a.orderKey);
    const rb = rank.get(b.orderKey);
    if (ra !== undefined && rb !== undefined) return ra - rb;
    if (a.isUnassigned !== b.isUnassigned) return a.isUnassigned ? -1 : 1;
    if (ra !== undefined) return -1;
    if (rb !== undefined) return 1;
    return 0;
  });
}

/**
 * The lanes of a board folder: "Unassigned" with the folder's own notes (only when it has some),
 * then one lane per child in the trees' order, then ordered by the lane order. `listed` holds each
 * folder's notes already in the board's mode.
 */
export function buildLanes(
  board: FolderNode,
  listed: ReadonlyMap<string, MarkdownFile[]>,
  laneOrder: readonly string[] | undefined,
): JiraLane[] {
  const lanes: JiraLane[] = [];
  const own = listed.get(board.path) ?? [];
  if (own.length > 0) {
    lanes.push({
      folder: { ...board, name: 'Unassigned', noteCount: own.length, totalNoteCount: own.length, children: [] },
      files: own,
      orderKey: unassignedKey(board.path),
      isUnassigned: true,
    });
  }
  for (const child of board.children) {
    lanes.push({ folder: child, files: listed.get(child.path) ?? [], orderKey: child.path, isUnassigned: false });
  }
  return orderLanes(lanes, laneOrder);
}

/** The lane keys after moving `key` one place left (-1) or right (+1); null at either end. */
export function moveLaneKey(keys: readonly string[], key: string, direction: -1 | 1): string[] | null {
  const index = keys.indexOf(key);
  const other = index + direction;
  if (index < 0 || other < 0 || other >= keys.length) return null;
  const next = [...keys];
  [next[index], next[other]] = [next[other], next[index]];
  return next;
}

/** Where a dropped card lands in its lane. */
export type Placement = { kind: 'before' | 'after'; path: string } | { kind: 'end' };

/** One card's move between folders (or within one), for the manual orders. */
export interface CardMove {
  from: string;
  to: string;
  sourceFolder: string;
  targetFolder: string;
  placement: Placement;
}

/**
 * The manual orders to store after a card moved on the board: the lane of each folder involved
 * (source and target, once when the same) in its shown order, the old path replaced by the new,
 * the moved note taken out and, for the target, put back at its placement (at the end when the
 * card it was placed against is gone). A target folder that is no lane of the board keeps its
 * stored order with the note put first.
 */
export function ordersAfterCardMove(
  lanes: readonly JiraLane[],
  stored: Readonly<Record<string, readonly string[]>>,
  move: CardMove,
): Record<string, string[]> {
  const rename = (path: string) => (path === move.from ? move.to : path);
  const laneOf = (folder: string) => lanes.find((lane) => lane.folder.path === folder);
  const result: Record<string, string[]> = {};
  const source = laneOf(move.sourceFolder);
  if (source && move.sourceFolder !== move.targetFolder) {
    result[move.sourceFolder] = source.files.map((file) => rename(file.path)).filter((path) => path !== move.to);
  }
  const target = laneOf(move.targetFolder);
  if (!target) {
    const kept = (stored[move.targetFolder] ?? []).filter((path) => path !== move.to && path !== move.from);
    result[move.targetFolder] = [move.to, ...kept];
    return result;
  }
  const paths = target.files.map((file) => rename(file.path)).filter((path) => path !== move.to);
  const { placement } = move;
  const anchor = placement.kind === 'end' ? -1 : paths.indexOf(rename(placement.path));
  if (anchor < 0) paths.push(move.to);
  else paths.splice(placement.kind === 'before' ? anchor : anchor + 1, 0, move.to);
  result[move.targetFolder] = paths;
  return result;
}
