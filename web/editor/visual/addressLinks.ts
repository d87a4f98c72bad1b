import type { Mark, Node as ProseNode } from '@milkdown/kit/prose/model';
import { Plugin, PluginKey, type EditorState, type Transaction } from '@milkdown/kit/prose/state';

/**
 * A link whose text is its own address ("<https://x.org/a>", or the address bare) shows the user
 * only that address: an edit of the text is an edit of the address. Left alone, the link kept
 * its old target under the new text, and the note was saved "[https://x.org/b](https://x.org/a)":
 * a link that reads as one address and opens another, where the user changed one character.
 * The target follows the text while the text still reads as one address (no white space); an
 * address written bare stays bare.
 */

/** What a target may have before the address its text shows. */
const SHOWN_WITHOUT = ['', 'mailto:', 'http://'];
/** A web address; a link to a file whose text names it ("[notes.md](notes.md)") keeps its target. */
const ADDRESS = /^(?:https?:\/\/|www\.)/i;

/** The run of text around `position` in `doc` that carries `link` (the same mark), as [from, to). */
function linkRun(doc: ProseNode, position: number, link: Mark): { from: number; to: number; text: string } | null {
  const $at = doc.resolve(position);
  const block = $at.parent;
  if (!block.isTextblock) return null;
  const start = $at.start();
  let from = -1;
  let to = -1;
  let text = '';
  let offset = 0;
  for (let i = 0; i < block.childCount; i++) {
    const child = block.child(i);
    const childFrom = start + offset;
    const childTo = childFrom + child.nodeSize;
    offset += child.nodeSize;
    if (child.isText && link.isInSet(child.marks)) {
      if (from < 0 || childFrom !== to) {
        // A run that ends before the position is not the one around it.
        if (from >= 0 && to >= position) break;
        from = childFrom;
        text = '';
      }
      to = childTo;
      text += child.text ?? '';
    } else if (from >= 0 && to >= position) {
      break;
    } else {
      from = -1;
    }
  }
  return from >= 0 && from <= position && position <= to ? { from, to, text } : null;
}

/** The step that points links whose address the edit from `before` to `after` changed at their text; null when none did. */
export function addressesFollowText(before: ProseNode, after: EditorState): Transaction | null {
  const start = before.content.findDiffStart(after.doc.content);
  const end = before.content.findDiffEnd(after.doc.content);
  if (start === null || start === undefined || !end) return null;
  const tr = after.tr;
  const done = new Set<number>();
  const lastNew = Math.max(start, end.b);
  after.doc.nodesBetween(Math.max(0, start - 1), Math.min(after.doc.content.size, lastNew + 1), (node, position) => {
    if (!node.isText) return true;
    const link = node.marks.find((mark) => mark.type.name === 'link');
    if (!link || typeof link.attrs.href !== 'string') return false;
    const now = linkRun(after.doc, position, link);
    if (!now || /\s/.test(now.text) || now.text === '' || done.has(now.from)) return false;
    // The same link before the edit: the text before the change stands where it stood.
    const was = linkRun(before, Math.min(now.from, start), link);
    if (!was || was.from !== now.from || was.text === now.text) return false;
    // A mail address, and a bare "www." one, are shown without the scheme of their target.
    const href = link.attrs.href as string;
    const scheme = SHOWN_WITHOUT.find((prefix) => prefix + was.text === href);
    if (scheme === undefined || !(scheme === 'mailto:' || (ADDRESS.test(was.text) && ADDRESS.test(now.text)))) return false;
    done.add(now.from);
    const literal = link.attrs.literal === was.text ? { literal: now.text } : {};
    tr.removeMark(now.from, now.to, link).addMark(now.from, now.to, link.type.create({ ...link.attrs, href: scheme + now.text, ...literal }));
    return false;
  });
  return done.size > 0 ? tr : null;
}

export function addressLinkPlugin(): Plugin {
  return new Plugin({
    key: new PluginKey('address-links'),
    // Only the user's own edits: a note read in again, or undone, holds the targets it holds.
    appendTransaction: (transactions, previous, state) =>
      transactions.some((tr) => tr.docChanged) && !transactions.some((tr) => tr.getMeta('history$') || tr.getMeta('addToHistory') === false)
        ? addressesFollowText(previous.doc, state)
        : null,
  });
}
