import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

import { defaultValueCtx, Editor, parserCtx, remarkCtx, remarkPluginsCtx, rootCtx, schemaCtx } from '@milkdown/kit/core';
import type { MilkdownPlugin } from '@milkdown/kit/ctx';
import { commonmark } from '@milkdown/kit/preset/commonmark';
import { gfm } from '@milkdown/kit/preset/gfm';
import { ParserState } from '@milkdown/kit/transformer';
import { gfm as gfmSyntax } from 'micromark-extension-gfm';
import { gfmAutolinkLiteral } from 'micromark-extension-gfm-autolink-literal';
import type { Construct, Extension } from 'micromark-util-types';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';

import { addressKinds, withAddressKinds } from './addressGate';
import { configureEditorMarkdown, editorMarkdownSyntax, remarkAddressGate } from './milkdown';
import { markdownFiles } from './testing';

// The page's tests run from web/.
const repository = `${resolve(process.cwd(), '..')}/`;

function makeEditor(syntax: MilkdownPlugin[]): Promise<Editor> {
  return Editor.make()
    .config((ctx) => {
      ctx.set(rootCtx, document.createElement('div'));
      ctx.set(defaultValueCtx, '');
      configureEditorMarkdown(ctx);
    })
    .use(commonmark)
    .use(gfm)
    .use(syntax)
    .create();
}

let editor: Editor;
/** The same editor with every bare-address construct tried on every text, as the library does. */
let ungated: Editor;
beforeAll(async () => {
  editor = await makeEditor(editorMarkdownSyntax);
  const gate: MilkdownPlugin[] = [remarkAddressGate].flat();
  ungated = await makeEditor(editorMarkdownSyntax.filter((plugin) => !gate.includes(plugin)));
  expect(ungated.ctx.get(remarkPluginsCtx)).toHaveLength(editor.ctx.get(remarkPluginsCtx).length - 1);
});
afterAll(async () => {
  await editor.destroy();
  await ungated.destroy();
});

const notes = [...markdownFiles(join(repository, 'src/library/tutorial/notes')), ...markdownFiles(join(repository, 'src/appcore/demo'))];
const noteCases = () => notes.map((path): [string, string] => [path.slice(repository.length), readFileSync(path, 'utf8')]);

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
  it.each([...written, ...noteCases()])('%s', (_name, markdown) => {
    const library = ParserState.create(editor.ctx.get(schemaCtx), editor.ctx.get(remarkCtx));
    const expected = library(markdown);
    const doc = editor.ctx.get(parserCtx)(markdown);
    expect(doc.toJSON()).toEqual(expected.toJSON());
  });
});

