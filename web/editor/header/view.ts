/**
 * The editor header's markup: new-note button, inline actions (text style, table, checklist), the
 * overflow menu, spelling switch, undo, find, display settings and the view switch; and the
 * tutorial warning under the editor. Views only: they read the state and return markup.
 */

import { imageDisplayAnchor } from '../blocks/imageDisplay';
import type { MessageKey, PageState, ViewContext } from '../../app';
import { DOTS_ICON } from '../../ui/icons';
import { escapeHtml } from '../../ui/text';

function button(className: string, label: string, body: string, extra = ''): string {
  const text = escapeHtml(label);
  return `<button type="button" class="toolbar-button ${className}" aria-label="${text}" title="${text}" data-tooltip="${text}"${extra}>${body}</button>`;
}

function menuButton(className: string, label: string, body: string, open: boolean, extra = ''): string {
  return button(
    `${className}${open ? ' is-active' : ''}`,
    label,
    body,
    ` aria-haspopup="menu" aria-expanded="${open ? 'true' : 'false'}"${extra}`,
  );
}

const MARK_ITEMS: ReadonlyArray<[action: string, text: string, label: string]> = [
  ['bold', 'B', 'Bold'],
  ['italic', 'I', 'Italic'],
  ['underline', 'U', 'Underline'],
  ['strikethrough', 'S', 'Strikethrough'],
];

const LIST_ITEMS: ReadonlyArray<[action: string, text: string]> = [
  ['title', 'Headline 1'],
  ['heading', 'Headline 2'],
  ['subheading', 'Headline 3'],
  ['subsubheading', 'Headline 4'],
  ['text', 'Text'],
  ['monospaced', 'Code'],
  ['bullet-list', '• Bulleted List'],
  ['dash-list', '- Dashed List'],
  ['numbered-list', '1. Numbered List'],
  ['blockquote', '| Block Quote'],
];

/** The text-style menu. */
export function textStyleMenuMarkup(): string {
  const marks = MARK_ITEMS.map(
    ([action, text, label]) =>
      `<button type="button" class="text-style-icon-button text-style-${action}" role="menuitem" data-text-style-action="${action}" aria-label="${label}" title="${label}">${text}</button>`,
  ).join('');
  const colour =
    '<button type="button" class="text-style-icon-button text-style-color" role="menuitem" aria-label="Color" title="Color" disabled><span class="text-style-color-swatch"></span></button>';
  const items = LIST_ITEMS.map(
    ([action, text]) =>
      `<button type="button" class="popover-menu-item text-style-item text-style-${action}" role="menuitem" data-text-style-action="${action}">${escapeHtml(text)}</button>`,
  ).join('');
  return `<div class="text-style-menu popover-menu" role="menu" aria-label="Text style options"><div class="text-style-icon-row">${marks}${colour}</div><div class="text-style-list">${items}</div></div>`;
}

/** The actions shown in the header and again in the overflow menu. */
export function inlineActionsMarkup(page: ViewContext): string {
  const { state, tr } = page;
  const noNote = state.note.path ? '' : ' disabled';
  const style = `<span class="text-style-menu-anchor">${menuButton(
    'text-style-button',
    tr('toolbar.textFormatting'),
    'Aa',
    state.frame.menus.editor.textStyle,
  )}${state.frame.menus.editor.textStyle ? textStyleMenuMarkup() : ''}</span>`;
  const table = button('insert-table-button', tr('toolbar.insertTable'), '▦', noNote);
  const checklist = button('insert-checkbox-list-button', tr('toolbar.insertChecklist'), '☑', noNote);
  return `${style}${imageDisplayAnchor(state, tr)}${table}${checklist}`;
}

interface DisplaySetting {
  key: string;
  label: MessageKey;
  on: MessageKey;
  off: MessageKey;
  value: (state: PageState) => boolean;
}

