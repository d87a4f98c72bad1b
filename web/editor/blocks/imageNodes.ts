/**
 * Images in the visual editor: their node decorations (lazy, low-priority loading; the browser's
 * own dragging off), the range an image occupies, its context menu (remove, remove and delete the
 * file, edit the title), moving an image within the note by pointer, and dragging it out of the
 * application. The editor writes every change back to the note through its own change listener.
 */
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { Plugin, PluginKey, type EditorState } from '@milkdown/kit/prose/state';
import { Decoration, DecorationSet, type EditorView } from '@milkdown/kit/prose/view';
import { isLoadableSource, noteImageUrl, sourceOfNoteImageUrl, type NotesApi } from '../../app';
import { blockDecorations, mapBlockDecorations } from '../visual/blockDecorations';

const IMAGE_ATTRIBUTES = { class: 'visual-editor-image-node', draggable: 'false', loading: 'lazy', decoding: 'async', fetchpriority: 'low' };
const NOTE_IMAGE_ADDRESS = /^notes-image:\/\/asset\?/i;

/**
 * The address an image of the editor loads from while its note is at `notePath`. The document
 * keeps the addresses it was read with, of the path the note had then: an address of one of the
 * note's paths (`paths`) is one of its own images and follows the note to where it is now (its
 * old folder is gone after a rename). Any other source loads as it stands.
 */
export function imageAddressNow(src: string, paths: ReadonlySet<string>, notePath: string): string {
  if (!NOTE_IMAGE_ADDRESS.test(src)) return src;
  let address: URL;
  try {
    address = new URL(src);
  } catch {
    return src;
  }
  const note = address.searchParams.get('note');
  const source = address.searchParams.get('src');
  if (note === null || source === null || note === notePath || !paths.has(note)) return src;
  return noteImageUrl(notePath, source);
}

/** Where the note is, and every path it had while the editor showed it. */
interface ImagesState {
  set: DecorationSet;
  notePath: string;
  paths: ReadonlySet<string>;
}

/** The image decorations of one top-level block at `start`, loading from where the note is. */
function imagesOf(at: Omit<ImagesState, 'set'>) {
  return (block: ProseNode, start: number): Decoration[] => {
    const decorations: Decoration[] = [];
    const visit = (node: ProseNode, position: number) => {
      if (node.type.name !== 'image') return true;
      const src = String(node.attrs['src'] ?? '');
      // Set for each address of a note's image, as it stands too: a decoration that drops an
      // attribute takes it off the element, and the image would show nothing.
      const attributes = NOTE_IMAGE_ADDRESS.test(src) ? { ...IMAGE_ATTRIBUTES, src: imageAddressNow(src, at.paths, at.notePath) } : IMAGE_ATTRIBUTES;
      decorations.push(Decoration.node(position, position + node.nodeSize, attributes));
      return true;
    };
    if (visit(block, start)) block.descendants((node, offset) => visit(node, start + 1 + offset));
    return decorations;
  };
}

const key = new PluginKey<ImagesState>('visual-image-drag');

/** What the image plug-in needs of the page. */
export interface ImageHost {
  /** The note the editor shows, when it still shows it and accepts input. */
  editableNote(): string | null;
  /** Where the note the editor shows is now (its images load from beside it); none: they load as read. */
  notePath?(): string;
  onContextMenu(view: EditorView, event: MouseEvent, context: ImageContext): void;
  onPointerDown(view: EditorView, event: PointerEvent, context: ImageContext): void;
}

/**
 * The note the editor shows was renamed or moved: its images load from its new path. Outside
 * the undo history, and the document is not changed (the note's text stays as it is).
 */
export function rebaseImages(view: EditorView): void {
  view.dispatch(view.state.tr.setMeta(key, 'moved').setMeta('addToHistory', false));
}

export function imageNodePlugin(host: ImageHost): Plugin<ImagesState> {
  const here = () => host.notePath?.() ?? '';
  return new Plugin<ImagesState>({
    key,
    state: {
      init: (_config, state) => {
        const at = { notePath: here(), paths: new Set([here()]) };
        return { ...at, set: blockDecorations(state.doc, imagesOf(at)) };
      },
      apply: (tr, previous) => {
        if (tr.getMeta(key) === 'moved' && here() !== previous.notePath) {
          const at = { notePath: here(), paths: new Set([...previous.paths, here()]) };
          return { ...at, set: blockDecorations(tr.doc, imagesOf(at)) };
        }
        return tr.docChanged ? { ...previous, set: mapBlockDecorations(tr, previous.set, imagesOf(previous)) } : previous;
      },
    },
    props: {
      decorations: (state) => key.getState(state)?.set,
      handleDOMEvents: {
        dragstart: (_view, event) => {
          if ((event.target as Element | null)?.closest?.('img.visual-editor-image-node')) {
            event.preventDefault();
            return true;
          }
          return false;
        },
        contextmenu: (view, event) => {
          const note = host.editableNote();
          const context = note === null ? null : imageContextAt(view, event.target, note);
          if (!context) return false;
          event.preventDefault();
          host.onContextMenu(view, event, context);
          return true;
        },
        pointerdown: (view, event) => {
          const note = host.editableNote();
          if (event.button !== 0 || note === null) return false;
          const context = imageContextAt(view, event.target, note);
          if (!context) return false;
          host.onPointerDown(view, event, context);
          return true;
        },
      },
    },
  });
}

/** An image of the editor as its menu and drags see it. */
export interface ImageContext {
  filePath: string;
  position: number;
  nodeSize: number;
  /** The source as the note writes it. */
  source: string;
  title: string;
  alt: string;
  canDeleteFile: boolean;
}

