import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { Plugin, PluginKey } from '@milkdown/kit/prose/state';
import { Decoration, DecorationSet, type EditorView, type NodeView } from '@milkdown/kit/prose/view';
import { blockDecorations, mapBlockDecorations } from '../visual/blockDecorations';
import { identityOf } from './families';
import { blockMath } from './mathScan';
import { createTextMathWidget } from './previews';

/**
 * "github-math": maths written with dollars in running text is shown rendered in place, its
 * source hidden. A change scans again only the top-level blocks it touched.
 */

const INLINE_CODE_MARKS = new Set(['inlineCode', 'code', 'code_inline']);

/** A text block's text, the document position of each character, and its inline-code ranges. */
function blockText(block: ProseNode, start: number) {
  let text = '';
  const positions: number[] = [];
  const code: Array<{ from: number; to: number }> = [];
  block.forEach((child, offset) => {
    if (!child.isText || !child.text) {
      // An inline node stands between texts; a placeholder keeps expressions from spanning it.
      positions.push(start + 1 + offset);
      text += '\uFFFC';
      return;
    }
    const from = text.length;
    for (let index = 0; index < child.text.length; index += 1) positions.push(start + 1 + offset + index);
    text += child.text;
    if (child.marks.some((mark) => INLINE_CODE_MARKS.has(mark.type.name))) code.push({ from, to: text.length });
  });
  return { text, positions, code };
}

export function textMathDecorations(doc: ProseNode): DecorationSet {
  return blockDecorations(doc, textMathOf);
}

/** The decorations of the maths in one top-level block at `start`. */
function textMathOf(top: ProseNode, start: number): Decoration[] {
  const decorations: Decoration[] = [];
  const scanBlock = (node: ProseNode, position: number): boolean => {
    if (!node.isTextblock) return true;
    if (node.type.name === 'code_block') return false;
    // Most blocks hold no dollar: skip them before mapping every character (this runs per keystroke).
    if (!node.textContent.includes('$')) return false;
    const { text, positions, code } = blockText(node, position);
    const at = (index: number) => (index < positions.length ? positions[index] : position + node.nodeSize - 1);
    const hide = (from: number, to: number) => decorations.push(Decoration.inline(at(from), at(to - 1) + 1, { class: 'github-math-source' }, { mathSource: true }));
    // The formula stands before a caret at the source's end: drawn inside the hidden source, that
    // caret typed its text in front of the formula (typing "$y$ z" gave " z$y$").
    const widget = (to: number, expression: string, display: boolean, key: string) =>
      decorations.push(Decoration.widget(at(to - 1) + 1, () => createTextMathWidget(expression, display), { side: -1, key, ignoreSelection: true }));
    const found = blockMath(text, code);
    if (found.whole !== null && node.type.name === 'paragraph') {
      hide(0, text.length);
      widget(text.length, found.whole, true, `github-display-math:${position}:${identityOf('display-math', found.whole)}`);
      return false;
    }
    for (const match of found.display) {
      hide(match.from, match.to);
      widget(match.to, match.expression, true, `github-display-math:${at(match.from)}:${identityOf('display-math', match.expression)}`);
    }
    for (const match of found.inline) {
      hide(match.from, match.to);
      widget(match.to, match.expression, false, `github-inline-math:${at(match.from)}:${identityOf('inline-math', match.expression)}`);
    }
    return false;
  };
  if (scanBlock(top, start)) top.descendants((node, offset) => scanBlock(node, start + 1 + offset));
  return decorations;
}

const key = new PluginKey<DecorationSet>('github-math');

export function textMathPlugin(): Plugin<DecorationSet> {
  return new Plugin<DecorationSet>({
    key,
    state: {
      init: (_config, state) => textMathDecorations(state.doc),
      apply: (tr, previous) => (tr.docChanged ? mapBlockDecorations(tr, previous, textMathOf) : previous),
    },
    props: { decorations: (state) => key.getState(state), handleKeyDown: deleteIntoSource },
  });
}

/**
 * Backspace right after a formula, or Delete right before it, takes its closing or opening dollar:
 * the formula's source then shows, to be edited. Left to the browser, the key took the character
 * it could see on the other side of the hidden source (the space before the formula).
 */
function deleteIntoSource(view: EditorView, event: KeyboardEvent): boolean {
  const backward = event.key === 'Backspace';
  if ((!backward && event.key !== 'Delete') || event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return false;
  const { selection } = view.state;
  if (!selection.empty) return false;
  const at = selection.from;
  const sources = key.getState(view.state)?.find(at, at, (spec: { mathSource?: boolean }) => spec.mathSource === true) ?? [];
  if (!sources.some((source) => (backward ? source.to : source.from) === at)) return false;
  view.dispatch(view.state.tr.delete(backward ? at - 1 : at, backward ? at : at + 1).scrollIntoView());
  return true;
}

/**
 * Maths the Markdown reader already made into an inline node: drawn with KaTeX, in display mode
 * when it was written between double dollars.
 */
export function mathInlineView(node: ProseNode): NodeView {
  const expression = String(node.attrs['value'] ?? '');
  const dom = createTextMathWidget(expression, Number(node.attrs['dollars']) >= 2);
  dom.dataset['type'] = 'math_inline';
  return { dom, ignoreMutation: () => true, stopEvent: () => false };
}