/** The display settings, each a switch over one preference. */
export const DISPLAY_SETTINGS: readonly DisplaySetting[] = [
  {
    key: 'soft-breaks',
    label: 'editor.softBreaks',
    on: 'editor.softBreaks.multipleLines',
    off: 'editor.softBreaks.oneLine',
    value: (state) => state.settings.renderMarkdownSoftBreaks,
  },
  {
    key: 'empty-lines',
    label: 'editor.emptyLines',
    on: 'editor.emptyLines.render',
    off: 'editor.emptyLines.ignore',
    value: (state) => state.settings.renderEmptyMarkdownLines,
  },
  { key: 'selection-toolbar', label: 'editor.selectionToolbar', on: 'common.yes', off: 'common.no', value: (s) => s.settings.showVisualTextSelectionToolbar },
  { key: 'block-handles', label: 'editor.blockHandles', on: 'common.show', off: 'common.hide', value: (s) => s.settings.visualBlockHandles },
  { key: 'completed-tasks', label: 'editor.completedTasks', on: 'common.on', off: 'common.off', value: (s) => s.settings.autoMoveCompletedTasks },
  { key: 'delete-empty-notes', label: 'editor.deleteEmptyNotes', on: 'common.on', off: 'common.off', value: (s) => s.settings.deleteEmptyNotesOnLeave },
  {
    key: 'tutorial-reset-warning',
    label: 'editor.tutorialResetWarning',
    on: 'common.show',
    off: 'common.hide',
    value: (state) => !state.settings.hideTutorialResetWarning,
  },
];

/** Flips the preference behind a display setting; false for an unknown key. */
export function flipDisplaySetting(state: PageState, key: string): boolean {
  switch (key) {
    case 'soft-breaks':
      state.settings.renderMarkdownSoftBreaks = !state.settings.renderMarkdownSoftBreaks;
      return true;
    case 'empty-lines':
      state.settings.renderEmptyMarkdownLines = !state.settings.renderEmptyMarkdownLines;
      return true;
    case 'selection-toolbar':
      state.settings.showVisualTextSelectionToolbar = !state.settings.showVisualTextSelectionToolbar;
      return true;
    case 'block-handles':
      state.settings.visualBlockHandles = !state.settings.visualBlockHandles;
      return true;
    case 'completed-tasks':
      state.settings.autoMoveCompletedTasks = !state.settings.autoMoveCompletedTasks;
      return true;
    case 'delete-empty-notes':
      state.settings.deleteEmptyNotesOnLeave = !state.settings.deleteEmptyNotesOnLeave;
      return true;
    case 'tutorial-reset-warning':
      state.settings.hideTutorialResetWarning = !state.settings.hideTutorialResetWarning;
      return true;
    default:
      return false;
  }
}

export const PREVIEW_MODES = ['none', 'images', 'all'] as const;
const PREVIEW_CHOICES: Record<string, MessageKey> = {
  none: 'editor.previews.showNone',
  images: 'editor.previews.showImages',
  all: 'editor.previews.showAll',
};

/** The display settings menu. */
export function displaySettingsMenuMarkup(page: ViewContext): string {
  const { state, tr } = page;
  const items = DISPLAY_SETTINGS.map((setting) => {
    const on = setting.value(state);
    const text = tr(on ? setting.on : setting.off);
    return `<button type="button" class="editor-display-settings-item settings-menu-row" role="menuitemcheckbox" aria-checked="${on}" data-editor-display-setting="${setting.key}"><span class="editor-display-settings-label"><span class="settings-menu-row-title">${escapeHtml(
      tr(setting.label),
    )}</span><span class="editor-display-settings-value settings-menu-row-help">${escapeHtml(text)}</span></span><span class="editor-display-settings-switch switch${
      on ? ' is-active is-on' : ''
    }" aria-hidden="true"></span></button>`;
  }).join('');
  const mode = (PREVIEW_MODES as readonly string[]).includes(state.settings.attachmentPreviewMode) ? state.settings.attachmentPreviewMode : 'none';
  const label = tr('editor.previews');
  const choice = tr(PREVIEW_CHOICES[mode]!);
  const ticks = (['editor.previews.none', 'editor.previews.images', 'editor.previews.all'] as const)
    .map((key) => `<span>${escapeHtml(tr(key))}</span>`)
    .join('');
  const previews = `<div class="editor-display-settings-group" role="group" aria-labelledby="attachment-preview-label"><strong id="attachment-preview-label">${escapeHtml(
    label,
  )}</strong><span class="attachment-preview-choice">${escapeHtml(choice)}</span><input type="range" class="attachment-preview-slider" min="0" max="2" step="1" value="${PREVIEW_MODES.indexOf(
    mode as (typeof PREVIEW_MODES)[number],
  )}" data-attachment-preview-mode="${mode}" aria-label="${escapeHtml(`${label}: ${choice}`)}"><div class="attachment-preview-ticks">${ticks}</div></div>`;
  return `<div class="editor-display-settings-menu popover-menu" role="menu" aria-label="${escapeHtml(tr('editor.displaySettings'))}">${items}${previews}</div>`;
}

