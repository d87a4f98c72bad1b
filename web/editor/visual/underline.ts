import { $markSchema, $remark } from '@milkdown/kit/utils';
import type { VisualPlugin } from './plugins';

/**
 * The `underline` mark: `<u>` … `</u>` in a note's Markdown, a `u` element in the editor (also
 * taken from pasted HTML that underlines through `text-decoration`), and `<u>` … `</u>` again
 * when the editor writes Markdown.
 */

interface MdNode {
  type: string;
  value?: string;
  children?: MdNode[];
}

const OPEN = /^<u>$/i;
const CLOSE = /^<\/u>$/i;

/**
 * "underline-html": in every list of sibling Markdown nodes, a run from an html `<u>` to its
 * matching html `</u>` becomes one underline node holding the nodes between (nested runs too).
 * An opening tag without its closing one stays as written.
 */
export function groupUnderlines(children: MdNode[]): MdNode[] {
  const output: MdNode[] = [];
  for (let index = 0; index < children.length; index += 1) {
    const node = children[index];
    if (node.type === 'html' && OPEN.test(node.value ?? '')) {
      let depth = 1;
      let end = index + 1;
      for (; end < children.length; end += 1) {
        const value = children[end].type === 'html' ? (children[end].value ?? '') : '';
        if (OPEN.test(value)) depth += 1;
        else if (CLOSE.test(value) && --depth === 0) break;
      }
      if (end < children.length) {
        output.push({ type: 'underline', children: groupUnderlines(children.slice(index + 1, end)) });
        index = end;
        continue;
      }
    }
    output.push(node.children ? { ...node, children: groupUnderlines(node.children) } : node);
  }
  return output;
}

const underlineRemark = $remark('underline-html', () =>
  function underlineHtml(this: { data(): object }) {
    // The serialiser reads its extensions from the processor's data.
    const data = this.data() as { toMarkdownExtensions?: unknown[] };
    const extensions = (data.toMarkdownExtensions ??= []);
    extensions.push({
      handlers: {
        underline: (node: MdNode, _parent: unknown, state: { containerPhrasing(node: MdNode, info: unknown): string }, info: unknown) =>
          `<u>${state.containerPhrasing(node, info)}</u>`,
      },
    });
    return (tree: MdNode) => {
      if (tree.children) tree.children = groupUnderlines(tree.children);
    };
  },
);

const underlineSchema = $markSchema('underline', () => ({
  parseDOM: [
    { tag: 'u' },
    {
      style: 'text-decoration',
      getAttrs: (value: string) => (/underline/.test(value) ? null : false),
    },
  ],
  toDOM: () => ['u', 0],
  parseMarkdown: {
    match: (node) => node.type === 'underline',
    runner: (state, node, markType) => {
      state.openMark(markType);
      state.next(node.children);
      state.closeMark(markType);
    },
  },
  toMarkdown: {
    match: (mark) => mark.type.name === 'underline',
    runner: (state, mark) => {
      state.withMark(mark, 'underline');
    },
  },
}));

export const underlinePlugin: VisualPlugin = {
  name: 'underline',
  install(editor) {
    editor.use(underlineRemark).use(underlineSchema);
  },
};