/** The written source of an editor image's `src` (an address of the open note, or as it stands). */
export function writtenSource(src: string): string {
  return sourceOfNoteImageUrl(src) ?? src;
}

/** The image under a DOM target, or null. */
export function imageContextAt(view: EditorView, target: EventTarget | null, filePath: string): ImageContext | null {
  const element = (target as Element | null)?.closest?.('img.visual-editor-image-node');
  if (!element || !view.dom.contains(element)) return null;
  let position: number;
  try {
    position = view.posAtDOM(element, 0);
  } catch {
    return null;
  }
  const node = view.state.doc.nodeAt(position);
  if (!node || node.type.name !== 'image') return null;
  const source = writtenSource(String(node.attrs['src'] ?? ''));
  return {
    filePath,
    position,
    nodeSize: node.nodeSize,
    source,
    title: String(node.attrs['title'] ?? ''),
    alt: String(node.attrs['alt'] ?? ''),
    canDeleteFile: source.trim() !== '' && !isLoadableSource(source),
  };
}

/** The paragraph that holds only the image, else the image node itself. */
export function imageRange(state: EditorState, position: number): { from: number; to: number } {
  const node = state.doc.nodeAt(position);
  const size = node?.nodeSize ?? 1;
  const $pos = state.doc.resolve(position);
  const parent = $pos.parent;
  if (parent.type.name === 'paragraph' && parent.childCount === 1 && $pos.depth > 0) {
    return { from: $pos.before(), to: $pos.after() };
  }
  return { from: position, to: position + size };
}

/** Removes the image at `position` with its paragraph when it stands alone. */
export function removeImage(view: EditorView, position: number): void {
  const { from, to } = imageRange(view.state, position);
  view.dispatch(view.state.tr.delete(from, to).scrollIntoView());
}

/** Gives the image at `position` the text as alt and title (empty clears both). */
export function retitleImage(view: EditorView, position: number, text: string): void {
  const node = view.state.doc.nodeAt(position);
  if (!node || node.type.name !== 'image') throw new Error('The image is gone.');
  view.dispatch(view.state.tr.setNodeMarkup(position, undefined, { ...node.attrs, alt: text, title: text }));
}

/** What the image menu needs of the page. */
export interface ImageMenuDeps {
  api: Pick<NotesApi, 'showImageContextMenu' | 'deleteImageFile'>;
  locale: string;
  askText(options: { id: string; label: string; confirmLabel: string; value: string }): Promise<string | null>;
  alert(message: string): void;
  /** Whether the editor still shows the note. */
  shows(notePath: string): boolean;
  focusEditor(): void;
}

/** The image menu of a right-click and its three actions. */
export async function runImageMenu(view: EditorView, context: ImageContext, deps: ImageMenuDeps): Promise<void> {
  try {
    const choice = await deps.api.showImageContextMenu(context.canDeleteFile, deps.locale);
    if (!choice || !deps.shows(context.filePath)) return;
    if (choice.action === 'removeImage') {
      tryLogged('Failed to remove visual editor image', () => removeImage(view, context.position));
      deps.focusEditor();
    } else if (choice.action === 'removeImageAndDeleteFile') {
      if (!context.canDeleteFile) return;
      if (await deps.api.deleteImageFile(context.filePath, context.source)) {
        tryLogged('Failed to remove visual editor image', () => removeImage(view, context.position));
        deps.focusEditor();
      }
    } else if (choice.action === 'editImageTitle') {
      const text = await deps.askText({ id: 'image-title', label: 'Image title', confirmLabel: 'Save', value: context.title || context.alt });
      if (text === null) return;
      tryLogged('Failed to edit visual editor image title', () => retitleImage(view, context.position, text));
    }
  } catch (error) {
    deps.alert(error instanceof Error && error.message ? error.message : 'Could not update image.');
  }
}

function tryLogged(message: string, action: () => void): void {
  try {
    action();
  } catch (error) {
    console.error(message, error);
    throw error;
  }
}

/** The drop position for a page point: before or after the top-level block under it. */
export function blockDropPosition(view: EditorView, x: number, y: number): number | null {
  const found = view.posAtCoords({ left: x, top: y });
  if (!found) {
    const box = view.dom.getBoundingClientRect();
    if (y < box.top) return 0;
    if (y > box.bottom) return view.state.doc.content.size;
    return null;
  }
  const $pos = view.state.doc.resolve(found.pos);
  if ($pos.depth === 0) return found.pos;
  const start = $pos.before(1);
  const dom = view.nodeDOM(start) as HTMLElement | null;
  const rect = dom?.getBoundingClientRect?.();
  const after = rect ? y > rect.top + rect.height / 2 : false;
  return after ? $pos.after(1) : start;
}

/**
 * Moves the range to `target` (a position between top-level blocks). Nothing happens when the
 * target lies inside the range or maps onto the range's own start.
 */
export function moveRange(view: EditorView, range: { from: number; to: number }, target: number): boolean {
  const size = view.state.doc.content.size;
  const from = Math.max(0, Math.min(range.from, size));
  const to = Math.max(from, Math.min(range.to, size));
  const at = Math.max(0, Math.min(target, size));
  if (at >= from && at <= to) return false;
  const slice = view.state.doc.slice(from, to);
  const tr = view.state.tr.delete(from, to);
  const mapped = tr.mapping.map(at, -1);
  if (mapped === from) return false;
  let node = slice.content.firstChild;
  if (!node) return false;
  // An inline image dropped between blocks goes in a paragraph of its own.
  if (node.isInline) node = view.state.schema.nodes['paragraph']!.create(null, node);
  tr.insert(mapped, node);
  view.dispatch(tr.scrollIntoView());
  return true;
}
