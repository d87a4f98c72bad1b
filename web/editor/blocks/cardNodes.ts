/**
 * Attachment cards in the visual editor: every link to a local file other than an image is drawn
 * as a card (an inline decoration carrying the name, type line and cover picture), with play and
 * stop buttons for common audio. The caret never lands inside a card's text: typing there goes
 * after the card, Arrow Down onto a card's line lands after the card, and Backspace on the empty
 * line below a card asks before removing it. Two keys reach beyond cards: a space typed right
 * after any link goes outside it, so the words that follow are not linked, and Backspace at the
 * start of a line joins it with the line before.
 */
import type { Mark, Node as ProseNode } from '@milkdown/kit/prose/model';
import { joinBackward } from '@milkdown/kit/prose/commands';
import { NodeSelection, Plugin, PluginKey, TextSelection, type EditorState, type Transaction } from '@milkdown/kit/prose/state';
import { Decoration, DecorationSet, type EditorView } from '@milkdown/kit/prose/view';
import { cardMeta, coverArtCss, isPlayableAudio, sourceFileName } from '../../app';
import { mapBlockDecorations } from '../visual/blockDecorations';
import { isAttachmentLink, isNoteLink } from './attachmentCards';
import { previewFamilyOf } from './families';

/** One card of the document: the linked text's range, its target and its name. */
export interface CardRange {
  from: number;
  to: number;
  target: string;
  name: string;
}

const linkOf = (marks: readonly Mark[]) => marks.find((mark) => mark.type.name === 'link');

/** The cards of a document, neighbouring text of one link joined. */
export function collectCards(doc: ProseNode): CardRange[] {
  return cardsBetween(doc, 0, doc.content.size);
}

/** The cards of the blocks between two positions (a card never leaves its text block). */
function cardsBetween(doc: ProseNode, from: number, to: number): CardRange[] {
  const cards: CardRange[] = [];
  doc.nodesBetween(from, to, (node, position) => {
    if (!node.isText || !node.text) return true;
    const link = linkOf(node.marks);
    const href = String(link?.attrs['href'] ?? '');
    if (!link || !isAttachmentLink(href)) return false;
    const last = cards[cards.length - 1];
    if (last && last.to === position && last.target === href) {
      last.to = position + node.nodeSize;
      last.name = '';
    } else {
      cards.push({ from: position, to: position + node.nodeSize, target: href, name: '' });
    }
    return false;
  });
  for (const card of cards) {
    const text = doc.textBetween(card.from, card.to).trim();
    card.name = text || sourceFileName(card.target, 'Attachment');
  }
  return cards.filter((card) => doc.textBetween(card.from, card.to).trim() !== '');
}

/** What the card decorations need to know about audio and cover pictures. */
export interface CardState {
  /** Whether the player of this target plays now. */
  playing(target: string): boolean;
  /** The cached cover picture: a data URL, null for none, undefined while unknown. */
  cover(target: string): string | null | undefined;
  /** Asks for the details of a card whose cover is unknown; redraws when they arrive. */
  want(target: string): void;
}

function cardDecorations(doc: ProseNode, cards: CardState): DecorationSet {
  return DecorationSet.create(doc, cardDecorationList(collectCards(doc), cards));
}

function cardDecorationList(found: readonly CardRange[], cards: CardState): Decoration[] {
  const decorations: Decoration[] = [];
  for (const card of found) {
    const audio = isPlayableAudio(card.target);
    const playing = audio && cards.playing(card.target);
    const cover = audio ? cards.cover(card.target) : null;
    if (audio && cover === undefined) cards.want(card.target);
    const css = coverArtCss(cover);
    const classes = ['visual-attachment-card-content'];
    if (audio) classes.push('visual-audio-attachment-card-content');
    if (playing) classes.push('is-audio-playing');
    if (css) classes.push('has-audio-cover-art');
    decorations.push(
      Decoration.inline(card.from, card.to, {
        class: classes.join(' '),
        contenteditable: 'false',
        'data-attachment-name': card.name,
        'data-attachment-meta': cardMeta(card.target, null),
        'data-attachment-source': card.target,
        style: css ? `--audio-cover-art: ${css}` : '',
        draggable: 'false',
      }),
    );
    if (audio) {
      decorations.push(
        Decoration.widget(card.to, (view) => audioControls(view.dom.ownerDocument, card.target, playing), {
          side: 1,
          key: `audio:${card.target}:${playing}`,
          ignoreSelection: true,
        }),
      );
    }
  }
  return decorations;
}

