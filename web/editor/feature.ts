import { installEditorAssets, loadEditorNodes, type EditorAssets } from './blocks/editorAssets';
import { refreshNoteEntry as refreshListEntry } from './blocks/listEntry';
import { displayTitle, findFolder, folderPaths, isJiraView, refreshTreesOnce, startScreenshotCapture, treeChangeSeen, type FeatureSet, type Page } from '../app';
import { hasCommandModifier } from '../ui/text';
import { holdKeys, textField, typeIntoField, typeWhereFocused, type KeyHold } from './heldKeys';
import { loadBlocks, registerBlocks } from './blocks';
import type { EditorChromeHost } from './chrome/host';
import { bindEditorChrome, installEditorChrome, splitScrollOf } from './header/handlers';
import { editorLaneMarkup, fillRawField, modifiedDateMarkup, redrawLaneBars, rememberSession, saveErrorMarkup } from './lane';
import { openPasteInspector } from './paste/inspector';
import { asFieldText, keepNoteLineEndings, positionAfterReplacement } from './raw/lineEndings';
import { differingRange, refreshListedNote } from './session/entries';
import { REREAD_INTERVAL_MS, TOAST_CHANGED_WHILE_DIRTY, createEditorSession, type EditorSession } from './session/session';
import { askForSpelling, askForSpellingOnFocus } from './spelling';
import { createVisualController, type VisualController } from './visual/controller';

/**
 * The editor lane in the frame: one editor session and one visual editor per page, the lane's
 * markup, its handlers and the one-time listeners (window focus, the periodic re-read, keys).
 */

interface PageEditor {
  session: EditorSession;
  visual: VisualController;
  assets: EditorAssets;
}

const editors = new WeakMap<Page, PageEditor>();
const AUTO_DELETE_MS = 220;
/** The editor's chunk, and with it the images' and cards' part and the blocks' code, which every editor waits for. */
const importEngine = () => {
  loadEditorNodes().catch(() => {});
  loadBlocks().catch(() => {});
  return import('./visual/crepe');
};
const firstPaints = new WeakMap<Window, Promise<void>>();
const paintedWindows = new WeakSet<Window>();
/**
 * The longest the page waits for its second animation frame after the first: a window whose
 * first frame was drawn but that draws no more for now (held by its compositor, not shown) has
 * nothing the editor could delay, and the note would wait for nothing. A shown window draws the
 * next frame well before.
 */
const SECOND_FRAME_WAIT_MS = 300;

/**
 * Resolves once the window's first frame is out (two animation frames after the page started,
 * then a task), or `SECOND_FRAME_WAIT_MS` after the first animation frame when no second came.
 * The editor's code waits for it: the page paints first, with the note's preview.
 */
function afterFirstPaint(win: Window): Promise<void> {
  let painted = firstPaints.get(win);
  if (!painted) {
    painted = new Promise((resolve) => {
      const done = () => {
        if (paintedWindows.has(win)) return;
        paintedWindows.add(win);
        resolve();
      };
      win.requestAnimationFrame(() => {
        win.requestAnimationFrame(() => win.setTimeout(done, 0));
        win.setTimeout(done, SECOND_FRAME_WAIT_MS);
      });
    });
    firstPaints.set(win, painted);
  }
  return painted;
}

const encoded = (path: string) => `[data-file="${encodeURIComponent(path)}"]`;

/**
 * Another note or folder changes the library's entries and the editor lane; the rest of the page
 * stays as drawn where the lanes can be patched (a board patches its cards).
 */
const showLibraryChange = (page: Page) => page.features.lanes.showLibraryChange(page, { editorLane: true });

