import type { Node as ProseNode } from '@milkdown/kit/prose/model';

/**
 * The document's Markdown, written a run of top-level blocks at a time and remembered per run.
 * The library's documents share every block an edit did not touch, so after typing in one block
 * only that block's run is written again; in a note of thousands of blocks that is the difference
 * between a second and a few milliseconds.
 *
 * The writer joins top-level blocks with one blank line and carries nothing from one block to the
 * next, except from a list to the block after it (a list there, even inside a quote, takes the
 * other bullet) and from a code block to a code block after it. Blocks joined in one of those
 * ways stay in one run, written together. A run is written followed by a plain paragraph, so that it is written as it is inside
 * the document, and the paragraph is taken off again.
 */

const LISTS = new Set(['bullet_list', 'ordered_list']);
/** Blocks that hold no list, so that the bullet of a list before them cannot reach one. */
const LISTLESS = new Set(['paragraph', 'heading', 'hr', 'table', 'html']);

/** True when the writer treats `right` on its own after `left`. */
function separable(left: ProseNode, right: ProseNode): boolean {
  const leftName = left.type.name;
  const rightName = right.type.name;
  // The bullet last used outlives a list until the block after it has been written.
  if (LISTS.has(leftName) && !LISTLESS.has(rightName)) return false;
  return !(rightName === 'code_block' && leftName === 'code_block');
}

/** The document's top-level blocks, in runs the writer treats on their own. */
export function blockRuns(doc: ProseNode): ProseNode[][] {
  const runs: ProseNode[][] = [];
  let run: ProseNode[] = [];
  doc.forEach((block) => {
    const last = run[run.length - 1];
    if (last && !separable(last, block)) {
      run.push(block);
      return;
    }
    if (run.length > 0) runs.push(run);
    run = [block];
  });
  if (run.length > 0) runs.push(run);
  return runs;
}

const FOLLOWER = 'kestova run end';

export interface BlockMarkdownWriter {
  /** The document's Markdown, as `serialize(doc)` writes it. */
  markdown(doc: ProseNode): string;
  /**
   * The same, in steps: each step writes at most one run, so that a caller can give the page its
   * turn between steps; the generator's return value is the Markdown.
   */
  steps(doc: ProseNode): Generator<void, string, void>;
}

/** A writer of `serialize`'s Markdown that remembers what it wrote for each run of blocks. */
export function createBlockMarkdownWriter(serialize: (doc: ProseNode) => string): BlockMarkdownWriter {
  /** The run's Markdown, by its first block; valid while the run holds the same blocks. */
  let written = new WeakMap<ProseNode, { run: ProseNode[]; markdown: string }>();

  const sameRun = (a: readonly ProseNode[], b: readonly ProseNode[]) => a.length === b.length && a.every((node, i) => node === b[i]);

  /** The run's Markdown, or null when the writer did not write it as expected. */
  function runMarkdown(doc: ProseNode, run: ProseNode[]): string | null {
    const known = written.get(run[0]!);
    if (known && sameRun(known.run, run)) return known.markdown;
    const paragraph = doc.type.schema.nodes.paragraph;
    if (!paragraph) return null;
    const follower = paragraph.create(null, doc.type.schema.text(FOLLOWER));
    const text = serialize(doc.type.create(doc.attrs, [...run, follower]));
    const ending = `\n\n${FOLLOWER}\n`;
    if (!text.endsWith(ending)) return null;
    const markdown = text.slice(0, -ending.length);
    written.set(run[0]!, { run, markdown });
    return markdown;
  }

  function* steps(doc: ProseNode): Generator<void, string, void> {
    const runs = blockRuns(doc);
    if (runs.length < 2) return serialize(doc);
    const pieces: string[] = [];
    for (const run of runs) {
      const known = written.get(run[0]!);
      const fresh = !(known && sameRun(known.run, run));
      const markdown = runMarkdown(doc, run);
      if (markdown === null) {
        // Something this writer does not expect: the whole document, as the library writes it.
        written = new WeakMap();
        return serialize(doc);
      }
      pieces.push(markdown);
      if (fresh) yield;
    }
    const text = pieces.join('\n\n');
    return text === '' || /[\n\r]$/.test(text) ? text : `${text}\n`;
  }

  return {
    markdown(doc) {
      const run = steps(doc);
      for (;;) {
        const next = run.next();
        if (next.done) return next.value;
      }
    },
    steps,
  };
}
