/**
 * The save after one typed character (`vitest bench`, run by `make bench`): the splice of the
 * edited block into the note's text against serialising the edited block alone, in the same run,
 * in a 1 MB note and in a list of 200 tab-indented items (where the edited block is the sub-item
 * typed in, which a save writes alone).
 * Each save follows the one before, as typing does: characters typed one after another into the
 * same block, each saved from the note as the save before left it.
 */
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { Transform } from '@milkdown/kit/prose/transform';
import { bench, describe } from 'vitest';

import { createMarkdownEngine } from './engine';
import { openNote, saveNote, type OpenNote } from './roundTrip';

const engine = await createMarkdownEngine();

/** About 1 MB of everyday notes: headings, paragraphs with links, lists, tables, code. */
function largeNote(): string {
  const parts: string[] = [];
  let length = 0;
  for (let section = 0; length < 1_000_000; section++) {
    const added = [
      `## Section ${section}`,
      `Paragraph ${section} with [[Note ${section}]], a [link](https://example.com/${section}) and *emphasis* that runs on\nover a second line.`,
      `- item ${section}\n\t- nested ${section}\n- [ ] task ${section}`,
      `| a | b |\n|---|---|\n| ${section} | x \\| y |`,
      '```js\nlet x = 1;\n```',
    ];
    parts.push(...added);
    length += added.join('\n\n').length + 2;
  }
  return `${parts.join('\n\n')}\n`;
}

const tabList = Array.from({ length: 200 }, (_, i) => `- [[Note ${i}]]\n\t- about ${i}\n`).join('');

/** Characters typed one after another before the typing starts over from the note as opened. */
const TYPED = 100;

/**
 * Both figures are taken once the code runs optimised, as it does after the first few words a
 * person types: without a long warm-up the save (run fewer times in the same time than the
 * serialiser) would be measured while it is still being compiled.
 */
const OPTIONS = { warmupIterations: 300, warmupTime: 1000, time: 2000 };

/**
 * The note open, the documents after each of `TYPED` characters typed at the end of `target`'s
 * text block, and in each of them that block (the innermost list item holding it, or the
 * top-level block) as a document of its own: the block each save writes, as long as it is then.
 */
function typing(text: string, target: string) {
  const note = openNote(engine, text);
  let end = -1;
  let item: ProseNode | null = null;
  note.doc.descendants((node, pos) => {
    if (end >= 0) return false;
    if (node.type.name === 'list_item' && node.textContent.includes(target)) item = node;
    if (node.isTextblock && node.textContent.includes(target)) end = pos + node.nodeSize - 1;
    return true;
  });
  const docs: ProseNode[] = [];
  let doc = note.doc;
  for (let typed = 0; typed < TYPED; typed++) {
    doc = new Transform(doc).insert(end + typed, doc.type.schema.text('x')).doc;
    docs.push(doc);
  }
  const blockDocs = docs.map((typedDoc) => {
    const $end = typedDoc.resolve(end + 1);
    let block: ProseNode = typedDoc.child($end.index(0));
    if (item) {
      for (let depth = $end.depth; depth > 0; depth--) {
        if ($end.node(depth).type.name !== 'list_item') continue;
        // An item is written as a list of its one item.
        block = $end.node(depth - 1).type.create($end.node(depth - 1).attrs, [$end.node(depth)]);
        break;
      }
    }
    return typedDoc.type.create(null, [block]);
  });
  return { note, docs, blockDocs };
}

for (const [name, text, target] of [
  ['a 1 MB note', largeNote(), 'Paragraph 2000 with'],
  ['a list of 200 tab-indented items', tabList, 'about 100'],
] as const) {
  const { note, docs, blockDocs } = typing(text, target);
  let open: OpenNote = note;
  let typed = 0;
  let serialised = 0;
  describe(`one typed character in ${name}`, () => {
    bench('save (splice of the edited block)', () => {
      if (typed === TYPED) {
        open = note;
        typed = 0;
      }
      open = saveNote(engine, open, docs[typed++]!).note;
    }, OPTIONS);
    bench('serialise the edited block alone', () => {
      engine.serialize(blockDocs[serialised]!);
      serialised = (serialised + 1) % TYPED;
    }, OPTIONS);
  });
}
