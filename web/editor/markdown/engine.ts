/**
 * A headless instance of the visual editor's Markdown reader and writer (the library's parser and
 * serialiser with the editor's syntax), for the round-trip harness and for tests. It needs a DOM
 * to mount in, which the page and the test environment both have.
 */

import { defaultValueCtx, Editor, editorViewCtx, parserCtx, rootCtx, serializerCtx } from '@milkdown/kit/core';
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { commonmark } from '@milkdown/kit/preset/commonmark';
import { gfm } from '@milkdown/kit/preset/gfm';

import { configureEditorMarkdown, editorMarkdownSyntax, takeTopBlocks } from './milkdown';
import { readBlocks, type ReadBlock } from './splice';

/** Markdown → editor document → Markdown, as the visual editor does it. */
export interface MarkdownEngine {
  parse(markdown: string): ProseNode;
  /** The document and, for each of its top-level blocks read from the text, where it stood. */
  read(markdown: string): { doc: ProseNode; blocks: ReadBlock[] | null };
  serialize(doc: ProseNode): string;
  /** Both at once: what the editor writes for a document it read and nobody changed. */
  roundTrip(markdown: string): string;
  destroy(): Promise<void>;
}

/** Creates the editor off screen and hands out its parser and serialiser (writing as `note` does, see `configureEditorMarkdown`). */
export async function createMarkdownEngine(note = ''): Promise<MarkdownEngine> {
  const root = document.createElement('div');
  const editor = await Editor.make()
    .config((ctx) => {
      ctx.set(rootCtx, root);
      ctx.set(defaultValueCtx, '');
      configureEditorMarkdown(ctx, note);
    })
    .use(commonmark)
    .use(gfm)
    .use(editorMarkdownSyntax)
    .create();
  const parse = (markdown: string) => editor.action((ctx) => ctx.get(parserCtx)(markdown));
  const serialize = (doc: ProseNode) => editor.action((ctx) => ctx.get(serializerCtx)(doc));
  return {
    parse,
    read: (markdown) => {
      const doc = parse(markdown);
      return { doc, blocks: readBlocks(doc, takeTopBlocks(markdown)) };
    },
    serialize,
    roundTrip: (markdown) => serialize(parse(markdown)),
    destroy: async () => {
      editor.action((ctx) => ctx.get(editorViewCtx));
      await editor.destroy();
    },
  };
}

