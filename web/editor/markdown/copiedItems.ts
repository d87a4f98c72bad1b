/**
 * A list item keeps its own text when the user moves it, or cuts or copies it and pastes it back:
 * an item is known by identity (or, pasted, by reading the same as one last cut or copied), and
 * where it lands it is written with its lines as the note had them, only its indent and marker
 * (the list's bullet, the number of its place) as the writer puts them there. Which items a save
 * writes is `splice.ts`'s to say; where their text stands is `noteSource.ts`'s.
 */

import { Mark, type Node as ProseNode } from '@milkdown/kit/prose/model';

import { itemAt, LIST_TYPES, nestedListRanges, readText, sourceRanges, type NoteSource } from './noteSource';

/**
 * The text of each list item among `wanted` as the note has it, from the start of its first line
 * (line breaks as "\n"); items whose text is not told are left out.
 */
export function itemTexts(source: NoteSource, doc: ProseNode, wanted: ReadonlySet<ProseNode>): CopiedItem[] {
  const found: CopiedItem[] = [];
  if (wanted.size === 0) return found;
  const visit = (list: ProseNode, range: { start: number; end: number }) => {
    const items = source.lists.get(list);
    const n = list.childCount;
    if (!items || items.entries.length !== n) return;
    list.forEach((item, _offset, x) => {
      const entry = itemAt(items, x);
      const at = { start: range.start + entry.start, end: range.start + entry.end };
      // Items a save wrote together share their text: none of them is told alone.
      const alone = (x === 0 || itemAt(items, x - 1).group !== entry.group) && (x === n - 1 || itemAt(items, x + 1).group !== entry.group);
      if (alone && wanted.has(item)) {
        // From the start of its line: the indent before the marker is the item's too.
        const start = at.start - /[ \t]*$/.exec(readText(source, Math.max(0, at.start - 64), at.start))![0].length;
        const before = start > 0 ? readText(source, start - 1, start) : '\n';
        if (before === '\n' || before === '\r') found.push({ node: item, text: readText(source, start, at.end).replace(/\r\n?/g, '\n') });
      }
      const lists = nestedListRanges(source, item, at);
      item.forEach((child, _o, c) => {
        const inner = lists?.[c];
        if (inner && LIST_TYPES.has(child.type.name)) visit(child, inner);
      });
    });
  };
  const ranges = sourceRanges(source);
  doc.forEach((block) => {
    const range = ranges.get(block);
    if (range && LIST_TYPES.has(block.type.name)) visit(block, range);
  });
  return found;
}

/** A list item cut or copied from the note, and its text there. */
export interface CopiedItem {
  node: ProseNode;
  text: string;
}

/** The items last cut or copied: an item pasted back that reads the same is written with its own text. */
export let copiedItems: readonly CopiedItem[] = [];

export function rememberCopiedItems(items: readonly CopiedItem[]): void {
  copiedItems = items;
}

/** Attributes of an item that follow its place: its shown number, and whether its list is numbered. */
const PLACE_ATTRS = new Set(['label', 'listType']);

/** Whether two nodes read the same, an item's shown number aside (a pasted item takes that of its place). */
export function sameItem(a: ProseNode, b: ProseNode): boolean {
  if (a === b) return true;
  if (a.type !== b.type || a.childCount !== b.childCount || a.text !== b.text || !Mark.sameSet(a.marks, b.marks)) return false;
  const keys = new Set([...Object.keys(a.attrs), ...Object.keys(b.attrs)]);
  for (const key of keys) {
    if (!PLACE_ATTRS.has(key) && JSON.stringify(a.attrs[key]) !== JSON.stringify(b.attrs[key])) return false;
  }
  for (let c = 0; c < a.childCount; c++) if (!sameItem(a.child(c), b.child(c))) return false;
  return true;
}

const ITEM_MARK = /^([ \t]*)([-+*]|\d{1,9}[.)])(?=[ \t]|$)/;

/**
 * A copied or moved item's text in place of `written`, the writer's text of the same item where
 * it now stands: its first line takes the indent and marker written (the list's bullet, the
 * number of its place; its own bullet with `ownBullet`), every other line keeps its bytes under
 * the new indent. A marker of another kind or width (a bulleted item moved into a numbered list)
 * moves the column where the item's text starts: each other line keeps its bytes where it stands
 * on the same side of that column, and of the one where indented code would start, as it did.
 * Null where a line would read otherwise, or falls short of the item's indent.
 */