function audioControls(doc: Document, target: string, playing: boolean): HTMLElement {
  const span = doc.createElement('span');
  span.className = `visual-audio-decoration-controls${playing ? ' is-audio-playing' : ''}`;
  span.contentEditable = 'false';
  span.dataset['attachmentSource'] = target;
  const icon = playing
    ? '<span class="visual-audio-pause-icon" aria-hidden="true"><span></span><span></span></span>'
    : '<span class="visual-audio-play-icon" aria-hidden="true"></span>';
  span.innerHTML = `<button type="button" class="visual-audio-decoration-control visual-audio-decoration-play${playing ? ' is-pause-control' : ''}" aria-pressed="${playing}" aria-label="${
    playing ? 'Pause audio' : 'Play audio'
  }" title="${playing ? 'Pause' : 'Play'}">${icon}</button><button type="button" class="visual-audio-decoration-control visual-audio-decoration-stop" aria-label="Stop audio" title="Stop"><span class="visual-audio-stop-icon" aria-hidden="true"></span></button>`;
  return span;
}

export const cardKey = new PluginKey<DecorationSet>('visual-attachment-card');

/** A transaction that only redraws the cards (cover art arrived, playback changed). */
export function redrawCards(view: EditorView): void {
  view.dispatch(view.state.tr.setMeta(cardKey, true).setMeta('addToHistory', false));
}

/** What the card keys need of the page. */
export interface CardKeysHost {
  /** Opens the remove dialog for a card. */
  askRemove(view: EditorView, card: CardRange): void;
}

function cardAt(state: EditorState, position: number): CardRange | null {
  const $pos = state.doc.resolve(position);
  if (!$pos.parent.isTextblock) return null;
  // Only the text block around the position can hold it (a key must not walk a long note).
  return cardsBetween(state.doc, $pos.start(), $pos.end()).find((card) => position >= card.from && position <= card.to) ?? null;
}

/** Puts the caret after a card; when the card ends its block, into a new paragraph after it. */
function caretAfter(state: EditorState, card: CardRange): Transaction {
  const $end = state.doc.resolve(card.to);
  if (card.to === $end.end()) {
    const tr = state.tr.split(card.to);
    return tr.setSelection(TextSelection.create(tr.doc, card.to + 2)).scrollIntoView();
  }
  return state.tr.setSelection(TextSelection.create(state.doc, card.to)).removeStoredMark(state.schema.marks['link']!);
}

/** `text` typed at `position`, without the link of the text before it. */
function typeOutsideLink(state: EditorState, position: number, text: string): Transaction {
  const before = state.doc.resolve(position).nodeBefore?.marks ?? [];
  const tr = state.tr.insert(position, state.schema.text(text, state.schema.marks['link']!.removeFromSet(before)));
  return tr.setSelection(TextSelection.create(tr.doc, position + text.length)).scrollIntoView();
}

/**
 * A space at `position` right after linked text, outside the link: links take the text typed at
 * their end, so without this every word after a link would join it. Null when the text after the
 * caret carries the same link (the caret is inside the link's text).
 */
export function spaceAfterLink(state: EditorState, position: number): Transaction | null {
  const $pos = state.doc.resolve(position);
  if (!$pos.parent.inlineContent) return null;
  const before = linkOf($pos.nodeBefore?.marks ?? []);
  if (!before) return null;
  const after = linkOf($pos.nodeAfter?.marks ?? []);
  if (after?.eq(before)) return null;
  const tr = state.tr.insert(position, state.schema.text(' ', before.removeFromSet($pos.nodeBefore!.marks)));
  return tr.setSelection(TextSelection.create(tr.doc, position + 1)).scrollIntoView();
}