/** The page's editor, made on first use. */
export function editorOf(page: Page): PageEditor {
  const existing = editors.get(page);
  if (existing) return existing;
  const { state, win, doc } = page;
  const lane = () => page.mount.querySelector<HTMLElement>('.lane-editor');
  const rawField = () => page.mount.querySelector<HTMLTextAreaElement>('#markdown-source');

  /** The list, search and board titles of `path` follow its text (only its start is read). */
  const refreshTitles = (path: string, text: string, mtimeMs?: number) => {
    const lists = [state.library.files, state.library.searchResults, ...state.board.lanes.map((jiraLane) => jiraLane.files)];
    const title = refreshListedNote(lists, path, text, mtimeMs);
    if (title === null) return;
    const shown = displayTitle({ path, previewTitle: title });
    const selector = `.file-item${encoded(path)} .file-item-title > span:last-child, .jira-card${encoded(path)} .jira-card-title > span:last-child`;
    page.mount.querySelectorAll(selector).forEach((span) => {
      if (span.textContent !== shown) span.textContent = shown;
    });
  };

  const session: EditorSession = createEditorSession({
    state,
    api: page.api,
    now: () => Date.now(),
    setTimeout: (callback, ms) => win.setTimeout(callback, ms),
    clearTimeout: (id) => win.clearTimeout(id),
    initiallyFocused: doc.hasFocus(),
    ui: {
      showLibraryChange: () => showLibraryChange(page),
      showConflictChange: () => page.features.events.conflictChanged(page),
      renderEditorLane: (options) => page.renderEditorLane(options),
      showReloadedText() {
        const raw = rawField();
        const kept = raw && {
          value: raw.value,
          focused: raw.ownerDocument.activeElement === raw,
          start: raw.selectionStart,
          end: raw.selectionEnd,
          direction: raw.selectionDirection,
          scroll: raw.scrollTop,
        };
        page.renderEditorLane({ deferEditorMount: true });
        const next = rawField();
        if (!kept || !next) return;
        // The field is drawn anew: without this the keys typed next go to the page, not the note.
        if (kept.focused) {
          next.focus({ preventScroll: true });
          const start = positionAfterReplacement(kept.value, next.value, kept.start);
          const end = positionAfterReplacement(kept.value, next.value, kept.end);
          next.setSelectionRange(start, end, kept.direction ?? undefined);
        }
        next.scrollTop = kept.scroll;
      },
      showLoading() {
        visual.destroyVisualEditor();
        const shell = lane()?.querySelector('.protyle-shell');
        if (shell) shell.innerHTML = '<div class="empty-editor">Loading note...</div>';
      },
      markActive(path, preserveFocus) {
        if (!preserveFocus) page.setFocusTarget({ lane: 'files', path });
        showLibraryChange(page);
      },
      closeFavoritesMenu: () => {},
      showToast: (message) => page.showToast(message),
      alert: (message) => win.alert(message),
      scheduleAppStateSave: () => page.scheduleAppStateSave(),
      saveMetadata() {
        page.features.startup.saveMetadata(page).catch((error: unknown) => console.error('Failed to save metadata', error));
      },
      refreshNoteTitle: (path, leadingText) => refreshTitles(path, leadingText),
      refreshNoteEntry(path, text, mtimeMs, edit) {
        refreshTitles(path, text, mtimeMs);
        refreshListEntry(state, doc, path, text, edit);
        assets.pruneAudio(path);
        if (mtimeMs === undefined) return;
        const label = lane()?.querySelector('.editor-modified-date');
        if (label && path === state.note.path) label.outerHTML = modifiedDateMarkup(page.viewContext());
      },
      async reloadNoteList() {
        if (!state.library.folder) return;
        const open = state.library.files.find((file) => file.path === state.note.path);
        await page.features.navigation.listFolder(page, state.library.folder);
        // The open note's entry keeps what the editor's text gave it (title, attachments): typing
        // since the write is newer than the file just listed.
        if (open) {
          const { previewTitle, attachmentCounts, attachmentPreviews } = open;
          state.library.files = state.library.files.map((file) => (file.path === open.path ? { ...file, previewTitle, attachmentCounts, attachmentPreviews } : file));
        }
        // Only the entries the new listing changed are drawn again (a saved note's date, its place).
        page.features.lanes.patchList(page);
      },
      async reloadTrees(seen) {
        // The trees alone: the session lists the folder and reads the note itself where needed.
        await refreshTreesOnce(page, [], seen);
        return false;
      },
      treeChangeSeen: () => treeChangeSeen(page),
      folderExists: (path) => folderPaths(state.library.trees).has(path),
      isWatched: (path) =>
        state.library.trees.some((root) => !root.isRecentlyDeleted && !root.isTutorial && path.startsWith(`${root.path}/`)),
      isBoardView: () => isJiraView(state),
      isRecentlyDeletedFolder: (path) => findFolder(state.library.trees, path)?.isRecentlyDeleted === true,
      putFirstInManualOrder(folder, path) {
        const order = (state.metadata.noteOrderByFolder[folder] ?? []).filter((entry) => entry !== path);
        state.metadata.noteOrderByFolder = { ...state.metadata.noteOrderByFolder, [folder]: [path, ...order] };
      },
      checkNoteConflict: (path, text) => page.features.events.noteTextRead(page, path, text),
      openConflictReview: (conflict) => {
        page.showToast(TOAST_CHANGED_WHILE_DIRTY);
        page.features.events.editorConflict(page, conflict);
      },
      showSavedIndicator: (visible) => lane()?.querySelector('.saved-indicator')?.classList.toggle('is-visible', visible),
      showSaveError(message) {
        const shell = lane()?.querySelector('.protyle-shell');
        const bar = lane()?.querySelector('.save-error-bar');
        if (bar) bar.outerHTML = saveErrorMarkup(message ?? '');
        else if (shell && message) shell.insertAdjacentHTML('beforebegin', saveErrorMarkup(message));
      },
      visualEditorShows: (path) => visual.showsNote(path),
      editorMoved: (from, to) => visual.followMovedPath(from, to),
      replaceVisualDocument() {
        const raw = rawField();
        if (raw && raw.value !== asFieldText(state.note.text)) {
          // Typing goes on where it was: the caret keeps its place in the text around the change.
          const { value, selectionStart, selectionEnd, selectionDirection } = raw;
          raw.value = state.note.text;
          if (raw.ownerDocument.activeElement === raw) {
            const start = positionAfterReplacement(value, raw.value, selectionStart);
            const end = positionAfterReplacement(value, raw.value, selectionEnd);
            raw.setSelectionRange(start, end, selectionDirection ?? undefined);
          }
        }
        visual.replaceVisualDocument();
      },
      applyEditability: () => applyEditability(page),
      replayPendingClick: () => void visual.replayPendingClick(),
      takeEditorText: () => visual.takeText(),
      editorAhead: () => visual.ahead(),
      async animateAutoDelete(path) {
        const entries = [...page.mount.querySelectorAll<HTMLElement>(`.file-item${encoded(path)}, .jira-card${encoded(path)}`)];
        for (const entry of entries) entry.classList.add('is-auto-deleting');
        if (entries.length > 0) await new Promise((resolve) => win.setTimeout(resolve, AUTO_DELETE_MS));
        return () => entries.forEach((entry) => entry.classList.remove('is-auto-deleting'));
      },
      forgetNote(path) {
        page.mount.querySelectorAll(`.file-item${encoded(path)}, .jira-card${encoded(path)}`).forEach((entry) => entry.remove());
        for (const map of [state.metadata.selectedTagsByFile, state.metadata.priorityByFile, state.metadata.pinnedByFile, state.metadata.favoriteByFile, state.metadata.favoriteTitleByFile]) {
          delete (map as Record<string, unknown>)[path];
        }
        for (const folder of Object.keys(state.metadata.noteOrderByFolder)) {
          state.metadata.noteOrderByFolder[folder] = state.metadata.noteOrderByFolder[folder].filter((entry) => entry !== path);
        }
        state.library.files = state.library.files.filter((file) => file.path !== path);
        state.board.lanes = state.board.lanes.map((laneEntry) => ({ ...laneEntry, files: laneEntry.files.filter((file) => file.path !== path) }));
      },
      focusList: (path) => page.setFocusTarget({ lane: 'files', path }),
      focusEditor: () => page.setFocusTarget({ lane: 'editor' }),
      listHasFocus: () => Boolean(doc.activeElement?.closest('.lane-list')),
      openListedNote: (path) => session.openNote(path),
    },
  });

  const visual: VisualController = createVisualController({
    state,
    win,
    pane: () => lane()?.querySelector<HTMLElement>('.block-preview') ?? null,
    rawField,
    loadedPath: () => session.loadedPath(),
    isEditable: () => session.isEditable(),
    commitEdit: (text, changed) => session.commitEdit(text, changed),
    editPending: (scheduleSave, leadingText) => session.markPendingEdit(scheduleSave, leadingText),
    loadEngine: () => afterFirstPaint(win).then(importEngine),
    modifiedDateMarkup: () => modifiedDateMarkup(page.viewContext()),
    focusNoteList: () => {
      const item = page.mount.querySelector<HTMLElement>(`.lane-list ${encoded(state.note.path)}`);
      item?.focus();
    },
    openExternal: (url) => {
      page.api.openExternalUrl(url).catch((error: unknown) => console.error('Could not open link', error));
    },
    pickFile: (kind) => void assets.pickFiles(kind),
    previewDrawn: () => assets.completeCards(),
    rawReplaced: () => splitScrollOf(chromeHostOf(page))?.sourceReplaced(),
    documentChanged: () => reportEdits(),
    renderedReplacing: () => splitScrollOf(chromeHostOf(page))?.renderedReplacing() ?? (() => {}),
    mounted: () => {
      if (page.isScreenshotMode()) {
        const raw = rawField();
        if (raw) raw.value = state.note.text;
        void startScreenshotCapture(page);
      }
      visual.applyEditability();
      visual.replayPendingClick();
    },
  });

  registerBlocks(page, () => session.isEditable());
  const assets: EditorAssets = installEditorAssets(page, {
    shows: (path) => visual.showsNote(path),
    editable: () => session.isEditable(),
    insertMarkdown: (markdown, target) => visual.insertFileMarkdown(markdown, target),
    commitText(text) {
      session.commitEdit(text);
      const raw = rawField();
      if (raw && raw.value !== asFieldText(text)) raw.value = text;
      visual.replaceVisualDocument();
    },
    focusEditor: () => page.setFocusTarget({ lane: 'editor' }),
  });

  const editor = { session, visual, assets };
  editors.set(page, editor);
  const reportEdits = guardWindowClose(page, () => visual.ahead());
  rememberSession(state, {
    loadedPath: () => session.loadedPath(),
    saveError: () => session.saveError(),
    readOnly: () => session.readOnly(),
  });
  return editor;
}

