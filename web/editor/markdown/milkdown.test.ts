import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

import { defaultValueCtx, Editor, parserCtx, remarkCtx, remarkPluginsCtx, rootCtx, schemaCtx, serializerCtx } from '@milkdown/kit/core';
import type { MilkdownPlugin } from '@milkdown/kit/ctx';
import { commonmark, remarkAddOrderInListPlugin, remarkLineBreak, remarkMarker } from '@milkdown/kit/preset/commonmark';
import { gfm } from '@milkdown/kit/preset/gfm';
import { ParserState } from '@milkdown/kit/transformer';
import { gfm as gfmSyntax } from 'micromark-extension-gfm';
import { gfmAutolinkLiteral } from 'micromark-extension-gfm-autolink-literal';
import type { Construct, Extension } from 'micromark-util-types';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';

import { addressKinds, withAddressKinds } from './addressGate';
import { joinedPasses, joinPasses } from './joinedPasses';
import { configureEditorMarkdown, editorMarkdownSyntax, remarkAddressGate, remarkTableGate } from './milkdown';
import { tableMayStart, withoutTable } from './tableGate';
import { gatePass, mayHoldDefinition, mayHoldHtml, passGates } from './passGates';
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
/** The same editor with the table construct tried on every text, as the library does. */
let untabled: Editor;
/** The same editor with the preset's passes over the tree run on every tree. */
let passesUngated: Editor;
/** The same editor with the preset's list numbering, line break and marker passes each walking the tree. */
let passesApart: Editor;
beforeAll(async () => {
  editor = await makeEditor(editorMarkdownSyntax);
  /** The editor without `gate`, which puts `entries` remark plug-ins in the processor. */
  const without = async (gate: MilkdownPlugin[], entries: number) => {
    const made = await makeEditor(editorMarkdownSyntax.filter((plugin) => !gate.includes(plugin)));
    expect(made.ctx.get(remarkPluginsCtx)).toHaveLength(editor.ctx.get(remarkPluginsCtx).length - entries);
    return made;
  };
  ungated = await without([remarkAddressGate].flat(), 1);
  untabled = await without([remarkTableGate].flat(), 1);
  passesUngated = await without([passGates], 0);
  passesApart = await without([joinPasses], 0);
});
afterAll(async () => {
  await editor.destroy();
  await ungated.destroy();
  await untabled.destroy();
  await passesUngated.destroy();
  await passesApart.destroy();
});

/** The syntax tree the processor reads, after every plug-in's pass (positions and link literals included). */
const tree = (from: Editor, markdown: string) => {
  const remark = from.ctx.get(remarkCtx);
  return remark.runSync(remark.parse(markdown), markdown);
};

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

