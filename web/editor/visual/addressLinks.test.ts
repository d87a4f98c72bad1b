import { EditorState } from '@milkdown/kit/prose/state';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createMarkdownEngine, type MarkdownEngine } from '../markdown/engine';
import { openNote, saveNote } from '../markdown/roundTrip';
import { addressesFollowText } from './addressLinks';

let engine: MarkdownEngine;
beforeAll(async () => {
  engine = await createMarkdownEngine();
});
afterAll(async () => {
  await engine.destroy();
});

/** The note saved after `edit` of its first occurrence of `at` ("|" marks where: a letter typed there, or "<" deletes the one before). */
function savedAfter(text: string, at: string, typed: string | null): string {
  const note = openNote(engine, text);
  const state = EditorState.create({ doc: note.doc });
  let position = -1;
  note.doc.descendants((node, pos) => {
    if (position < 0 && node.isText && node.text!.includes(at.replace('|', ''))) position = pos + node.text!.indexOf(at.replace('|', '')) + at.indexOf('|');
  });
  const tr = typed === null ? state.tr.delete(position - 1, position) : state.tr.insertText(typed, position);
  const next = state.apply(tr);
  const followed = addressesFollowText(state.doc, next);
  return saveNote(engine, note, (followed ? next.apply(followed) : next).doc).text;
}

describe('a link shown as its own address, its text edited', () => {
  it.each([
    ['the last character of an address in angle brackets deleted', 'Source: <https://example.com/a-21>\n', 'a-21|', null, 'Source: <https://example.com/a-2>\n'],
    ['a letter typed inside an address in angle brackets', 'Source: <https://example.com/ab> here\n', 'a|b', 'x', 'Source: <https://example.com/axb> here\n'],
    ['a letter typed inside a bare address', 'See https://example.com/ab here\n', 'a|b', 'x', 'See https://example.com/axb here\n'],
    ['the last character of a bare address deleted', 'See https://example.com/ab here\n', 'ab|', null, 'See https://example.com/a here\n'],
    ['a letter typed inside a bare "www." address', 'Go to www.example.com/ab now\n', 'a|b', 'x', 'Go to www.example.com/axb now\n'],
    ['a mail address in angle brackets', 'Mail <me@example.com> now\n', 'me|@', 'x', 'Mail <mex@example.com> now\n'],
  ])('keeps it an address, now the edited one (%s)', (_name, text, at, typed, expected) => {
    expect(savedAfter(text, at, typed)).toBe(expected);
  });

  it.each([
    ['a link whose text is not its address', 'Read [the page](https://example.com/ab) now\n', 'pa|ge', 'x', 'Read [the paxge](https://example.com/ab) now\n'],
    ['a link to a file named by its text', 'Read [notes.md](notes.md) now\n', 'no|tes', 'x', 'Read [noxtes.md](notes.md) now\n'],
    ['a space typed into an address', 'Source: <https://example.com/ab> here\n', 'a|b', ' ', 'Source: [https://example.com/a b](https://example.com/ab) here\n'],
  ])('leaves the target alone otherwise (%s)', (_name, text, at, typed, expected) => {
    expect(savedAfter(text, at, typed)).toBe(expected);
  });
});
