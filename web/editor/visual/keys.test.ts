// @vitest-environment happy-dom
import { defaultValueCtx, Editor, editorViewCtx, rootCtx, serializerCtx } from '@milkdown/kit/core';
import { commonmark } from '@milkdown/kit/preset/commonmark';
import { gfm } from '@milkdown/kit/preset/gfm';
import { TextSelection } from '@milkdown/kit/prose/state';
import { afterEach, describe, expect, it } from 'vitest';
import { codeOverHtml, handleVisualKey, type KeyTableHooks } from './keys';

let editors: Editor[] = [];
afterEach(async () => {
  for (const editor of editors) await editor.destroy();
  editors = [];
  document.body.innerHTML = '';
});

/**
 * Runs `key` in an editor holding `markdown` with the caret where "|" stands, and answers the
 * Markdown afterwards with the caret shown as "|" again (or "unhandled" when the key table let
 * the library have the key).
 */
async function press(markdown: string, key: string, modifiers: Partial<KeyboardEventInit> = {}, caretMark = '|') {
  const caret = markdown.indexOf(caretMark);
  const root = document.createElement('div');
  document.body.append(root);
  const editor = await Editor.make()
    .config((ctx) => {
      ctx.set(rootCtx, root);
      ctx.set(defaultValueCtx, markdown.replace(caretMark, '\u2063'));
    })
    .use(commonmark)
    .use(gfm)
    .create();
  editors.push(editor);
  const view = editor.ctx.get(editorViewCtx);
  let marker = -1;
  view.state.doc.descendants((node, position) => {
    if (node.isText && node.text?.includes('\u2063') && marker < 0) marker = position + node.text.indexOf('\u2063');
  });
  if (caret >= 0 && marker >= 0) {
    const tr = view.state.tr.delete(marker, marker + 1);
    view.dispatch(tr.setSelection(TextSelection.create(tr.doc, marker)));
  }
  const calls: string[] = [];
  const hooks: KeyTableHooks = {
    focusNoteList: () => calls.push('list'),
    openSlashMenu: () => calls.push('slash'),
    commitNow: () => calls.push('commit'),
    newItemMarker: () => '@',
  };
  let dispatches = 0;
  const dispatch = view.dispatch.bind(view);
  view.dispatch = (tr) => {
    dispatches += 1;
    dispatch(tr);
  };
  const handled = handleVisualKey(view, new KeyboardEvent('keydown', { key, ...modifiers }), editor.ctx, hooks);
  const { from } = view.state.selection;
  const shown = view.state.tr.insertText('\u2063', from).doc;
  // Bare Milkdown writes "*" bullets; the file dialect is the conversion's business, not the keys'.
  const text = editor.ctx.get(serializerCtx)(shown).replace('\u2063', caretMark).replace(/^(\s*)\* /gm, '$1- ').trim();
  return { handled, text, calls, dispatches };
}

describe('key table', () => {
  // "^" is the caret here: the pipes are the table's.
  it.each([
    ['Tab in the last cell: nothing typed into it', '| a | b |\n| - | - |\n| c | d^ |', 'Tab', {}, '| a | b |\n| - | - |\n| c | d^ |'],
    ["Shift+Enter in a cell: the cell's line break", '| a | b |\n| - | - |\n| c^d | e |', 'Enter', { shiftKey: true }, '| a | b |\n| - | - |\n| c<br>^d | e |'],
  ])('%s', async (_name, markdown, key, modifiers, after) => {
    const result = await press(markdown, key, modifiers, '^');
    // Bare Milkdown pads the cells; the padding is the file dialect's business.
    expect([result.handled, result.text.replace(/ +/g, ' ').replace(/-+/g, '-')]).toEqual([true, after]);
  });

  it.each([
    ['- one\n- |two', '- one\n- |\n- two'],
    ['- [ ] a\n- [x] |b', '- [ ] a\n- [ ] |\n- [x] b'],
    ['- [ ] todo|', '- [ ] todo\n- [ ] @|'],
    ['- [x] do|ne', '- [x] do\n- [x] @|ne'],
    ['- [x] done|\n\nnext', '- [x] done\n\n|next'],
    ['- [x] done|', '- [x] done\n\n|'],
    ['- plain|', '- plain\n- |'],
  ])('Enter in %j', async (markdown, after) => {
    const result = await press(markdown, 'Enter');
    expect([result.handled, result.text]).toEqual([true, after]);
  });

  it('splits a task and puts the new-item marker in, in one step', async () => {
    // The new item's view restores the selection it saw when it was made: the caret after the marker.
    expect((await press('- [ ] todo|', 'Enter')).dispatches).toBe(1);
  });

  it.each([
    ['- |', 'an empty item'],
    ['1. one|', 'an ordered item at its end'],
    ['para|graph', 'a paragraph'],
  ])('leaves Enter in %j (%s) to the library', async (markdown) => {
    expect((await press(markdown, 'Enter')).handled).toBe(false);
  });

  it('turns "-" and Space at the start of a heading into a bullet item', async () => {
    const result = await press('# -|Title', ' ');
    expect([result.handled, result.text]).toEqual([true, '- |Title']);
  });

  it('opens the slash menu on "/" in an empty paragraph, not in an empty list item', async () => {
    expect((await press('text\n\n|', '/')).calls).toEqual(['slash']);
    expect((await press('- |', '/')).handled).toBe(false);
  });

  it('types a newline for Enter in a code block', async () => {
    const result = await press('```\nlet a|\n```', 'Enter');
    expect([result.handled, result.text]).toEqual([true, '```\nlet a\n|\n```']);
  });

  it('deletes forward at the start of a task and commits at once', async () => {
    const result = await press('- [ ] |xtask\n- [ ] b', 'Delete');
    expect([result.handled, result.text, result.calls]).toEqual([true, '- [ ] |task\n- [ ] b', ['commit']]);
  });

  it('sends Control+Left at the start of a block to the note list', async () => {
    expect((await press('|start', 'ArrowLeft', { ctrlKey: true })).calls).toEqual(['list']);
    expect((await press('st|art', 'ArrowLeft', { ctrlKey: true })).handled).toBe(false);
  });
});

describe('inline code over a selection that holds inline HTML', () => {
  it.each([
    ['the text marked, the tags kept', 'Press <kbd>Ctrl</kbd> now.', 'Press Ctrl', '`Press `<kbd>`Ctrl`</kbd> now.'],
    ['taken off again', '`Press `<kbd>`Ctrl`</kbd> now.', 'Press Ctrl', 'Press <kbd>Ctrl</kbd> now.'],
    ['no HTML: the library toggles', 'Press Ctrl now.', 'Press Ctrl', null],
  ])('%s', async (_name, markdown, selected, after) => {
    const root = document.createElement('div');
    document.body.append(root);
    const editor = await Editor.make()
      .config((ctx) => {
        ctx.set(rootCtx, root);
        ctx.set(defaultValueCtx, markdown);
      })
      .use(commonmark)
      .use(gfm)
      .create();
    editors.push(editor);
    const view = editor.ctx.get(editorViewCtx);
    // From the start of the paragraph to the end of the last word selected.
    const last = selected.split(' ').pop()!;
    let to = -1;
    view.state.doc.descendants((node, position) => {
      if (node.isText && node.text!.includes(last) && to < 0) to = position + node.text!.indexOf(last) + last.length;
    });
    const state = view.state.apply(view.state.tr.setSelection(TextSelection.create(view.state.doc, 1, to)));
    const tr = codeOverHtml(state);
    expect(tr && editor.ctx.get(serializerCtx)(tr.doc).trim()).toBe(after);
  });
});