/**
 * Closing the window or quitting writes what the page holds first. The shell learns each time the
 * page comes to hold edits it has not written, or holds none any more: the note's unsaved mark
 * (whoever changes `note.dirty`), or typing the visual editor has not handed over yet (`ahead`; it
 * reports the library's way 200 ms after the last key, and a close may come sooner). While the
 * page holds such edits a close asks it to write them: it writes as when the note is left, tells
 * the shell what is still unsaved, and answers; the shell then closes, or asks the user when the
 * write failed. Answers the report, which the visual editor calls on each change of its document.
 */
function guardWindowClose(page: Page, ahead: () => boolean): () => void {
  const bridge = page.bridge;
  if (!bridge) return () => {};
  const note = page.state.note;
  let dirty = note.dirty;
  let reported = false;
  const report = () => {
    const edited = dirty || ahead();
    if (edited === reported) return;
    reported = edited;
    bridge.window.setDocumentEdited(edited).catch((error: unknown) => console.error('Failed to report unsaved edits', error));
  };
  const key: keyof typeof note = 'dirty';
  Object.defineProperty(note, key, {
    configurable: true,
    enumerable: true,
    get: () => dirty,
    set(next: boolean) {
      if (next === dirty) return;
      dirty = next;
      report();
    },
  });
  const writeForClose = async () => {
    try {
      await page.features.editor.flushPendingSave(page);
    } catch (error) {
      console.error('Failed to save note before closing', error);
    }
    report();
    await bridge.window.writtenForClose();
  };
  bridge.window
    .onCloseRequested(() => void writeForClose().catch((error: unknown) => console.error('Failed to answer the close', error)))
    .catch((error: unknown) => console.error('Failed to listen for closing', error));
  return report;
}

