import type { Editor } from '@milkdown/kit/core';

/**
 * The visual editor's plug-in registry. Features that add to the editor (find highlights, maths,
 * diagrams, images, attachment cards, code blocks) register a plug-in here at import time; every
 * editor built afterwards installs all registered plug-ins in registration order. The registry
 * itself imports no editor code, so registering costs nothing before the first editor is built;
 * a plug-in with heavy code loads it inside `install` or `mounted`.
 */
export interface VisualPlugin {
  /** Unique; a second registration under the same name replaces the first. */
  name: string;
  /** Adds schema, remark and ProseMirror plug-ins to the editor before it is created. */
  install?(editor: Editor, context: VisualPluginContext): void | Promise<void>;
  /** Runs once the editor exists and shows the note. */
  mounted?(instance: VisualPluginInstance): void;
  /** The note the editor shows is now at `instance.notePath` (renamed or moved); the editor stays. */
  moved?(instance: VisualPluginInstance): void;
  /** Runs before the editor is destroyed. */
  destroyed?(instance: VisualPluginInstance): void;
}

/** What a plug-in learns about the editor it is installed into. */
export interface VisualPluginContext {
  /** The note the editor shows, where it is now (read it when needed: it follows a rename). */
  readonly notePath: string;
  /** The page's current bullet baseline, for decorations that follow the file's list markers. */
  bulletBaseline(): string;
}

/** An editor that exists: its root element and its Milkdown editor. */
export interface VisualPluginInstance {
  readonly notePath: string;
  readonly host: HTMLElement;
  readonly editor: Editor;
}

const registered = new Map<string, VisualPlugin>();

export function registerVisualPlugin(plugin: VisualPlugin): void {
  registered.delete(plugin.name);
  registered.set(plugin.name, plugin);
}

/** The registered plug-ins, in registration order. */
export function visualPlugins(): VisualPlugin[] {
  return [...registered.values()];
}

/** Test hook: forgets every registration. */
export function TEST_clearVisualPlugins(): void {
  registered.clear();
}