describe('bare addresses are looked for only in texts that can hold one', () => {
  /** The syntax tree the processor reads, after every plug-in's pass (positions and link literals included). */
  const tree = (from: Editor, markdown: string) => {
    const remark = from.ctx.get(remarkCtx);
    return remark.runSync(remark.parse(markdown), markdown);
  };
  const written: Array<[string, string]> = [
    ['no address at all', '# Plain\n\nWords, numbers 1.5 and a_b+c-d.e, nothing more.\n'],
    ['a mail address', 'Write to me.you+tag@mail.example.org today.\n'],
    ['a www address', 'See www.example.com/path?q=1 and www.x.org.\n'],
    ['addresses with schemes', 'See http://x.org and https://y.org/a_(b) then.\n'],
    ['mixed case', 'WWW.EXAMPLE.COM, Www.x.org, HTTPS://X.ORG, HtTp://y.org and ME@X.ORG.\n'],
    ['every kind in one paragraph', 'a@b.org www.c.org http://d.org\n'],
    ['xmpp and mailto', 'Chat at xmpp:me@chat.example.org/home or mailto:me@x.org.\n'],
    ['addresses inside links', '[www.x.org](https://y.org) [me@x.org](mailto:z@y.org) [see https://x.org][r]\n\n[r]: https://r.org\n'],
    ['address in a link destination only', 'A [link](https://example.com/1) and ![image](http://x.org/a.png).\n'],
    ['unbalanced bracket before an address', '[ www.x.org and [a https://y.org\n'],
    ['addresses in code', 'Code `www.x.org a@b.org https://c.org` here.\n\n```\nwww.x.org a@b.org https://c.org\n```\n'],
    ['angle-bracket autolinks', '<https://x.org> and <me@x.org>\n'],
    ['www address with an escaped dot', 'See www\\.x.org now.\n'],
    ['mail address with a referenced @', 'Write to a&#64;b.org now.\n'],
    ['mail address with an escaped @', 'Write to a\\@b.org now.\n'],
    ['scheme with a referenced letter', 'See h&#116;tp://x.org now.\n'],
    ['scheme with an escaped colon', 'See http\\://y.org now.\n'],
    ['address in table, heading, quote, list and footnote', '# www.x.org\n\n| a@b.org | https://c.org |\n|---|---|\n\n> www.q.org\n\n- me@x.org\n\nNote[^1]\n\n[^1]: https://f.org\n'],
    ['triggers without an address', 'An @ alone, www. at the end, http:// and nothing after, www.\n'],
    ['address after inline maths and emphasis', '$x$ www.x.org *a@b.org* **https://c.org**\n'],
  ];
  it.each([...written, ...noteCases()])('%s reads as with every construct', (_name, markdown) => {
    expect(tree(editor, markdown)).toEqual(tree(ungated, markdown));
    expect(editor.ctx.get(parserCtx)(markdown).toJSON()).toEqual(ungated.ctx.get(parserCtx)(markdown).toJSON());
  });

  const kinds = (bits: number) => ['mail', 'www', 'scheme'].filter((_, bit) => bits & (1 << bit));
  it.each([
    ['plain words', []],
    ['me@x.org', ['mail']],
    ['an @ alone', ['mail']],
    ['WwW.x', ['www']],
    ['www', []],
    ['wwwx.org', []],
    ['HTTPS://x', ['scheme']],
    ['http:/x.org', []],
    ['https:x.org', []],
    ['hTtP://x', ['scheme']],
    ['a@b www.c http://d', ['mail', 'www', 'scheme']],
  ] as Array<[string, string[]]>)('%s can hold %j', (text, expected) => {
    expect(kinds(addressKinds(text))).toEqual(expected);
  });

  const full = gfmSyntax();
  const record = (extension: Extension) => Object.entries(extension.text ?? {}).map(([code, entry]) => [code, [entry].flat().map((construct) => (construct as Construct).name ?? '')]);
  it('keeps every other construct of the syntax in its place and drops only the kinds left out', () => {
    const addressNames = ['emailAutolink', 'wwwAutolink', 'protocolAutolink'];
    expect(record(withAddressKinds(full, 0b111))).toEqual(record(full));
    for (let bits = 0; bits < 0b111; bits++) {
      const left = addressNames.filter((_, bit) => !(bits & (1 << bit)));
      const expected = record(full)
        .map(([code, names]) => [code, (names as string[]).filter((name) => !left.includes(name))])
        .filter(([, names]) => names.length > 0);
      expect(record(withAddressKinds(full, bits))).toEqual(expected);
      expect({ ...withAddressKinds(full, bits), text: undefined }).toEqual({ ...full, text: undefined });
    }
  });

  it("leaves the mail construct untried in the editor's reads of texts without an @", () => {
    const mail = gfmAutolinkLiteral().text![48] as Construct;
    const tried = vi.spyOn(mail, 'tokenize');
    editor.ctx.get(parserCtx)('Plain words and www.x.org, https://y.org.\n');
    expect(tried).not.toHaveBeenCalled();
    editor.ctx.get(parserCtx)('Plain words and a@b.org.\n');
    expect(tried).toHaveBeenCalled();
  });
});