/** The rendered, raw and split switch. */
export function viewSwitchMarkup(page: ViewContext): string {
  const { state, tr, flags } = page;
  const views: ReadonlyArray<[string, MessageKey]> = [
    ['split', 'editor.split'],
    ['raw', 'editor.raw'],
    ['rendered', 'editor.visual'],
  ];
  const buttons = views
    .map(([view, key]) => {
      const active = state.note.viewMode === view;
      return `<button type="button" class="editor-view-button${active ? ' is-active' : ''}" data-editor-view="${view}" aria-pressed="${active}">${escapeHtml(
        tr(key),
      )}</button>`;
    })
    .join('');
  return `<div class="editor-view-switch${flags.windowsBuild ? ' editor-view-switch-windows' : ''}" role="group" aria-label="${escapeHtml(
    tr('editor.view'),
  )}">${buttons}</div>`;
}

/** The header's controls after the new-note button, one element's markup each. */
export function headerControlParts(page: ViewContext): string[] {
  const { state, tr, flags } = page;
  const overflow = `<span class="editor-actions-menu-anchor">${menuButton(
    'editor-actions-menu-button',
    tr('toolbar.more'),
    DOTS_ICON,
    state.frame.menus.editor.actions,
  )}${
    state.frame.menus.editor.actions
      ? `<div class="editor-actions-menu popover-menu" role="menu" aria-label="${escapeHtml(tr('toolbar.editorActions'))}">${inlineActionsMarkup(page)}</div>`
      : ''
  }</span>`;
  const spelling = flags.windowsBuild
    ? ''
    : button(
        `spellcheck-toggle editor-spellcheck-button${state.settings.visualSpellcheck ? ' is-active' : ''}`,
        tr('spellcheck.apple'),
        'abc',
        ` aria-pressed="${state.settings.visualSpellcheck}"`,
      );
  const undo = button('editor-undo-header-button', tr('toolbar.undo'), '↶');
  const find = button('editor-find-header-button', tr('toolbar.find'), '⌕');
  const display = `<span class="editor-display-settings-anchor">${menuButton(
    'editor-display-settings-button',
    tr('toolbar.layout'),
    '☰',
    state.frame.menus.editor.displaySettings,
  )}${state.frame.menus.editor.displaySettings ? displaySettingsMenuMarkup(page) : ''}</span>`;
  return [
    `<span class="editor-inline-actions">${inlineActionsMarkup(page)}</span>`,
    '<div class="editor-header-spacer"></div>',
    overflow,
    spelling,
    undo,
    find,
    display,
    viewSwitchMarkup(page),
  ].filter(Boolean);
}

/** The header's controls after the new-note button. */
export function headerControlsMarkup(page: ViewContext): string {
  return headerControlParts(page).join('');
}

/** Whether the open note lies inside a tutorial tree. */
export function isTutorialNote(state: PageState): boolean {
  if (!state.note.path) return false;
  return state.library.trees.some(
    (root) => root.isTutorial && (state.note.path.startsWith(`${root.path}/`) || state.note.path.startsWith(`${root.path}\\`)),
  );
}

/** The tutorial warning, or "" when it does not apply. */
export function tutorialWarningMarkup(page: ViewContext): string {
  if (page.state.settings.hideTutorialResetWarning || !isTutorialNote(page.state)) return '';
  return `<div class="tutorial-reset-warning" role="status">${escapeHtml(page.tr('tutorial.warning'))}</div>`;
}
