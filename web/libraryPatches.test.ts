// @vitest-environment node
/**
 * The patches of the Markdown reader's libraries: each finds its pieces in the pinned files, the
 * tests themselves run the patched code, and a patched read gives the very syntax tree an
 * unpatched one gives.
 */
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import { tests as commonMarkExamples } from 'commonmark-spec';
import { fromMarkdown } from 'mdast-util-from-markdown';
import { gfmFromMarkdown } from 'mdast-util-gfm';
import { mathFromMarkdown } from 'mdast-util-math';
import { gfm } from 'micromark-extension-gfm';
import { math } from 'micromark-extension-math';
import { subtokenize } from 'micromark-util-subtokenize';
import { describe, expect, it } from 'vitest';

import { markdownFiles } from './editor/markdown/testing';
import { applyLibraryPatch, LIBRARY_PATCHES } from './vite.config';

const modules = join(process.cwd(), 'node_modules');

describe('library patches', () => {
  it.each(LIBRARY_PATCHES.flatMap((patch) => patch.files.map((file) => ({ patch, file }))))('find their pieces in $file', ({ patch, file }) => {
    const code = readFileSync(join(modules, file), 'utf8');
    const patched = applyLibraryPatch(patch, file, code);
    for (const edit of patch.edits) expect(patched.match(edit.find)).toBeNull();
  });

  it('stop at a file that lacks a piece or holds it once too often', () => {
    const [patch] = LIBRARY_PATCHES;
    const file = patch!.files[0]!;
    const code = readFileSync(join(modules, file), 'utf8');
    expect(() => applyLibraryPatch(patch!, file, '')).toThrow(/occurs 0 times/);
    const piece = code.match(patch!.edits[0]!.find)![0];
    expect(() => applyLibraryPatch(patch!, file, `${code}\n${piece}`)).toThrow(/occurs 4 times/);
  });

  it('are what the tests run', () => {
    // One context serves every handler of a read (the library has none of its own for these tokens).
    const contexts = new Set<unknown>();
    const record = function (this: unknown): void {
      contexts.add(this);
    };
    fromMarkdown('a *b* and *c*\n', { mdastExtensions: [{ enter: { emphasisSequence: record }, exit: { emphasisSequence: record } }] });
    expect(contexts.size).toBe(1);
    for (const piece of ['events.left = eventsArray', 'jumps.has(index)']) expect(String(subtokenize)).toContain(piece);
  });
});

/** Each text's syntax tree as JSON, read by the libraries as Node loads them (unpatched), with the editor's syntax. */
function unpatchedTrees(texts: string[]): string[] {
  const script = `
    import { fromMarkdown } from 'mdast-util-from-markdown';
    import { gfmFromMarkdown } from 'mdast-util-gfm';
    import { mathFromMarkdown } from 'mdast-util-math';
    import { gfm } from 'micromark-extension-gfm';
    import { math } from 'micromark-extension-math';
    let input = '';
    for await (const chunk of process.stdin) input += chunk;
    const options = { extensions: [gfm(), math()], mdastExtensions: [gfmFromMarkdown(), mathFromMarkdown()] };
    process.stdout.write(JSON.stringify(JSON.parse(input).map((text) => JSON.stringify(fromMarkdown(text, options)))));`;
  // The development builds, as the tests load them, so that the patches are the only difference.
  const output = execFileSync(process.execPath, ['--conditions=development', '--input-type=module', '-e', script], {
    input: JSON.stringify(texts),
    encoding: 'utf8',
    maxBuffer: 1 << 30,
  });
  return JSON.parse(output) as string[];
}

describe('a patched read', () => {
  it('gives the tree an unpatched one gives, on the corpus and the CommonMark examples', () => {
    const corpusFolder = join(process.cwd(), 'editor/markdown/corpus');
    const corpus = markdownFiles(corpusFolder).map((path) => ({ name: path.slice(corpusFolder.length + 1), text: readFileSync(path, 'utf8') }));
    const cases = [
      ...corpus,
      ...commonMarkExamples.map((example) => ({ name: `example ${example.number}`, text: example.markdown })),
      // One long read: many passes over many lists, quotes and paragraphs at once.
      { name: 'the corpus as one note', text: corpus.map((entry) => entry.text).join('\n\n') },
    ];
    const expected = unpatchedTrees(cases.map((entry) => entry.text));
    const options = { extensions: [gfm(), math()], mdastExtensions: [gfmFromMarkdown(), mathFromMarkdown()] };
    cases.forEach((entry, at) => {
      expect(JSON.stringify(fromMarkdown(entry.text, options)), entry.name).toBe(expected[at]);
    });
  });
});
