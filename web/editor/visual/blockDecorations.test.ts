import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { EditorState, TextSelection } from '@milkdown/kit/prose/state';
import { Decoration, type DecorationSet } from '@milkdown/kit/prose/view';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { createMarkdownEngine, type MarkdownEngine } from '../markdown/engine';
import { blockDecorations, mapBlockDecorations } from './blockDecorations';
import { seededRandom } from '../markdown/testing';

/** A node decoration per top-level block and an inline one per "x", so mapping and rescans both show. */
function scan(block: ProseNode, start: number): Decoration[] {
  const found = [Decoration.node(start, start + block.nodeSize, { class: `block-${block.type.name}` })];
  block.descendants((node, offset) => {
    if (!node.isText) return true;
    for (const match of node.text!.matchAll(/x+/g)) {
      const from = start + 1 + offset + match.index;
      found.push(Decoration.inline(from, from + match[0].length, { class: 'x' }));
    }
    return false;
  });
  return found;
}

const described = (set: DecorationSet) =>
  set
    .find()
    .map((d) => `${d.from}-${d.to}:${(d.spec as { class?: string }).class ?? ''}${JSON.stringify((d as unknown as { type: { attrs: unknown } }).type.attrs)}`)
    .sort();

let engine: MarkdownEngine;
beforeAll(async () => {
  engine = await createMarkdownEngine();
});
afterAll(async () => {
  await engine.destroy();
});

describe('decorations kept block by block', () => {
  it.each([7, 19, 23])('equal a fresh scan after random typing, deletions, splits and joins (seed %i)', (seed) => {
    const next = seededRandom(seed);
    let state = EditorState.create({ doc: engine.parse('# Title x\n\nOne xx\n\n- a\n- bx\n\n> quote x\n\nTwo\n\n```\ncode x\n```\n') });
    let set = blockDecorations(state.doc, scan);
    const failures: string[] = [];
    for (let round = 0; round < 400; round += 1) {
      const size = state.doc.content.size;
      const a = Math.floor(next() * size);
      const b = Math.min(size, a + Math.floor(next() * 12));
      const choice = next();
      let tr = state.tr;
      try {
        if (choice < 0.45) tr = tr.insertText(next() < 0.5 ? 'x' : 'ab', a);
        else if (choice < 0.65) tr = tr.delete(a, b);
        else if (choice < 0.8) tr = tr.split(Math.max(1, a));
        else if (choice < 0.9) tr = tr.setSelection(TextSelection.create(tr.doc, a)).replaceSelectionWith(state.schema.text('xx'));
        else tr = tr.replaceWith(0, size, engine.parse(`# New x\n\nx ${round}\n\n- x\n`).content);
      } catch {
        continue; // a step the document cannot take there
      }
      if (!tr.docChanged) continue;
      set = mapBlockDecorations(tr, set, scan);
      state = state.apply(tr);
      const fresh = blockDecorations(state.doc, scan);
      if (described(set).join() !== described(fresh).join()) failures.push(`round ${round}: ${state.doc.toString().slice(0, 120)}`);
    }
    expect(failures).toEqual([]);
  });
});