/**
 * The longest the keys typed while a new note is made wait for its editor: one that cannot be made
 * (a read-only folder, a failed editor) must not keep the keyboard from the page.
 */
const HELD_KEYS_WAIT_MS = 10000;
const HELD_KEYS_POLL_MS = 16;

/** Where the note's text shows in the editor lane: its editor or raw field, not the header, the bars or the find bar. */
function inNoteText(element: Element): boolean {
  return Boolean(element.closest('.lane-editor .protyle-shell')) && !element.closest('.editor-find-bar');
}

/**
 * Makes a new note in `folder` (the open folder by default). The user types its first words at
 * once: the keys pressed until its editor takes the focus are held, and typed into it then. A
 * click anywhere but where the note's text shows ends the hold at once (see `holdKeys`).
 */
async function createNoteKeepingKeys(page: Page, folder?: string): Promise<void> {
  const hold = holdKeys(page.win, inNoteText);
  const before = page.state.note.path;
  try {
    await editorOf(page).session.createNoteInFolder(folder);
  } finally {
    handOverHeldKeys(page, hold, before, Date.now() + HELD_KEYS_WAIT_MS);
  }
}

/**
 * Gives the new note's editor the focus and the held keys once it can type: the visual editor,
 * or the raw field where only that shows. Where the user put the focus on another field meanwhile
 * (the search, a dialog), or no new note's editor can take them (the note could not be made, it
 * is read-only, the wait ran out), the keys go where the focus is, if it can take text.
 */
