import type { ConflictResolution, ConflictSegment, Page, PageState } from '../../app';
import { closeConflictReview, redrawContent } from '../../app';
import { escapeHtml } from '../../ui/text';
import { showDialog, type SyncDialog } from '../dialogs';
import { resolutionOf } from './check';
import { resolvedText, thisMacText } from './segments';

/** The review of a conflicting note: the resolver dialog, its choices and its actions. */

export const TOAST_RESOLUTION_SAVED = 'Conflict resolution saved and ready to sync.';
export const TOAST_CONFLICT_CHANGED = 'This conflict changed before it could be resolved. Please reopen the note.';

const shown = (line: string) => {
  const text = line.endsWith('\n') ? line.slice(0, -1) : line;
  return text === '' ? '∅' : escapeHtml(text);
};

function sectionMarkup(segment: Extract<ConflictSegment, { kind: 'conflict' }>, block: number): string {
  const n = block + 1;
  const rows = segment.lines
    .map((row, line) => {
      const side = (choice: 'local' | 'incoming') => {
        if (row.local === row.incoming) return `<div class="conflict-resolution-line is-context">${shown(row[choice])}</div>`;
        const selected = row.choice === choice;
        return `<button type="button" class="conflict-resolution-line is-conflict${selected ? ' is-selected' : ''}" aria-pressed="${selected}" data-conflict-choice="${choice}" data-conflict-block="${block}" data-conflict-line="${line}">${shown(row[choice])}</button>`;
      };
      const base =
        segment.base === null
          ? '<div class="conflict-resolution-line is-base is-unavailable">Not recorded for this existing conflict</div>'
          : `<div class="conflict-resolution-line is-base">${shown(row.base)}</div>`;
      return `${side('local')}${base}${side('incoming')}`;
    })
    .join('');
  return `<section class="conflict-resolution-block" aria-label="Conflict ${n}">
<div class="conflict-resolution-block-actions"><button type="button" class="conflict-resolution-accept-all-local" aria-label="Accept all conflicting lines from this Mac" title="Accept all from this Mac" data-conflict-all="local" data-conflict-block="${block}">↤</button><button type="button" class="conflict-resolution-accept-all-incoming" aria-label="Accept all conflicting lines from iCloud" title="Accept all from iCloud" data-conflict-all="incoming" data-conflict-block="${block}">↦</button></div>
<div class="conflict-resolution-grid" role="group" aria-label="Choose lines for conflict ${n}"><div class="conflict-resolution-heading">This Mac</div><div class="conflict-resolution-heading">Last version before conflicting changes</div><div class="conflict-resolution-heading">iCloud</div>${rows}</div>
</section>`;
}

/** The resolver dialog, drawn while a conflict is open and the resolver shown. */
export function conflictResolverView({ state }: { state: PageState }): string {
  const resolution = resolutionOf(state);
  if (!resolution || !state.sync.conflictResolverOpen) return '';
  const conflicts = resolution.segments.filter((segment) => segment.kind === 'conflict');
  return `<div class="conflict-resolution-backdrop"><div class="conflict-resolution-dialog" role="dialog" aria-modal="true" aria-label="Resolve iCloud note conflict">
<header class="dialog-header"><div><h2>Resolve iCloud changes</h2><p>Choose the version of each conflicting line to keep. The last version before conflicting changes is shown for context.</p></div><button type="button" class="conflict-resolution-close dialog-close-button" aria-label="Review this conflict later" data-conflict-later>×</button></header>
<div class="conflict-resolution-body">${conflicts.map((segment, block) => sectionMarkup(segment as Extract<ConflictSegment, { kind: 'conflict' }>, block)).join('')}</div>
<footer class="dialog-actions"><button type="button" data-conflict-later>Review later</button><button type="button" class="primary" data-conflict-apply>Apply resolution</button></footer>
</div></div>`;
}

const WHOLE = /^(0|[1-9][0-9]*)$/;

