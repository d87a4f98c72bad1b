/**
 * Where a save writes a block next to another, Markdown can read the two back as one: a paragraph
 * on the line right after a paragraph, a list or a quote continues it, two lists of the same
 * marker with only blank lines between them are one list, and indented code right after a list or
 * other indented code is part of it. These keep the blocks the editor shows apart at the seams of
 * a save's slots (a blank line, the other list marker, a fence), changing nothing else; the slots
 * themselves are made by `splice.ts`.
 */

import type { Node as ProseNode } from '@milkdown/kit/prose/model';

import { indentColumns, isBlank, isThematicBreak } from './lines';
import { LIST_TYPES, moved, type Edit, type Entry, type Slot } from './noteSource';

/** Blocks that a paragraph on the very next line would continue (lazily, for a list or a quote). */
const CONTINUED = new Set(['paragraph', 'bullet_list', 'ordered_list', 'blockquote']);

/**
 * A paragraph on the line right after a paragraph, a list or a quote is read as part of it: where
 * a save leaves a paragraph there (a heading made a paragraph, the block between deleted, a block
 * written next to another), a blank line keeps the two blocks the editor shows apart. The slots
 * change in place; true when the stretch after them (`after`) was added to them.
 */
export function keepParagraphsApart(slots: Slot[], read: (start: number, end: number) => string, before: Entry | null, after: Entry | null, lineBreak: string, old: readonly Entry[]): boolean {
  // The blocks a written text replaced, by where their text began and ended.
  const starting = new Map<number, ProseNode | null>();
  const ending = new Map<number, ProseNode | null>();
  for (const entry of old) {
    if (!starting.has(entry.start)) starting.set(entry.start, entry.node);
    ending.set(entry.end, entry.node);
  }
  interface Side {
    slot: number;
    first: ProseNode | null;
    last: ProseNode | null;
    /** Where its text stood before the save, and the white space a written text begins and ends with. */
    start: number;
    end: number;
    lead: string;
    trail: string;
    /** Text the save removed between it and the side before it. */
    removed: Array<[number, number]>;
  }
  const sides: Side[] = [];
  let removed: Array<[number, number]> = [];
  const add = (added: Omit<Side, 'removed'>) => {
    sides.push({ ...added, removed });
    removed = [];
  };
  const side = (slot: number, entry: Entry) => add({ slot, first: entry.node, last: entry.node, start: entry.start, end: entry.end, lead: '', trail: '' });
  if (before) side(-1, before);
  slots.forEach((slot, index) => {
    if (slot.kind === 'entry' || slot.kind === 'list') side(index, slot.entry);
    else if (slot.edit.stored === '') removed.push([slot.edit.from, slot.edit.to]);
    else if (slot.edit.entries.length > 0) {
      const { edit } = slot;
      const entries = edit.entries;
      add({ slot: index, first: entries[0]!.node, last: entries[entries.length - 1]!.node, start: edit.from, end: edit.to, lead: /^\s*/.exec(edit.stored)![0], trail: /\s*$/.exec(edit.stored)![0] });
    }
  });
  if (after) side(-2, after);
  let grew = false;
  for (let p = 0; p + 1 < sides.length; p++) {
    const left = sides[p]!;
    const right = sides[p + 1]!;
    if (right.first?.type.name !== 'paragraph' || !CONTINUED.has(left.last?.type.name ?? '')) continue;
    // Blocks of the kinds that stood next to each other before are read apart as before.
    const written = (s: Side) => s.slot >= 0 && slots[s.slot]!.kind === 'edit';
    const newKind = (s: Side, node: ProseNode, was: ProseNode | null | undefined) => written(s) && (was == null || was.type !== node.type);
    if (right.removed.length === 0 && !newKind(right, right.first, starting.get(right.start)) && !newKind(left, left.last!, ending.get(left.end))) continue;
    let gap = left.trail;
    let at = left.end;
    for (const [from, to] of right.removed) {
      gap += read(at, from);
      at = to;
    }
    gap += read(at, right.start) + right.lead;
    if (/\n[ \t\r]*\n/.test(gap)) continue;
    const slot = right.slot >= 0 ? slots[right.slot]! : null;
    if (slot?.kind === 'edit') {
      const edit = slot.edit;
      const entries = edit.entries.map((entry) => moved(entry, lineBreak.length));
      slots[right.slot] = { kind: 'edit', edit: { ...edit, text: lineBreak + edit.text, stored: lineBreak + edit.stored, entries } };
      continue;
    }
    const insert: Slot = { kind: 'edit', edit: { from: right.start, to: right.start, text: lineBreak, stored: lineBreak, entries: [] } };
    if (slot === null) {
      slots.push(insert, { kind: 'entry', entry: after! });
      grew = true;
    } else {
      slots.splice(right.slot, 0, insert);
      // The slots after it moved on by one.
      for (const later of sides) if (later.slot >= right.slot) later.slot++;
    }
  }
  return grew;
}

