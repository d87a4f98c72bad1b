/**
 * The open note's entry in the note list follows its text while the user types: its attachment
 * counts and previews are recomputed, and when either changed the entry is replaced and the list
 * item's summary and strip updated in place, without drawing the list again. (The title is the
 * editor's own refresh, which runs just before this one.) An edit that cannot change them, told
 * from the lines it changed, does not have the whole text read again.
 */
import {
  attachmentCounts,
  attachmentPreviews,
  attachmentStrip,
  attachmentSummaryMarkup,
  type MarkdownFile,
  type PageState,
  translate,
} from '../../app';
import { attachmentsMayChange, type TextEdit } from '../session/entries';

const sameJson = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

/** The entry for `text`, or null when the list's copy already matches. */
export function updatedEntry(file: MarkdownFile, text: string): MarkdownFile | null {
  const counts = attachmentCounts(text);
  const previews = attachmentPreviews(text);
  if (sameJson(counts, file.attachmentCounts) && sameJson(previews, file.attachmentPreviews)) return null;
  return { ...file, attachmentCounts: counts, attachmentPreviews: previews };
}

/** Per page state, the list entry whose attachments were last made from a text, and that text. */
const madeFrom = new WeakMap<PageState, { file: MarkdownFile; text: string }>();

/**
 * Brings the list's entry of `path` and its item up to date with `text`. Given the `edit` that
 * made `text`, an entry made from the text before it is kept when the edit cannot change it.
 */
export function refreshNoteEntry(state: PageState, doc: Document, path: string, text: string, edit?: TextEdit): void {
  const index = state.library.files.findIndex((file) => file.path === path);
  if (index < 0) return;
  const file = state.library.files[index]!;
  const made = madeFrom.get(state);
  if (edit && made?.file === file && made.text === edit.before && !attachmentsMayChange(edit.before, text, edit.changed)) {
    made.text = text;
    return;
  }
  const next = updatedEntry(file, text);
  madeFrom.set(state, { file: next ?? file, text });
  if (!next) return;
  // A new list, not the old one changed: the drawn rows are derived from the list as it was.
  const files = [...state.library.files];
  files[index] = next;
  state.library.files = files;
  const item = doc.querySelector<HTMLElement>(`.file-list .file-item[data-file="${CSS.escape(encodeURIComponent(path))}"]`);
  if (!item) return;
  item.querySelector('.file-attachment-summary')?.remove();
  item.querySelector('.file-attachment-previews')?.remove();
  item.insertAdjacentHTML('beforeend', attachmentSummaryMarkup(next.attachmentCounts, (key, params) => translate(state.frame.locale, key, params)) + attachmentStrip(next, state.settings.attachmentPreviewMode));
}