export function copiedItemText(text: string, written: string, ownBullet = false): string | null {
  const lineBreak = written.includes('\r\n') ? '\r\n' : '\n';
  const own = ITEM_MARK.exec(text);
  const there = ITEM_MARK.exec(written);
  if (!own || !there) return null;
  const ordered = (mark: string) => /\d/.test(mark);
  const lines = text.split('\n');
  const ownStart = contentColumn(lines[0]!, own[0].length);
  const thereStart = contentColumn(there[1]! + there[2]! + lines[0]!.slice(own[0].length), there[0].length);
  const rest: string[] = [];
  for (const line of lines.slice(1)) {
    if (/^[ \t]*$/.test(line)) rest.push(line);
    else if (!line.startsWith(own[1]!)) return null;
    else {
      const moved = there[1]! + line.slice(own[1]!.length);
      const was = indentColumns(line);
      const now = indentColumns(moved);
      if (was >= ownStart !== now >= thereStart || was >= ownStart + 4 !== now >= thereStart + 4) return null;
      rest.push(moved);
    }
  }
  const mark = ownBullet && !ordered(own[2]!) ? own[2]! : there[2]!;
  return [there[1]! + mark + lines[0]!.slice(own[0].length), ...rest].join(lineBreak);
}

/**
 * The items `nodes`, each written by `writeOne` where it stands, those whose own text is known
 * (`textThere`) with that text; null when none of them has one.
 */
export function knownItemsText(
  nodes: readonly ProseNode[],
  writeOne: (node: ProseNode, x: number) => string,
  separator: string,
  textThere: (node: ProseNode, written: string) => string | null,
  ownTextOf?: (node: ProseNode) => string | null,
): string | null {
  if (nodes.length === 0) return null;
  const texts: string[] = [];
  let kept = false;
  for (let x = 0; x < nodes.length; x++) {
    const written = writeOne(nodes[x]!, x);
    const text = textThere(nodes[x]!, written) ?? (ownTextOf ? withKnownSubItems(nodes[x]!, written, (head) => writeOne(head, x), ownTextOf) : null);
    kept ||= text !== null;
    texts.push(text ?? written);
  }
  if (!kept) return null;
  return texts.join(texts.some((text) => text.includes('\r\n')) ? separator : separator.replace(/\r\n/g, '\n'));
}

/**
 * An item new to the note whose last block is a list of items that come from elsewhere (text cut
 * from inside an item, its sub-items with it, pasted at the end of another): its own lines as the
 * writer writes them, then those sub-items with their own lines. They keep the indent they had
 * where it makes them sub-items here too (else the writer's), and alone in their list their
 * bullet. Null when a sub-item's text is not known or its lines would read otherwise.
 */
function withKnownSubItems(item: ProseNode, written: string, writeHead: (head: ProseNode) => string, ownTextOf: (node: ProseNode) => string | null): string | null {
  const list = item.lastChild;
  if (item.type.name !== 'list_item' || item.childCount < 2 || !list || !LIST_TYPES.has(list.type.name)) return null;
  const owns = list.content.content.map((sub) => ownTextOf(sub));
  if (owns.some((own) => own === null)) return null;
  const head = writeHead(item.copy(item.content.cut(0, item.content.size - list.nodeSize)));
  if (!written.startsWith(head)) return null;
  const tail = written.slice(head.length);
  const gap = /^(?:\r?\n)+/.exec(tail)?.[0] ?? '';
  const first = ITEM_MARK.exec(tail.slice(gap.length));
  if (gap === '' || !first) return null;
  const indent = indentColumns(first[1]!);
  const ordered = list.type.name === 'ordered_list';
  const start = Number(/^\d+/.exec(first[2]!)?.[0] ?? 1);
  const delimiter = first[2]!.slice(-1);
  // The sub-items' own indent, where they share one.
  const ownIndents = new Set(owns.map((own) => /^[ \t]*/.exec(own!)![0]));
  const ownIndent = ownIndents.size === 1 ? [...ownIndents][0]! : first[1]!;
  const kept = indentColumns(ownIndent) >= indent && indentColumns(ownIndent) < indent + 4 ? ownIndent : first[1]!;
  const subs: string[] = [];
  for (let k = 0; k < owns.length; k++) {
    const own = owns[k]!;
    const mark = ordered ? `${start + k}${delimiter}` : first[2]!;
    const text = copiedItemText(own, `${kept}${mark} x`, owns.length === 1);
    if (text === null) return null;
    subs.push(text);
  }
  return head + gap + subs.join(list.attrs['spread'] === true ? '\n\n' : '\n');
}

/** The column at which the white space at the start of `line` ends, tabs stopping every four columns. */
function indentColumns(line: string): number {
  let column = 0;
  for (const char of line) {
    if (char === ' ') column += 1;
    else if (char === '\t') column += 4 - (column % 4);
    else break;
  }
  return column;
}

/** The column where the text of an item whose marker ends at `markEnd` of `line` starts. */
function contentColumn(line: string, markEnd: number): number {
  const mark = indentColumns(line.slice(0, markEnd).replace(/[^ \t]/g, ' '));
  const after = indentColumns(' '.repeat(mark) + line.slice(markEnd)) - mark;
  // Five or more columns of white space (or none): the text starts one column after the marker.
  return mark + (after >= 1 && after <= 4 ? after : 1);
}
