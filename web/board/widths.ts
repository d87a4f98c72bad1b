/**
 * The widths of the three lanes: the board beside the editor (which keeps at least 290 px or is
 * hidden), the lanes of a board, and the clamps of the folder lane and the note list.
 */

export const BASE_LANE_WIDTH = 218;
export const MIN_BOARD_WIDTH = BASE_LANE_WIDTH + 28;
export const MIN_EDITOR_WIDTH = 290;
export const TREE_WIDTH = { min: 220, max: 520 } as const;
export const LIST_WIDTH = { min: 280, max: 620 } as const;

const LANE_FACTORS: Readonly<Record<string, number>> = { slim: 1, medium: 1.5, large: 2 };

export const clamp = (value: number, min: number, max: number) => Math.min(max, Math.max(min, value));

/** The width of one lane for the lane-width choice ("slim" for anything unknown). */
export function laneWidth(choice: string): number {
  return BASE_LANE_WIDTH * (LANE_FACTORS[choice] ?? 1);
}

/**
 * W: the window's inner width minus the folder bar (0 when hidden) and the lane resizers (2 px,
 * 1 px when the folder bar is hidden).
 */
export function availableWidth(innerWidth: number, treeWidth: number, sidebarCollapsed: boolean): number {
  return innerWidth - (sidebarCollapsed ? 0 : treeWidth) - (sidebarCollapsed ? 1 : 2);
}

/** The largest board width that leaves the editor its minimum (never below the board's minimum). */
export const maxBoardWidth = (available: number) => Math.max(MIN_BOARD_WIDTH, available - MIN_EDITOR_WIDTH);

/** The board's and the editor's widths as drawn. */
export function boardLayout(available: number, boardWidth: number, editorHidden: boolean): { board: number; editor: number } {
  if (editorHidden) return { board: available, editor: 0 };
  const board = clamp(boardWidth, MIN_BOARD_WIDTH, maxBoardWidth(available));
  return { board, editor: Math.max(MIN_EDITOR_WIDTH, available - board) };
}

/**
 * Dragging the resizer between board and editor: past the largest width the editor hides and the
 * board takes all of W; otherwise the editor shows and the board width is clamped.
 */
export function resizedBoard(available: number, startWidth: number, travel: number): { boardWidth: number; editorHidden: boolean } {
  const width = startWidth + travel;
  const max = maxBoardWidth(available);
  if (width > max) return { boardWidth: available, editorHidden: true };
  return { boardWidth: clamp(width, MIN_BOARD_WIDTH, max), editorHidden: false };
}

/** The board width after the reveal strip brings the editor back at its minimum width. */
export const revealedBoardWidth = (available: number) => maxBoardWidth(available);