function handOverHeldKeys(page: Page, hold: KeyHold, before: string | null, deadline: number): void {
  if (hold.ended) return;
  const { session, visual } = editorOf(page);
  const { state, doc, mount } = page;
  const lane = mount.querySelector('.lane-editor');
  const raw = state.note.viewMode === 'raw' ? mount.querySelector<HTMLTextAreaElement>('#markdown-source') : null;
  const made = Boolean(state.note.path) && state.note.path !== before;
  const ready = made && session.loadedPath() === state.note.path && session.isEditable() && (visual.visualEditorShowsActiveNote() || raw);
  if (made && !ready && Date.now() < deadline) {
    page.win.setTimeout(() => handOverHeldKeys(page, hold, before, deadline), HELD_KEYS_POLL_MS);
    return;
  }
  const active = doc.activeElement;
  // The old editor, the lane or nothing: the focus is the new editor's to take.
  const focusFree = !active || active === doc.body || Boolean(lane?.contains(active) && (!textField(active) || active === raw || inNoteText(active)));
  if (ready && focusFree) {
    page.features.editor.restoreFocus(page);
    const keys = hold.end();
    if (keys.length > 0 && !visual.typeKeys(keys) && raw && doc.activeElement === raw) typeIntoField(raw, keys);
    return;
  }
  typeWhereFocused(doc, hold.end(), (keys) => Boolean(active && inNoteText(active)) && visual.typeKeys(keys));
}

