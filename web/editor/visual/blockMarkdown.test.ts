import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

import { tests as specExamples } from 'commonmark-spec';
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { Transform } from '@milkdown/kit/prose/transform';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { createMarkdownEngine, type MarkdownEngine } from '../markdown/engine';
import { toEditorMarkdown } from '../markdown/layout';
import { blockRuns, createBlockMarkdownWriter } from './blockMarkdown';
import { markdownFiles, seededRandom } from '../markdown/testing';

const repository = resolve(process.cwd(), '..');

let engine: MarkdownEngine;
let notes: string[];
beforeAll(async () => {
  engine = await createMarkdownEngine();
  notes = [
    ...markdownFiles(join(repository, 'src/library/tutorial/notes')),
    ...markdownFiles(join(repository, 'src/appcore/demo')),
  ].map((path) => readFileSync(path, 'utf8'));
  // The CommonMark examples in groups of ten: every kind of block beside every other.
  for (let k = 0; k < specExamples.length; k += 10) {
    notes.push(specExamples.slice(k, k + 10).map((example) => example.markdown).join('\n\n'));
  }
});
afterAll(async () => {
  await engine.destroy();
});

describe('the document written a run of blocks at a time', () => {
  it.each([
    ['empty lines ignored', { emptyLines: false }],
    ['empty lines rendered', { emptyLines: true }],
  ])('is what the library writes for every note and example (%s)', (_name, layout) => {
    const writer = createBlockMarkdownWriter(engine.serialize);
    const differing = notes.filter((text) => {
      const doc = engine.parse(toEditorMarkdown(text, layout));
      return writer.markdown(doc) !== engine.serialize(doc);
    });
    expect(differing.map((text) => text.slice(0, 80))).toEqual([]);
  });

  it('stays what the library writes through random edits, reusing what it wrote before', { timeout: 180_000 }, () => {
    const next = seededRandom(19);
    const blocks: ProseNode[] = [];
    for (const text of notes) engine.parse(toEditorMarkdown(text)).forEach((block) => blocks.push(block));
    const writer = createBlockMarkdownWriter(engine.serialize);
    let doc = engine.parse('start');
    const failures: string[] = [];
    for (let round = 0; round < 1500; round += 1) {
      const children: ProseNode[] = [];
      doc.forEach((block) => children.push(block));
      const choice = next();
      const at = Math.floor(next() * (children.length + 1));
      if ((choice < 0.4 && children.length < 30) || children.length < 3) {
        // Another note's block put in anywhere: lists beside lists, code after code, and so on.
        children.splice(at, 0, blocks[Math.floor(next() * blocks.length)]!);
        doc = doc.type.create(doc.attrs, children);
      } else if (choice < 0.55 || children.length >= 30) {
        children.splice(Math.min(at, children.length - 1), 1);
        doc = doc.type.create(doc.attrs, children);
      } else {
        // Typing in a text block: the library's own step, which shares every other block.
        const ends: number[] = [];
        doc.descendants((node, pos) => {
          if (node.isTextblock && node.type.name !== 'code_block') ends.push(pos + node.nodeSize - 1);
        });
        if (ends.length === 0) continue;
        const end = ends[Math.floor(next() * ends.length)]!;
        doc = new Transform(doc).insert(end, doc.type.schema.text(next() < 0.5 ? ' typed' : '*')).doc;
      }
      const expected = engine.serialize(doc);
      if (writer.markdown(doc) !== expected) failures.push(`round ${round}: ${expected.slice(0, 120)}`);
    }
    expect(failures).toEqual([]);
  });

  it('writes again only the run that changed', () => {
    const calls: number[] = [];
    const writer = createBlockMarkdownWriter((doc) => {
      calls.push(doc.childCount);
      return engine.serialize(doc);
    });
    const doc = engine.parse(toEditorMarkdown('# Title\n\nOne\n\n- a\n- b\n\n* c\n\nTwo\n'));
    expect(blockRuns(doc).map((run) => run.length)).toEqual([1, 1, 2, 1]);
    writer.markdown(doc);
    calls.length = 0;
    const edited = new Transform(doc).insert(doc.child(0).nodeSize + 4, doc.type.schema.text('!')).doc;
    expect(writer.markdown(edited)).toBe(engine.serialize(edited));
    expect(calls).toEqual([2]);
  });
});
