/**
 * Test fixtures for the page: a fake API object that logs its calls, a fake shell bridge, and
 * one-line builders of tree and note records. Used by the unit tests only.
 */
import { Window as HappyWindow } from 'happy-dom';
import type { BridgeEvent, BridgeMonitor, KestovaBridge, NativeDragDropEvent } from './bridge';
import type { FolderNode, MarkdownFile, NotesApi } from './api/types';
import { createPageState, type PageState } from './state';

/** The records of the page state whose fields a test gives one by one. */
export const STATE_RECORDS = ['frame', 'metadata', 'settings', 'sync', 'note', 'board', 'library'] as const;
type StateRecord = (typeof STATE_RECORDS)[number];

/** Fields given one by one, down through nested records; arrays and other values whole. */
type DeepPartial<T> = T extends readonly unknown[] ? T : T extends object ? { [K in keyof T]?: DeepPartial<T[K]> } : T;

/** What a test lays over a fresh page state: a record's fields over its defaults, any other key whole. */
export type StateOverrides = { [K in keyof PageState]?: K extends StateRecord ? DeepPartial<PageState[K]> : PageState[K] };

const isPlainRecord = (value: unknown): value is Record<string, unknown> =>
  value !== null && typeof value === 'object' && !Array.isArray(value);

/** `extra` over `base`: records merged field by field, anything else replaced. */
function layOver(base: unknown, extra: unknown): unknown {
  if (!isPlainRecord(base) || !isPlainRecord(extra)) return extra === undefined ? base : extra;
  const merged: Record<string, unknown> = { ...base };
  for (const [key, value] of Object.entries(extra)) merged[key] = layOver(base[key], value);
  return merged;
}

/** A fresh page state with `extra` laid over it. */
export function testState(extra: StateOverrides = {}): PageState {
  return layOver(createPageState(), extra) as PageState;
}

/** A folder node; `children` as given. */
export function folder(path: string, children: FolderNode[] = [], extra: Partial<FolderNode> = {}): FolderNode {
  return {
    id: `id:${path}`,
    workspaceId: null,
    name: path.slice(path.lastIndexOf('/') + 1),
    path,
    isRecentlyDeleted: false,
    isTutorial: false,
    noteCount: 1,
    totalNoteCount: 1,
    children,
    ...extra,
  };
}

/** A note summary. */
export function note(path: string, extra: Partial<MarkdownFile> = {}): MarkdownFile {
  return {
    id: `id:${path}`,
    workspaceId: null,
    folderId: 'folder',
    name: path.slice(path.lastIndexOf('/') + 1),
    path,
    mtimeMs: 1,
    previewTitle: '',
    attachmentCounts: { images: 0, audio: 0, other: 0 },
    attachmentPreviews: [],
    ...extra,
  };
}

const API_DEFAULTS: Record<string, unknown> = {
  getLaunchMode: 'normal',
  getTrees: [],
  getMetadata: {},
  getAppState: {},
  listFiles: [],
  readFile: '',
  isNoteWritable: true,
  saveAppState: true,
  setNativeMenuLocale: true,
  setAppIcon: true,
  openExternalUrl: true,
};

export interface FakeApi {
  api: NotesApi;
  /** One line per call: `name(arg1,arg2)` with JSON arguments. */
  calls: string[];
  /** Subscribed callbacks by method name ("onFolderTreeChanged", …). */
  listeners: Map<string, (payload: unknown) => void>;
}

/**
 * A NotesApi whose every method is logged. `overrides` replace methods; any other method answers
 * its default (see API_DEFAULTS, else undefined), and `on…` methods keep their callback.
 */
export function fakeApi(overrides: Partial<Record<keyof NotesApi, unknown>> = {}): FakeApi {
  const calls: string[] = [];
  const listeners = new Map<string, (payload: unknown) => void>();
  const api = new Proxy({} as NotesApi, {
    has: (_target, name) => typeof name === 'string' && (name in overrides || name in API_DEFAULTS || name.startsWith('on')),
    get(_target, name) {
      if (typeof name !== 'string' || name === 'then') return undefined;
      const override = (overrides as Record<string, unknown>)[name];
      if (name.startsWith('on') && override === undefined) {
        return (callback: (payload: unknown) => void) => {
          calls.push(`${name}()`);
          listeners.set(name, callback);
          return () => {};
        };
      }
      return (...args: unknown[]) => {
        calls.push(`${name}(${args.map((arg) => JSON.stringify(arg)).join(',')})`);
        if (typeof override === 'function') return (override as (...a: unknown[]) => unknown)(...args);
        if (override !== undefined) return Promise.resolve(override);
        return Promise.resolve(API_DEFAULTS[name]);
      };
    },
  });
  return { api, calls, listeners };
}

