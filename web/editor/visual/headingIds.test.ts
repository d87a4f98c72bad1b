import { defaultValueCtx, Editor, editorViewCtx, rootCtx } from '@milkdown/kit/core';
import { commonmark, syncHeadingIdPlugin } from '@milkdown/kit/preset/commonmark';
import { gfm } from '@milkdown/kit/preset/gfm';
import { describe, expect, it } from 'vitest';

import { headingIdsPlugin } from './headingIds';

async function headingIds(markdown: string, own: boolean) {
  const editor = Editor.make()
    .config((ctx) => {
      ctx.set(rootCtx, document.createElement('div'));
      ctx.set(defaultValueCtx, markdown);
    })
    .use(commonmark)
    .use(gfm);
  if (own) {
    await editor.remove(syncHeadingIdPlugin);
    editor.use(headingIdsPlugin);
  }
  await editor.create();
  const view = editor.ctx.get(editorViewCtx);
  const read = () => {
    const ids: string[] = [];
    view.state.doc.descendants((node) => {
      if (node.type.name === 'heading') ids.push(String(node.attrs['id']));
    });
    return ids;
  };
  const first = read();
  // A heading edited later follows its text.
  let end = 0;
  view.state.doc.descendants((node, position) => {
    if (end === 0 && node.type.name === 'heading') end = position + node.nodeSize - 1;
  });
  view.dispatch(view.state.tr.insertText(' More', end));
  const after = read();
  await editor.destroy();
  return { first, after };
}

describe('heading identifiers', () => {
  it('are the ones the kit gives, duplicates, headings in lists and quotes and edits included', async () => {
    const markdown = '# Title\n\ntext\n\n## Part\n\n> ## Part\n\n- item\n\n  ### Deep *one*\n\n#\n\n# Title\n';
    const own = await headingIds(markdown, true);
    expect(own).toEqual(await headingIds(markdown, false));
    expect(own.first.length).toBeGreaterThan(3);
  });
});