/** A top-level list item line as the editor reads it ("+" is text to it, "•" a "-"). */
const ITEM_LINE = /^( {0,3})(?:([-*\u2022])|\d{1,9}([.)]))(?=[ \t]|\r?$)/;

/** The marker of a list item line: its indentation, what sets its list apart from another ("-", "*", "." or ")") and where that character stands. */
function itemMarker(line: string): { indent: number; key: string; at: number } | null {
  const match = ITEM_LINE.exec(line);
  if (!match || isThematicBreak(line)) return null;
  const indent = match[1]!.length;
  const bullet = match[2];
  if (bullet !== undefined) return { indent, key: bullet === '*' ? '*' : '-', at: indent };
  return { indent, key: match[3]!, at: match[0].length - 1 };
}

/** The first line of indented code (four columns of white space). */
const INDENTED_LINE = /^(?: {4}| {0,3}\t)/;

/** The column where the text of the last top-level item of a list begins (the list's text from its start). */
function lastItemColumn(text: string): number {
  const first = firstMarker(text);
  let column = Infinity;
  for (const { line } of linesAt(text)) {
    const marker = itemMarker(line);
    if (!marker || first === null || marker.indent !== first.indent) continue;
    const markerEnd = /^( {0,3})(?:[-*\u2022]|\d{1,9}[.)])/.exec(line)![0].length;
    const spaces = /^[ ]*/.exec(line.slice(markerEnd))![0].length;
    // Past four spaces the text is indented code in the item, which begins one space after the marker.
    column = markerEnd + (spaces === 0 || spaces > 4 || markerEnd + spaces === line.length ? 1 : spaces);
  }
  return column;
}

/** Indented code as a fenced block of the same lines. */
function fencedCode(text: string): string {
  const lineBreak = text.includes('\r\n') ? '\r\n' : '\n';
  const lines = linesAt(text).map(({ line }) => line.replace(/^(?: {4}| {0,3}\t| {0,3}$)/, ''));
  let fence = '```';
  while (lines.some((line) => line.trimStart().startsWith(fence))) fence += '`';
  return [fence, ...lines, fence].join(lineBreak);
}

/** The other marker of the same kind of list: the one that starts a list of its own after it. */
function otherMarker(key: string): string {
  return key === '-' ? '*' : key === '*' ? '-' : key === '.' ? ')' : '.';
}

/** The lines of a text (without the CR of a CR LF) with their offsets. */
function linesAt(text: string): Array<{ line: string; at: number }> {
  const lines: Array<{ line: string; at: number }> = [];
  let at = 0;
  for (const line of text.split('\n')) {
    lines.push({ line: line.endsWith('\r') ? line.slice(0, -1) : line, at });
    at += line.length + 1;
  }
  return lines;
}

/** The marker of the first list of a text (its first non-blank line), or null. */
function firstMarker(text: string): { indent: number; key: string; at: number } | null {
  const first = linesAt(text).find(({ line }) => !isBlank(line));
  return first ? itemMarker(first.line) : null;
}

/** The offsets of the markers of the first list's own items, in a text that starts with that list. */
function markerOffsets(text: string): number[] {
  const first = firstMarker(text);
  if (!first) return [];
  const offsets: number[] = [];
  for (const { line, at } of linesAt(text)) {
    if (isBlank(line)) continue;
    const marker = itemMarker(line);
    if (marker && marker.indent === first.indent) offsets.push(at + marker.at);
    else if (/^[ \t]*/.exec(line)![0].length <= first.indent) break;
  }
  return offsets;
}

/** A text with the markers at `offsets` replaced by `marker`. */
function withMarker(text: string, offsets: readonly number[], marker: string): string {
  let out = '';
  let from = 0;
  for (const at of offsets) {
    out += text.slice(from, at) + marker;
    from = at + 1;
  }
  return out + text.slice(from);
}

/**
 * Two lists the editor shows apart are read back as one when nothing but blank lines stands
 * between them and their items have the same marker. A save that brings two such lists together
 * (the block between them deleted or emptied, a list written next to another) gives the second
 * the other marker, as Markdown writers set adjacent lists apart; where that marker would join it
 * to the list after it, that list takes the other marker too, and so on along lists that stand
 * next to each other. The slots change in place; the answer is how many of the stretches after
 * them (`following(0)`, `following(1)`, …) had to change too and were added to them.
 */