describe('tables are looked for only in texts that can hold one', () => {
  const written: Array<[string, string]> = [
    ['no table, a rule and a heading underline', 'Words: a - b, c -- d.\n\n---\n\nTitle\n---\n\n- a\n- b\n'],
    ['table with pipes', '| a | b |\n|---|:-:|\n| 1 | 2 |\n'],
    ['table without outer pipes', 'a | b\n--|--\n1 | 2\n'],
    ['one column, left aligned, no pipe', 'head\n:--\nbody\n'],
    ['one column, right aligned, no pipe', 'head\n--:\nbody\n'],
    ['one column, centred, in a quote and a list', '> head\n> :-:\n\n- head\n  :-:\n'],
    ['delimiter row without a colon or pipe', 'head\n--\nbody\n'],
    ['pipe in code and escaped', 'Code `a | b` and a \\| b.\n\n```\na | b\n--|--\n```\n'],
    ['table interrupting a paragraph', 'Lead line\n| a |\n| - |\n| 1 |\n'],
    ['colon and dash apart', 'Time: 10 - 11, see: a-b.\n:\n-\n'],
  ];
  it.each([...written, ...noteCases()])('%s reads as with the construct', (_name, markdown) => {
    expect(tree(editor, markdown)).toEqual(tree(untabled, markdown));
    expect(editor.ctx.get(parserCtx)(markdown).toJSON()).toEqual(untabled.ctx.get(parserCtx)(markdown).toJSON());
  });

  it.each([
    ['plain words - and: colons', false],
    ['a | b', true],
    [':--', true],
    ['--:', true],
    ['a:\n-', false],
  ] as Array<[string, boolean]>)('%j can hold a table: %s', (text, expected) => {
    expect(tableMayStart(text)).toBe(expected);
  });

  it('drops only the table construct from the syntax', () => {
    const full = gfmSyntax();
    const names = (extension: Extension) => Object.values(extension.flow ?? {}).flatMap((entry) => [entry].flat().map((construct) => (construct as Construct).name));
    expect(names(full)).toContain('table');
    expect(names(withoutTable(full))).toEqual(names(full).filter((name) => name !== 'table'));
    expect({ ...withoutTable(full), flow: undefined }).toEqual({ ...full, flow: undefined });
  });

  it("leaves the table construct untried in the editor's reads of texts that cannot hold a table", () => {
    const syntax = editor.ctx.get(remarkCtx).data('micromarkExtensions') as Extension[];
    const table = syntax.flatMap((extension) => Object.values(extension.flow ?? {}).flat()).find((construct) => (construct as Construct)?.name === 'table') as Construct;
    const tried = vi.spyOn(table, 'tokenize');
    editor.ctx.get(parserCtx)('Plain words\nover two lines.\n');
    expect(tried).not.toHaveBeenCalled();
    editor.ctx.get(parserCtx)('Plain words | and a pipe\nover two lines.\n');
    expect(tried).toHaveBeenCalled();
  });
});

describe("the preset's passes over the tree run only on texts that can hold their nodes", () => {
  const written: Array<[string, string]> = [
    ['neither definitions nor HTML', 'A [link](https://x.org), [brackets] and [x][y], a: colon, 1 > 0.\n'],
    ['reference kinds', '[full][a], [collapsed][], [a] and ![image][a]\n\n[a]: https://a.org "T"\n'],
    ['definitions in a quote and a list, label over two lines', '> [q]: /q\n\n- [l\n  m]: /l\n\n[q] [l m]\n'],
    ['no space after the colon, destination on the next line', '[x] [y]\n\n[x]:/x\n[y]:\n/y\n'],
    ['undefined reference and a footnote', '[x][nowhere] and a note[^1].\n\n[^1]: The note.\n'],
    ['definition and HTML syntax inside code', '`[a]: /a <b>` and\n\n```\n[a]: /a\n<div>\n```\n\n[a]\n'],
    ['empty lines and items as breaks', 'a\n\n<br />\n\n- <br />\n- [ ] <br />\n\n> <br/>\n\nText <br> inline.\n'],
    ['HTML in containers', '> <div>quoted</div>\n\n- <span>item</span>\n\n<!-- note -->\n'],
  ];
  it.each([...written, ...noteCases()])('%s reads as with the passes', (_name, markdown) => {
    expect(tree(editor, markdown)).toEqual(tree(passesUngated, markdown));
    expect(editor.ctx.get(parserCtx)(markdown).toJSON()).toEqual(passesUngated.ctx.get(parserCtx)(markdown).toJSON());
  });

  it('runs a pass on texts that can hold its nodes and on trees of an unknown text', () => {
    const seen: string[] = [];
    const pass = gatePass(() => (_tree, file) => void seen.push(String(file?.value)), mayHoldDefinition)();
    for (const value of ['plain [a] words', '[a]: /a', '> [b]: /b', undefined]) pass!({}, { value });
    expect(seen).toEqual(['[a]: /a', '> [b]: /b', 'undefined']);
    expect([mayHoldDefinition('[a] :'), mayHoldDefinition('[^1]: n'), mayHoldHtml('a > b'), mayHoldHtml('<br>')]).toEqual([false, true, false, true]);
  });

  it("leaves the gated passes out of the editor's reads of texts without their nodes", () => {
    // A tree with a definition and HTML in a quote, told it was read from a text without either:
    // only gated passes leave both as they are.
    const passed = (from: Editor) => {
      const remark = from.ctx.get(remarkCtx);
      const read = remark.runSync(remark.parse('[a]: /a\n\n> <div>x</div>\n'), 'neither here') as unknown as { children: Array<{ type: string; children?: Array<{ type: string }> }> };
      return read.children.map((node) => [node.type, ...(node.children ?? []).map((child) => child.type)].join(' ')).join(', ');
    };
    expect(passed(editor)).toBe('definition, blockquote html');
    expect(passed(passesUngated)).toBe('blockquote paragraph');
  });
});

