/**
 * Features started in an editor that already shows its note. The editor library prepares a
 * plug-in added after the editor is made but never starts it, and its state keeps the plug-ins
 * it was made with: here a feature's configuration and plug-ins run against the editor's
 * context as they would have at its making, and the state is reconfigured with what they add.
 * The document, the selection and the undo history stay (the state's fields of the plug-ins it
 * had are kept).
 */

import { editorStateCtx, editorViewCtx, nodeViewCtx, prosePluginsCtx, type Config, type Editor } from '@milkdown/kit/core';
import type { MilkdownPlugin } from '@milkdown/kit/ctx';
import { Plugin, PluginKey } from '@milkdown/kit/prose/state';
import type { EditorView, NodeViewConstructor } from '@milkdown/kit/prose/view';
import { $prose } from '@milkdown/kit/utils';

/** The name of the library's plug-in that puts the editor's element in its container. */
const VIEW_CONTAINER_KEY = 'MILKDOWN_VIEW_CLEAR';

/** Marks the place among the editor's plug-ins where features started later go. */
export const lateFeatureSlotKey = new PluginKey('late-feature-slot');

/**
 * The slot plug-in: used where the features would have been used at the editor's making, so
 * that their key handlers come before the plug-ins used after it, and all of them before the
 * editor's own keymaps (which the library puts last).
 */
export const lateFeatureSlot = () => $prose(() => new Plugin({ key: lateFeatureSlotKey }));

/** Started features: the node views they brought, and how to stop them once the editor is gone. */
export interface StartedFeatures {
  nodeViews: Map<string, NodeViewConstructor>;
  /** Takes the editor's element out of the library's container: call before the editor is destroyed. */
  release(): void;
  /** Runs the features' own clean-up: call once the editor is destroyed. */
  stop(): Promise<void>;
}

/** Makes the view read changes of its page it has not read yet (typing, a selection). */
export function readDomChanges(view: { domObserver?: { flush(): void } } | object): void {
  (view as { domObserver?: { flush(): void } }).domObserver?.flush();
}

/**
 * Runs `add` (which configures and uses plug-ins as a feature does with an editor not made yet)
 * against `editor`, made already, and reconfigures its state with the new plug-ins placed at the
 * slot. The node views the features bring are returned, not given to the view: giving the view a
 * new set redraws the whole document.
 */
export async function startLateFeatures(editor: Editor, add: (editor: Editor) => void): Promise<StartedFeatures> {
  const configs: Config[] = [];
  const plugins: MilkdownPlugin[] = [];
  const recorder = {
    config(configure: Config) {
      configs.push(configure);
      return recorder;
    },
    use(used: MilkdownPlugin | MilkdownPlugin[]) {
      plugins.push(...[used].flat());
      return recorder;
    },
  };
  add(recorder as unknown as Editor);

  const { ctx } = editor;
  const known = new Set(ctx.get(prosePluginsCtx));
  const viewCount = ctx.get(nodeViewCtx).length;
  // As at the making: every plug-in is prepared first (which injects its slices), then the
  // configuration runs, then the plug-ins start together.
  const handlers = plugins.map((plugin) => plugin(ctx));
  for (const configure of configs) await configure(ctx);
  const cleanups = await Promise.all(handlers.map((handler) => handler()));

  const added = ctx.get(prosePluginsCtx).filter((plugin) => !known.has(plugin));
  const view = ctx.get(editorViewCtx);
  // Typing the view has not read yet would otherwise be read against the new state only after
  // the plug-ins' views were made anew.
  readDomChanges(view);
  const container = keepViewContainer(view);
  const current = view.state.plugins.filter((plugin) => plugin !== container?.plugin);
  const slot = current.findIndex((plugin) => plugin.spec.key === lateFeatureSlotKey);
  const at = slot < 0 ? 0 : slot;
  const ordered = [...current.slice(0, at), ...added, ...current.slice(at)];
  const state = view.state.reconfigure({ plugins: ordered });
  view.updateState(state);
  ctx.set(editorStateCtx, state);
  ctx.set(prosePluginsCtx, ordered);

  return {
    nodeViews: new Map(ctx.get(nodeViewCtx).slice(viewCount)),
    release: () => container?.release(),
    stop: async () => {
      for (const cleanup of cleanups) {
        try {
          if (typeof cleanup === 'function') await cleanup();
        } catch {
          // The editor is gone: a slice it removed already is nothing to stop.
        }
      }
    },
  };
}

interface ViewInternals {
  pluginViews?: Array<{ destroy?: () => void }>;
}

/**
 * A reconfigured state makes every plug-in's view anew. The library's view plug-in wraps the
 * editor's element in a container when its view is made and unwraps it when its view is
 * destroyed: made anew, it would move the focused element out and in again (the focus and the
 * selection lost) and then fail to wrap it, as it is no longer where it looks for it. Its view
 * is kept out of the new state here, and its unwrapping kept for when the editor goes.
 */
function keepViewContainer(view: EditorView): { plugin: Plugin; release(): void } | null {
  const withViews = view.state.plugins.filter((plugin) => plugin.spec.view);
  const index = withViews.findIndex((plugin) => (plugin.spec.key as { key?: string } | undefined)?.key?.startsWith(VIEW_CONTAINER_KEY));
  const views = (view as unknown as ViewInternals).pluginViews;
  if (index < 0 || !views || views.length < withViews.length) return null;
  const pluginView = views[views.length - withViews.length + index];
  const release = pluginView.destroy?.bind(pluginView) ?? (() => {});
  pluginView.destroy = () => {};
  let released = false;
  return {
    plugin: withViews[index],
    release: () => {
      if (released) return;
      released = true;
      release();
    },
  };
}