export function keepListsApart(slots: Slot[], read: (start: number, end: number) => string, before: Entry | null, following: (x: number) => Entry | null): number {
  interface Unit {
    /** The slot; -1: the stretch before the slots, -2: the one after them, -3: one that stays as it is. */
    slot: number;
    first: ProseNode | null;
    last: ProseNode | null;
    /** Its text, read only for a list next to a list. */
    text: () => string;
    /** Blocks written together: the first line tells only the first of them. */
    several: boolean;
    /** The save removed the text between it and the unit before it. */
    brought: boolean;
    /** For a stretch after the slots, the stretch. */
    entry?: Entry;
  }
  const units: Unit[] = [];
  let brought = false;
  const push = (added: Omit<Unit, 'brought'>) => {
    units.push({ ...added, brought });
    brought = false;
  };
  const unit = (slot: number, entry: Entry) => push({ slot, first: entry.node, last: entry.node, text: () => read(entry.start, entry.end), several: false, entry });
  if (before) unit(-1, before);
  slots.forEach((slot, index) => {
    if (slot.kind === 'entry') unit(index, slot.entry);
    // A list whose items were written keeps its markers.
    else if (slot.kind === 'list') unit(-3, slot.entry);
    else if (slot.edit.stored === '') brought = true;
    else if (slot.edit.entries.length > 0) {
      const entries = slot.edit.entries;
      const stored = slot.edit.stored;
      push({ slot: index, first: entries[0]!.node, last: entries[entries.length - 1]!.node, text: () => stored, several: entries.length > 1 });
    }
  });
  const after = following(0);
  if (after) unit(-2, after);
  const lastKey = (u: Unit): string | null => {
    if (!u.several) return firstMarker(u.text())?.key ?? null;
    const lines = linesAt(u.text());
    for (let x = lines.length - 1; x >= 0; x--) {
      const marker = itemMarker(lines[x]!.line);
      if (marker && marker.indent === 0) return marker.key;
    }
    return null;
  };
  const together = (a: ProseNode | null, b: ProseNode | null) => a !== null && b !== null && a.type === b.type && LIST_TYPES.has(a.type.name);
  let taken = 0;
  for (let p = 0; p + 1 < units.length; p++) {
    const left = units[p]!;
    const right = units[p + 1]!;
    if (right.slot === -1 || right.slot === -3) continue;
    if (right.slot !== -2 && slots[right.slot]!.kind !== 'entry') {
      if (!together(left.last, right.first)) continue;
    } else if (right.brought && right.first?.type.name === 'code_block' && (LIST_TYPES.has(left.last?.type.name ?? '') || left.last?.type.name === 'code_block')) {
      // Indented code brought right after indented code, or after a list indented as far as its last item's text, is read as
      // part of it: a fence keeps it a block of its own.
      const text = right.text();
      if (!INDENTED_LINE.test(text)) continue;
      if (left.last!.type.name === 'code_block' ? !INDENTED_LINE.test(left.text()) : indentColumns(text) < lastItemColumn(left.text())) continue;
      const entry = right.slot === -2 ? right.entry! : (slots[right.slot] as { kind: 'entry'; entry: Entry }).entry;
      const fenced = fencedCode(text);
      const edit: Edit = { from: entry.start, to: entry.end, text: fenced, stored: fenced, entries: [{ node: entry.node, start: 0, end: fenced.length, group: entry.group }] };
      if (right.slot === -2) {
        slots.push({ kind: 'edit', edit });
        taken++;
      } else slots[right.slot] = { kind: 'edit', edit };
      right.text = () => fenced;
      continue;
    } else if (!together(left.last, right.first)) continue;
    const leftKey = lastKey(left);
    const text = right.text();
    const marker = firstMarker(text);
    if (leftKey === null || marker === null || leftKey !== marker.key) continue;
    const target = otherMarker(marker.key);
    const offsets = markerOffsets(text);
    const flipped = withMarker(text, offsets, target);
    right.text = () => flipped;
    const slot = right.slot >= 0 ? slots[right.slot]! : null;
    if (slot?.kind === 'edit') {
      const edit = slot.edit;
      const flip = (text: string) => withMarker(text, markerOffsets(text), target);
      // The blocks' text is no longer what the writer made of them: the next save writes them afresh.
      slots[right.slot] = { kind: 'edit', edit: { ...edit, text: flip(edit.text), stored: flip(edit.stored), entries: edit.entries.map((entry) => ({ ...entry, spelled: null })) } };
      continue;
    }
    const entry = slot?.kind === 'entry' ? slot.entry : right.entry!;
    const edits: Edit[] = offsets.map((at) => ({ from: entry.start + at, to: entry.start + at + 1, text: target, stored: target, entries: [] }));
    const changed: Slot = { kind: 'list', entry, edits };
    if (slot !== null) {
      slots[right.slot] = changed;
      continue;
    }
    slots.push(changed);
    taken++;
    // The list after it now meets a list of its own marker: it is looked at next.
    const next = following(taken);
    if (next) unit(-2, next);
  }
  return taken;
}
