// @vitest-environment happy-dom
import { syncHeadingIdPlugin } from '@milkdown/kit/preset/commonmark';
import { $prose } from '@milkdown/kit/utils';
import { describe, expect, it } from 'vitest';
import { headingIdPlugin } from './headingIds';
import { destroyTestEditorsAfterEach, testEditorView } from './testing';

destroyTestEditorsAfterEach();

/** The headings' ids in an editor holding `markdown`, after text is typed at the end of its first heading. */
async function headingIds(markdown: string, own: boolean): Promise<string[]> {
  const view = await testEditorView(
    markdown,
    own ? async (editor) => (await editor.remove(syncHeadingIdPlugin)).use($prose((ctx) => headingIdPlugin(ctx))) : undefined,
  );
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