/**
 * Applies a choice from the dialog's attributes to the resolution: a bulk button sets every row of
 * its block, a row button its row. False when the attributes name no block, row or side.
 */
export function applyChoice(resolution: ConflictResolution, attributes: { all?: string; choice?: string; block?: string; line?: string }): boolean {
  const side = attributes.all ?? attributes.choice;
  if ((side !== 'local' && side !== 'incoming') || !WHOLE.test(attributes.block ?? '')) return false;
  const conflicts = resolution.segments.filter((segment) => segment.kind === 'conflict');
  const segment = conflicts[Number(attributes.block)];
  if (!segment || segment.kind !== 'conflict') return false;
  if (attributes.all !== undefined) {
    for (const row of segment.lines) row.choice = side;
    return true;
  }
  if (!WHOLE.test(attributes.line ?? '')) return false;
  const row = segment.lines[Number(attributes.line)];
  if (!row) return false;
  row.choice = side;
  return true;
}

function dropResolution(page: Page, path: string): void {
  if (closeConflictReview(page.state, path)) page.scheduleAppStateSave();
}

/** Postpones the review: the bar stays and the note stays read-only, also after a restart. */
export function reviewConflictLater(page: Page): void {
  const { state } = page;
  const resolution = resolutionOf(state);
  if (resolution && !state.sync.deferredConflictPaths.includes(resolution.filePath)) {
    state.sync.deferredConflictPaths = [...state.sync.deferredConflictPaths, resolution.filePath];
    page.scheduleAppStateSave();
  }
  state.sync.conflictResolverOpen = false;
  drawReview(page, () => showDialog(page, conflictDialog));
}

/** Opens the resolver for the active note's conflict; the postponement stays as it is. */
export function openConflictResolver(page: Page): void {
  if (!resolutionOf(page.state, page.state.note.path)) return;
  page.state.sync.conflictResolverOpen = true;
  drawReview(page, () => showDialog(page, conflictDialog));
}

function errorMessage(error: unknown): string {
  if (error instanceof Error && error.message) return error.message;
  if (typeof error === 'string' && error.trim() !== '') return error;
  return 'Unknown error.';
}

/** Writes the chosen text as the note's new content through the editor's own save. */
export async function applyConflictResolution(page: Page): Promise<void> {
  const { state } = page;
  const path = state.note.path;
  const resolution = resolutionOf(state, path);
  const holds = resolution !== null && page.features.editor.holdsNote(page, path);
  if (!resolution || !holds || (state.note.text !== resolution.sourceContent && state.note.text !== thisMacText(resolution))) {
    dropResolution(page, resolutionOf(state)?.filePath ?? path);
    page.features.events.conflictChanged(page);
    page.showToast(TOAST_CONFLICT_CHANGED);
    return;
  }
  const text = resolvedText(resolution.segments);
  dropResolution(page, path);
  // The chosen text goes into the open editor as one edit; the editor stays.
  page.features.editor.replaceNoteText(page, path, text);
  page.features.events.conflictChanged(page);
  try {
    await page.features.editor.flushPendingSave(page);
    page.showToast(TOAST_RESOLUTION_SAVED);
  } catch (error) {
    page.showToast(`Could not save the resolution: ${errorMessage(error)}`);
  }
}

const bound = new WeakSet<Element>();

/** The bar's button and the dialog's controls; safe to call after every render. */
export function bindConflictReview(page: Page, root: HTMLElement): void {
  root.querySelectorAll('[data-open-conflict-resolution]').forEach((button) => {
    if (bound.has(button)) return;
    bound.add(button);
    button.addEventListener('click', () => openConflictResolver(page));
  });
  const dialog = root.querySelector('.conflict-resolution-dialog');
  if (!dialog || bound.has(dialog)) return;
  bound.add(dialog);
  dialog.addEventListener('click', (event) => {
    const target = event.target instanceof Element ? event.target : null;
    if (target?.closest('[data-conflict-later]')) return reviewConflictLater(page);
    if (target?.closest('[data-conflict-apply]')) return void applyConflictResolution(page);
    const control = target?.closest<HTMLElement>('[data-conflict-choice], [data-conflict-all]');
    const resolution = resolutionOf(page.state);
    if (!control || !resolution) return;
    const { conflictAll: all, conflictChoice: choice, conflictBlock: block, conflictLine: line } = control.dataset;
    if (applyChoice(resolution, { all, choice, block, line })) redrawChoices(page, dialog, control);
  });
}

