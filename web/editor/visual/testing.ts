// The editor library set up for the visual editor's unit tests: CommonMark and GitHub's additions
// over a note, mounted in the test's document.
import { defaultValueCtx, Editor, editorViewCtx, rootCtx } from '@milkdown/kit/core';
import { commonmark } from '@milkdown/kit/preset/commonmark';
import { gfm } from '@milkdown/kit/preset/gfm';
import type { EditorView } from '@milkdown/kit/prose/view';
import { afterEach } from 'vitest';

const made: Editor[] = [];

/** Destroys the editors each test of the file made with `testEditorView`, after it. */
export function destroyTestEditorsAfterEach(): void {
  afterEach(async () => {
    for (const editor of made.splice(0)) await editor.destroy();
    document.body.innerHTML = '';
  });
}

/** The view of an editor holding `markdown`; `adjust` changes the set-up before the editor is made. */
export async function testEditorView(markdown: string, adjust?: (editor: Editor) => Promise<Editor>): Promise<EditorView> {
  const root = document.createElement('div');
  document.body.append(root);
  let editor = Editor.make()
    .config((ctx) => {
      ctx.set(rootCtx, root);
      ctx.set(defaultValueCtx, markdown);
    })
    .use(commonmark)
    .use(gfm);
  if (adjust) editor = await adjust(editor);
  await editor.create();
  made.push(editor);
  return editor.ctx.get(editorViewCtx);
}
