/**
 * Passes of the CommonMark preset over the syntax tree that change only nodes a text may lack,
 * run only on trees read from a text that can hold one. Each walks the whole tree: together they
 * were about a tenth of the time taken to read a note that has none of their nodes.
 *
 * - Link definitions: the pass puts each reference's definition in its place and drops the
 *   definitions, walking the tree twice. A tree without a definition has no reference either
 *   (the reader makes one only for a defined label), and a definition is written `[label]:`, the
 *   colon right after the bracket. The editor's input holds few: the references the editor can
 *   keep are written inline before it reads the note.
 * - HTML: two passes change HTML nodes only (those inside a block container, and `<br />` ones
 *   standing for empty lines), and every HTML node starts with a "<".
 */

import type { Ctx, MilkdownPlugin } from '@milkdown/kit/ctx';
import { createTimer } from '@milkdown/kit/ctx';
import { InitReady, remarkPluginsCtx, schemaTimerCtx } from '@milkdown/kit/core';
import type { RemarkPlugin } from '@milkdown/kit/transformer';
import { remarkHtmlTransformer, remarkInlineLinkPlugin, remarkPreserveEmptyLinePlugin } from '@milkdown/kit/preset/commonmark';

/** Whether `text` can hold a link reference or footnote definition. */
export function mayHoldDefinition(text: string): boolean {
  return text.includes(']:');
}

/** Whether `text` can hold HTML. */
export function mayHoldHtml(text: string): boolean {
  return text.includes('<');
}

/** The gated passes: each preset plug-in, with what a text needs for its pass to change anything. */
const GATES = [
  { plugin: remarkInlineLinkPlugin, needs: mayHoldDefinition },
  { plugin: remarkHtmlTransformer, needs: mayHoldHtml },
  { plugin: remarkPreserveEmptyLinePlugin, needs: mayHoldHtml },
];

type Transform = (tree: unknown, file: { value?: unknown }) => unknown;
type Attacher = (this: unknown, ...options: unknown[]) => Transform | undefined;

/**
 * `attacher` whose pass runs only on trees read from a text for which `needs` holds (and on trees
 * whose text is not known).
 */
export function gatePass(attacher: Attacher, needs: (text: string) => boolean): Attacher {
  return function (this: unknown, ...options: unknown[]) {
    const pass = attacher.apply(this, options);
    if (typeof pass !== 'function') return pass;
    return (tree, file) => (typeof file?.value === 'string' && !needs(file.value) ? undefined : pass(tree, file));
  };
}

/**
 * A plug-in that changes entries of the list of remark plug-ins (`rewrite`), once the preset's
 * have joined it and before the processor is made from it. Use it after the CommonMark preset:
 * the preset's plug-ins join the list as soon as the editor is initialised. The entries themselves
 * stay: their plug-ins remove them by identity when the editor ends.
 */
export function remarkEntriesRewriter(name: string, rewrite: (ctx: Ctx, entries: readonly RemarkPlugin[]) => void): MilkdownPlugin {
  const ready = createTimer(name);
  return (ctx: Ctx) => {
    ctx.record(ready);
    ctx.update(schemaTimerCtx, (timers) => [...timers, ready]);
    return async () => {
      await ctx.wait(InitReady);
      rewrite(ctx, ctx.get(remarkPluginsCtx));
      ctx.done(ready);
      return () => {
        ctx.clearTimer(ready);
      };
    };
  };
}

/** Puts each gated pass in the place of the library's, in the same place of the list of remark plug-ins. */
export const passGates: MilkdownPlugin = remarkEntriesRewriter('KestovaPassGatesReady', (ctx, entries) => {
  // A plug-in's entry is known by its options, a value of its own in the editor's context.
  const gates = new Map(GATES.map(({ plugin, needs }) => [ctx.get(plugin.options.key), needs]));
  for (const entry of entries) {
    const needs = gates.get(entry.options);
    if (needs) entry.plugin = gatePass(entry.plugin as Attacher, needs) as typeof entry.plugin;
  }
});