/**
 * Shows the choices made: the dialog's body alone is drawn again (its handlers are delegated on
 * the dialog, which stays), and the control that was pressed keeps the focus.
 */
function redrawChoices(page: Page, dialog: Element, control: HTMLElement): void {
  const body = dialog.querySelector<HTMLElement>('.conflict-resolution-body');
  const holder = page.doc.createElement('div');
  holder.innerHTML = conflictResolverView(page);
  const next = holder.querySelector('.conflict-resolution-body');
  if (!body || !next) {
    drawReview(page, () => showDialog(page, conflictDialog));
    return;
  }
  const focused = control.contains(page.doc.activeElement);
  const selector = [...control.attributes]
    .filter((attribute) => attribute.name.startsWith('data-conflict-'))
    .map((attribute) => `[${attribute.name}="${CSS.escape(attribute.value)}"]`)
    .join('');
  const scroll = body.scrollTop;
  redrawContent(page, body, next.innerHTML);
  body.scrollTop = scroll;
  if (focused && selector) body.querySelector<HTMLElement>(selector)?.focus({ preventScroll: true });
}

const conflictDialog: SyncDialog = { selector: '.conflict-resolution-backdrop', view: conflictResolverView, bind: bindConflictReview };

/** What held the focus as the review opened, for each page: it takes the focus back at closing. */
const focusedAtOpening = new WeakMap<Page, HTMLElement>();

/**
 * Draws the review by `draw`, moving the focus as a modal dialog does: a review that opens takes
 * it on its first control, and one that closes while holding it hands it back to where it was as
 * the review opened (to the editor when that is gone or was the text: the editor puts back its own
 * caret; to the bar's button when the editor cannot take it).
 */
function drawReview(page: Page, draw: () => void): void {
  const { doc } = page;
  const before = page.mount.querySelector(conflictDialog.selector);
  const focused = doc.activeElement instanceof HTMLElement && doc.activeElement !== doc.body ? doc.activeElement : null;
  const held = Boolean(before?.contains(focused));
  draw();
  const after = page.mount.querySelector(conflictDialog.selector);
  if (after && (before === null || (held && !after.contains(doc.activeElement)))) {
    // An opening with the focus nowhere forgets the control of an earlier one closed without it.
    if (before === null && focused) focusedAtOpening.set(page, focused);
    else if (before === null) focusedAtOpening.delete(page);
    after.querySelector<HTMLElement>('button')?.focus({ preventScroll: true });
    return;
  }
  if (after || !held) return;
  const opener = focusedAtOpening.get(page);
  focusedAtOpening.delete(page);
  if (opener?.isConnected && !opener.matches('[contenteditable], textarea')) opener.focus({ preventScroll: true });
  else page.features.editor.restoreFocus(page);
  // The visual editor of a note left read-only under the conflict cannot be focused: the bar's
  // button, which opens the review again, takes the focus rather than the page's body.
  if (!page.mount.contains(doc.activeElement)) page.mount.querySelector<HTMLElement>('[data-open-conflict-resolution]')?.focus({ preventScroll: true });
}

/**
 * Shows the conflict under review as it now stands, in the parts sync draws: the review (opened,
 * changed or closed), the bar's button and the list's mark of the note (a board's card through the
 * board's patch; a page with neither drawn renders). The focus moves as `drawReview` says.
 */
export function showConflictChange(page: Page): void {
  drawReview(page, () => {
    if (!page.isReducedShell() && !page.features.lanes.patchList(page)) {
      page.render();
      return;
    }
    showDialog(page, conflictDialog);
    bindConflictReview(page, page.mount);
  });
}
