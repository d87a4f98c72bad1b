import { describe, expect, it, vi } from 'vitest';
import { fakeBridge, monitor } from './testing';
import { isWindowVisible, restoreWindowBounds } from './windowBounds';

describe('restoreWindowBounds', () => {
  it('does not apply bounds below the minimum size', async () => {
    const fake = fakeBridge();
    expect(await restoreWindowBounds(fake.bridge.window, { width: 800, height: 600, x: 0, y: 0 })).toBeNull();
    expect(await restoreWindowBounds(fake.bridge.window, null)).toBeNull();
    expect(fake.windowCalls).toEqual([]);
  });

  it('applies visible bounds and reports no correction', async () => {
    const fake = fakeBridge();
    fake.monitors = [monitor(0, 0, 1920, 1080)];
    expect(await restoreWindowBounds(fake.bridge.window, { width: 1200, height: 800, x: 100, y: 50 })).toBeNull();
    expect(fake.windowCalls).toEqual(['setSize({"width":1200,"height":800})', 'setPosition({"x":100,"y":50},"logical")']);
  });

  it('centres a window left on a detached monitor and answers the corrected logical bounds', async () => {
    const fake = fakeBridge();
    fake.scale = 2;
    fake.monitors = [monitor(0, 0, 3840, 2160)];
    fake.primary = fake.monitors[0];
    const corrected = await restoreWindowBounds(fake.bridge.window, { width: 1200, height: 800, x: 4000, y: 0 });
    expect(fake.windowCalls.at(-1)).toBe('setPosition({"x":720,"y":280},"physical")');
    expect(corrected).toEqual({ width: 1200, height: 800, x: 360, y: 140 });
  });

  it('falls back to the first monitor and keeps the window inside a small work area', async () => {
    const fake = fakeBridge();
    fake.monitors = [monitor(-1000, 0, 800, 600)];
    const corrected = await restoreWindowBounds(fake.bridge.window, { width: 1200, height: 800, x: 5000, y: 5000 });
    expect(corrected).toEqual({ width: 1200, height: 800, x: -1000, y: 0 });
  });

  it('logs a failed verification and leaves the window where it was put', async () => {
    const fake = fakeBridge();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.bridge.window.availableMonitors = () => Promise.reject('no monitors');
    expect(await restoreWindowBounds(fake.bridge.window, { width: 1200, height: 800 })).toBeNull();
    expect(error).toHaveBeenCalledWith('Could not verify restored window bounds', 'no monitors');
  });

  it('rejects when the window cannot be resized', async () => {
    const fake = fakeBridge();
    fake.bridge.window.setSize = () => Promise.reject('refused');
    await expect(restoreWindowBounds(fake.bridge.window, { width: 1200, height: 800 })).rejects.toBe('refused');
  });
});

describe('isWindowVisible', () => {
  const screen = [monitor(0, 0, 1000, 1000)];
  it.each([
    [{ x: 936, y: 0, width: 500, height: 500 }, true],
    [{ x: 937, y: 0, width: 500, height: 500 }, false],
    [{ x: 0, y: 968, width: 500, height: 500 }, true],
    [{ x: 0, y: 969, width: 500, height: 500 }, false],
    [{ x: -436, y: 0, width: 500, height: 500 }, true],
  ])('%j is visible: %j', (rect, visible) => {
    expect(isWindowVisible(rect, screen)).toBe(visible);
  });
});
