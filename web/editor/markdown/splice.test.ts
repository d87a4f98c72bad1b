import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import { tests as specExamples } from 'commonmark-spec';
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { Transform } from '@milkdown/kit/prose/transform';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { createMarkdownEngine, type MarkdownEngine } from './engine';
import { isFrontMatter } from './milkdown';
import { openNote, saveNote } from './roundTrip';
import { respell, respellLine, sourceRange } from './splice';
import { markdownFiles } from './testing';

let engine: MarkdownEngine;
beforeAll(async () => {
  engine = await createMarkdownEngine();
});
afterAll(async () => {
  await engine.destroy();
});

/** Extensions of the file dialect beyond CommonMark, in the spec's form: tables, task items, strikethrough, autolinks. */
const GFM_EXAMPLES = [
  '| a | b |\n| --- | --- |\n| c | d |\n',
  '| left | centre | right |\n|:-----|:------:|------:|\n| 1    |   2    |     3 |\n',
  '| a \\| b | `c \\| d` |\n|---|---|\n| x | y |\nlazy row\n\npara\n',
  'Text\n| a |\n|---|\n| b |\n',
  '- [ ] open\n- [x] done\n  - [X] nested done\n',
  '1. [ ] numbered task\n2. [x] done\n',
  '~~struck~~ and ~single~ and ~~~not~~~\n',
  'Visit www.commonmark.org/help or https://example.com/a_(b) now.\n',
  'Mail foo@bar.example.com and <https://x.org> here.\n',
  'Not a link: WWW. and http:// alone.\n',
];

const corpusFolder = join(process.cwd(), 'editor/markdown/corpus');

interface Case {
  name: string;
  text: string;
}

const cases: Case[] = [
  ...specExamples.map((example) => ({ name: `example ${example.number}`, text: example.markdown })),
  ...GFM_EXAMPLES.map((text, k) => ({ name: `gfm ${k + 1}`, text })),
  ...markdownFiles(corpusFolder).map((path) => ({ name: path.slice(corpusFolder.length + 1), text: readFileSync(path, 'utf8') })),
];

/** The document with " EDITED" typed at the end of the last text block of its top-level block `index`. */
function typedInBlock(doc: ProseNode, index: number): ProseNode | null {
  let at = 0;
  for (let i = 0; i < index; i++) at += doc.child(i).nodeSize;
  const block = doc.child(index);
  if (isFrontMatter(block)) return null;
  let end = block.isTextblock ? at + block.nodeSize - 1 : -1;
  block.descendants((node, pos) => {
    if (node.isTextblock) end = at + 1 + pos + node.nodeSize - 1;
  });
  return end < 0 ? null : new Transform(doc).insert(end, doc.type.schema.text(' EDITED')).doc;
}

/**
 * Edits inside the edited block beyond the typed text, by example, with the rule that makes them:
 * the edited block is written by the editor's writer through the write path, and only the lines
 * and characters the edit reaches take the writer's spelling.
 */
const examples = (...numbers: number[]) => numbers.map((number) => `example ${number}`);
const KNOWN_INSIDE_CHANGES: Record<string, string[]> = {
  // Headings are written with "#" marks: a setext heading or a closing "#" run is respelled.
  'an edited heading is written with "#"': examples(59, 76, 80, 81, 82, 83, 84, 86, 89, 90, 91, 95, 96, 102, 103, 115, 141, 215),
  // Text typed into an empty block starts with a space, which the writer spells "&#x20;".
  'a space typed at the start of an empty block': examples(61, 79, 218, 239, 280, 284, 484, 487),
  // Code is written fenced: indented code inside a list or a quote, an unclosed fence and a
  // fence with text on its closing line get the writer's fences.
  'an edited code block nested or unclosed gets fences': examples(126, 127, 128, 130, 137, 139, 144, 236, 237, 252, 270, 271, 273, 274),
  // Raw HTML is an inline node of its paragraph: text typed after it goes on its last line.
  'text typed after an HTML block': examples(169, 170, 172, 176, 177, 179, 180, 182),
  // A list item starts with a paragraph in the editor: an item starting with another block gets an empty first line.
  'an item starting with another block': examples(278, 279, 292, 293, 298, 299, 300),
  // Inline code, links and character references over several lines are written on one line.
  'inline spans over several lines': examples(39, 121, 196, 335, 336, 510),
  // A table is written as the writer spells tables: a lazy row after it becomes a row of its own.
  'a table with a lazy row': ['gfm 3'],
  // A link definition inside an edited list item is not shown by the editor and goes with the item.
  'a definition inside an edited list item': examples(317),
};

