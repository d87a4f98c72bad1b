import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

import type { Mark } from '@milkdown/kit/prose/model';
import { Transform } from '@milkdown/kit/prose/transform';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { createMarkdownEngine, type MarkdownEngine } from './engine';
import { toEditorMarkdown } from './layout';
import { fenceOpening } from './milkdown';
import { editorMarkdownToFile } from './pipeline';
import { describeDifference, firstDifference, openNote, roundTrip, saveNote } from './roundTrip';
import { markdownFiles } from './testing';

// The page's tests run from web/.
const repository = `${resolve(process.cwd(), '..')}/`;

let engine: MarkdownEngine;
beforeAll(async () => {
  engine = await createMarkdownEngine();
});
afterAll(async () => {
  await engine.destroy();
});

describe('round trip of real notes through the visual editor', () => {
  const notes = [
    ...markdownFiles(join(repository, 'src/library/tutorial/notes')),
    ...markdownFiles(join(repository, 'src/appcore/demo')),
  ];

  it('finds the tutorial and demo notes', () => {
    expect(notes.filter((path) => path.includes('tutorial')).length).toBe(41);
    expect(notes.some((path) => path.includes('demo'))).toBe(true);
  });

  it.each([
    ['empty lines ignored, soft breaks shown', { emptyLines: false, softBreaks: true }],
    ['empty lines ignored, soft breaks off', { emptyLines: false, softBreaks: false }],
    ['empty lines rendered, soft breaks shown', { emptyLines: true, softBreaks: true }],
    ['empty lines rendered, soft breaks off', { emptyLines: true, softBreaks: false }],
  ])('gives every note back byte for byte (%s)', (_name, layout) => {
    const changed = notes.flatMap((path) => {
      const { difference } = roundTrip(engine, readFileSync(path, 'utf8'), layout);
      return difference ? [describeDifference(path.slice(repository.length), difference)] : [];
    });
    expect(changed).toEqual([]);
  });

  it.each([
    ['empty lines ignored', { emptyLines: false, softBreaks: true }],
    ['empty lines rendered', { emptyLines: true, softBreaks: true }],
  ])('changes only the edited line when a text block is edited (%s)', { timeout: 30_000 }, (_name, layout) => {
    const spread = notes.flatMap((path) => {
      const text = readFileSync(path, 'utf8');
      const note = openNote(engine, text, layout);
      const doc = note.doc;
      const ends: number[] = [];
      doc.descendants((node, pos) => {
        const shown = node.textContent;
        if (node.isTextblock && node.type.name !== 'code_block' && shown.trim() !== '' && !shown.includes('\u200b')) {
          ends.push(pos + node.nodeSize - 1);
        }
      });
      // Every third block, up to twelve a note.
      return ends.filter((_end, k) => k % 3 === 0).slice(0, 12).flatMap((end) => {
        const edited = new Transform(doc).insert(end, doc.type.schema.text(' EDITED')).doc;
        const written = saveNote(engine, note, edited, layout).text;
        const before = text.split('\n');
        const after = written.split('\n');
        const changed = after.filter((line, i) => line !== before[i]);
        const ok = before.length === after.length && changed.length === 1 && changed[0]!.includes(' EDITED');
        return ok ? [] : [`${path.slice(repository.length)}: ${JSON.stringify(changed.slice(0, 3))}`];
      });
    });
    expect(spread).toEqual([]);
  });
});

describe('maths survives byte for byte', () => {
  it.each([
    ['escaped braces', 'Set $\\{x\\}$ here.\n'],
    ['a TeX line break', 'Lines $a \\\\ b$ here.\n'],
    ['TeX spacing', 'Space $\\,x\\!$ here.\n'],
    ['a display block', 'Before.\n\n$$\n\\begin{aligned} a &= b \\\\ c &= d \\end{aligned}\n$$\n\nAfter.\n'],
    ['double dollars inline', 'Inline $$x^2$$ here.\n'],
    ['an escaped dollar is no maths', 'It costs \\$5, not $6.\n'],
    ['maths in a list', '- item $\\{a\\}$\n- item\n'],
  ])('%s', (_name, text) => {
    expect(roundTrip(engine, text).difference).toBeNull();
  });

  it('reads an escaped dollar as text, marked for the maths scan, and maths as maths', () => {
    const doc = engine.parse('\\$5 and $\\{x\\}$');
    const kinds: string[] = [];
    doc.descendants((node) => {
      if (node.isInline) kinds.push(node.isText ? `text:${node.text}` : `${node.type.name}:${node.attrs['value']}`);
    });
    expect(kinds).toEqual(['text:\u2060$5 and ', 'math_inline:\\{x\\}']);
    expect(engine.serialize(doc)).toBe('\\$5 and $\\{x\\}$\n');
  });
});

