/**
 * The save after one typed character (`vitest bench`, run by `make bench`): the splice of the
 * edited block into the note's text against serialising the edited block alone, in the same run,
 * in a 1 MB note and in a list of 200 tab-indented items.
 */
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { Transform } from '@milkdown/kit/prose/transform';
import { bench, describe } from 'vitest';

import { createMarkdownEngine } from './engine';
import { openNote, saveNote } from './roundTrip';

const engine = await createMarkdownEngine();

/** About 1 MB of everyday notes: headings, paragraphs with links, lists, tables, code. */
function largeNote(): string {
  const parts: string[] = [];
  for (let section = 0; parts.join('\n\n').length < 1_000_000; section++) {
    parts.push(
      `## Section ${section}`,
      `Paragraph ${section} with [[Note ${section}]], a [link](https://example.com/${section}) and *emphasis* that runs on\nover a second line.`,
      `- item ${section}\n\t- nested ${section}\n- [ ] task ${section}`,
      `| a | b |\n|---|---|\n| ${section} | x \\| y |`,
      '```js\nlet x = 1;\n```',
    );
  }
  return `${parts.join('\n\n')}\n`;
}

const tabList = Array.from({ length: 200 }, (_, i) => `- [[Note ${i}]]\n\t- about ${i}\n`).join('');

/** The note open, the document with one character typed at the end of `target`'s text block, and that block. */
function typed(text: string, target: string) {
  const note = openNote(engine, text);
  let end = -1;
  note.doc.descendants((node, pos) => {
    if (end < 0 && node.isTextblock && node.textContent.includes(target)) end = pos + node.nodeSize - 1;
    return end < 0;
  });
  const edited = new Transform(note.doc).insert(end, note.doc.type.schema.text('x')).doc;
  const index = note.doc.resolve(end).index(0);
  const block: ProseNode = edited.child(index);
  return { note, edited, blockDoc: edited.type.create(null, [block]) };
}

for (const [name, text, target] of [
  ['a 1 MB note', largeNote(), 'Paragraph 2000 with'],
  ['a list of 200 tab-indented items', tabList, 'about 100'],
] as const) {
  const { note, edited, blockDoc } = typed(text, target);
  describe(`one typed character in ${name}`, () => {
    bench('save (splice of the edited block)', () => {
      saveNote(engine, note, edited);
    });
    bench('serialise the edited block alone', () => {
      engine.serialize(blockDoc);
    });
  });
}