/**
 * Backspace at the start of a text block joins it with the block before. A task item's text would
 * then be a second paragraph of the item above, so it is joined once more, onto that item's line.
 */
export function joinBlockBackward(view: EditorView): void {
  const { $from } = view.state.selection;
  // Maths and diagrams show their source for the preview's sake: a line of text joined into it
  // would break the formula or the diagram, so the block is selected and the line stays text. An
  // empty line goes, and the caret ends the source, as after any code.
  const before = $from.depth > 0 ? view.state.doc.resolve($from.before()).nodeBefore : null;
  if (before?.type.name === 'code_block' && previewFamilyOf(before.attrs['language'] as string | null) !== null) {
    const start = $from.before() - before.nodeSize;
    if ($from.parent.content.size === 0) {
      const tr = view.state.tr.delete($from.before(), $from.after());
      view.dispatch(tr.setSelection(TextSelection.create(tr.doc, $from.before() - 1)).scrollIntoView());
    } else view.dispatch(view.state.tr.setSelection(NodeSelection.create(view.state.doc, start)).scrollIntoView());
    return;
  }
  const item = $from.depth > 1 ? $from.node($from.depth - 1) : null;
  const task = item?.type.name === 'list_item' && item.attrs['checked'] != null;
  const dispatch = (tr: Transaction) => view.dispatch(tr);
  if (joinBackward(view.state, dispatch, view) && task) joinBackward(view.state, dispatch, view);
}

/** The card that makes up the whole block before an empty block at `position`, if any. */
function cardBlockBefore(state: EditorState, position: number): CardRange | null {
  const $pos = state.doc.resolve(position);
  if ($pos.parent.content.size !== 0 || $pos.depth < 1) return null;
  let depth = $pos.depth;
  // The empty line may be a list item's only paragraph: look before the item.
  if (depth > 1 && $pos.node(depth - 1).type.name === 'list_item' && $pos.node(depth - 1).childCount === 1) depth--;
  const before = state.doc.resolve($pos.before(depth)).nodeBefore;
  if (!before) return null;
  const start = $pos.before(depth) - before.nodeSize;
  const paragraph = before.type.name === 'list_item' && before.childCount === 1 ? before.firstChild! : before;
  const offset = paragraph === before ? start + 1 : start + 2;
  if (paragraph.type.name !== 'paragraph') return null;
  const card = cardAt(state, offset);
  return card && card.from === offset && card.to === offset + paragraph.content.size ? card : null;
}

const LISTS = new Set(['bullet_list', 'ordered_list']);

/**
 * The first card of the block that follows the text block at `position`, when the position ends
 * that block: the next paragraph, or the paragraph that opens the next list or list item. The last
 * paragraph of a list item is followed by the next item, or by what follows the list.
 */
function cardBlockAfter(state: EditorState, position: number): CardRange | null {
  const $pos = state.doc.resolve(position);
  if (!$pos.parent.isTextblock || $pos.parentOffset !== $pos.parent.content.size || $pos.depth < 1) return null;
  let depth = $pos.depth;
  let next = state.doc.resolve($pos.after(depth)).nodeAfter;
  while (!next && depth > 1 && ['list_item', ...LISTS].includes($pos.node(depth - 1).type.name)) {
    depth--;
    next = state.doc.resolve($pos.after(depth)).nodeAfter;
  }
  if (!next) return null;
  let at = $pos.after(depth);
  while ((LISTS.has(next.type.name) || next.type.name === 'list_item') && next.firstChild) {
    at += 1;
    next = next.firstChild;
  }
  if (next.type.name !== 'paragraph' || next.content.size === 0) return null;
  return cardsBetween(state.doc, at + 1, at + 1 + next.content.size)[0] ?? null;
}

