/**
 * Images pasted into the visual editor. The webview hands a pasted picture to the editor as an
 * image whose source is a `blob:` address (or, from some sources, as a file of the clipboard); such
 * an address lives only as long as the page, so written into the note it would point at nothing
 * after a restart. Pasted images are therefore saved beside the note as a dropped image is
 * copied there (same folder dialog, names and links), and the editor shows the saved files.
 * Loaded with the editor library (see ../blocks/editorNodes.ts).
 */
import { Fragment, Slice, type Node as ProseNode } from '@milkdown/kit/prose/model';
import type { AttachmentCopyResult } from '../../app/api/types';
import { cleanFolderName, IMAGE_EXTENSIONS } from '../../app/model/attachments';
import { imageAltText } from './insert';

/** One pasted image: its bytes and the name the clipboard gave it ("" when none). */
export interface PastedImage {
  data: Blob;
  name: string;
}

/** A pasted image saved beside the note: the link to write and the alt text to show. */
export interface SavedImage {
  markdownPath: string;
  alt: string;
}

export interface PasteDeps {
  askText(options: { id: string; label: string; confirmLabel: string; value: string }): Promise<string | null>;
  saveImage(notePath: string, fileName: string, folderName: string, data: string): Promise<AttachmentCopyResult>;
}

const EXTENSION_OF_TYPE: Record<string, string> = {
  'image/apng': '.apng',
  'image/avif': '.avif',
  'image/gif': '.gif',
  'image/jpeg': '.jpg',
  'image/png': '.png',
  'image/svg+xml': '.svg',
  'image/webp': '.webp',
};

const BLOB_SOURCE = /^blob:/i;

/**
 * The file name a pasted image is saved under: its own when that names an image type the notes
 * take, else "image" with the extension of its type; null when it is no such image.
 */
export function pastedImageName(name: string, type: string): string | null {
  const own = name.trim();
  const lower = own.toLowerCase();
  if (IMAGE_EXTENSIONS.some((extension) => lower.endsWith(extension) && lower.length > extension.length)) return own;
  const extension = EXTENSION_OF_TYPE[type.toLowerCase().split(';')[0]!.trim()];
  return extension ? `image${extension}` : null;
}

/** The distinct `blob:` sources of the images in a pasted slice, in order. */
export function blobImageSources(slice: Slice): string[] {
  const sources = new Set<string>();
  slice.content.descendants((node) => {
    const src = node.type.name === 'image' ? String(node.attrs['src'] ?? '') : '';
    if (BLOB_SOURCE.test(src)) sources.add(src);
  });
  return [...sources];
}

function mapImages(fragment: Fragment, change: (image: ProseNode) => ProseNode): Fragment {
  const nodes: ProseNode[] = [];
  fragment.forEach((node) => {
    if (node.type.name === 'image') nodes.push(change(node));
    else nodes.push(node.isLeaf ? node : node.copy(mapImages(node.content, change)));
  });
  return Fragment.from(nodes);
}

/**
 * The slice with the images of `saved` (by their `blob:` source) showing their saved files:
 * `display` makes the editor's address of a link; an empty alt text takes the saved one.
 */
export function withSavedImages(slice: Slice, saved: ReadonlyMap<string, SavedImage>, display: (markdownPath: string) => string): Slice {
  const content = mapImages(slice.content, (image) => {
    const done = saved.get(String(image.attrs['src'] ?? ''));
    if (!done) return image;
    const alt = String(image.attrs['alt'] ?? '').trim() || done.alt;
    return image.type.create({ ...image.attrs, src: display(done.markdownPath), alt }, null, image.marks);
  });
  return new Slice(content, slice.openStart, slice.openEnd);
}

/** The Base64 text of a blob's bytes. */
export async function base64Of(data: Blob): Promise<string> {
  const bytes = new Uint8Array(await data.arrayBuffer());
  let text = '';
  // In pieces: one call with every byte as an argument overflows the stack for a large image.
  for (let at = 0; at < bytes.length; at += 0x8000) text += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
  return btoa(text);
}

/**
 * Saves pasted images beside the note: checks them all first (an empty one, or one of a type the
 * notes do not take, refuses the paste with an error saying so, before anything is asked or
 * written), asks for the image folder as a drop does, then saves them one at a time in their
 * order. Resolves with one entry per image, or null when the dialog was cancelled. A failed save
 * rejects; the images saved before it stay where they are.
 */
export async function savePastedImages(notePath: string, images: readonly PastedImage[], deps: PasteDeps): Promise<SavedImage[] | null> {
  if (images.length === 0) return null;
  const names = images.map((image) => pastedImageName(image.name, image.data.type));
  if (names.some((name) => name === null)) throw new Error('Only PNG, JPEG, GIF, WebP, AVIF and SVG images can be pasted into a note.');
  if (images.some((image) => image.data.size === 0)) throw new Error('The pasted image is empty.');
  const answer = await deps.askText({ id: 'image-folder-name', label: 'Image folder', confirmLabel: 'Insert', value: 'images' });
  if (answer === null) return null;
  const folder = cleanFolderName(answer, true);
  const saved: SavedImage[] = [];
  for (const [i, image] of images.entries()) {
    const name = names[i]!;
    const copy = await deps.saveImage(notePath, name, folder, await base64Of(image.data));
    saved.push({ markdownPath: copy.markdownPath, alt: imageAltText(name) });
  }
  return saved;
}