describe('layout the editor does not own', () => {
  it.each([
    ['blank lines around an image', 'para\n\n![](a.png)\n\npara\n'],
    ['an image inside a paragraph', 'para\n![](a.png)\npara\n'],
    ['a code block with blank lines', '```\n\n\na\n\n\n```\n'],
    ['a code block with Markdown in it', '```md\n+ a\n* b\n\\& \\+ x  \n```\n'],
    ['inline code with escapes', 'use `\\&` and `a\\` here\n'],
    ['a bare address', 'Visit https://example.com/a_b now.\n'],
    ['explicit line breaks', 'one  \ntwo\\\nthree\n'],
    ['separate lists', '* a\n* b\n\n- c\n\n1. d\n'],
    ['callouts', '> [!WARNING] Careful\n> text\n'],
    ['an empty task item', '- [ ] \n- [x] done\n'],
    ['a code block ending in blank lines', '```js\nlet a;\n\n\n```\n'],
    ['headings on consecutive lines', '# One\n## Two\ntext\n'],
    ['plus bullets', '+ one\n+ two\n'],
    ['a highlight span', 'A <span style="background-color: #ff0">word</span> here\n'],
    ['a numbered point inside a bullet', '- 1. first\n'],
    ['reference links', 'See [the guide][g].\n\n[g]: https://example.com "Guide"\n'],
    ['the file\'s own spelling', '• dot\n\n1) one\n2) two\n\nTitle\n=====\n\n***\n\n- [X] done\n\n1. a\n1. b\n\n  - indented\n'],
    ['Windows line endings and a byte-order mark', '\ufeff# Title\r\n\r\ntext\r\nmore\r\n\r\n- a\r\n'],
  ])('%s', (_name, text) => {
    expect(roundTrip(engine, text).difference).toBeNull();
  });

  it('shows three empty lines as three empty paragraphs and writes them back', () => {
    const text = 'a\n\n\n\nb\n';
    let empty = 0;
    engine.parse(toEditorMarkdown(text, { emptyLines: true })).descendants((node) => {
      if (node.type.name === 'paragraph' && node.textContent === '\u200b') empty++;
    });
    expect(empty).toBe(3);
    expect(roundTrip(engine, text, { emptyLines: true }).difference).toBeNull();
  });

  it('keeps an empty task item as written, and writes a new one as "- [ ] "', () => {
    expect(roundTrip(engine, '- [ ]\n').result).toBe('- [ ]\n');
    expect(editedAfter('- [ ]\n\nend\n', 'end')).toBe('- [ ]\n\nend EDITED\n');
    expect(editorMarkdownToFile('- [ ] <br />\n', { content: '' })).toBe('- [ ] ');
  });
});

/** The note as the editor writes it after " EDITED" was typed at the end of its paragraph holding `target`. */
function editedAfter(text: string, target: string): string {
  const note = openNote(engine, text);
  const doc = note.doc;
  let end = -1;
  doc.descendants((node, pos) => {
    if (end < 0 && node.isTextblock && node.textContent.includes(target)) end = pos + node.nodeSize - 1;
  });
  expect(end).toBeGreaterThan(0);
  const edited = new Transform(doc).insert(end, doc.type.schema.text(' EDITED')).doc;
  return saveNote(engine, note, edited).text;
}