describe('a save changes only the edited block', () => {
  it('gives every note back untouched when nothing was edited', () => {
    const changed = cases.filter(({ text }) => {
      const note = openNote(engine, text);
      return saveNote(engine, note, note.doc).text !== text;
    });
    expect(changed.map((c) => c.name)).toEqual([]);
  });

  it('keeps every byte outside the edited block, edited first, in the middle and at the end', { timeout: 120_000 }, () => {
    const outside: string[] = [];
    const inside = new Set<string>();
    for (const { name, text } of cases) {
      const note = openNote(engine, text);
      const count = note.doc.childCount;
      for (const index of new Set([0, count >> 1, count - 1])) {
        const edited = typedInBlock(note.doc, index);
        if (!edited) continue;
        const entry = sourceRange(note.source, note.doc.child(index));
        const written = saveNote(engine, note, edited).text;
        // A block that stood for no text (an empty paragraph the editor added) goes in as new text.
        if (!entry) {
          if (!written.includes('EDITED')) outside.push(`${name}: block ${index} not written`);
          continue;
        }
        const before = text.slice(0, entry.start);
        const after = text.slice(entry.end);
        if (!written.startsWith(before) || !written.endsWith(after) || written.length < before.length + after.length) {
          outside.push(`${name}: block ${index} [${entry.start}, ${entry.end}) ${JSON.stringify(written)}`);
        } else if (written.replace(' EDITED', '') !== text) {
          inside.add(name);
        }
      }
    }
    expect(outside).toEqual([]);
    const known = Object.values(KNOWN_INSIDE_CHANGES).flat();
    expect([...inside].filter((name) => !known.includes(name))).toEqual([]);
    // A known change that no longer happens is a fix: take it off the list.
    expect(known.filter((name) => !inside.has(name))).toEqual([]);
  });
});

describe('respelling a changed stretch', () => {
  it.each([
    ['nothing changed', 'a\n\tb', 'a\n  b', 'a\n  b', 'a\n\tb'],
    ['a character typed after a tab indent', '\t- about 1', '  - about 1', '  - about 1x', '\t- about 1x'],
    ['escapes the writer adds stay out', 'see [[Other]] now', 'see \\[\\[Other]] now', 'see \\[\\[Other]] now!', 'see [[Other]] now!'],
    ['only the edited row of a padded table', '| a   | b |\n| c   | d |', '| a | b |\n| c | d |', '| a | b |\n| c | dd |', '| a   | b |\n| c   | dd |'],
    ['lines the writer joins differently', 'Title\n=====\n\ntext', '# Title\n\ntext', '# Title\n\ntext!', 'Title\n=====\n\ntext!'],
    ['a new line among respelled ones', '\t- a\n\t- b', '  - a\n  - b', '  - a\n  - new\n  - b', '\t- a\n  - new\n\t- b'],
  ])('%s', (_name, source, before, after, expected) => {
    expect(respell(source, before, after)).toBe(expected);
  });

  it.each([
    ['a change where both spell alike', '\tx = 1', '  x = 1', '  x = 12', '\tx = 12'],
    ['a change at the start', '| a   |', '| a |', '| ba |', '| ba   |'],
    ['a change in the respelled part takes the writer\'s line', '**a**', '__a__', '__ab__', '__ab__'],
  ])('one line: %s', (_name, source, before, after, expected) => {
    expect(respellLine(source, before, after)).toBe(expected);
  });
});
