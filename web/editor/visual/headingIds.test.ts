// @vitest-environment happy-dom
import { defaultValueCtx, Editor, editorViewCtx, rootCtx } from '@milkdown/kit/core';
import { commonmark, syncHeadingIdPlugin } from '@milkdown/kit/preset/commonmark';
import { gfm } from '@milkdown/kit/preset/gfm';
import { $prose } from '@milkdown/kit/utils';
import { afterEach, describe, expect, it } from 'vitest';
import { headingIdPlugin } from './headingIds';

let editors: Editor[] = [];
afterEach(async () => {
  for (const editor of editors) await editor.destroy();
  editors = [];
  document.body.innerHTML = '';
});

/** The headings' ids in an editor holding `markdown`, after text is typed at the end of its first heading. */
async function headingIds(markdown: string, own: boolean): Promise<string[]> {
  const root = document.createElement('div');
  document.body.append(root);
  const make = Editor.make()
    .config((ctx) => {
      ctx.set(rootCtx, root);
      ctx.set(defaultValueCtx, markdown);
    })
    .use(commonmark)
    .use(gfm);
  if (own) (await make.remove(syncHeadingIdPlugin)).use($prose((ctx) => headingIdPlugin(ctx)));
  const editor = await make.create();
  editors.push(editor);
  const view = editor.ctx.get(editorViewCtx);
  let end = -1;
  view.state.doc.descendants((node, position) => {
    if (end < 0 && node.type.name === 'heading') end = position + node.nodeSize - 1;
  });
  view.dispatch(view.state.tr.insertText(' again', end));
  const ids: string[] = [];
  view.state.doc.descendants((node) => {
    if (node.type.name === 'heading') ids.push(node.attrs.id as string);
  });
  return ids;
}

describe('heading ids', () => {
  it.each([
    ['repeats and an empty heading', '# Plan\n\n## Plan again\n\n## Plan\n\n##\n\n### Plan\n\ntext\n'],
    ['headings in a list and a quote', '# Top\n\n- # Top again\n\n  > ## Top again\n\n> # Top\n\n| a |\n| - |\n| b |\n'],
    ['marks and spaces', '# **Bold**  words\n\n# Bold words\n\n# `code` here\n'],
  ])('are the ones the library gives (%s)', async (_name, markdown) => {
    const own = await headingIds(markdown, true);
    expect(own).toEqual(await headingIds(markdown, false));
    expect(own.filter((id) => id !== '').length).toBeGreaterThan(1);
  });
});
