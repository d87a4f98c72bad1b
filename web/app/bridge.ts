/**
 * The page's side of the desktop shell's script bridge (the shell lives in src/shell).
 *
 * The shell injects one user script into the top frame of every window at document start. It
 * defines `window.__KESTOVA__` as a frozen object implementing `KestovaBridge` below, before any
 * page script runs. Its presence is how the page knows it runs inside the desktop application;
 * an ordinary browser has no such object. This comment is the contract the shell implements.
 *
 * Conventions for every member:
 * - Every operation answers with a promise, settled on the page's own thread.
 * - Failures reject with a plain string (the back end's or the shell's message text), never with
 *   an Error object, so the page can tell a back-end refusal from a fault of its own.
 * - Values cross the bridge as JSON: no functions, no `undefined` (use null), no binary data
 *   (bytes travel as Base64 text).
 * - "Logical" pixels are GDK's device-independent pixels; "physical" pixels are logical pixels
 *   multiplied by the window's scale factor.
 * - Subscriptions (`listen`, `window.onResized`, `window.onMoved`, `window.onDragDrop`) resolve
 *   with an unsubscribe function once the shell has registered the handler. Calling it a second
 *   time does nothing. Handlers of one window never see another window's window events; back-end
 *   events (`listen`) reach every window.
 *
 * ```
 * page                                   shell (C++, main thread)
 * invoke("list_files", {request}) ─────▶ command dispatch ─▶ resolve(JSON) | reject("text")
 * listen("notes:…", h) ────────────────▶ registers h; later calls h({event, payload})
 * dialog/opener/clipboard/menu/window ─▶ the native operation, answered as documented below
 * ```
 */
export interface KestovaBridge {
  /**
   * Runs one application command (snake_case name) with its JSON argument object and resolves
   * with the command's JSON result; rejects with the command's plain error text.
   */
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;

  /**
   * Subscribes to a back-end event ("notes:…"). The handler receives the event record
   * `{event, payload}`, `payload` being the JSON payload or null when the event has none.
   */
  listen(event: string, handler: (event: BridgeEvent) => void): Promise<() => void>;

  /** Native file dialogs, modal to the calling window. */
  dialog: {
    /**
     * Open dialog. Resolves with null when cancelled; otherwise with one absolute path when
     * `multiple` is false or absent, or with an array of absolute paths (in the dialog's order)
     * when `multiple` is true. `directory` chooses folders instead of files.
     */
    open(options: OpenDialogOptions): Promise<string | string[] | null>;
    /** Save dialog. Resolves with the chosen absolute path, or null when cancelled. */
    save(options: SaveDialogOptions): Promise<string | null>;
  };

  /** Hands things to the desktop. */
  opener: {
    /** Opens an http, https, mailto or tel URL with the desktop's default handler. */
    openUrl(url: string): Promise<void>;
    /**
     * Opens a file or folder with its default application. `withApp` "Terminal" opens a folder in
     * the desktop's terminal emulator instead; no other application name is used by the page.
     */
    openPath(path: string, withApp?: string | null): Promise<void>;
    /** Shows the item selected in the desktop's file manager (its folder opened). */
    revealItemInDir(path: string): Promise<void>;
  };

  /** Reading the clipboard; the page never writes it through the bridge. */
  clipboard: {
    /** The clipboard's text; rejects when it holds none. */
    readText(): Promise<string>;
    /**
     * The clipboard's image, or null when it holds none. `rgba` is the Base64 of
     * width × height × 4 bytes (rows top to bottom, non-premultiplied RGBA), present only when
     * width × height ≤ `maxPixels`, else null. The shell releases its native image itself.
     */
    readImage(options: { maxPixels: number }): Promise<ClipboardImage | null>;
  };

  /** Native pop-up menus. */
  menu: {
    /**
     * Pops up a menu of `items` at the pointer in the calling window and resolves with the `id`
     * of the chosen item or check item, or with null when the menu is dismissed. Rejects when the
     * menu cannot be built.
     */
    popup(items: PopupMenuItem[]): Promise<string | null>;
  };