describe('an edit elsewhere leaves the rest as written', () => {
  it.each([
    ['separate "*" and "-" lists', '* a\n* b\n\n- c\n\nend\n', '* a\n* b\n\n- c\n\nend EDITED\n'],
    ['"+" bullets', '+ one\n+ two\n\nend\n', '+ one\n+ two\n\nend EDITED\n'],
    ['a soft-broken paragraph', 'one\ntwo\n\nend\n', 'one\ntwo\n\nend EDITED\n'],
    ['an empty task item', '- [ ] \n- [x] done\n\nend\n', '- [ ] \n- [x] done\n\nend EDITED\n'],
    ['a code block ending in blank lines', '```\ncode\n\n\n```\nend\n', '```\ncode\n\n\n```\nend EDITED\n'],
    ['consecutive headings', '# One\n## Two\nend\n', '# One\n## Two\nend EDITED\n'],
    ['a highlight', '<span style="background-color:#f00">hot</span> word\n\nend\n', '<span style="background-color:#f00">hot</span> word\n\nend EDITED\n'],
    ['blank lines around an image', 'para\n\n![](a.png)\n\nend\n', 'para\n\n![](a.png)\n\nend EDITED\n'],
    ['an image inside a paragraph', 'para\n![](a.png)\n\nend\n', 'para\n![](a.png)\n\nend EDITED\n'],
    ['maths in the edited paragraph', 'Set $\\{x\\}$ and $a \\\\ b$, \\$5 end\n', 'Set $\\{x\\}$ and $a \\\\ b$, \\$5 end EDITED\n'],
    ['display maths', '$$\n\\,x\\!\n$$\n\nend\n', '$$\n\\,x\\!\n$$\n\nend EDITED\n'],
    ['a fenced latex block', '```latex\n\\frac{a}{b}\n```\n\nend\n', '```latex\n\\frac{a}{b}\n```\n\nend EDITED\n'],
  ])('%s', (_name, text, written) => {
    expect(editedAfter(text, 'end')).toBe(written);
  });

  it('keeps the other list\'s bullets when one list is edited', () => {
    expect(editedAfter('* a\n* b\n\n- c\n', 'a')).toBe('* a EDITED\n* b\n\n- c\n');
  });
});

describe("the editor's Markdown syntax", () => {
  it('writes a bare address bare, and a link whose text changed with brackets', () => {
    const doc = engine.parse('see https://x.org now');
    expect(engine.serialize(doc)).toBe('see https://x.org now\n');
    let start = -1;
    let marks: readonly Mark[] = [];
    doc.descendants((node, pos) => {
      if (node.isText && node.text === 'https://x.org') {
        start = pos;
        marks = node.marks;
      }
    });
    const edited = new Transform(doc).insert(start, doc.type.schema.text('my ', marks)).doc;
    expect(engine.serialize(edited)).toBe('see [my https://x.org](https://x.org) now\n');
    const link = marks[0]!;
    const retargeted = new Transform(doc)
      .removeMark(start, start + 13, link.type)
      .addMark(start, start + 13, link.type.create({ ...link.attrs, href: 'https://y.org' })).doc;
    expect(engine.serialize(retargeted)).toBe('see [https://x.org](https://y.org) now\n');
  });

  it.each([
    ['a www address', 'go to www.x.org now\n'],
    ['a mail address', 'write to me@x.org now\n'],
    ['an address in angle brackets', 'see <https://x.org> now\n'],
  ])('keeps %s as written', (_name, markdown) => {
    expect(engine.roundTrip(markdown)).toBe(markdown);
  });

  it.each([
    ['tables with one space around cells', '| a | b |\n|---|:-:|\n| long cell | c |\n', '| a | b |\n| - | :-: |\n| long cell | c |\n'],
    ['display maths as "$$" and a latex fence as a fence', '$$\nx\n$$\n\n```latex\ny\n```\n', '$$\nx\n$$\n\n```latex\ny\n```\n'],
    ['inline maths with its own dollars', '$$a$$ and $b$\n', '$$a$$ and $b$\n'],
    ['a fence with text after its language', '```python title="x.py"\nprint(1)\n```\n', '```python title="x.py"\nprint(1)\n```\n'],
    ['a tilde fence', '~~~js\nlet a\n~~~\n', '~~~js\nlet a\n~~~\n'],
    ['a longer fence', '````md\nx\n````\n', '````md\nx\n````\n'],
    ['a fence in a list item and in a quote', '- a\n\n  ~~~ js x\n  b\n  ~~~\n\n> ```` y\n> z\n> ````\n', '- a\n\n  ~~~ js x\n  b\n  ~~~\n\n> ```` y\n> z\n> ````\n'],
  ])('%s', (_name, markdown, written) => {
    expect(engine.roundTrip(markdown)).toBe(written);
  });

  it.each([
    ['the same language', '~~~js title="a"', 'js', 'x', '~~~js title="a"'],
    ['another language', '~~~js title="a"', 'ts', 'x', '~~~ts title="a"'],
    ['no language left', '~~~js title="a"', '', 'x', '~~~'],
    ['code holding a run of the fence', '```py', 'py', 'a\n````\nb', '`````py'],
    ['a block never read from a note', null, 'js', 'x', null],
  ])('opens a fence it read with its own line: %s', (_name, opening, language, code, written) => {
    expect(fenceOpening(opening, language, code)).toBe(written);
  });
});

