// @vitest-environment happy-dom
import { editorStateOptionsCtx } from '@milkdown/kit/core';
import { syncHeadingIdPlugin, syncListOrderPlugin } from '@milkdown/kit/preset/commonmark';
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { TextSelection } from '@milkdown/kit/prose/state';
import type { EditorView } from '@milkdown/kit/prose/view';
import { $prose } from '@milkdown/kit/utils';
import { describe, expect, it } from 'vitest';
import { headingIdPlugin, withHeadingIds } from './headingIds';
import { listOrderPlugin } from './listOrder';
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

/** The headings' ids and the list items' labels of a document. */
function marks(doc: ProseNode): string[] {
  const found: string[] = [];
  doc.descendants((node, _position, parent) => {
    if (node.type.name === 'heading') found.push(`# ${node.attrs.id as string}`);
    if (node.type.name === 'list_item') found.push(`${parent?.type.name} ${node.attrs.label as string}`);
  });
  return found;
}

/** An editor with the list labels and the heading ids kept as the visual editor installs them. */
const ownView = (markdown: string): Promise<EditorView> =>
  testEditorView(markdown, async (editor) =>
    (await editor.remove([syncHeadingIdPlugin, syncListOrderPlugin]))
      .use($prose((ctx) => listOrderPlugin(ctx)))
      .use($prose((ctx) => headingIdPlugin(ctx))),
  );

describe('heading ids of blocks that come in', () => {
  it('are set in the step that brings them, so the view draws each heading once', async () => {
    const view = await ownView('# Plan\n\ntext\n');
    const { state } = view;
    const { heading, paragraph } = state.schema.nodes;
    const more = [
      heading.create({ level: 2 }, state.schema.text('Plan')),
      paragraph.create(null, state.schema.text('more')),
      heading.create({ level: 3 }, state.schema.text('Steps')),
    ];
    const appended = state.tr.insert(state.doc.content.size, more).setMeta('addToHistory', false);
    // The state the step makes, before any view has seen it.
    expect(marks(state.applyTransaction(appended).state.doc)).toEqual(['# plan', '# plan-#2', '# steps']);
    let drawn = 0;
    const updateState = view.updateState.bind(view);
    view.updateState = (next) => {
      drawn += 1;
      updateState(next);
    };
    view.dispatch(appended);
    expect(drawn).toBe(1);
    expect(marks(view.state.doc)).toEqual(['# plan', '# plan-#2', '# steps']);
  });

  it("leave the list labels to the user's step that also needs them", async () => {
    const view = await ownView('# Plan\n\n- one\n- two\n');
    let firstItem = -1;
    view.state.doc.descendants((node, position) => {
      if (firstItem < 0 && node.type.name === 'list_item') firstItem = position;
    });
    const first = view.state.doc.nodeAt(firstItem)!;
    // One step of the user's: the heading's text changes and the list's first item turns ordered.
    const tr = view.state.tr.setNodeMarkup(firstItem, undefined, { ...first.attrs, listType: 'ordered' }).insertText(' ahead', 5);
    view.dispatch(tr);
    expect(marks(view.state.doc)).toEqual(['# plan-ahead', 'ordered_list 1.', 'ordered_list 2.']);
  });

  it('are left alone while an input method composes, and set once it has ended', async () => {
    const view = await ownView('# Plan\n\ntext\n');
    view.dom.dispatchEvent(new CompositionEvent('compositionstart', { bubbles: true }));
    expect(view.composing).toBe(true);
    view.dispatch(view.state.tr.insertText(' ahead', 5));
    expect(marks(view.state.doc)).toEqual(['# plan']);
    view.dom.dispatchEvent(new CompositionEvent('compositionend', { bubbles: true }));
    expect(view.composing).toBe(false);
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, 3)));
    expect(marks(view.state.doc)).toEqual(['# plan-ahead']);
  });
});

describe('heading ids of the document an editor is made with', () => {
  it.each([
    ['repeats and an empty heading', '# Plan\n\n## Plan again\n\n## Plan\n\n##\n\n### Plan\n\ntext\n'],
    ['headings in a list and a quote', '# Top\n\n- # Top again\n\n  > ## Top again\n\n> # Top\n'],
    ['no heading', 'text\n\n- item\n'],
  ])('are in it before the view draws it, and the view changes nothing (%s)', async (_name, markdown) => {
    let madeWith: ProseNode | null = null;
    let again: ProseNode | null = null;
    const view = await testEditorView(markdown, async (editor) =>
      (await editor.remove(syncHeadingIdPlugin))
        .config((ctx) =>
          ctx.update(editorStateOptionsCtx, (previous) => (options) => {
            madeWith = options.doc ? withHeadingIds(ctx, options.doc) : null;
            // A document whose ids are right is not made anew.
            again = madeWith ? withHeadingIds(ctx, madeWith) : null;
            return previous({ ...options, doc: madeWith ?? undefined });
          }),
        )
        .use($prose((ctx) => headingIdPlugin(ctx))),
    );
    expect(view.state.doc).toBe(madeWith);
    expect(again).toBe(madeWith);
    const library = await testEditorView(markdown);
    expect(marks(view.state.doc)).toEqual(marks(library.state.doc));
  });
});
