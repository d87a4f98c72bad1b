/**
 * Three passes of the CommonMark preset over the syntax tree, made in one walk: each of them walks
 * the whole tree with the library's visitor (which copies the list of ancestors at every node
 * that has children), and together they were about a tenth of the time taken to read a long note.
 *
 * - Ordered lists: each item gets its number (`label`), counting from the list's start.
 * - Line breaks: a line ending inside a text (with the spaces or tabs before it) becomes a break
 *   node between two texts.
 * - Markers: each strong or emphasis node gets the character it was written with.
 *
 * They change different nodes and read nothing another changes, and none of the preset's passes
 * that ran between them (link references, HTML) changes a list, a text or an emphasis, so the
 * walk takes the first one's place and gives the tree the three would.
 */

import type { MilkdownPlugin } from '@milkdown/kit/ctx';
import { remarkAddOrderInListPlugin, remarkLineBreak, remarkMarker } from '@milkdown/kit/preset/commonmark';

import { remarkEntriesRewriter } from './passGates';

interface TreeNode {
  type: string;
  value?: unknown;
  ordered?: boolean | null;
  start?: number | null;
  label?: number;
  marker?: string;
  children?: TreeNode[];
  position?: { start: { offset?: number } };
}

/** A line ending and the spaces or tabs before it (the library's pattern). */
const LINE_END = /(?<![\t ])[\t ]*(?:\r?\n|\r)/g;

/**
 * Puts a break in the place of each line ending of the text at `index` of `parent`; answers the
 * index after the nodes put in its place, or -1 when the text has no line ending.
 */
function breakLines(text: TreeNode, index: number, parent: TreeNode): number {
  const value = text.value;
  if (!value || typeof value !== 'string') return -1;
  const result: TreeNode[] = [];
  let start = 0;
  LINE_END.lastIndex = 0;
  for (let match = LINE_END.exec(value); match; match = LINE_END.exec(value)) {
    if (start !== match.index) result.push({ type: 'text', value: value.slice(start, match.index) });
    result.push({ type: 'break', data: { isInline: true } } as TreeNode);
    start = match.index + match[0].length;
  }
  if (result.length === 0) return -1;
  if (start < value.length) result.push({ type: 'text', value: value.slice(start) });
  parent.children!.splice(index, 1, ...result);
  return index + result.length;
}

/** The three passes on `node` and below it, in the library's order of nodes. */
function walk(node: TreeNode, source: { charAt(at: number): string }): void {
  if (node.type === 'list' && node.ordered) {
    const start = node.start ?? 1;
    node.children!.forEach((item, index) => {
      item.label = index + start;
    });
  } else if (node.type === 'strong' || node.type === 'emphasis') {
    node.marker = source.charAt(node.position!.start.offset!);
  }
  const children = node.children;
  if (!children) return;
  for (let index = 0; index < children.length; ) {
    const child = children[index]!;
    const after = child.type === 'text' ? breakLines(child, index, node) : -1;
    if (after >= 0) {
      index = after;
      continue;
    }
    walk(child, source);
    index++;
  }
}

/** The three passes in one walk over `tree`, read from `file`. */
export function joinedPasses(tree: unknown, file: { value?: unknown }): void {
  walk(tree as TreeNode, file.value as { charAt(at: number): string });
}

/**
 * Puts the joined walk in the place of the list numbering pass and leaves the other two passes
 * out, in the list of remark plug-ins. Use it after the CommonMark preset (as `passGates`).
 */
export const joinPasses: MilkdownPlugin = remarkEntriesRewriter('KestovaJoinedPassesReady', (ctx, entries) => {
  // A plug-in's entry is known by its options, a value of its own in the editor's context.
  const keys = [remarkAddOrderInListPlugin, remarkLineBreak, remarkMarker].map((plugin) => plugin.options.key);
  const [first, ...joined] = keys.map((key) => entries.find((entry) => entry.options === ctx.get(key)));
  if (first && joined.every((entry) => entry)) {
    first.plugin = (() => joinedPasses) as typeof first.plugin;
    for (const entry of joined) entry!.plugin = (() => undefined) as typeof first.plugin;
  }
});