  /** The calling window. */
  window: {
    /** Its scale factor (physical pixels per logical pixel). */
    scaleFactor(): Promise<number>;
    /** Outer top-left corner, physical pixels. */
    outerPosition(): Promise<BridgePoint>;
    /** Outer size including decorations, physical pixels. */
    outerSize(): Promise<BridgeSize>;
    /** Resizes the window to this outer size, decorations included, as `outerSize` counts; logical pixels. */
    setSize(size: BridgeSize): Promise<void>;
    /** Moves the window's outer top-left corner, in the given unit. */
    setPosition(position: BridgePoint, unit: 'logical' | 'physical'): Promise<void>;
    /** Every connected monitor. */
    availableMonitors(): Promise<BridgeMonitor[]>;
    /** The primary monitor, or null when the desktop names none. */
    primaryMonitor(): Promise<BridgeMonitor | null>;
    /** Starts moving the window with the pointer (call from a primary-button press). */
    startDragging(): Promise<void>;
    /** Maximises the window, or restores it when it is maximised. */
    toggleMaximize(): Promise<void>;
    /**
     * The page holds edits it has not written (typing the editor has not handed over included):
     * closing the window or quitting asks the page to write them first (`onCloseRequested`), and
     * asks the user when they are still unsaved after that.
     */
    setDocumentEdited(edited: boolean): Promise<void>;
    /**
     * Answers `onCloseRequested` once the page wrote what it held, or failed to: the window
     * closes (or the application quits), after asking the user when edits are still unsaved.
     * Does nothing when no close waits for the page. Without an answer the window closes that way
     * all the same, a few seconds after the request.
     */
    writtenForClose(): Promise<void>;
    /** Calls `handler` when the user closes the window or quits while the page reported unsaved edits. */
    onCloseRequested(handler: () => void): Promise<() => void>;
    /** Calls `handler` after every change of the window's size. */
    onResized(handler: () => void): Promise<() => void>;
    /** Calls `handler` after every change of the window's position. */
    onMoved(handler: () => void): Promise<() => void>;
    /**
     * Native file drag and drop over this window's webview. A drop never navigates the webview.
     * "enter" and "drop" carry the dragged absolute paths; "enter", "over" and "drop" carry the
     * pointer position in physical pixels relative to the webview; "leave" carries neither.
     */
    onDragDrop(handler: (event: NativeDragDropEvent) => void): Promise<() => void>;
  };
}

/** A back-end event as `listen` delivers it. */
export interface BridgeEvent {
  event: string;
  payload: unknown;
}

export interface DialogFilter {
  name: string;
  /** Extensions without the dot, for example "png". */
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  filters?: DialogFilter[];
  defaultPath?: string;
}

export interface SaveDialogOptions {
  title?: string;
  /** A file name or an absolute path proposed to the user. */
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface ClipboardImage {
  width: number;
  height: number;
  rgba: string | null;
}

/**
 * One entry of a pop-up menu. Ids are chosen by the page and must be unique within one popup.
 * `enabled` defaults to true.
 */
export type PopupMenuItem =
  | { type: 'item'; id: string; text: string; enabled?: boolean }
  | { type: 'check'; id: string; text: string; checked: boolean; enabled?: boolean }
  | { type: 'separator' }
  | { type: 'submenu'; text: string; items: PopupMenuItem[]; enabled?: boolean };

export interface BridgePoint {
  x: number;
  y: number;
}

export interface BridgeSize {
  width: number;
  height: number;
}

/** A monitor; `position`, `size` and `workArea` in physical pixels. */
export interface BridgeMonitor {
  name: string | null;
  position: BridgePoint;
  size: BridgeSize;
  /** The part of the monitor not taken by panels and docks. */
  workArea: { position: BridgePoint; size: BridgeSize };
  scaleFactor: number;
}

export type NativeDragDropEvent =
  | { type: 'enter'; paths: string[]; position: BridgePoint }
  | { type: 'over'; position: BridgePoint }
  | { type: 'drop'; paths: string[]; position: BridgePoint }
  | { type: 'leave' };

declare global {
  interface Window {
    __KESTOVA__?: KestovaBridge;
  }
}

/** The shell's bridge of `win`, or null outside the desktop application. */
export function findBridge(win: Window): KestovaBridge | null {
  const bridge = win.__KESTOVA__;
  return bridge && typeof bridge === 'object' && typeof bridge.invoke === 'function' ? bridge : null;
}
