/**
 * Inserting files into the open note: ask for the image and the attachment folder, copy each file
 * beside the note through the back end, and build the Markdown that points at the copies. Where
 * the text goes is the caller's: the visual editor at its drop target, or the note's raw text.
 */
import { cleanFolderName, IMAGE_EXTENSIONS, sourceFileName } from '../../app/model/attachments';
import type { AttachmentCopyResult } from '../../app/api/types';

/** One file to insert. */
export interface InsertItem {
  path: string;
  name: string;
  isImage: boolean;
}

export interface InsertDeps {
  askText(options: { id: string; label: string; confirmLabel: string; value: string }): Promise<string | null>;
  copyImage(notePath: string, sourcePath: string, folderName: string): Promise<AttachmentCopyResult>;
  copyAttachment(notePath: string, sourcePath: string, folderName: string): Promise<AttachmentCopyResult>;
}

/** Whether a file name ends in an image extension (any case). */
export function hasImageName(name: string): boolean {
  const lower = name.toLowerCase();
  return IMAGE_EXTENSIONS.some((extension) => lower.endsWith(extension));
}

/** The insert item of a dropped or chosen path. */
export function insertItemOf(path: string, isImage = hasImageName(path)): InsertItem {
  return { path, name: sourceFileName(path.replace(/\\/g, '/'), path), isImage };
}

/**
 * The alert of a failed insert or paste: the page's own error says what went wrong; a refusal of
 * the back end, which comes as plain text ("Only files can be attached to notes." for a folder),
 * follows the action's fixed text and says why.
 */
export function failureMessage(error: unknown, fallback: string): string {
  if (error instanceof Error && error.message) return error.message;
  return typeof error === 'string' && error.trim() ? `${fallback} ${error.trim()}` : fallback;
}

/** The alt text of an inserted image: the file name without its last extension, or "Image". */
export function imageAltText(fileName: string): string {
  const dot = fileName.lastIndexOf('.');
  return (dot > 0 ? fileName.slice(0, dot) : fileName).trim() || 'Image';
}

/** The label of an inserted link: no line breaks or brackets, blanks collapsed, or "Attachment". */
export function attachmentLabel(copy: AttachmentCopyResult): string {
  const name = copy.fileName || sourceFileName(copy.markdownPath, 'Attachment');
  return (
    name
      .replace(/[\r\n[\]]+/g, ' ')
      .replace(/\s+/g, ' ')
      .trim() || 'Attachment'
  );
}

/**
 * Asks for the folders (image folder first, each name cleaned as the back end cleans it, so the
 * copy lands where the page says) and copies the items in their order. Resolves with the
 * Markdown to insert, one paragraph per file, or null when a dialog was cancelled (nothing copied).
 * A failed copy rejects; the files copied before it stay where they are.
 */
export async function copyForInsert(notePath: string, items: readonly InsertItem[], deps: InsertDeps): Promise<string | null> {
  if (items.length === 0) return null;
  let imageFolder = '';
  let attachmentFolder = '';
  if (items.some((item) => item.isImage)) {
    const answer = await deps.askText({ id: 'image-folder-name', label: 'Image folder', confirmLabel: 'Insert', value: 'images' });
    if (answer === null) return null;
    imageFolder = cleanFolderName(answer, true);
  }
  if (items.some((item) => !item.isImage)) {
    const answer = await deps.askText({ id: 'attachment-folder-name', label: 'Attachment folder', confirmLabel: 'Insert', value: 'attachments' });
    if (answer === null) return null;
    attachmentFolder = cleanFolderName(answer, false);
  }
  const lines: string[] = [];
  for (const item of items) {
    if (item.isImage) {
      const copy = await deps.copyImage(notePath, item.path, imageFolder);
      lines.push(`![${imageAltText(item.name).replace(/[[\]]/g, '\\$&')}](${copy.markdownPath})`);
    } else {
      const copy = await deps.copyAttachment(notePath, item.path, attachmentFolder);
      lines.push(`[${attachmentLabel(copy)}](${copy.markdownPath})`);
    }
  }
  return lines.join('\n\n');
}

/**
 * `insertion` placed into a note's raw text at the caret's line: after that line when it holds
 * text, else at its start, with blank lines around it as the neighbouring text needs. Without a
 * caret the insertion is appended after a blank line. Returns the new text and caret.
 */
export function insertIntoText(text: string, insertion: string, caret: number | null): { text: string; caret: number } {
  if (caret === null) {
    const body = text.replace(/\s+$/, '');
    const next = body === '' ? insertion : `${body}\n\n${insertion}`;
    return { text: next, caret: next.length };
  }
  const at = Math.max(0, Math.min(caret, text.length));
  const lineStart = text.lastIndexOf('\n', at - 1) + 1;
  const lineEndAt = text.indexOf('\n', at);
  const lineEnd = lineEndAt < 0 ? text.length : lineEndAt;
  const position = text.slice(lineStart, lineEnd).trim() === '' ? lineStart : lineEnd;
  const before = text.slice(0, position);
  const after = text.slice(position);
  const lead = before === '' || /\n[ \t]*\n$/.test(before) ? '' : before.endsWith('\n') ? '\n' : '\n\n';
  const trail = after === '' || /^\n[ \t]*\n/.test(after) ? '' : after.startsWith('\n') ? '\n' : '\n\n';
  const inserted = `${lead}${insertion}${trail}`;
  return { text: before + inserted + after, caret: before.length + lead.length + insertion.length };
}
