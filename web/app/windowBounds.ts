import type { BridgeMonitor, KestovaBridge } from './bridge';
import { MIN_WINDOW_HEIGHT, MIN_WINDOW_WIDTH } from './appState';
import type { WindowBounds } from './state';

type BridgeWindow = KestovaBridge['window'];

/** A window counts as visible when it overlaps a monitor's work area by at least this much. */
export const VISIBLE_OVERLAP_X = 64;
export const VISIBLE_OVERLAP_Y = 32;

interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

const overlap = (start1: number, length1: number, start2: number, length2: number) =>
  Math.max(0, Math.min(start1 + length1, start2 + length2) - Math.max(start1, start2));

const workArea = (monitor: BridgeMonitor): Rect => ({ ...monitor.workArea.position, ...monitor.workArea.size });

/** True when `window` overlaps some work area enough to be grabbed (physical pixels). */
export function isWindowVisible(window: Rect, monitors: readonly BridgeMonitor[]): boolean {
  return monitors.some((monitor) => {
    const area = workArea(monitor);
    return (
      overlap(window.x, window.width, area.x, area.width) >= VISIBLE_OVERLAP_X &&
      overlap(window.y, window.height, area.y, area.height) >= VISIBLE_OVERLAP_Y
    );
  });
}

/**
 * Applies stored bounds to the main window, then makes sure it can be seen: a window left on a
 * monitor that is gone is centred on the primary monitor. Answers the corrected bounds (logical
 * pixels) when it had to move the window, else null. Failing to resize or move the window
 * rejects (start-up ends); failures while verifying are logged and leave the window as placed.
 */
export async function restoreWindowBounds(
  window: BridgeWindow,
  bounds: WindowBounds | null,
): Promise<WindowBounds | null> {
  if (!bounds || bounds.width < MIN_WINDOW_WIDTH || bounds.height < MIN_WINDOW_HEIGHT) return null;
  await window.setSize({ width: bounds.width, height: bounds.height });
  if (typeof bounds.x === 'number' && typeof bounds.y === 'number') {
    await window.setPosition({ x: bounds.x, y: bounds.y }, 'logical');
  }
  try {
    const [position, size, monitors] = await Promise.all([
      window.outerPosition(),
      window.outerSize(),
      window.availableMonitors(),
    ]);
    if (isWindowVisible({ ...position, ...size }, monitors)) return null;
    const target = (await window.primaryMonitor()) ?? monitors[0];
    if (!target) return null;
    const area = workArea(target);
    const x = area.x + Math.max(0, Math.floor((area.width - size.width) / 2));
    const y = area.y + Math.max(0, Math.floor((area.height - size.height) / 2));
    await window.setPosition({ x, y }, 'physical');
    const scale = await window.scaleFactor();
    return { width: size.width / scale, height: size.height / scale, x: x / scale, y: y / scale };
  } catch (error) {
    console.error('Could not verify restored window bounds', error);
    return null;
  }
}

const tracked = new WeakSet<object>();

/**
 * Reports the window's bounds (logical pixels) after every move and resize. Installed once per
 * window object; later calls do nothing.
 */
export function trackWindowBounds(window: BridgeWindow, callback: (bounds: WindowBounds) => void): void {
  if (tracked.has(window)) return;
  tracked.add(window);
  const report = () => {
    Promise.all([window.outerSize(), window.outerPosition(), window.scaleFactor()]).then(
      ([size, position, scale]) =>
        callback({ width: size.width / scale, height: size.height / scale, x: position.x / scale, y: position.y / scale }),
      (error: unknown) => console.error('Failed to read the window bounds', error),
    );
  };
  const failed = (error: unknown) => console.error('Failed to track the window bounds', error);
  window.onResized(report).catch(failed);
  window.onMoved(report).catch(failed);
}
