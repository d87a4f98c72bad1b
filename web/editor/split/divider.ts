/**
 * The split view's divider: the source column's share of the editor shell, as a whole percentage
 * kept between 25 and 75. Pure; the handlers apply the result to the shell and save it.
 */

export const SPLIT_MIN_PERCENT = 25;
export const SPLIT_MAX_PERCENT = 75;
/** Width of the divider itself, which the source column never takes. */
const DIVIDER_PX = 8;

export function clampSplitPercent(value: number): number {
  if (!Number.isFinite(value)) return SPLIT_MIN_PERCENT;
  return Math.min(SPLIT_MAX_PERCENT, Math.max(SPLIT_MIN_PERCENT, Math.round(value)));
}

/** The percentage for a pointer at `x` over a shell whose left edge is `left` and width `width`. */
export function percentAtPointer(x: number, left: number, width: number): number {
  return clampSplitPercent(((x - left) / Math.max(1, width - DIVIDER_PX)) * 100);
}

/**
 * The percentage after a key on the focused divider, or null for a key the divider leaves alone.
 * Left and Right move by 1 (by 5 with Shift); Home and End go to either end.
 */
export function percentAfterKey(current: number, key: string, shift: boolean): number | null {
  const step = shift ? 5 : 1;
  switch (key) {
    case 'ArrowLeft':
      return clampSplitPercent(current - step);
    case 'ArrowRight':
      return clampSplitPercent(current + step);
    case 'Home':
      return SPLIT_MIN_PERCENT;
    case 'End':
      return SPLIT_MAX_PERCENT;
    default:
      return null;
  }
}
