import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

import { defaultValueCtx, Editor, parserCtx, remarkCtx, rootCtx, schemaCtx } from '@milkdown/kit/core';
import { commonmark } from '@milkdown/kit/preset/commonmark';
import { gfm } from '@milkdown/kit/preset/gfm';
import { ParserState } from '@milkdown/kit/transformer';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { configureEditorMarkdown, editorMarkdownSyntax } from './milkdown';
import { markdownFiles } from './testing';

// The page's tests run from web/.
const repository = `${resolve(process.cwd(), '..')}/`;

let editor: Editor;
beforeAll(async () => {
  editor = await Editor.make()
    .config((ctx) => {
      ctx.set(rootCtx, document.createElement('div'));
      ctx.set(defaultValueCtx, '');
      configureEditorMarkdown(ctx);
    })
    .use(commonmark)
    .use(gfm)
    .use(editorMarkdownSyntax)
    .create();
});
afterAll(async () => {
  await editor.destroy();
});

describe("the editor's reader gives the library reader's documents", () => {
  const written: Array<[string, string]> = [
    ['empty', ''],
    ['marks and links', '# Title\n\nSome **bold**, *italic*, `code`, ~~gone~~ and a [link](https://x.org "t").\n'],
    ['bare address and image', 'see https://x.org and www.y.org, ![alt](a.png)\n'],
    ['lists and tasks', '- a\n  - b\n\n1. one\n2. two\n\n- [ ] task\n- [x] done\n'],
    ['quote, rule, break', '> quoted\n> on two lines\n\n---\n\nline  \nbreak\n'],
    ['code and maths', '```js\nlet x = 1;\n```\n\n$$\nx^2\n$$\n\nInline $a+b$ and $$c$$, not $5 and $10.\n'],
    ['table', '| a | b |\n|---|:-:|\n| 1 | 2 |\n'],
    ['html and footnote', '<div>\nblock\n</div>\n\nText[^1] with <b>inline</b>.\n\n[^1]: The note.\n'],
  ];
  const notes = [...markdownFiles(join(repository, 'src/library/tutorial/notes')), ...markdownFiles(join(repository, 'src/appcore/demo'))];
  it.each([...written, ...notes.map((path): [string, string] => [path.slice(repository.length), readFileSync(path, 'utf8')])])('%s', (_name, markdown) => {
    const library = ParserState.create(editor.ctx.get(schemaCtx), editor.ctx.get(remarkCtx));
    const expected = library(markdown);
    const doc = editor.ctx.get(parserCtx)(markdown);
    expect(doc.toJSON()).toEqual(expected.toJSON());
  });
});
