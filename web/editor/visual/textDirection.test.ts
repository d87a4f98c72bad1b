import { EditorState } from '@milkdown/kit/prose/state';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { createMarkdownEngine, type MarkdownEngine } from '../markdown/engine';
import { textDirectionPlugin } from './textDirection';

let engine: MarkdownEngine;
beforeAll(async () => {
  engine = await createMarkdownEngine();
});
afterAll(async () => {
  await engine.destroy();
});

/** The nodes that take their direction from their text (`dir="auto"`), by type and text, sorted. */
function autoDirected(markdown: string, page: 'ltr' | 'rtl'): string[] {
  const plugin = textDirectionPlugin(page);
  const state = EditorState.create({ doc: engine.parse(markdown), plugins: [plugin] });
  return plugin
    .getState(state)!
    .find()
    .map((decoration) => {
      const node = state.doc.nodeAt(decoration.from)!;
      expect(decoration.to).toBe(decoration.from + node.nodeSize);
      return `${node.type.name}: ${node.textContent}`;
    })
    .sort();
}

describe('text direction', () => {
  const ARABIC = '\u0645\u0631\u062d\u0628\u0627';
  const HEBREW = '\u05e9\u05dc\u05d5\u05dd';
  it.each([
    ['a left-to-right note', '# Plan\n\nWords.\n\n- one\n', 'ltr', []],
    ['an Arabic paragraph among English ones', `# Plan\n\n${ARABIC} words.\n\nWords.\n`, 'ltr', [`paragraph: ${ARABIC} words.`]],
    [
      'a list with one Hebrew item: the whole list, as its items take their direction one by one',
      `- one\n- ${HEBREW}\n\n> quote\n`,
      'ltr',
      ['list_item: one', `list_item: ${HEBREW}`, 'paragraph: one', `paragraph: ${HEBREW}`],
    ],
    ['a right-to-left mark alone', 'A\u200f line.\n', 'ltr', ['paragraph: A\u200f line.']],
    ['Arabic in code, which keeps left to right', `\`\`\`\n${ARABIC}\n\`\`\`\n`, 'ltr', []],
    [
      'a left-to-right note in a right-to-left page',
      '# Plan\n\n> Words.\n',
      'rtl',
      ['blockquote: Words.', 'heading: Plan', 'paragraph: Words.'],
    ],
  ] as const)('%s', (_name, markdown, page, expected) => {
    expect(autoDirected(markdown, page)).toEqual(expected);
  });
});
