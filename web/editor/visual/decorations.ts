import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { Plugin, PluginKey, type Transaction } from '@milkdown/kit/prose/state';
import { AddMarkStep, RemoveMarkStep, ReplaceStep } from '@milkdown/kit/prose/transform';
import { Decoration, DecorationSet } from '@milkdown/kit/prose/view';
import { $prose } from '@milkdown/kit/utils';
import { listKinds } from '../markdown/bullets';
import type { ListKind } from '../markdown/lines';
import type { VisualPlugin } from './plugins';

/**
 * The visual editor's own document decorations, rebuilt when the document changes:
 * - "bullet-list-marker-kind": the n-th bullet list shows a dot when the file's n-th list level
 *   does (the style sheet draws the marker, a dash unless the list has "is-dot-list");
 * - "github-style-callout": a quote opening with [!NOTE], [!TIP], [!IMPORTANT], [!WARNING] or
 *   [!CAUTION] is drawn as a callout, its marker hidden behind a title;
 * - "numeric-footnote-definition": footnote definitions labelled with digits only.
 * One walk over the block structure (text blocks are not entered) serves all three.
 */

const CALLOUT = /^\[!(note|tip|important|warning|caution)\]/i;

export function documentDecorations(doc: ProseNode, baseline: string): DecorationSet {
  return DecorationSet.create(doc, decorationList(doc, baseline));
}

/** The last baseline's list kinds: the baseline changes with the saved text, the structure far more often. */
let lastKinds: { baseline: string; kinds: ListKind[] } | null = null;

function decorationList(doc: ProseNode, baseline: string): Decoration[] {
  if (lastKinds?.baseline !== baseline) lastKinds = { baseline, kinds: listKinds(baseline) };
  const { kinds } = lastKinds;
  const decorations: Decoration[] = [];
  let bulletLists = 0;
  doc.descendants((node, position) => {
    const type = node.type.name;
    if (type === 'bullet_list') {
      // Dashes are the style sheet's default: only dot lists carry a class. A decoration on every
      // list of a long note made each keystroke compare every top-level block with every list.
      if (kinds[bulletLists] === 'dot') decorations.push(Decoration.node(position, position + node.nodeSize, { class: 'is-dot-list' }));
      bulletLists += 1;
    } else if (type === 'footnote_definition' && /^\d+$/.test(String(node.attrs.label ?? ''))) {
      decorations.push(Decoration.node(position, position + node.nodeSize, { class: 'is-numeric-footnote' }));
    } else if (type === 'blockquote') {
      const first = node.firstChild;
      const marker = first?.isTextblock ? CALLOUT.exec(first.textContent) : null;
      if (first && marker) {
        const kind = marker[1].toLowerCase();
        decorations.push(
          Decoration.node(position, position + node.nodeSize, { class: `markdown-callout markdown-callout--${kind}` }),
        );
        const start = position + 2;
        decorations.push(Decoration.inline(start, start + marker[0].length, { class: 'markdown-callout-marker' }));
        decorations.push(
          Decoration.widget(start, () => calloutTitle(kind), { side: -1, key: `callout-${kind}`, ignoreSelection: true }),
        );
      }
    }
    return !node.isTextblock;
  });
  return decorations;
}

function calloutTitle(kind: string): HTMLElement {
  const title = document.createElement('span');
  title.className = 'markdown-callout-title';
  title.contentEditable = 'false';
  const icon = document.createElement('span');
  icon.className = 'markdown-callout-icon';
  icon.setAttribute('aria-hidden', 'true');
  icon.textContent = 'ⓘ';
  title.append(icon, kind[0].toUpperCase() + kind.slice(1));
  return title;
}

const key = new PluginKey<DecorationSet>('visual-document-decorations');

/**
 * True when every step of the change edits text inside one text block that cannot hold a
 * callout marker: such a change (typing) leaves every decoration where mapping puts it.
 */
function onlyTextEdits(tr: Transaction): boolean {
  return tr.steps.every((step, index) => {
    if (step instanceof AddMarkStep || step instanceof RemoveMarkStep) return true;
    if (!(step instanceof ReplaceStep)) return false;
    const doc = tr.docs[index];
    const range = step as unknown as { from: number; to: number };
    const $from = doc.resolve(range.from);
    const $to = doc.resolve(range.to);
    if (!$from.parent.isTextblock || $from.parent !== $to.parent) return false;
    let inline = true;
    step.slice.content.forEach((node) => {
      if (!node.isInline) inline = false;
    });
    const depth = $from.depth;
    const quoteStart = depth > 1 && $from.node(depth - 1).type.name === 'blockquote' && $from.index(depth - 1) === 0;
    return inline && !quoteStart;
  });
}

/**
 * The set after a change. Typing maps the set (keeping what the view already drew); a change of
 * the block structure rebuilds it. Rebuilding on every keystroke made typing in a long note slow.
 */
export function nextDecorations(tr: Transaction, previous: DecorationSet, baseline: string): DecorationSet {
  if (onlyTextEdits(tr)) return previous.map(tr.mapping, tr.doc);
  return documentDecorations(tr.doc, baseline);
}

export const decorationsPlugin: VisualPlugin = {
  name: 'document-decorations',
  install(editor, context) {
    editor.use(
      $prose(
        () =>
          new Plugin<DecorationSet>({
            key,
            state: {
              init: (_config, state) => documentDecorations(state.doc, context.bulletBaseline()),
              apply: (tr, previous) => (tr.docChanged ? nextDecorations(tr, previous, context.bulletBaseline()) : previous),
            },
            props: { decorations: (state) => key.getState(state) },
          }),
      ),
    );
  },
};
