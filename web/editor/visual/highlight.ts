import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { Plugin, PluginKey } from '@milkdown/kit/prose/state';
import { Decoration, type DecorationSet } from '@milkdown/kit/prose/view';
import { blockDecorations, mapBlockDecorations } from './blockDecorations';
import { highlightBackground } from '../markdown/highlights';

/**
 * "allowed-background-span-highlight": the highlight markers that stand for a note's
 * `<span style="background-color:…">` are hidden and the text between them is coloured.
 * Recomputed only when the document changes.
 */

const MARKER = /\u2063BG:(#[0-9A-Fa-f]{6}|#[0-9A-Fa-f]{3})\u2063|\u2063\/BG\u2063/g;

/** A text block's text with, for each character, its document position. */
function blockText(block: ProseNode, start: number): { text: string; positions: number[] } {
  let text = '';
  const positions: number[] = [];
  block.forEach((child, offset) => {
    if (!child.isText || !child.text) return;
    for (let index = 0; index < child.text.length; index += 1) positions.push(start + 1 + offset + index);
    text += child.text;
  });
  return { text, positions };
}

/** The decorations of one text block at `position`. */
function textBlockDecorations(node: ProseNode, position: number): Decoration[] {
  const decorations: Decoration[] = [];
  const { text, positions } = blockText(node, position);
  if (!text.includes('\u2063')) return decorations;
  let open: { color: string; from: number } | null = null;
  const close = (to: number) => {
    if (open && to > open.from) {
      decorations.push(
        Decoration.inline(open.from, to, {
          class: 'allowed-background-text-highlight',
          style: `--allowed-highlight-color: ${open.color}; --allowed-highlight-bg: ${highlightBackground(open.color)}`,
        }),
      );
    }
    open = null;
  };
  for (const match of text.matchAll(MARKER)) {
    const from = positions[match.index];
    const to = positions[match.index + match[0].length - 1] + 1;
    decorations.push(Decoration.inline(from, to, { class: 'allowed-background-marker-hidden' }));
    close(from);
    if (match[1]) open = { color: match[1].toUpperCase(), from: to };
  }
  if (text.length > 0) close(positions[text.length - 1] + 1);
  return decorations;
}

/** The decorations of the text blocks of one top-level block at `position`. */
function topBlockDecorations(block: ProseNode, position: number): Decoration[] {
  // Most blocks hold no marker: their text is not taken apart character by character.
  if (!block.textContent.includes('\u2063')) return [];
  if (block.isTextblock) return textBlockDecorations(block, position);
  const decorations: Decoration[] = [];
  block.descendants((node, offset) => {
    if (!node.isTextblock) return true;
    decorations.push(...textBlockDecorations(node, position + 1 + offset));
    return false;
  });
  return decorations;
}

export function highlightDecorations(doc: ProseNode): DecorationSet {
  return blockDecorations(doc, topBlockDecorations);
}

const key = new PluginKey<DecorationSet>('allowed-background-span-highlight');

export function highlightPlugin(): Plugin<DecorationSet> {
  return new Plugin<DecorationSet>({
    key,
    state: {
      init: (_config, state) => highlightDecorations(state.doc),
      // Mapped, with only the top-level blocks the change touched recomputed: a keystroke in a
      // long note costs the block it lands in, not the whole document.
      apply: (tr, previous) => (tr.docChanged ? mapBlockDecorations(tr, previous, topBlockDecorations) : previous),
    },
    props: { decorations: (state) => key.getState(state) },
  });
}
