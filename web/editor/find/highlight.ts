/**
 * The visual editor's find highlights: the plug-in "editor-find-highlight" keeps the search text,
 * the active index and the decorations. A transaction carrying new search values recomputes them,
 * and so does every document change.
 */

import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { type EditorState, Plugin, PluginKey, type Transaction } from '@milkdown/kit/prose/state';
import { Decoration, DecorationSet } from '@milkdown/kit/prose/view';

import { type BlockRuns, findInBlocks, type MatchRange } from './matches';

export interface FindSearch {
  query: string;
  active: number;
}

interface FindHighlightState extends FindSearch {
  matches: MatchRange[];
  decorations: DecorationSet;
}

export const findHighlightKey = new PluginKey<FindHighlightState>('editor-find-highlight');

/** Each text block's runs of adjacent text; other inline nodes end a run. */
export function blockRunsOf(doc: ProseNode): BlockRuns[] {
  const blocks: BlockRuns[] = [];
  doc.descendants((node, pos) => {
    if (!node.isTextblock) return true;
    const runs: Array<{ text: string; pos: number }> = [];
    let current: { text: string; pos: number } | null = null;
    node.forEach((child, offset) => {
      const at = pos + 1 + offset;
      if (child.isText) {
        if (current && current.pos + current.text.length === at) current.text += child.text!;
        else runs.push((current = { text: child.text!, pos: at }));
      } else {
        current = null;
      }
    });
    blocks.push(runs);
    return false;
  });
  return blocks;
}

/** The matches of a search text in a document. */
export function documentMatches(doc: ProseNode, query: string): MatchRange[] {
  return findInBlocks(blockRunsOf(doc), query);
}

function build(doc: ProseNode, search: FindSearch): FindHighlightState {
  // Without a search (find closed) nothing matches: no walk over the document at every key.
  const matches = search.query === '' ? [] : documentMatches(doc, search.query);
  const decorations = DecorationSet.create(
    doc,
    matches.map((match, index) =>
      Decoration.inline(match.from, match.to, {
        class: index === search.active ? 'editor-find-match is-active' : 'editor-find-match',
      }),
    ),
  );
  return { ...search, matches, decorations };
}

/** A transaction that gives the plug-in new search values. */
export function setFindSearch(tr: Transaction, search: FindSearch): Transaction {
  return tr.setMeta(findHighlightKey, search);
}

/** The matches the plug-in currently decorates. */
export function findMatchesOf(state: EditorState): MatchRange[] {
  return findHighlightKey.getState(state)?.matches ?? [];
}

export function findHighlightPlugin(initial: FindSearch = { query: '', active: -1 }): Plugin<FindHighlightState> {
  return new Plugin<FindHighlightState>({
    key: findHighlightKey,
    state: {
      init: (_config, state) => build(state.doc, initial),
      apply: (tr, previous, _old, state) => {
        const search = tr.getMeta(findHighlightKey) as FindSearch | undefined;
        if (search) return build(state.doc, search);
        return tr.docChanged ? build(state.doc, previous) : previous;
      },
    },
    props: {
      decorations: (state) => findHighlightKey.getState(state)?.decorations,
    },
  });
}