export function cardPlugin(given: CardState, host: CardKeysHost): Plugin<DecorationSet> {
  // The covers asked for: one that comes while the editor is being made, before its view exists,
  // finds no view to redraw, so the view looks for it once it is made.
  const asked = new Set<string>();
  const cards: CardState = {
    ...given,
    want(target) {
      asked.add(target);
      given.want(target);
    },
  };
  return new Plugin<DecorationSet>({
    key: cardKey,
    state: {
      init: (_config, state) => cardDecorations(state.doc, cards),
      apply: (tr, previous) => {
        if (tr.getMeta(cardKey)) return cardDecorations(tr.doc, cards);
        if (!tr.docChanged) return previous;
        return mapBlockDecorations(tr, previous, (block, position) =>
          cardDecorationList(cardsBetween(tr.doc, position, position + block.nodeSize), cards),
        );
      },
    },
    view(view) {
      let ended = false;
      void Promise.resolve().then(() => {
        if (!ended && [...asked].some((target) => cards.cover(target) !== undefined)) redrawCards(view);
      });
      return {
        destroy() {
          ended = true;
        },
      };
    },
    props: {
      decorations: (state) => cardKey.getState(state),
      handleTextInput(view, from, to, text) {
        if (from !== to) return false;
        const card = cardAt(view.state, from);
        if (!card || from === card.from) return false;
        const lineGoesOn = from === card.to && from < view.state.doc.resolve(from).end();
        // Already after a card with more of its line to come: moving the caret "after" it again
        // would swallow every key, so the text goes here, outside the link.
        view.dispatch(lineGoesOn ? typeOutsideLink(view.state, from, text) : caretAfter(view.state, card));
        return true;
      },
      handleKeyDown(view, event) {
        const { selection } = view.state;
        if (!selection.empty) return false;
        const at = selection.from;
        const inside = cardAt(view.state, at);
        const plain = !event.metaKey && !event.ctrlKey && !event.altKey;
        if (inside && at > inside.from && at < inside.to) {
          if (event.key === 'ArrowLeft') {
            view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, inside.from)));
            return true;
          }
          if (event.key === 'Backspace' || event.key === 'Delete') return true;
          if (['ArrowRight', 'ArrowDown', 'ArrowUp'].includes(event.key) || (plain && event.key.length === 1)) {
            view.dispatch(caretAfter(view.state, inside));
            return true;
          }
        }
        if (inside && at === inside.to && plain && event.key.length === 1) {
          // At a card's end the page's caret is still in the card's own text, which takes no
          // typing, so the key would be lost before it became text input.
          const lineGoesOn = at < view.state.doc.resolve(at).end();
          view.dispatch(lineGoesOn ? typeOutsideLink(view.state, at, event.key) : caretAfter(view.state, inside));
          return true;
        }
        if (event.key === 'ArrowDown' && plain && !event.shiftKey) {
          // Only the caret moves: the split that typing after a card ending its line makes waits
          // for the typing, so moving through a note never changes it.
          const card = cardBlockAfter(view.state, at);
          if (card) {
            view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, card.to)).scrollIntoView());
            return true;
          }
        }
        if (event.key === 'Backspace' && plain) {
          const card = cardBlockBefore(view.state, at);
          if (card) {
            host.askRemove(view, card);
            return true;
          }
          if (view.state.selection.$from.parentOffset === 0) {
            joinBlockBackward(view);
            return true;
          }
        }
        if (event.key === ' ' && plain && !event.shiftKey && !inside) {
          const tr = spaceAfterLink(view.state, at);
          if (tr) {
            view.dispatch(tr);
            return true;
          }
        }
        return false;
      },
    },
  });
}

/** The range a removed card takes: its paragraph when it is the whole of it, its list item likewise. */
export function cardRemovalRange(state: EditorState, card: CardRange): { from: number; to: number } {
  const $from = state.doc.resolve(card.from);
  let from = card.from;
  let to = card.to;
  if ($from.parent.type.name === 'paragraph' && card.from === $from.start() && card.to === $from.end()) {
    from = $from.before();
    to = $from.after();
    const item = $from.depth > 1 ? $from.node($from.depth - 1) : null;
    if (item && item.type.name === 'list_item' && item.childCount === 1) {
      from = $from.before($from.depth - 1);
      to = $from.after($from.depth - 1);
    }
  }
  return { from, to };
}

/** Whether the remove dialog may offer to delete the card's file. */
export const canDeleteCardFile = (target: string) => !isNoteLink(target);
