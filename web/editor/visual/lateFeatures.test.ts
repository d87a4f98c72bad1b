import { editorStateCtx, editorViewCtx, type Editor } from '@milkdown/kit/core';
import { history, redoCommand, undoCommand } from '@milkdown/kit/plugin/history';
import { paragraphSchema } from '@milkdown/kit/preset/commonmark';
import { Plugin, TextSelection } from '@milkdown/kit/prose/state';
import type { EditorView } from '@milkdown/kit/prose/view';
import { $ctx, $prose, $view, callCommand } from '@milkdown/kit/utils';
import { describe, expect, it } from 'vitest';
import { lateFeatureSlot, startLateFeatures } from './lateFeatures';
import { destroyTestEditorsAfterEach, testEditorView } from './testing';

destroyTestEditorsAfterEach();

const enter = () => new KeyboardEvent('keydown', { key: 'Enter' });
const pressEnter = (view: EditorView) => view.someProp('handleKeyDown', (handle) => handle(view, enter()));

/** A feature as the library's features are written: a configured slice, a key handler, a node view. */
function feature(keys: string[]) {
  const label = $ctx('plain', 'late-label');
  return (editor: Editor) =>
    editor
      .config((ctx) => ctx.set(label.key, 'configured'))
      .use(label)
      .use(
        $prose(
          (ctx) =>
            new Plugin({
              props: {
                handleKeyDown: (_view, event) => {
                  if (event.key !== 'Enter') return false;
                  keys.push(`late:${ctx.get(label.key)}`);
                  return true;
                },
              },
            }),
        ),
      )
      .use($view(paragraphSchema.node, () => () => ({ dom: document.createElement('p') })));
}

async function editorWithSlot(keys: string[]) {
  let made: Editor | null = null;
  const view = await testEditorView('one\n\ntwo', async (editor) => {
    made = editor;
    return editor
      .use(history)
      .use(lateFeatureSlot())
      .use($prose(() => new Plugin({ props: { handleKeyDown: () => (keys.push('after'), true) } })));
  });
  return { editor: made! as Editor, view };
}

describe('features started in an editor already made', () => {
  it('keep the document, the selection and the undo history, and run their configuration', async () => {
    const keys: string[] = [];
    const { editor, view } = await editorWithSlot(keys);
    view.dispatch(view.state.tr.insertText('!', 4));
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, 2, 4)));
    const doc = view.state.doc;
    const container = view.dom.parentElement;

    const started = await startLateFeatures(editor, feature(keys));

    expect(view.state.doc).toBe(doc);
    // The editor's element stays where it was (moved, it would lose the focus).
    expect(view.dom.parentElement).toBe(container);
    expect(container?.isConnected).toBe(true);
    expect([view.state.selection.from, view.state.selection.to]).toEqual([2, 4]);
    expect(editor.ctx.get(editorStateCtx)).toBe(view.state);
    expect([...started.nodeViews.keys()]).toEqual(['paragraph']);
    editor.action(callCommand(undoCommand.key));
    expect(view.state.doc.textContent).toBe('onetwo');
    editor.action(callCommand(redoCommand.key));
    expect(view.state.doc.textContent).toBe('one!two');
    expect(editor.ctx.get(editorViewCtx)).toBe(view);
    pressEnter(view);
    expect(keys).toEqual(['late:configured']);
  });

  it('take their key handlers before the plug-ins used after the slot and the editor keymaps', async () => {
    const keys: string[] = [];
    const { editor, view } = await editorWithSlot(keys);
    pressEnter(view);
    expect(keys).toEqual(['after']);
    await startLateFeatures(editor, feature(keys));
    const before = view.state.doc;
    pressEnter(view);
    expect(keys).toEqual(['after', 'late:configured']);
    expect(view.state.doc).toBe(before);
  });
});
