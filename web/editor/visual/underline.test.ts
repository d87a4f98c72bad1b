import { describe, expect, it } from 'vitest';
import { groupUnderlines } from './underline';

const html = (value: string) => ({ type: 'html', value });
const text = (value: string) => ({ type: 'text', value });
/** The tree as a short string: underline nodes in square brackets, text as is. */
const show = (nodes: ReturnType<typeof groupUnderlines>): string =>
  nodes.map((node) => (node.type === 'underline' ? `[${show(node.children ?? [])}]` : (node.value ?? show(node.children ?? [])))).join('');

describe('underline html runs', () => {
  it.each([
    [[text('a '), html('<u>'), text('b'), html('</u>'), text(' c')], 'a [b] c'],
    [[html('<u>'), text('x '), html('<u>'), text('y'), html('</u>'), html('</u>')], '[x [y]]'],
    [[html('<U>'), text('loud'), html('</U>')], '[loud]'],
    [[html('<u>'), text('never closed')], '<u>never closed'],
    [[text('stray'), html('</u>')], 'stray</u>'],
  ])('%#', (nodes, shown) => {
    expect(show(groupUnderlines(nodes))).toBe(shown);
  });

  it('groups runs inside paragraphs too', () => {
    const tree = groupUnderlines([{ type: 'paragraph', children: [html('<u>'), text('p'), html('</u>')] }]);
    expect(show(tree)).toBe('[p]');
  });
});
