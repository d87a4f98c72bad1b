import { formatDateTime, LOCALES, type Page, type PageState, type ViewContext } from '../app';
import { DRAG_REGION_ATTRIBUTE } from '../ui/dom';
import { PLUS_ICON } from '../ui/icons';
import { escapeHtml } from '../ui/text';
import { findBarMarkup } from './find/view';
import { headerControlsMarkup, tutorialWarningMarkup } from './header/view';
import { conflictOf } from './session/session';

/**
 * The editor lane's markup, drawn from the page state: the header, then the editor shell with
 * the raw source field, the split divider, the rendered pane (filled by the visual editor after
 * the render), the saved indicator, the tutorial warning and the find bar.
 */

export const LOADING_WHILE_SWITCHING = 'Loading note...';
/** The bar over a note whose sync conflict or conflict markers wait for review. */
export const SYNC_CONFLICT_TEXT = 'This note has unresolved iCloud changes. Showing this Mac’s version.';
export const EDITOR_CONFLICT_TEXT =
  'This note changed outside the app in the lines you were editing. Your version is shown until you choose what to keep.';

/** What the lane's view reads of the editor session (views see only the state). */
export interface SessionView {
  /** The path whose text the session holds. */
  loadedPath(): string;
  /** Why the open note's last write failed, or "". */
  saveError(): string;
  /** The open note may not be written by the user. */
  readOnly(): boolean;
}

export const READ_ONLY_TEXT = 'You may not change this note, so it is open read-only.';

const sessions = new WeakMap<PageState, SessionView>();

export function rememberSession(state: PageState, session: SessionView): void {
  sessions.set(state, session);
}

/** The bar that says the open note's edits are not saved, and why; "" when they are. */
export function saveErrorMarkup(error: string): string {
  if (!error) return '';
  return (
    `<div class="save-error-bar" role="alert"><strong>Not saved:</strong> <span>${escapeHtml(error)}</span>` +
    '<span>Your edits stay here and saving is tried again.</span></div>'
  );
}

function header(page: ViewContext): string {
  const label = escapeHtml(page.tr('toolbar.newNote'));
  const newNote = page.flags.reducedShell
    ? ''
    : `<button type="button" class="toolbar-button new-note-button" aria-label="${label}" title="${label}" data-tooltip="${label}"${
        page.state.library.folder ? '' : ' disabled'
      }>${PLUS_ICON}</button>`;
  return `<header class="editor-header" ${DRAG_REGION_ATTRIBUTE}>${newNote}${headerControlsMarkup(page)}</header>`;
}

/** The modified-date label of the active note, or "" when the list has no entry for it. */
export function modifiedDateMarkup(page: ViewContext): string {
  const entry = page.state.library.files.find((file) => file.path === page.state.note.path);
  if (!entry || !(entry.mtimeMs > 0)) return '';
  const text = formatDateTime(entry.mtimeMs, LOCALES[page.state.frame.locale].intlLocale);
  return `<div class="editor-modified-date" data-tooltip="last changed on" title="last changed on">${escapeHtml(text)}</div>`;
}