export interface FakeBridge {
  bridge: KestovaBridge;
  /** One entry per command: [command, args]. */
  invokes: [string, Record<string, unknown>][];
  /** Answers of commands by name (a function receives the args). */
  answers: Record<string, unknown>;
  /** Answer of the next open dialog. */
  openAnswer: string | string[] | null;
  saveAnswer: string | null;
  /** Delivers a back-end event to its listeners. */
  emit(event: string, payload: unknown): void;
  /** Delivers a native drag-and-drop event. */
  drag(event: NativeDragDropEvent): void;
  /** The user closes the window (or quits) while the page reported unsaved edits. */
  requestClose(): void;
  windowCalls: string[];
  monitors: BridgeMonitor[];
  primary: BridgeMonitor | null;
  outer: { x: number; y: number; width: number; height: number };
  scale: number;
}

/** A shell bridge that records what the page asks of it. */
export function fakeBridge(): FakeBridge {
  const listeners = new Map<string, ((event: BridgeEvent) => void)[]>();
  const dropHandlers: ((event: NativeDragDropEvent) => void)[] = [];
  const closeHandlers: (() => void)[] = [];
  const fake: FakeBridge = {
    invokes: [],
    answers: {},
    openAnswer: null,
    saveAnswer: null,
    windowCalls: [],
    monitors: [],
    primary: null,
    outer: { x: 0, y: 0, width: 1155, height: 709 },
    scale: 1,
    emit(event, payload) {
      for (const handler of listeners.get(event) ?? []) handler({ event, payload });
    },
    drag(event) {
      for (const handler of dropHandlers) handler(event);
    },
    requestClose() {
      for (const handler of closeHandlers) handler();
    },
    bridge: undefined as unknown as KestovaBridge,
  };
  const windowCall = (name: string, ...args: unknown[]) =>
    fake.windowCalls.push(`${name}(${args.map((arg) => JSON.stringify(arg)).join(',')})`);
  fake.bridge = {
    async invoke(command, args) {
      fake.invokes.push([command, args]);
      const answer = fake.answers[command];
      if (typeof answer === 'function') return (answer as (a: unknown) => unknown)(args);
      return answer;
    },
    async listen(event, handler) {
      listeners.set(event, [...(listeners.get(event) ?? []), handler]);
      return () => listeners.set(event, (listeners.get(event) ?? []).filter((h) => h !== handler));
    },
    dialog: {
      open: async () => fake.openAnswer,
      save: async () => fake.saveAnswer,
    },
    opener: {
      openUrl: async (url) => void windowCall('openUrl', url),
      openPath: async (path) => void windowCall('openPath', path),
      revealItemInDir: async (path) => void windowCall('revealItemInDir', path),
    },
    clipboard: {
      readText: async () => '',
      readImage: async () => null,
    },
    menu: { popup: async () => null },
    window: {
      scaleFactor: async () => fake.scale,
      outerPosition: async () => ({ x: fake.outer.x, y: fake.outer.y }),
      outerSize: async () => ({ width: fake.outer.width, height: fake.outer.height }),
      async setSize(size) {
        windowCall('setSize', size);
        fake.outer.width = size.width * fake.scale;
        fake.outer.height = size.height * fake.scale;
      },
      async setPosition(position, unit) {
        windowCall('setPosition', position, unit);
        const factor = unit === 'logical' ? fake.scale : 1;
        fake.outer.x = position.x * factor;
        fake.outer.y = position.y * factor;
      },
      availableMonitors: async () => fake.monitors,
      primaryMonitor: async () => fake.primary,
      startDragging: async () => void windowCall('startDragging'),
      toggleMaximize: async () => void windowCall('toggleMaximize'),
      setDocumentEdited: async (edited) => void windowCall('setDocumentEdited', edited),
      writtenForClose: async () => void windowCall('writtenForClose'),
      async onCloseRequested(handler) {
        closeHandlers.push(handler);
        return () => {};
      },
      onResized: async () => () => {},
      onMoved: async () => () => {},
      async onDragDrop(handler) {
        dropHandlers.push(handler);
        return () => {};
      },
    },
  };
  return fake;
}

/** A monitor whose work area is its whole surface. */
export function monitor(x: number, y: number, width: number, height: number): BridgeMonitor {
  return {
    name: null,
    position: { x, y },
    size: { width, height },
    workArea: { position: { x, y }, size: { width, height } },
    scaleFactor: 1,
  };
}

/**
 * A fresh window holding the page shell's mount element, with an optional host API object and
 * shell bridge. Its timers are real; use the test environment's own window for timed tests.
 */
export function pageWindow(options: { url?: string; api?: NotesApi; bridge?: KestovaBridge } = {}): Window {
  const win = new HappyWindow({ url: options.url ?? 'kestova://localhost/index.html' }) as unknown as Window;
  win.document.body.innerHTML = '<div id="app"></div>';
  if (options.api) win.notesApi = options.api;
  if (options.bridge) win.__KESTOVA__ = options.bridge;
  return win;
}

/** Lets queued promise callbacks run. */
export async function settle(rounds = 20): Promise<void> {
  for (let round = 0; round < rounds; round += 1) await Promise.resolve();
}
