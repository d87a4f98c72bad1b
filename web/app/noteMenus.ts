import { escapeHtml } from '../ui/text';
import { priorityColor, priorityOrder } from './model';
import type { ViewContext } from './types';

/**
 * The tag and priority menus of a note, drawn inside its list item or board card while open; the
 * note's item handles their clicks.
 */

/** A note's tag menu: one check item per tag, then the form for a new tag. */
export function tagMenuView(ctx: ViewContext, path: string): string {
  const { state } = ctx;
  const tags = state.metadata.selectedTagsByFile[path] ?? [];
  const items = state.metadata.availableTags
    .map((tag) => {
      const on = tags.includes(tag);
      return `<button type="button" class="popover-menu-item${on ? ' is-active' : ''}" role="menuitemcheckbox" aria-checked="${on}" data-tag="${escapeHtml(
        tag,
      )}">${escapeHtml(tag)}</button>`;
    })
    .join('');
  return `<div class="popover-menu tag-menu" role="menu" aria-label="Tags">${items}<div class="popover-menu-separator" role="separator"></div><form class="tag-menu-form"><input type="text" class="dialog-input tag-menu-input" placeholder="New tag" aria-label="New tag" autocomplete="off" spellcheck="false"></form></div>`;
}

/** A note's priority menu: one radio item per priority in priority order, then "none". */
export function priorityMenuView(ctx: ViewContext, path: string): string {
  const { state } = ctx;
  const current = state.metadata.priorityByFile[path];
  const items = priorityOrder(state.metadata.availablePriorities, state.frame.locale)
    .map((name) => {
      const on = name === current;
      return `<button type="button" class="popover-menu-item${on ? ' is-active' : ''}" role="menuitemradio" aria-checked="${on}" data-priority="${escapeHtml(
        name,
      )}" style="--priority-color: ${priorityColor(state.metadata, name)}">${escapeHtml(name)}</button>`;
    })
    .join('');
  const none = `<button type="button" class="popover-menu-item${current ? '' : ' is-active'}" role="menuitemradio" aria-checked="${!current}" data-priority="none">none</button>`;
  return `<div class="popover-menu priority-menu" role="menu" aria-label="Priority">${items}${none}</div>`;
}
