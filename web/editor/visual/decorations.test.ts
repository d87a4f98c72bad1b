// @vitest-environment happy-dom
import { defaultValueCtx, Editor, editorViewCtx, rootCtx } from '@milkdown/kit/core';
import { commonmark } from '@milkdown/kit/preset/commonmark';
import { gfm } from '@milkdown/kit/preset/gfm';
import { afterEach, describe, expect, it } from 'vitest';
import { listKinds } from '../markdown/bullets';
import { documentDecorations, nextDecorations } from './decorations';

let editor: Editor | null = null;
afterEach(async () => {
  await editor?.destroy();
  editor = null;
});

/** The decorations of `markdown` as "node-type: classes" lines, in document order. */
async function decorated(markdown: string, baseline = markdown): Promise<string[]> {
  const root = document.createElement('div');
  editor = await Editor.make()
    .config((ctx) => {
      ctx.set(rootCtx, root);
      ctx.set(defaultValueCtx, markdown);
    })
    .use(commonmark)
    .use(gfm)
    .create();
  const { doc } = editor.ctx.get(editorViewCtx).state;
  return documentDecorations(doc, baseline)
    .find()
    .map((decoration) => {
      const spec = decoration as unknown as { type: { attrs?: { class?: string } }; from: number; to: number };
      const node = doc.nodeAt(decoration.from);
      const where = node && decoration.to === decoration.from + node.nodeSize ? node.type.name : 'text';
      return `${where}: ${spec.type.attrs?.class ?? 'widget'}`;
    });
}

describe('list kinds', () => {
  it.each([
    ['* a\n\n- b', ['dot', 'dash']],
    ['- a\n  * nested\n- b', ['dash', 'dot']],
    ['+ plus\n• dot', ['dot']],
    ['```\n* not a list\n```\n- real', ['dash']],
    ['text only', []],
  ])('%j', (text, kinds) => {
    expect(listKinds(text)).toEqual(kinds);
  });
});

describe('document decorations', () => {
  it('marks each bullet list its file writes with dots, and leaves dash lists to the default', async () => {
    expect(await decorated('* a\n\ntext\n\n- b\n\n* c', '* a\n\ntext\n\n- b\n\n* c')).toEqual([
      'bullet_list: is-dot-list',
      'bullet_list: is-dot-list',
    ]);
  });

  it('draws a callout whatever the marker case, and leaves other quotes alone', async () => {
    expect(await decorated('> [!warning] Mind\n\n> plain quote')).toEqual([
      'blockquote: markdown-callout markdown-callout--warning',
      'text: widget',
      'text: markdown-callout-marker',
    ]);
  });

  it('marks footnote definitions with numeric labels only', async () => {
    const lines = await decorated('a[^1] b[^x]\n\n[^1]: one\n\n[^x]: ex');
    expect(lines).toEqual(['footnote_definition: is-numeric-footnote']);
  });
});

describe('decorations after a change', () => {
  const classes = (set: ReturnType<typeof documentDecorations>) =>
    set.find().map((decoration) => (decoration as unknown as { type: { attrs?: { class?: string } } }).type.attrs?.class ?? 'widget');

  it('follows typing and notices a quote that becomes a callout', async () => {
    await decorated('> plain quote\n\ntext');
    const view = editor!.ctx.get(editorViewCtx);
    const before = documentDecorations(view.state.doc, '');
    const typing = view.state.tr.insertText('more ', view.state.doc.content.size - 2);
    expect(classes(nextDecorations(typing, before, ''))).toEqual([]);
    const marker = view.state.tr.insertText('[!TIP] ', 2);
    expect(classes(nextDecorations(marker, before, ''))).toEqual([
      'markdown-callout markdown-callout--tip',
      'widget',
      'markdown-callout-marker',
    ]);
  });
});
