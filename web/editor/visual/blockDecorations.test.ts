import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { EditorState, type Plugin, TextSelection } from '@milkdown/kit/prose/state';
import { Decoration, type DecorationSet } from '@milkdown/kit/prose/view';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { createMarkdownEngine, type MarkdownEngine } from '../markdown/engine';
import { blockDecorations, mapBlockDecorations } from './blockDecorations';
import { seededRandom } from '../markdown/testing';
import { highlightPlugin } from './highlight';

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
    let state = EditorState.create({ doc: engine.parse('# Title x\n\nOne xx\n\n## Two x\n\n- a\n- bx\n\n> quote x\n\n### Two\n\n```\ncode x\n```\n') });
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
        else tr = tr.replaceWith(0, size, engine.parse(`# New x\n\nx ${round}\n\n## x\n\n- x\n`).content);
        if (next() < 0.3) {
          // More steps in the same change, one per heading, as when every heading's id is set at once.
          const doc = tr.doc;
          doc.forEach((block, offset) => {
            if (block.type.name === 'heading') tr.setNodeMarkup(offset, undefined, { ...block.attrs, level: (block.attrs.level % 6) + 1 });
          });
        }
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

describe('plug-ins that keep their decorations block by block', () => {
  const HIGHLIGHT = '\u2063BG:#FF0000\u2063red x\u2063/BG\u2063';
  it.each([
    ['background highlights', highlightPlugin],
  ])('%s: equal a fresh state after changes of one step and of many', (_name, make: () => Plugin<DecorationSet>) => {
    const plugin = make();
    const decorationsOf = (state: EditorState) => described(plugin.getState(state)!);
    const next = seededRandom(11);
    let state = EditorState.create({
      doc: engine.parse(`# Title\n\nOne ${HIGHLIGHT}\n\n- a ${HIGHLIGHT}\n  - b\n\n> quote\n\n## Two\n\n\`\`\`\ncode\n\`\`\`\n`),
      plugins: [plugin],
    });
    const failures: string[] = [];
    for (let round = 0; round < 150; round += 1) {
      const size = state.doc.content.size;
      const at = Math.floor(next() * size);
      const choice = next();
      let tr = state.tr;
      try {
        if (choice < 0.4) tr.insertText(next() < 0.5 ? HIGHLIGHT : 'ab', at);
        else if (choice < 0.6) tr.delete(at, Math.min(size, at + Math.floor(next() * 30)));
        else if (choice < 0.75) tr.split(Math.max(1, at));
        else if (choice < 0.9) {
          state.doc.forEach((block, offset) => {
            if (block.type.name === 'heading') tr.setNodeMarkup(offset, undefined, { ...block.attrs, level: (block.attrs.level % 6) + 1 });
          });
        } else tr = tr.insert(size, engine.parse(`## More\n\ntext ${HIGHLIGHT}\n\n- item\n`).content);
      } catch {
        continue; // a step the document cannot take there
      }
      state = state.apply(tr);
      const fresh = EditorState.create({ doc: state.doc, plugins: [plugin] });
      if (decorationsOf(state).join() !== decorationsOf(fresh).join()) failures.push(`round ${round}: ${state.doc.toString().slice(0, 120)}`);
    }
    expect(failures).toEqual([]);
    expect(decorationsOf(state).length).toBeGreaterThan(3);
  });
});