export function editorLaneMarkup(page: ViewContext): string {
  const { state } = page;
  const session = sessions.get(state as PageState);
  const loadedPath = session?.loadedPath() ?? '';
  const note = state.note.path ? ` data-note="${escapeHtml(encodeURIComponent(state.note.path))}"` : '';
  const open = (body: string) => `<section class="lane lane-editor" tabindex="-1"${note}>${body}</section>`;
  if (!state.note.path) {
    return open(`${header(page)}<div class="empty-editor">${escapeHtml(page.tr('editor.selectNote'))}</div>`);
  }
  if (loadedPath !== state.note.path) {
    return open(
      `${header(page)}<div class="protyle-shell view-rendered"><div class="empty-editor">${escapeHtml(page.tr('editor.loading'))}</div></div>`,
    );
  }
  const mode = state.note.viewMode;
  const openConflict = conflictOf(state, state.note.path);
  const conflict = openConflict
    ? `<div class="conflict-resolution-bar" role="status"><span>${escapeHtml(
        openConflict.fromEditor ? EDITOR_CONFLICT_TEXT : SYNC_CONFLICT_TEXT,
      )}</span><button type="button" data-open-conflict-resolution>Resolve conflict</button></div>`
    : '';
  const readOnly = session?.readOnly()
    ? `<div class="save-error-bar read-only-note-bar" role="status">${escapeHtml(READ_ONLY_TEXT)}</div>`
    : '';
  const paneClasses = [
    'block-preview',
    'auto-hide-scrollbar',
    state.settings.renderMarkdownSoftBreaks ? 'show-soft-breaks' : '',
    state.settings.renderEmptyMarkdownLines ? '' : 'ignore-empty-lines-modus',
    `code-theme-${state.settings.codeBlockTheme}`,
    `image-display-${state.settings.imageDisplayMode}`,
  ].filter(Boolean);
  const percent = state.settings.splitEditorSourceWidthPercent;
  const divider =
    mode === 'split'
      ? `<div class="split-editor-resizer" role="separator" aria-orientation="vertical" aria-label="${escapeHtml(
          page.tr('editor.resizeSplit'),
        )}" aria-valuemin="25" aria-valuemax="75" aria-valuenow="${percent}" tabindex="0"></div>`
      : '';
  const overlay = page.flags.screenshot
    ? `<pre class="screenshot-source-overlay" aria-hidden="true">${escapeHtml(state.note.text)}</pre>`
    : '';
  // Left empty: the lane's binding puts the text in (`fillRawField`). A long note read by the
  // HTML parser costs about 30 times what setting the field's value does.
  const source = '<textarea id="markdown-source" class="auto-hide-scrollbar" spellcheck="true"></textarea>';
  const pane = `<div class="${paneClasses.join(' ')}" aria-label="${escapeHtml(page.tr('editor.rendered'))}"></div>`;
  const saved = `<div class="saved-indicator" role="status" aria-live="polite">${escapeHtml(page.tr('editor.saved'))}</div>`;
  return open(
    `${header(page)}${conflict}${readOnly}${saveErrorMarkup(session?.saveError() ?? '')}<div class="protyle-shell view-${mode}" style="--split-source-width: ${percent}%">${source}${divider}${overlay}${
      mode === 'raw' ? '' : pane
    }${saved}${tutorialWarningMarkup(page)}${findBarMarkup(page)}</div>`,
  );
}

/** Puts the open note's text into the raw field of a lane just drawn from `editorLaneMarkup`. */
export function fillRawField(state: PageState, lane: ParentNode): void {
  const raw = lane.querySelector<HTMLTextAreaElement>('#markdown-source');
  if (raw) raw.value = state.note.text;
}

/**
 * Draws the bars over the open note (conflict, read-only, failed save) again alone, as the state
 * and the session have them: the header, the editor and the rest of the lane keep their elements.
 * False, with nothing drawn, where the drawn lane shows another note or view than the state's (the
 * lane is the caller's to draw).
 */
export function redrawLaneBars(page: Page): boolean {
  const lane = page.mount.querySelector<HTMLElement>('.lane-editor');
  const holder = page.doc.createElement('div');
  holder.innerHTML = editorLaneMarkup(page.viewContext());
  const next = holder.firstElementChild as HTMLElement | null;
  const header = lane?.querySelector(':scope > .editor-header');
  const shell = lane?.querySelector(':scope > .protyle-shell');
  const nextShell = next?.querySelector(':scope > .protyle-shell');
  const sameShell = (drawn: Element, drawnNext: Element) =>
    drawn.className === drawnNext.className && Boolean(drawn.querySelector(':scope > .empty-editor')) === Boolean(drawnNext.querySelector(':scope > .empty-editor'));
  if (!lane || !next || !header || !shell || !nextShell || lane.dataset.note !== next.dataset.note || !sameShell(shell, nextShell)) return false;
  while (header.nextElementSibling && header.nextElementSibling !== shell) header.nextElementSibling.remove();
  const bars: Element[] = [];
  for (let bar = next.querySelector(':scope > .editor-header')?.nextElementSibling; bar && bar !== nextShell; bar = bar.nextElementSibling) bars.push(bar);
  shell.before(...bars);
  return true;
}