describe('an address typed into a paragraph', () => {
  /** "see" and `typed` after it (the part after "|" in italics), saved: the note's new text. */
  const typeAfterSee = (typed: string) => {
    const note = openNote(engine, 'see\n');
    const [plain, italic] = typed.split('|') as [string, string | undefined];
    const { schema } = note.doc.type;
    const nodes = [schema.text(plain), ...(italic ? [schema.text(italic, [schema.marks['emphasis']!.create()])] : [])];
    const edited = new Transform(note.doc).insert(4, nodes).doc;
    return { text: saveNote(engine, note, edited).text, shown: edited.textContent };
  };

  it.each([
    ['a web address', ' https://x.y/z', 'see https://x.y/z\n'],
    ['a web address and a full stop', ' https://x.y/z. Then', 'see https://x.y/z. Then\n'],
    ['a mail link', ' mailto:me@x.y', 'see mailto:me@x.y\n'],
    ['a mail address', ' me@x.y', 'see me@x.y\n'],
    ['a www address', ' www.x.y', 'see www.x.y\n'],
    ['colons that start no address', ' a:b, ps:/x and https:x', 'see a:b, ps:/x and https:x\n'],
    ['an address in angle brackets', ' <https://x.y>', 'see \\<https://x.y>\n'],
    // Bare, the address would take in the escapes, or the "*" of the italics after it.
    ['an address holding escaped characters', ' https://x.y/*a*', 'see https\\://x.y/\\*a\\*\n'],
    ['an address right before italics', ' https://x.y/|b', 'see https\\://x.y/*b*\n'],
    ['an address right after a letter', 'https://x.y', 'seehttps://x.y\n'],
  ])('writes %s as typed where it reads back as the same text', (_name, typed, written) => {
    const { text, shown } = typeAfterSee(typed);
    expect(text).toBe(written);
    expect(engine.parse(text).textContent).toBe(shown);
  });

  it('writes one typed into a table cell as typed', () => {
    const note = openNote(engine, '| a | b |\n| --- | --- |\n| c | d |\n');
    let at = -1;
    note.doc.descendants((node, position) => {
      if (node.isText && node.text === 'c') at = position + 1;
    });
    const edited = new Transform(note.doc).insert(at, note.doc.type.schema.text(' https://x.y/z')).doc;
    expect(saveNote(engine, note, edited).text).toBe('| a | b |\n| --- | --- |\n| c https://x.y/z | d |\n');
  });
});

describe('the write path', () => {
  it('cleans a paste against its source and restores the bullets of the note', () => {
    const content = '* first\n';
    const editor = '- first\n- a \\* b\n\nsee <https://x.org>\n';
    const pasteSource = '- a * b\n\nsee [site](https://x.org)';
    expect(editorMarkdownToFile(editor, { content, pasteSource })).toBe('* first\n* a * b\n\nsee [site](https://x.org)\n');
  });

  it('gives code blocks back the trailing blank lines of the document', () => {
    expect(editorMarkdownToFile('```\na\n```\n', { content: '```\na\n```\n', codeBlockTexts: ['a\n'] })).toBe('```\na\n\n```\n');
  });
});

describe('firstDifference', () => {
  it.each([
    ['same text', 'a\nb', 'a\nb', null],
    ['a changed line', 'a\nb\nc', 'a\nx\nc', { line: 2, expected: 'b', actual: 'x' }],
    ['a missing last line', 'a\nb', 'a', { line: 2, expected: 'b', actual: undefined }],
  ])('%s', (_name, expected, actual, difference) => {
    expect(firstDifference(expected, actual)).toEqual(difference);
  });
});

describe('a block moved above others', () => {
  it('keeps the opening lines of the fences it passes and of its own', () => {
    const text = 'para a\n\n```python title="x.py"\nprint(1)\n```\n\n~~~js\nlet a\n~~~\n\npara c\n';
    const note = openNote(engine, text);
    const { doc } = note;
    const fence = doc.child(2);
    let at = 0;
    for (let i = 0; i < 2; i++) at += doc.child(i).nodeSize;
    const moved = new Transform(doc).delete(at, at + fence.nodeSize).insert(0, fence).doc;
    expect(saveNote(engine, note, moved).text).toBe('~~~js\nlet a\n~~~\n\npara a\n\n```python title="x.py"\nprint(1)\n```\n\npara c\n');
  });
});