describe("the preset's list numbering, line break and marker passes in one walk", () => {
  const written: Array<[string, string]> = [
    ['ordered lists from 0, 1 and 7, nested in a bullet', '0. a\n1. b\n\n- x\n  7. c\n  8. d\n     1) e\n'],
    ['line endings: soft, hard, tab, CRLF, CR', 'a\nb  \nc\\\nd\t\ne\r\nf\rg\n'],
    ['line endings in emphasis, links, headings and cells', '*a\nb* [c\nd](/x) **e\n_f\ng_**\n\nh\n===\n\n| a |\n|---|\n| b |\n'],
    ['every marker, nested', '*a* _b_ **c** __d__ ***e*** _**f**_ *__g__*\n'],
    ['a reference and its definition over lines', '[a\nb][r] and ![i][r] *[c][r]*\n\n[r]: /r\n'],
    ['HTML and empty-line breaks beside texts', 'a\n<br />\n\n<br />\n\n> <div>\n> x\n\n- a\n  <b>b</b>\n'],
    ['breaks at the start and end of a text', '\\\na  \n*b*\nc\n'],
  ];
  it.each([...written, ...noteCases()])('%s reads as with the passes apart', (_name, markdown) => {
    expect(tree(editor, markdown)).toEqual(tree(passesApart, markdown));
    expect(editor.ctx.get(parserCtx)(markdown).toJSON()).toEqual(passesApart.ctx.get(parserCtx)(markdown).toJSON());
  });

  it("is the editor's, in the first pass's place, with the other two left out", () => {
    const passOf = (from: Editor, key: typeof remarkMarker.options.key) => {
      const entry = from.ctx.get(remarkPluginsCtx).find((candidate) => candidate.options === from.ctx.get(key));
      return (entry!.plugin as () => unknown)();
    };
    const keys = [remarkAddOrderInListPlugin, remarkLineBreak, remarkMarker].map((plugin) => plugin.options.key as typeof remarkMarker.options.key);
    expect(keys.map((key) => passOf(editor, key))).toEqual([joinedPasses, undefined, undefined]);
    expect(keys.map((key) => typeof passOf(passesApart, key))).toEqual(['function', 'function', 'function']);
  });
});

// A formula typed in the visual editor is text there, shown as maths: the file must hold it as
// maths, or the note reopens showing its dollars. A dollar the note escaped keeps its escape.
describe("the editor's writer and dollars typed as text", () => {
  it.each([
    ['an inline formula', 'b $y$ z', 'b $y$ z'],
    ['a display formula in a line', 'a $$x^2$$ b', 'a $$x^2$$ b'],
    ['a price', 'costs $5 and $10', 'costs $5 and $10'],
    ['a dollar the note escaped', 'costs \u2060$5', 'costs \\$5'],
    ['a dollar after a typed backslash', 'a \\$x$', 'a \\\\\\$x$'],
  ])('%s', (_name, text, written) => {
    const schema = editor.ctx.get(schemaCtx);
    const doc = schema.node('doc', null, [schema.node('paragraph', null, [schema.text(text)])]);
    expect(editor.ctx.get(serializerCtx)(doc).trim()).toBe(written);
  });

  it('reads a written formula back as the maths the editor showed', () => {
    const doc = editor.ctx.get(parserCtx)('b $y$ z\n');
    const kinds: string[] = [];
    doc.descendants((node) => {
      if (node.isInline) kinds.push(node.isText ? node.text! : `${node.type.name}:${String(node.attrs['value'])}`);
    });
    expect(kinds).toEqual(['b ', 'math_inline:y', ' z']);
  });
});
