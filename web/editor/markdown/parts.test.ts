import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

import { tests as commonMarkExamples } from 'commonmark-spec';
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { createMarkdownEngine, type MarkdownEngine } from './engine';
import { toEditorMarkdown } from './layout';
import { markdownParts } from './parts';
import { markdownFiles } from './testing';

const repository = `${resolve(process.cwd(), '..')}/`;

let engine: MarkdownEngine;
beforeAll(async () => {
  engine = await createMarkdownEngine();
});
afterAll(async () => {
  await engine.destroy();
});

/** The document the editor builds from `parts` read one after the other. */
function joined(parts: string[]): ProseNode {
  const docs = parts.map((part) => engine.parse(part));
  return docs[0].type.create(
    docs[0].attrs,
    docs.slice(1).reduce((content, doc) => content.append(doc.content), docs[0].content),
  );
}

/** Cut at every place a cut may go. */
const everywhere = (markdown: string) => markdownParts(markdown, 0, 0);

describe('a long note read in parts', () => {
  const notes = [
    ...markdownFiles(join(repository, 'src/library/tutorial/notes')),
    ...markdownFiles(join(repository, 'src/appcore/demo')),
  ].map((path) => readFileSync(path, 'utf8'));

  it.each([
    ['empty lines ignored, soft breaks shown', { emptyLines: false, softBreaks: true }],
    ['empty lines rendered, soft breaks off', { emptyLines: true, softBreaks: false }],
  ])('reads every real note into the same document as the whole (%s)', (_name, layout) => {
    let cut = 0;
    for (const note of notes) {
      const markdown = toEditorMarkdown(note, layout);
      const parts = everywhere(markdown);
      expect(parts.join('')).toBe(markdown);
      if (parts.length > 1) cut += 1;
      expect(joined(parts).eq(engine.parse(markdown))).toBe(true);
    }
    expect(cut).toBeGreaterThan(10);
  });

  it('reads the CommonMark examples, one after another, into the same document as the whole', () => {
    const markdown = commonMarkExamples.map((example) => example.markdown).join('\n');
    // Most examples hold something that stops every cut (a definition, raw HTML, a fence left
    // open): those that leave a cut after them are joined on their own to reach the rest.
    const plain = commonMarkExamples
      .map((example) => example.markdown)
      .filter((text) => everywhere(`${text}\n\nAfter.\n`).length > 1)
      .join('\n\n');
    for (const text of [markdown, plain]) expect(joined(everywhere(text)).eq(engine.parse(text))).toBe(true);
    expect(everywhere(plain).length).toBeGreaterThan(50);
  });

  it.each([
    ['a link definition further down', 'See [the page][p].\n\nMore text.\n\n[p]: https://example.com\n'],
    ['a link definition in a quote', 'See [p].\n\nMore text.\n\n> [p]: https://example.com\n'],
    ['a link definition with its label over lines', 'See [p].\n\nMore text.\n\n[\np\n]: https://example.com\n'],
    ['a footnote', 'A claim.[^1]\n\nMore text.\n\n[^1]: The source.\n'],
    ['a comment over a blank line', '<!-- a\n\nstill the comment -->\n\nText.\n'],
    ['a pre block over a blank line', '<pre>\n\ncode\n</pre>\n\nText.\n'],
  ])('never cuts a note with %s', (_name, markdown) => {
    expect(everywhere(markdown)).toEqual([markdown]);
  });

  it.each([
    ['fenced code with text after a blank line', '```\ncode\n\nText in code\n```\n\nAfter.\n', ['```\ncode\n\nText in code\n```\n\n', 'After.\n']],
    ['a tilde fence holding a backtick fence', '~~~\n```\n\nInside\n~~~\n\nAfter.\n', ['~~~\n```\n\nInside\n~~~\n\n', 'After.\n']],
    ['a fence line indented four spaces does not close', '```\n    ```\n\nInside\n```\n\nAfter.\n', ['```\n    ```\n\nInside\n```\n\n', 'After.\n']],
    ['display maths over a blank line', '$$\na\n\nb\n$$\n\nAfter.\n', ['$$\na\n\nb\n$$\n\n', 'After.\n']],
    ['a list, its indented paragraph, then a paragraph', '- a\n\n  more of a\n\nAfter.\n', ['- a\n\n  more of a\n\n', 'After.\n']],
    ['blank lines before the first block stay with it', '  \n\nFirst\n  \n\nSecond\n', ['  \n\nFirst\n  \n\n', 'Second\n']],
    ['a quote, a numbered list, a table', '> q\n\n1. one\n\n2. two\n\n| a |\n|---|\n\n# Title\n', ['> q\n\n1. one\n\n2. two\n\n| a |\n|---|\n\n', '# Title\n']],
  ])('cuts only where a block starts: %s', (_name, markdown, parts) => {
    expect(everywhere(markdown)).toEqual(parts);
    expect(joined(parts).eq(engine.parse(markdown))).toBe(true);
  });

  it('makes a first part of about the size asked for and the rest in parts of about the other size', () => {
    const markdown = Array.from({ length: 400 }, (_, index) => `Paragraph ${index} with some words.\n\n- item ${index}\n\n`).join('');
    const parts = markdownParts(markdown, 1000, 3000);
    expect(parts.join('')).toBe(markdown);
    expect(parts[0].length).toBeGreaterThanOrEqual(1000);
    expect(parts[0].length).toBeLessThan(1100);
    for (const part of parts.slice(1, -1)) expect(part.length).toBeGreaterThanOrEqual(3000);
    expect(parts.length).toBeGreaterThan(5);
    expect(markdownParts(markdown, markdown.length, 10)).toEqual([markdown]);
  });
});