/** The read-only rule applied to the raw field, the editing buttons and the visual editor. */
function applyEditability(page: Page): void {
  const { session, visual } = editorOf(page);
  const editable = session.isEditable();
  const raw = page.mount.querySelector<HTMLTextAreaElement>('#markdown-source');
  if (raw) {
    // `readOnly` really blocks typing; the ARIA attribute alone would not.
    raw.readOnly = !editable;
    raw.setAttribute('aria-readonly', editable ? 'false' : 'true');
  }
  const buttons = page.mount.querySelectorAll<HTMLButtonElement>(
    '.text-style-button, [data-text-style-action], .insert-table-button, .insert-checkbox-list-button, .editor-undo-header-button',
  );
  for (const button of buttons) button.disabled = !editable || !page.state.note.path;
  visual.applyEditability();
}

/** Binds the handlers of a freshly drawn editor lane. */
function bindLane(page: Page, lane: HTMLElement): void {
  const { visual } = editorOf(page);
  fillRawField(page.state, lane);
  lane.querySelector('.new-note-button')?.addEventListener('click', () => void createNoteKeepingKeys(page));
  const pane = lane.querySelector<HTMLElement>('.block-preview');
  if (pane) {
    pane.addEventListener('click', (event) => editorOf(page).assets.handlePaneClick(event), true);
    visual.guardClicks(pane);
    pane.addEventListener('pointerdown', (event) => visual.handlePanePointerDown(event));
  }
  bindEditorChrome(chromeHostOf(page), lane);
  // The raw field checks spelling wherever it shows; the visual editor when the setting says so.
  const { note, settings } = page.state;
  if (lane.querySelector('#markdown-source') && (note.viewMode !== 'rendered' || settings.visualSpellcheck)) askForSpelling(page.api);
}

const chromeHosts = new WeakMap<Page, EditorChromeHost>();

/** The raw, split, find and header code's view of this page's editor session and visual editor. */
function chromeHostOf(page: Page): EditorChromeHost {
  const existing = chromeHosts.get(page);
  if (existing) return existing;
  const { session, visual } = editorOf(page);
  const host: EditorChromeHost = {
    page,
    loadedPath: () => session.loadedPath(),
    isEditable: () => session.isEditable(),
    // The raw field's text comes back in the note's own line endings and byte order mark.
    commitEdit: (text) => {
      const before = page.state.note.text;
      const after = keepNoteLineEndings(before, text);
      session.commitEdit(after, differingRange(before, after));
    },
    scheduleVisualRefresh: () => visual.scheduleVisualRefresh(),
    replaceVisualDocument: () => visual.replaceVisualDocument(),
    visual: () => visual.visualTools(),
    markProgramEdit: () => visual.markProgramEdit(),
    commitVisualMarkdown: (markdown) => visual.commitVisualMarkdown(markdown),
    focusVisualEditor: () => visual.focusVisualEditor(),
    loadActiveNote: () => session.ensureActiveNoteLoaded(),
    cancelDeferredLoad: () => session.cancelDeferredLoad(),
    focusNoteList: () => {
      const item = page.mount.querySelector<HTMLElement>(`.lane-list ${encoded(page.state.note.path)}`);
      item?.focus();
    },
  };
  chromeHosts.set(page, host);
  return host;
}

function installOnce(page: Page): void {
  const { session } = editorOf(page);
  installEditorChrome(() => chromeHostOf(page));
  const { win, doc, state } = page;
  win.addEventListener('focus', () => void session.handleWindowFocus());
  win.addEventListener('blur', () => session.handleWindowBlur());
  win.setInterval(() => void session.pollActiveNote(), REREAD_INTERVAL_MS);
  askForSpellingOnFocus(doc, page.api);
  doc.addEventListener('keydown', (event) => {
    const key = event.key.toLowerCase();
    if (key === 'v' && event.altKey && event.shiftKey && (event.metaKey || event.ctrlKey)) {
      event.preventDefault();
      openPasteInspector(page);
      return;
    }
    const newNote =
      key === 'n' && hasCommandModifier(event) && !event.altKey && !event.shiftKey && !event.repeat && !page.isReducedShell();
    if (newNote && !state.library.searchOpen && !state.frame.settingsDialog.open && state.library.folder) {
      event.preventDefault();
      void createNoteKeepingKeys(page);
    }
  });
  // The editor's code is its own chunk: fetch it once the first paint is out, so opening a note
  // does not wait for it.
  void afterFirstPaint(win).then(() => importEngine().catch(() => {}));
}

