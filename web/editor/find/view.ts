import type { ViewContext } from '../../app';
import { escapeHtml } from '../../ui/text';
import { countText } from './matches';
import { findStateOf } from './state';

/** The find bar (only while find is open). */
export function findBarMarkup(page: ViewContext): string {
  const find = findStateOf(page.state);
  if (!find.open) return '';
  const { tr } = page;
  const action = (name: string, label: string, text: string) =>
    `<button type="button" class="editor-find-button" data-find-action="${name}" aria-label="${escapeHtml(label)}" title="${escapeHtml(
      label,
    )}">${text}</button>`;
  return `<div class="editor-find-bar" role="search"><input class="editor-find-input" type="search" value="${escapeHtml(
    find.query,
  )}" placeholder="${escapeHtml(tr('editor.find'))}" aria-label="${escapeHtml(tr('editor.findInNote'))}" autocomplete="off"><span class="editor-find-count" aria-live="polite">${escapeHtml(
    countText(find.query, find.activeIndex, find.matchCount),
  )}</span>${action('previous', tr('editor.previousMatch'), '↑')}${action('next', tr('editor.nextMatch'), '↓')}${action(
    'close',
    tr('editor.closeFind'),
    '×',
  )}</div>`;
}
