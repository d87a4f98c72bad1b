import type { KestovaBridge, NativeDragDropEvent } from '../bridge';
import { lastPathComponent } from './paths';

/** DOM event raised on the page's window while native files are dragged over it. */
export const NATIVE_FILE_DRAG_EVENT = 'notes:native-file-drag';
/** DOM event raised on the page's window when native files are dropped. */
export const NATIVE_FILE_DROP_EVENT = 'notes:native-file-drop';

export type NativeFileDragDetail =
  | { type: 'enter' | 'over'; clientX: number; clientY: number }
  | { type: 'leave' };

export interface NativeFileDropDetail {
  paths: string[];
  clientX: number;
  clientY: number;
}

/**
 * Pairs the page's dropped File objects with the absolute paths of the current native drag.
 * The webview hands the page File objects without paths, so a file is matched by its name: each
 * name queues the paths that end in it, in the order the drag delivered them.
 */
export class DropPathRegistry {
  private readonly byName = new Map<string, string[]>();
  private readonly known = new WeakMap<object, string>();

  /** Forgets the previous drag and remembers the paths of a new one. */
  fill(paths: readonly string[]): void {
    this.byName.clear();
    for (const path of paths) {
      const name = lastPathComponent(path);
      if (!name) continue;
      const queue = this.byName.get(name);
      if (queue) queue.push(path);
      else this.byName.set(name, [path]);
    }
  }

  clear(): void {
    this.byName.clear();
  }

  /**
   * The absolute path of a dropped file: the path found for the same object before, else the
   * next queued path of its name, else its own `path` property, else "".
   */
  pathFor(file: File): string {
    const cached = this.known.get(file);
    if (cached !== undefined) return cached;
    const queued = this.byName.get(file.name)?.shift();
    const own = (file as File & { path?: unknown }).path;
    const path = queued ?? (typeof own === 'string' ? own : '');
    if (path) this.known.set(file, path);
    return path;
  }
}

const installedWindows = new WeakSet<Window>();

/**
 * Turns the shell's native drag-and-drop events into the page's DOM events, once per window.
 * Positions arrive in physical pixels and leave as CSS pixels.
 */
export function installDropBridge(bridge: KestovaBridge, win: Window, registry: DropPathRegistry): void {
  if (installedWindows.has(win)) return;
  installedWindows.add(win);
  const dispatch = (name: string, detail: unknown) => {
    const Event = (win as Window & typeof globalThis).CustomEvent;
    win.dispatchEvent(new Event(name, { detail }));
  };
  const handle = async (event: NativeDragDropEvent) => {
    if (event.type === 'leave') {
      registry.clear();
      dispatch(NATIVE_FILE_DRAG_EVENT, { type: 'leave' } satisfies NativeFileDragDetail);
      return;
    }
    if (event.type === 'enter' || event.type === 'drop') registry.fill(event.paths);
    const scale = await bridge.window.scaleFactor();
    const clientX = event.position.x / scale;
    const clientY = event.position.y / scale;
    if (event.type === 'drop') {
      dispatch(NATIVE_FILE_DROP_EVENT, { paths: [...event.paths], clientX, clientY } satisfies NativeFileDropDetail);
    } else {
      dispatch(NATIVE_FILE_DRAG_EVENT, { type: event.type, clientX, clientY } satisfies NativeFileDragDetail);
    }
  };
  bridge.window
    .onDragDrop((event) => {
      handle(event).catch((error: unknown) => console.error('Failed to pass a native file drag to the page', error));
    })
    .catch((error: unknown) => console.error('Failed to listen to native file drops', error));
}
