import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { Plugin, PluginKey, type Transaction } from '@milkdown/kit/prose/state';
import { Decoration, DecorationSet } from '@milkdown/kit/prose/view';
import { $prose } from '@milkdown/kit/utils';
import { listKinds } from '../conversion';
import type { VisualPlugin } from './plugins';

/**
 * The visual editor's own document decorations, rebuilt when the document changes:
 * - "bullet-list-marker-kind": the n-th bullet list shows a dot or a dash as the file's n-th list
 *   level does (the style sheet draws the marker);
 * - "github-style-callout": a quote opening with [!NOTE], [!TIP], [!IMPORTANT], [!WARNING] or
 *   [!CAUTION] is drawn as a callout, its marker hidden behind a title;
 * - "numeric-footnote-definition": footnote definitions labelled with digits only.
 * One walk over the block structure (text blocks are not entered) serves all three.
 */

const CALLOUT = /^\[!(note|tip|important|warning|caution)\]/i;

export function documentDecorations(doc: ProseNode, baseline: string): DecorationSet {
  return DecorationSet.create(doc, decorationList(doc, baseline));
}

function decorationList(doc: ProseNode, baseline: string): Decoration[] {
  const kinds = listKinds(baseline);
  const decorations: Decoration[] = [];
  let bulletLists = 0;
  doc.descendants((node, position) => {
    const type = node.type.name;
    if (type === 'bullet_list') {
      const kind = kinds[bulletLists] === 'dot' ? 'is-dot-list' : 'is-dash-list';
      bulletLists += 1;
      decorations.push(Decoration.node(position, position + node.nodeSize, { class: kind }));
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

/** One decoration as comparable text: where it sits and what it adds. */
function describe(decoration: Decoration): string {
  const spec = decoration as unknown as { type: { attrs?: { class?: string } }; spec?: { key?: string } };
  return `${decoration.from}:${decoration.to}:${spec.type.attrs?.class ?? spec.spec?.key ?? ''}`;
}

/**
 * The set after a change. Typing seldom changes what is decorated, and a mapped set keeps the
 * unchanged parts the view already drew, so it is kept whenever a fresh one would say the same;
 * rebuilding the set on every keystroke made typing in a long note slow.
 */
function nextDecorations(tr: Transaction, previous: DecorationSet, baseline: string): DecorationSet {
  const mapped = previous.map(tr.mapping, tr.doc);
  const fresh = decorationList(tr.doc, baseline);
  const before = mapped.find().map(describe).sort();
  const after = fresh.map(describe).sort();
  const same = before.length === after.length && before.every((entry, index) => entry === after[index]);
  return same ? mapped : DecorationSet.create(tr.doc, fresh);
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
