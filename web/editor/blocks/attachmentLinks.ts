/**
 * Links to local files beyond the cards themselves: the right-click menu of an attachment link in
 * the visual editor ("Show in Finder", "Remove attachment"), and opening a linked note from a
 * click in the read-only preview. Type imports of the editor library only.
 */
import type { Mark, Node as ProseNode } from '@milkdown/kit/prose/model';
import type { EditorView } from '@milkdown/kit/prose/view';
import { findFolder, isUnder, percentDecode, type FolderNode, type NotesApi } from '../../app';
import { isAttachmentLink, isNoteLink } from './attachmentCards';

/** An attachment link of the document: the range of its text, its target and its label. */
export interface LinkRange {
  from: number;
  to: number;
  target: string;
  name: string;
}

const linkMark = (node: ProseNode | null | undefined): Mark | undefined => node?.marks.find((mark) => mark.type.name === 'link');

/** The label of a link in menus and dialogs: its text, else its target's last segment, else "attachment". */
export function linkLabel(text: string, target: string): string {
  const trimmed = text.trim();
  if (trimmed) return trimmed;
  const segment = target.split(/[/\\]/).filter(Boolean).pop() ?? '';
  return percentDecode(segment).trim() || 'attachment';
}

/**
 * The whole attachment link at document position `position` (the text carrying the same link
 * mark on both sides of it), or null when there is none.
 */
export function attachmentLinkAt(doc: ProseNode, position: number): LinkRange | null {
  const $pos = doc.resolve(Math.max(0, Math.min(position, doc.content.size)));
  const parent = $pos.parent;
  if (!parent.inlineContent) return null;
  const index = $pos.index();
  const hit = [parent.maybeChild(index), $pos.textOffset === 0 ? parent.maybeChild(index - 1) : null].find((node) => {
    const mark = linkMark(node);
    return !!mark && isAttachmentLink(String(mark.attrs['href'] ?? ''));
  });
  const mark = linkMark(hit);
  if (!hit || !mark) return null;
  let at = index;
  if (parent.maybeChild(index) !== hit) at = index - 1;
  let first = at;
  let last = at;
  while (first > 0 && linkMark(parent.child(first - 1))?.eq(mark)) first -= 1;
  while (last + 1 < parent.childCount && linkMark(parent.child(last + 1))?.eq(mark)) last += 1;
  let from = $pos.start();
  for (let i = 0; i < first; i += 1) from += parent.child(i).nodeSize;
  let to = from;
  for (let i = first; i <= last; i += 1) to += parent.child(i).nodeSize;
  const target = String(mark.attrs['href'] ?? '');
  return { from, to, target, name: linkLabel(doc.textBetween(from, to), target) };
}

/** What the attachment menu needs of the page. */
export interface AttachmentMenuHost {
  view(): EditorView | null;
  /** The open note while the visual editor shows it and accepts edits, else null. */
  editableNote(): string | null;
  /** Whether the visual editor still shows the note. */
  shows(notePath: string): boolean;
  api: Pick<NotesApi, 'showAttachmentContextMenu'>;
  locale(): string;
  reveal(notePath: string, target: string): Promise<void>;
  remove(view: EditorView, notePath: string, link: LinkRange): Promise<void>;
  alert(message: string): void;
}

/**
 * Listens for right-clicks on attachment links in the visual editor. Images and code blocks have
 * menus of their own, so a right-click on either is left to them.
 */
export function installAttachmentMenu(doc: Document, host: AttachmentMenuHost): void {
  doc.addEventListener('contextmenu', (event) => {
    const view = host.view();
    const element = typeof (event.target as Element | null)?.closest === 'function' ? (event.target as Element) : null;
    if (!view || !element || !view.dom.contains(element) || element.closest('img, pre')) return;
    const note = host.editableNote();
    if (!note) return;
    let position: number;
    try {
      position = view.posAtDOM(element, 0);
    } catch {
      return;
    }
    const link = attachmentLinkAt(view.state.doc, position);
    if (!link) return;
    event.preventDefault();
    void runAttachmentMenu(view, note, link, host);
  });
}

async function runAttachmentMenu(view: EditorView, note: string, link: LinkRange, host: AttachmentMenuHost): Promise<void> {
  try {
    const choice = await host.api.showAttachmentContextMenu(host.locale());
    // The menu takes the window's focus, and with it the editability: only the note must still show.
    if (!choice || !host.shows(note)) return;
    if (choice.action === 'showAttachmentInFinder') await host.reveal(note, link.target);
    else if (choice.action === 'removeAttachment') await host.remove(view, note, link);
  } catch (error) {
    host.alert(error instanceof Error && error.message ? error.message : 'Could not update attachment.');
  }
}

/** What opening a linked note needs of the page. */
export interface LinkedNoteHost {
  api: Pick<NotesApi, 'resolveAttachmentPath'>;
  trees(): readonly FolderNode[];
  collapsedFolders: Set<string>;
  saveAppState(): void;
  openNoteInFolder(notePath: string): Promise<void>;
  alert(message: string): void;
}

/**
 * Whether a link target is a note the page can open: a ".md" target without a scheme. A bare
 * "Other.md" reads as a domain to the attachment rules, yet it is the commonest link to a note.
 */
export const opensNote = (target: string) => {
  const trimmed = target.trim();
  return isNoteLink(trimmed) && !trimmed.startsWith('#') && !/^[a-z][a-z0-9+.-]*:/i.test(trimmed);
};

/**
 * Opens the note a link points to, in its folder: the target (without "?" or "#" and what follows)
 * resolved beside the open note; its folder must be one of the folder bar's, and its collapsed
 * ancestors are expanded first.
 */
export async function openLinkedNote(host: LinkedNoteHost, notePath: string, target: string): Promise<void> {
  try {
    const path = await host.api.resolveAttachmentPath(notePath, target.trim().split(/[?#]/)[0]!);
    const folder = path.slice(0, path.lastIndexOf('/'));
    if (!folder || !findFolder(host.trees(), folder)) throw new Error('The linked note is outside the available note folders.');
    let expanded = false;
    for (const collapsed of [...host.collapsedFolders]) {
      if (collapsed !== folder && isUnder(folder, collapsed)) expanded = host.collapsedFolders.delete(collapsed) || expanded;
    }
    if (expanded) host.saveAppState();
    await host.openNoteInFolder(path);
  } catch (error) {
    host.alert(error instanceof Error && error.message ? error.message : 'Could not open linked note.');
  }
}

/**
 * Keeps the editor's link preview away from cards: a pointer moving over a card, in the editor or
 * in the preview, hides the link pop-ups and goes no further.
 */
export function installCardHoverGuard(doc: Document): void {
  const guard = (event: Event) => {
    const target = event.target as Element | null;
    if (typeof target?.closest !== 'function' || !target.closest('.block-preview')) return;
    if (!target.closest('.visual-attachment-card-content, .visual-audio-decoration-controls, a.visual-attachment-card')) return;
    hideLinkPopups(doc);
    event.stopPropagation();
  };
  doc.addEventListener('mousemove', guard, true);
  doc.addEventListener('mouseover', guard, true);
}

/** Hides the editor's link preview and link edit pop-ups, so they never show over a handled link. */
export function hideLinkPopups(root: ParentNode): void {
  root.querySelectorAll<HTMLElement>('.milkdown-link-preview, .milkdown-link-edit').forEach((popup) => {
    popup.dataset['show'] = 'false';
  });
}