/** The editor feature's part of the frame. */
export const editorFeature: FeatureSet = {
  name: 'editor',
  navigation: {
    async openNote(page, filePath, options) {
      await editorOf(page)
        .session.openNote(filePath, options)
        .catch((error: unknown) => console.error('Failed to open note', error));
    },
    async loadNote(page) {
      await editorOf(page).session.loadActiveNote();
    },
    async rereadOpenNote(page) {
      await editorOf(page).session.rereadActiveNote();
    },
    async createNoteInFolder(page, folderPath) {
      await createNoteKeepingKeys(page, folderPath);
    },
  },
  events: {
    noteFileChanged: (page, payload) => void editorOf(page).session.handleNoteFileChanged(payload),
    conflictChanged(page) {
      if (redrawLaneBars(page)) applyEditability(page);
      else page.renderEditorLane();
    },
    noteContentSaved: (page, payload) => editorOf(page).session.handleNoteContentSaved(payload),
  },
  views: {
    editorLane: editorLaneMarkup,
  },
  editor: {
    install: (page) => {
      afterFirstPaint(page.win);
      editorOf(page);
    },
    captureFocus(page) {
      const active = page.doc.activeElement;
      return Boolean(active && page.mount.querySelector('.lane-editor')?.contains(active));
    },
    detach: (page) => editorOf(page).visual.detach(),
    mount(page, options) {
      const { session, visual } = editorOf(page);
      const { state } = page;
      if (visual.reattach()) return;
      if (!state.note.path || session.loadedPath() !== state.note.path) return;
      if (!paintedWindows.has(page.win)) {
        // Start-up: the first frame goes out before the note's preview and editor are built.
        const path = state.note.path;
        const view = state.note.viewMode;
        void afterFirstPaint(page.win).then(() => {
          if (state.note.path === path && session.loadedPath() === path && !visual.visualEditorShowsActiveNote()) {
            visual.mountVisualEditor(path, view, { defer: options.defer });
          }
        });
        return;
      }
      visual.mountVisualEditor(state.note.path, state.note.viewMode, { defer: options.defer });
    },
    restoreFocus(page) {
      const { visual } = editorOf(page);
      if (visual.focusVisualEditor()) return;
      const raw = page.mount.querySelector<HTMLTextAreaElement>('#markdown-source');
      if (raw && page.state.note.viewMode !== 'rendered') raw.focus();
      else page.mount.querySelector<HTMLElement>('.lane-editor')?.focus();
    },
    applyEditability,
    // Every caller is about to change files, folders or the selection: the note may be left.
    flushPendingSave: (page) => editorOf(page).session.saveNow({ leaving: true }),
    insertDroppedFiles: (page, paths, point) => editorOf(page).assets.insertDropped(paths, point),
    openRequest: (page) => editorOf(page).session.openRequest(),
    holdsNote: (page, path) => page.state.note.path === path && editorOf(page).session.loadedPath() === path,
    keepsUnsavedNote: (page, path) => editorOf(page).session.keepUnsavedOnRemoval(path),
    replaceNoteText: (page, path, text) => editorOf(page).session.replaceActiveText(path, text),
    followMovedPath: (page, from, to) => editorOf(page).session.followMovedPath(from, to),
    async dropPendingSave(page) {
      await editorOf(page).session.discardForDelete();
      page.state.note.dirty = false;
    },
  },
  bind: {
    installOnce,
    page(page, root) {
      const lane = root.querySelector<HTMLElement>('.lane-editor');
      if (lane) bindLane(page, lane);
    },
    editorLane: bindLane,
  },
};
