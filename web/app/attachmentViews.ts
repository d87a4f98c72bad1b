/**
 * The attachment line and strip of a note in the note list, shared by the list's render and the
 * editor's in-place refresh of the open note's entry while the user types.
 */
import type { MarkdownFile } from './api/types';
import type { Translator } from './types';
import { attachmentSummary, noteAttachmentUrl, sourceExtension, sourceFileName } from './model/attachments';
import { escapeHtml } from '../ui/text';

const enc = (path: string) => escapeHtml(encodeURIComponent(path));

/** The "Contains files: …" line in the language of `tr`, or "" for a note without attachments. */
export function attachmentSummaryMarkup(counts: MarkdownFile['attachmentCounts'], tr: Translator): string {
  const summary = attachmentSummary(counts, tr);
  return summary ? `<span class="file-attachment-summary">${escapeHtml(summary)}</span>` : '';
}

/** The strip of attachment previews the preview mode allows ("all", "images" or "none"). */
export function attachmentStrip(file: MarkdownFile, mode: string): string {
  const previews = (file.attachmentPreviews ?? []).filter((preview) => mode === 'all' || (mode === 'images' && preview.kind === 'image'));
  if (previews.length === 0) return '';
  const items = previews.map((preview) => {
    const name = escapeHtml(sourceFileName(preview.source));
    if (preview.kind === 'image') {
      return `<img class="file-attachment-preview file-attachment-image" src="${escapeHtml(noteAttachmentUrl(file.path, preview.source))}" alt="${name}" loading="lazy">`;
    }
    const text = preview.extension || sourceExtension(preview.source) || '.file';
    return `<span class="file-attachment-preview file-attachment-file" data-attachment-preview-file="${enc(file.path)}" data-attachment-preview-source="${enc(
      preview.source,
    )}" title="${name}" aria-label="${name}">${escapeHtml(text)}</span>`;
  });
  return `<span class="file-attachment-previews" aria-label="Attachments">${items.join('')}</span>`;
}

