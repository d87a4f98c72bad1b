/**
 * The raw field's handlers: commits after each input, Command+Left to the note list, Command+D to
 * duplicate a line, Enter after an address, Apple Notes paste.
 */

import { hasCommandModifier } from '../../ui/text';
import { appleHtmlToMarkdown, isAppleNotesHtml } from '../markdown/appleHtml';
import { insertAtLineBoundary, linkOnEnter } from '../markdown/insert';
import type { EditorChromeHost } from '../chrome/host';
import { findStateOf } from '../find/state';
import { caretAtLineStart, cleanRawInput, duplicateLine } from './text';

/** After an input: invisible runs out, the text to the editor session, the visual side refreshed. */
export function commitRawInput(host: EditorChromeHost, field: HTMLTextAreaElement, clean = true): void {
  if (clean) {
    const cleaned = cleanRawInput({ text: field.value, start: field.selectionStart, end: field.selectionEnd });
    if (cleaned.text !== field.value) {
      const direction = field.selectionDirection;
      field.value = cleaned.text;
      field.setSelectionRange(cleaned.start, cleaned.end, direction ?? undefined);
    }
  }
  host.commitEdit(field.value);
  host.scheduleVisualRefresh();
}

/** Inserts text through the browser's editing command (so its undo removes it), else directly. */
function insertText(host: EditorChromeHost, field: HTMLTextAreaElement, at: number, text: string): void {
  field.focus();
  field.setSelectionRange(at, at);
  const inserted = typeof host.page.doc.execCommand === 'function' && host.page.doc.execCommand('insertText', false, text);
  if (!inserted) {
    field.value = field.value.slice(0, at) + text + field.value.slice(at);
    commitRawInput(host, field);
  }
}

const commandOnly = (event: KeyboardEvent) => hasCommandModifier(event) && !event.altKey && !event.metaKey;

export function bindRawField(host: EditorChromeHost, field: HTMLTextAreaElement): void {
  field.addEventListener('input', () => commitRawInput(host, field));
  field.addEventListener('keydown', (event) => {
    if (event.defaultPrevented) return;
    const selection = { text: field.value, start: field.selectionStart, end: field.selectionEnd };
    if (event.key === 'ArrowLeft' && commandOnly(event) && caretAtLineStart(selection)) {
      event.preventDefault();
      host.focusNoteList();
      return;
    }
    if (event.key.toLowerCase() === 'd' && commandOnly(event)) {
      event.preventDefault();
      if (field.readOnly) return;
      const caret = field.selectionDirection === 'backward' ? field.selectionStart : field.selectionEnd;
      const edit = duplicateLine(field.value, caret);
      insertText(host, field, edit.at, edit.insert);
      field.setSelectionRange(edit.caret, edit.caret);
      return;
    }
    const plainEnter = event.key === 'Enter' && !event.isComposing && !event.shiftKey && !event.metaKey && !event.ctrlKey && !event.altKey;
    if (plainEnter && !findStateOf(host.page.state).open && !field.readOnly && selection.start === selection.end) {
      const edit = linkOnEnter(field.value, selection.start);
      if (!edit) return;
      event.preventDefault();
      field.value = edit.text;
      field.setSelectionRange(edit.caret, edit.caret);
      commitRawInput(host, field, false);
    }
  });
  field.addEventListener('paste', (event) => {
    const html = event.clipboardData?.getData('text/html') ?? '';
    if (field.readOnly || !html || !isAppleNotesHtml(html)) return;
    const markdown = appleHtmlToMarkdown(html);
    if (markdown === null) return;
    event.preventDefault();
    const edit = insertAtLineBoundary(field.value, field.selectionEnd, markdown);
    field.value = edit.text;
    field.setSelectionRange(edit.caret, edit.caret);
    commitRawInput(host, field);
  });
}
