import { closeActiveFolder, closeConflictReview, dropConflictPostponement, folderPaths, NOTE_CHANGED_ON_DISK, parentPath, rewritePath, type ConflictResolution, type MarkdownFile, type NoteContentSavedPayload, type NoteFileChangedPayload, type NotesApi, type PageState } from '../../app';
import { stripInvisibleRuns } from '../markdown/invisible';
import type { ChangedRange, TextEdit } from './entries';
import { mergeNoteText, type MergeConflict } from './merge';
import { RecentOwnWrites } from './ownWrites';

/**
 * The editor session: one open note at a time, its text, its unsaved changes and its writes.
 *
 * ```
 *   openNote ─▶ flush ─▶ (leave: delete if empty) ─▶ "Loading note..." ─▶ loadNote
 *                                                                           │
 *          ┌───────────── outside change / other window's save (clean) ◀──┤
 *          ▼                                                               ▼
 *   loaded, clean ──commitEdit──▶ dirty ──600 ms, blur, leave──▶ writing ──▶ clean + "Saved"
 *          ▲                        │  ▲                            │
 *          └─ read failed: the      │  └──── typed meanwhile / write failed (stays dirty,
 *             error text, locked    │        the error shown, written again after a back-off)
 *                                   └──▶ the file changed since we read it: merged three ways;
 *                                        a clean merge is an edit, a true conflict opens review
 * ```
 *
 * DOM-free: the back end, the clock, the timers and everything the session does to the page
 * come in through `SessionHost`, so every ordering problem can be replayed with fake timers.
 * The session owns the page state's `note` record: its path, text, unsaved-edit mark and saving mark.
 */

export const AUTOSAVE_DELAY_MS = 600;
export const SAVED_INDICATOR_MS = 2000;
export const REREAD_INTERVAL_MS = 2000;
export const FOCUS_REREAD_DELAY_MS = 75;
export const AUTO_DELETE_ANIMATION_MS = 220;
/** A failed write is tried again after this long, doubling up to `SAVE_RETRY_MAX_MS`. */
export const SAVE_RETRY_FIRST_MS = 2000;
export const SAVE_RETRY_MAX_MS = 30000;
/** A write refused because the file changed is merged and tried again, this many times in all. */
const MAX_WRITE_ATTEMPTS = 3;

export const LOAD_FAILURE_HEADING = '# Could not load note';
export const TOAST_CHANGED_WHILE_DIRTY = 'This note changed outside the app. Unsaved edits are still open.';
export const TOAST_DELETED_WHILE_DIRTY = 'This note was deleted outside the app. Unsaved edits are still open.';
export const TOAST_DELETED = 'The open note was deleted outside the app.';
export const TOAST_RELOADED = 'Reloaded note changed outside the app.';
export const TOAST_FOLDER_GONE = 'A notes folder changed outside the app.';
export const TOAST_MERGED = 'This note changed outside the app. The change was merged with your edits.';
export const TOAST_DELETED_ELSEWHERE = 'This note was deleted in another window.';
export const TOAST_DELETED_ELSEWHERE_WHILE_DIRTY = 'This note was deleted in another window. Unsaved edits are still open.';

/**
 * A note whose file changed under unsaved edits in the same lines: the text before and after the
 * conflict, which all three share, and the three differing middles (base: the text last loaded
 * from or written to the file; local: the editor's; incoming: the file's now).
 */
export interface EditorConflict extends MergeConflict {
  filePath: string;
}

/** The note text that keeps both sides of a conflict in marker blocks the conflict review reads. */
export function conflictMarkerText(conflict: MergeConflict): string {
  const section = (text: string) => (text === '' || text.endsWith('\n') ? text : `${text}\n`);
  return (
    `${conflict.before}<<<<<<< iCloud edit\n${section(conflict.incoming)}||||||| Common base\n${section(conflict.base)}` +
    `=======\n${section(conflict.local)}>>>>>>> This Mac edit\n${conflict.after}`
  );
}

/** A write refused because the file changed since the session last read or wrote it. */
export class NoteChangedOnDiskError extends Error {
  constructor(readonly conflict: EditorConflict) {
    super(TOAST_CHANGED_WHILE_DIRTY);
    this.name = 'NoteChangedOnDiskError';
  }
}

export type SessionApi = Pick<
  NotesApi,
  'readFile' | 'writeFile' | 'deleteEmptyFile' | 'createNote' | 'openNoteWindow' | 'listFiles' | 'isNoteWritable' | 'getTrees'
>;

/** What the session does to the page; the editor feature implements it over the DOM. */
export interface SessionUi {
  /**
   * The open folder or note changed (closed, gone, created): the library's lanes and the editor
   * lane show it, the rest of the page as drawn.
   */
  showLibraryChange(): void;
  /** The conflict under review opened, changed or closed: its bar, review and marks show it. */
  showConflictChange(): void;
  renderEditorLane(options?: { deferEditorMount?: boolean }): void;
  /**
   * The loaded note's text was replaced by its file's newer one while no visual editor shows it:
   * the lane shows the new text, and a raw field the user is typing in keeps the focus, its
   * selection (moved with the text around the change) and its scroll.
   */
  showReloadedText(): void;
  /** The visual editor is destroyed and the lane reads "Loading note..." until the text arrives. */
  showLoading(): void;
  /** Marks the note's list, board and favourite entries active; focuses its list entry unless asked not to. */
  markActive(path: string, preserveFocus: boolean): void;
  closeFavoritesMenu(): void;
  showToast(message: string): void;
  /** A native alert with the fixed text of a failed user action. */
  alert(message: string): void;
  scheduleAppStateSave(): void;
  saveMetadata(): void;
  /**
   * Brings the note's list entry, favourite title and the modified-date label up to `text`; `edit`,
   * when `text` comes from one, tells what it changed in the text before.
   */
  refreshNoteEntry(path: string, text: string, mtimeMs?: number, edit?: TextEdit): void;
  reloadNoteList(): Promise<void>;
  /**
   * Reloads the folder trees; true when favourites were dropped or removed on the way. With
   * `seen` (from `treeChangeSeen`), trees read since that change are current enough.
   */
  reloadTrees(seen?: number): Promise<boolean>;
  /** Marks a change of the notes' folders seen now: the trees to read for it are those read after. */
  treeChangeSeen(): number;
  folderExists(path: string): boolean;
  /** A file watcher reports changes of the note at `path` (it lies in a root's folders). */
  isWatched(path: string): boolean;
  isBoardView(): boolean;
  isRecentlyDeletedFolder(path: string): boolean;
  putFirstInManualOrder(folder: string, path: string): void;
  /** The conflict check of the note just loaded or re-read. */
  checkNoteConflict(path: string, text: string): void;
  /** Opens the line-by-line review of an editor conflict (it sets `sync.conflict`). */
  openConflictReview(conflict: EditorConflict): void;
  showSavedIndicator(visible: boolean): void;
  /** Shows why the last write failed (the edits stay unsaved), or hides it with null. */
  showSaveError(message: string | null): void;
  /** The visual editor shows `path`. */
  visualEditorShows(path: string): boolean;
  /** The note was renamed or moved (`from` is now `to`): the editor keeps it open under its new path. */
  editorMoved(from: string, to: string): void;
  /** Replaces the visual editor's document with `content` in place. */
  replaceVisualDocument(): void;
  applyEditability(): void;
  replayPendingClick(): void;
  /** The list's title of `path` follows `leadingText`, the start of its text up to its first line with text. */
  refreshNoteTitle(path: string, leadingText: string): void;
  /**
   * The one way `content` is made current: the editor hands over typing it has not reported yet
   * and an edit it held back (a large note). Null when that is done at once; otherwise a promise
   * that resolves once it is, the text being made without holding up the page.
   */
  takeEditorText(): Promise<void> | null;
  /** The editor holds typing that `content` does not have yet (so the note is not clean). */
  editorAhead(): boolean;
  /** Slides the note's list entries up; resolves to an undo when nothing was deleted. */
  animateAutoDelete(path: string): Promise<() => void>;
  /** Drops a deleted note from the page: entries, tags, priority, pin, favourite, orders. */
  forgetNote(path: string): void;
  /** Focus target for the next render: the list at `path`, the editor, or the list alone. */
  focusList(path?: string): void;
  focusEditor(): void;
  /** The list holds the keyboard focus. */
  listHasFocus(): boolean;
  /** Opens a note as the list does (used after the open note was deleted outside). */
  openListedNote(path: string): Promise<void>;
}

export interface SessionHost {
  readonly state: PageState;
  readonly api: SessionApi;
  readonly ui: SessionUi;
  now(): number;
  setTimeout(callback: () => void, ms: number): number;
  clearTimeout(id: number): void;
  /** The window has the focus when the session starts. */
  readonly initiallyFocused: boolean;
}

export interface OpenNoteOptions {
  preserveFocus?: boolean;
  deferEditorLoad?: boolean;
}

export type EditorSession = ReturnType<typeof createEditorSession>;

export interface SaveOptions {
  /** The note is being left: a conflict still under review is kept in the file as marker blocks. */
  leaving?: boolean;
}

/** The open conflict review of `path`, whichever kind, or null. */
export function conflictOf(state: Readonly<PageState>, path: string): ConflictResolution | null {
  const open = state.sync.conflict;
  return open && open.filePath === path ? open : null;
}

export function createEditorSession(host: SessionHost) {
  const { state, api, ui } = host;
  const ownWrites = new RecentOwnWrites();

  let loadedPath = '';
  /** The text the file held when the session last read or wrote it; null when unknown. */
  let baseText: string | null = null;
  /** The loaded note whose read failed: its text is the error, never written. */
  let failedPath = '';
  /** The loaded note the user may not write: shown read-only, never written. */
  let readOnlyPath = '';
  let openGeneration = 0;
  /** The note the newest open asked for (it may still be saving the previous note or loading). */
  let requestedPath = '';
  let autosaveTimer: number | null = null;
  let savedTimer: number | null = null;
  let deferredLoadTimer: number | null = null;
  /** The read in flight, so that a second request for the same note and generation joins it. */
  let runningLoad: { path: string; generation: number; done: Promise<void> } | null = null;
  let runningWrite: Promise<void> | null = null;
  let writeCounter = 0;
  /** Why the last write of the open note failed; empty after a write succeeds. */
  let saveError = '';
  let retryTimer: number | null = null;
  let retryDelay = SAVE_RETRY_FIRST_MS;
  /** The editor conflict under review: the session knows it even when the review is postponed. */
  let underReview: EditorConflict | null = null;
  /**
   * The loaded note whose file went while it had unsaved edits (they stay open, autosave off):
   * when a file appears at its path again, the edits are merged with it and saved as usual.
   */
  let goneWhileDirty = '';
  /**
   * Outside changes are handled one after the other: an editor that saves by moving the note away
   * and writing it anew sends a deletion and a change close together, and the deletion's handling
   * must not end after the change's (it would stop the autosave the change started again).
   */
  let fileChanges: Promise<unknown> = Promise.resolve();
  let windowFocused = host.initiallyFocused;

  const isLoaded = () => state.note.path !== '' && loadedPath === state.note.path;
  const sleep = (ms: number) => new Promise<void>((resolve) => host.setTimeout(resolve, ms));

  /** Sets the loaded note; true when invisible marker runs had to be removed. */
  function setLoadedNote(path: string, text: string): boolean {
    const cleaned = stripInvisibleRuns(text);
    state.note.path = path;
    loadedPath = path;
    state.note.text = cleaned;
    baseText = text;
    failedPath = '';
    goneWhileDirty = '';
    if (readOnlyPath !== path) readOnlyPath = '';
    return cleaned !== text;
  }

  function clearLoadedNote(): void {
    loadedPath = '';
    state.note.text = '';
    baseText = null;
    failedPath = '';
    readOnlyPath = '';
    goneWhileDirty = '';
    clearSaveError();
  }

  function clearSaveError(): void {
    if (retryTimer !== null) host.clearTimeout(retryTimer);
    retryTimer = null;
    retryDelay = SAVE_RETRY_FIRST_MS;
    if (saveError === '') return;
    saveError = '';
    ui.showSaveError(null);
  }

  /** The write failed: the edits stay in the editor, the reason is shown, and it is tried again. */
  function saveFailed(error: unknown): void {
    saveError = errorText(error) || 'Unknown error.';
    ui.showSavedIndicator(false);
    ui.showSaveError(saveError);
    if (retryTimer !== null) return;
    retryTimer = host.setTimeout(() => {
      retryTimer = null;
      if (state.note.dirty) saveNow().catch((failure: unknown) => console.error('Failed to save note', failure));
    }, retryDelay);
    retryDelay = Math.min(retryDelay * 2, SAVE_RETRY_MAX_MS);
  }

  function cancelAutosave(): void {
    if (autosaveTimer !== null) host.clearTimeout(autosaveTimer);
    autosaveTimer = null;
  }

  function scheduleAutosave(): void {
    cancelAutosave();
    autosaveTimer = host.setTimeout(() => {
      autosaveTimer = null;
      saveNow().catch((error: unknown) => console.error('Failed to save note', error));
    }, AUTOSAVE_DELAY_MS);
  }

  function flashSavedIndicator(): void {
    if (savedTimer !== null) host.clearTimeout(savedTimer);
    ui.showSavedIndicator(true);
    savedTimer = host.setTimeout(() => {
      savedTimer = null;
      ui.showSavedIndicator(false);
    }, SAVED_INDICATOR_MS);
  }

  function isEditable(): boolean {
    if (!windowFocused) return false;
    if (state.note.path && (failedPath === state.note.path || readOnlyPath === state.note.path)) return false;
    return !(state.note.path && conflictOf(state, state.note.path));
  }

  /**
   * The file's text changed under the editor's unsaved `local` text: merged three ways with the
   * text last read or written. A clean merge becomes the editor's text as one edit and is saved;
   * a conflict keeps the editor's text on screen and the file's on disk, and opens the review.
   * Answers the conflict, or null when it merged.
   */
  function mergeFileChange(path: string, local: string, onDisk: string, base = baseText ?? ''): EditorConflict | null {
    const result = mergeNoteText(base, local, onDisk);
    baseText = onDisk;
    if (result.clean) {
      if (result.text !== state.note.text) {
        state.note.text = result.text;
        ui.refreshNoteEntry(path, result.text);
        ui.replaceVisualDocument();
      }
      state.note.dirty = state.note.text !== onDisk;
      if (state.note.dirty) scheduleAutosave();
      ui.showToast(TOAST_MERGED);
      return null;
    }
    const conflict: EditorConflict = { filePath: path, ...result.conflict };
    cancelAutosave();
    underReview = conflict;
    ui.openConflictReview(conflict);
    ui.applyEditability();
    return conflict;
  }

  /**
   * The file changed again while the review of `open` was still open: the editor's text (locked
   * since the review opened) is merged anew with the file's newest text, against the review's own
   * base, so the review never offers a version that is no longer on disk. A clean merge closes the
   * review and is saved; a conflict replaces the review with its new sides.
   */
  function remergeUnderReview(path: string, open: EditorConflict, onDisk: string): void {
    if (onDisk === baseText) return; // the version the review already shows
    underReview = null;
    closeConflictReview(state);
    const conflict = mergeFileChange(path, state.note.text, onDisk, open.before + open.base + open.after);
    if (!conflict && closeConflictReview(state, path)) ui.scheduleAppStateSave();
    ui.applyEditability();
    ui.showConflictChange();
  }

  /** The editor conflict of `path` whose review is still open (applying it closes it). */
  function reviewing(path: string): EditorConflict | null {
    if (underReview && (underReview.filePath !== path || !conflictOf(state, path))) underReview = null;
    return underReview;
  }

  async function writeActiveNote(options: SaveOptions): Promise<void> {
    if (!state.note.path || !state.note.dirty || loadedPath !== state.note.path) return;
    const path = state.note.path;
    let text = state.note.text;
    if (failedPath === path || readOnlyPath === path) return;
    const pending = reviewing(path);
    // While the review is open it decides what is written; a note left meanwhile keeps both sides.
    if (pending && !options.leaving) return;
    const write = ++writeCounter;
    state.note.saving = true;
    try {
      if (pending) text = conflictMarkerText(pending);
      // Unsaved edits never overwrite a version that reached the file behind our back (another
      // program, another window while we were dirty, a sync download): the write carries the text
      // last read or written, the back end refuses when the file holds another, and the two merge.
      // A conflict under review is written as it is, both sides in the file.
      let expected = pending || baseText === null ? undefined : baseText;
      for (let attempt = 1; ; attempt += 1) {
        ownWrites.record(path, text, host.now());
        try {
          await api.writeFile(path, text, expected);
          break;
        } catch (error) {
          if (!changedOnDisk(error) || attempt >= MAX_WRITE_ATTEMPTS) {
            if (state.note.path === path) saveFailed(error);
            throw error;
          }
        }
        let onDisk: string | null = null;
        try {
          onDisk = await api.readFile(path);
        } catch {
          onDisk = null; // unreadable: written over as when nothing is known of it
        }
        expected = onDisk ?? undefined;
        if (onDisk === null || onDisk === text) continue;
        await ui.takeEditorText();
        if (state.note.path !== path || loadedPath !== path) return;
        const conflict = mergeFileChange(path, state.note.text, onDisk);
        if (conflict) {
          if (!options.leaving) throw new NoteChangedOnDiskError(conflict);
          text = conflictMarkerText(conflict);
        } else {
          if (!state.note.dirty) return;
          text = state.note.text;
        }
      }
      if (loadedPath === path) baseText = text;
      if (goneWhileDirty === path) goneWhileDirty = '';
      clearSaveError();
      if (pending || (underReview && underReview.filePath === path)) {
        // Both sides are in the file now; the review finds them there when the note is opened again.
        underReview = null;
        if (state.note.text !== text) state.note.text = text;
      }
      // Written: its review (if it is the one open) and its postponement are over.
      const postponed = conflictOf(state, path) ? closeConflictReview(state, path) : dropConflictPostponement(state, path);
      if (postponed) ui.scheduleAppStateSave();
      ui.refreshNoteEntry(path, text, host.now());
      if (state.note.path === path && state.note.text === text) {
        state.note.dirty = false;
        flashSavedIndicator();
      }
      await ui.reloadNoteList();
      ui.refreshNoteEntry(path, text);
    } finally {
      if (write === writeCounter) state.note.saving = false;
    }
  }

  /**
   * Writes pending changes now, after any running write; rejects with the write's error. An edit
   * the editor holds back is turned into text first, in its own tasks; the write's place in the
   * order is taken at once all the same.
   */
  function saveNow(options: SaveOptions = {}): Promise<void> {
    const taking = ui.takeEditorText();
    const previous = runningWrite;
    const job = (async () => {
      if (taking) await taking;
      if (previous) await previous.catch(() => {});
      await writeActiveNote(options);
    })();
    runningWrite = job;
    const settle = () => {
      if (runningWrite === job) runningWrite = null;
    };
    job.then(settle, settle);
    return job;
  }

  /** `text` becomes the open note's text; `changed`, when given, is where it differs from the text before. */
  function commitEdit(text: string, changed?: ChangedRange): void {
    if (!state.note.path || failedPath === state.note.path || readOnlyPath === state.note.path) return;
    if (loadedPath !== state.note.path) return;
    const before = state.note.text;
    state.note.text = text;
    state.note.dirty = true;
    ui.refreshNoteEntry(state.note.path, text, undefined, changed ? { before, changed } : undefined);
    scheduleAutosave();
  }

  /**
   * The editor holds an edit it has not turned into text yet: the note is unsaved, and the save
   * (whose flush brings the text) comes as after a commit when `scheduleSave` is set.
   */
  function markPendingEdit(scheduleSave: boolean, leadingText?: string): void {
    if (!state.note.path || failedPath === state.note.path || readOnlyPath === state.note.path) return;
    if (loadedPath !== state.note.path) return;
    state.note.dirty = true;
    if (leadingText !== undefined) ui.refreshNoteTitle(state.note.path, leadingText);
    if (scheduleSave) scheduleAutosave();
  }

  /** Puts `text` in place of the open note's text as an edit: shown at once, saved like typing. */
  function replaceActiveText(path: string, text: string): boolean {
    if (!state.note.path || state.note.path !== path || loadedPath !== path || failedPath === path || readOnlyPath === path) return false;
    state.note.text = text;
    state.note.dirty = true;
    ui.refreshNoteEntry(path, text);
    // One replacement in place: the raw field keeps its caret, a visual editor its view.
    ui.replaceVisualDocument();
    scheduleAutosave();
    return true;
  }

  async function deleteEmptyNoteOnLeave(): Promise<boolean> {
    if (!state.settings.deleteEmptyNotesOnLeave || !isLoaded() || state.note.text !== '' || state.note.dirty) return false;
    const path = state.note.path;
    const undo = await ui.animateAutoDelete(path);
    try {
      if (!(await api.deleteEmptyFile(path))) {
        undo();
        return false;
      }
    } catch (error) {
      undo();
      console.error('Failed to delete the empty note', error);
      ui.alert('Could not delete the empty note.');
      return false;
    }
    ui.forgetNote(path);
    await ui.reloadTrees().catch((error: unknown) => console.error('Failed to refresh the folder trees', error));
    if (state.note.path === path) {
      state.note.path = '';
      clearLoadedNote();
      state.note.dirty = false;
    }
    ui.saveMetadata();
    ui.scheduleAppStateSave();
    return true;
  }

  function loadNote(path: string, generation: number): Promise<void> {
    const done: Promise<void> = readAndShow(path, generation).finally(() => {
      if (runningLoad?.done === done) runningLoad = null;
    });
    runningLoad = { path, generation, done };
    return done;
  }

  async function readAndShow(path: string, generation: number): Promise<void> {
    let text: string;
    // A note the user may not write opens read-only; when that cannot be told, the save says so.
    const writable = api.isNoteWritable(path).catch(() => true);
    try {
      text = await api.readFile(path);
      performance.mark('note-read');
    } catch (error) {
      if (generation !== openGeneration || state.note.path !== path) return;
      setLoadedNote(path, `${LOAD_FAILURE_HEADING}\n\n${errorText(error)}`);
      failedPath = path;
      baseText = null;
      state.note.dirty = false;
      ui.renderEditorLane({ deferEditorMount: true });
      ui.applyEditability();
      return;
    }
    const mayWrite = await writable;
    if (generation !== openGeneration || state.note.path !== path) return;
    const listFocused = ui.listHasFocus();
    state.note.dirty = setLoadedNote(path, text);
    if (!mayWrite) {
      readOnlyPath = path;
      state.note.dirty = false;
    }
    ui.refreshNoteEntry(path, state.note.text);
    if (listFocused) ui.focusList(path);
    performance.mark('note-entry-refreshed');
    if (ui.visualEditorShows(path)) ui.replaceVisualDocument();
    else ui.renderEditorLane({ deferEditorMount: true });
    performance.mark('note-lane-rendered');
    ui.applyEditability();
    if (state.note.dirty) scheduleAutosave();
    ui.checkNoteConflict(path, text);
    performance.mark('note-shown');
  }

  function cancelDeferredLoad(): void {
    if (deferredLoadTimer !== null) host.clearTimeout(deferredLoadTimer);
    deferredLoadTimer = null;
  }

  /** Opens a note in the editor; rejects (staying on the current note) when its save fails. */
  async function openNote(path: string, options: OpenNoteOptions = {}): Promise<void> {
    if (!path) return;
    performance.mark('note-open');
    const generation = ++openGeneration;
    requestedPath = path;
    cancelDeferredLoad();
    ui.closeFavoritesMenu();
    await saveNow({ leaving: path !== state.note.path });
    if (path !== state.note.path) await deleteEmptyNoteOnLeave();
    if (generation !== openGeneration) return;
    state.note.path = path;
    if (loadedPath !== path) state.note.dirty = false;
    ui.scheduleAppStateSave();
    ui.markActive(path, options.preserveFocus === true);
    performance.mark('note-open-marked');
    if (loadedPath !== path) ui.showLoading();
    if (options.deferEditorLoad) {
      deferredLoadTimer = host.setTimeout(() => {
        deferredLoadTimer = null;
        void loadNote(path, generation);
      }, 0);
      return;
    }
    await loadNote(path, generation);
  }

  /** Loads the active note under a new generation (note windows, screenshot runs). */
  function loadActiveNote(): Promise<void> {
    cancelDeferredLoad();
    return loadNote(state.note.path, ++openGeneration);
  }

  /**
   * Loads the active note under the current generation when it is not loaded yet, joining a read
   * of it that is already running (a view switch while the note loads). A new generation here
   * would drop the running open's own load, and a second read under the same one could land
   * after the user has started typing.
   */
  function ensureActiveNoteLoaded(): Promise<void> {
    cancelDeferredLoad();
    const path = state.note.path;
    if (!path || loadedPath === path) return Promise.resolve();
    if (runningLoad && runningLoad.path === path && runningLoad.generation === openGeneration) return runningLoad.done;
    return loadNote(path, openGeneration);
  }

  /** Replaces the clean loaded note's text with a newer version; true when the text changed. */
  function applyExternalNoteText(path: string, text: string, mtimeMs?: number): boolean {
    if (state.note.path !== path || loadedPath !== path || state.note.dirty) return false;
    const cleaned = stripInvisibleRuns(text);
    ui.refreshNoteEntry(path, cleaned, typeof mtimeMs === 'number' && mtimeMs > 0 ? mtimeMs : undefined);
    if (cleaned === state.note.text && failedPath !== path) {
      baseText = text;
      if (cleaned !== text) {
        state.note.dirty = true;
        scheduleAutosave();
      }
      ui.checkNoteConflict(path, cleaned);
      return false;
    }
    state.note.dirty = setLoadedNote(path, text);
    if (ui.visualEditorShows(path)) ui.replaceVisualDocument();
    else ui.showReloadedText();
    ui.applyEditability();
    if (state.note.dirty) scheduleAutosave();
    ui.checkNoteConflict(path, state.note.text);
    return true;
  }

  async function rereadActiveNote(delay = 0): Promise<void> {
    // A note whose editor is ahead of the file is not clean.
    const clean = () => isLoaded() && !state.note.dirty && !ui.editorAhead();
    if (!clean()) return;
    if (delay > 0) {
      await sleep(delay);
      if (!clean()) return;
    }
    const path = loadedPath;
    try {
      const text = await api.readFile(path);
      if (loadedPath === path && clean()) applyExternalNoteText(path, text);
    } catch (error) {
      if (failedPath !== path) console.error('Could not synchronize active note', error);
    }
  }

  /**
   * The periodic re-read: only for a note no watcher reports (the recently-deleted and tutorial
   * folders, a note outside the roots); a watched note's changes come as events.
   */
  function pollActiveNote(): Promise<void> {
    if (!isLoaded() || ui.isWatched(loadedPath)) return Promise.resolve();
    return rereadActiveNote();
  }

  function handleNoteContentSaved(payload: NoteContentSavedPayload): void {
    if (!payload?.path || typeof payload.content !== 'string') return;
    // The echo of this window's own save: its text is shown already and was checked when loaded.
    // (A late echo of an older save must not put that older text back either.)
    if (ownWrites.matches(payload.path, payload.content, host.now())) return;
    ownWrites.record(payload.path, payload.content, host.now());
    if (payload.path === state.note.path && loadedPath === payload.path) {
      const open = state.note.dirty ? reviewing(payload.path) : null;
      if (open) remergeUnderReview(payload.path, open, payload.content);
      // Typing the editor has not handed over yet wins over the other window's save.
      else if (!ui.editorAhead()) applyExternalNoteText(payload.path, payload.content, payload.mtimeMs);
    }
  }

  /**
   * The program itself moved or deleted the note this window shows, on a command given in another
   * window (no watcher reports it). A moved note is followed to its new path with its text and
   * unsaved edits, and a clean one read again there (a move rewrites its relative links). A deleted
   * one closes, or stays open with its unsaved edits and a warning, as a note deleted outside does.
   * Nothing is written at the old path: the session's path is the new one, or none. A folder
   * renamed, moved or deleted in the other window comes as such an event for each note inside it.
   */
  async function followNoteMovedByApp(from: string, to: string | null): Promise<void> {
    if (state.note.path !== from) return;
    await ui.takeEditorText();
    if (state.note.path !== from) return;
    if (to) {
      state.note.path = to;
      followMovedPath(from, to);
      // A note window shows its note's folder: it goes along, or a later tree refresh would find
      // the note missing from it.
      if (state.library.folder === parentPath(from)) state.library.folder = parentPath(to);
      ui.showLibraryChange();
      if (!state.note.dirty) await rereadActiveNote();
      return;
    }
    if (loadedPath === from && state.note.dirty) {
      cancelAutosave();
      ui.showToast(TOAST_DELETED_ELSEWHERE_WHILE_DIRTY);
    } else {
      state.note.path = '';
      clearLoadedNote();
      state.note.dirty = false;
      ui.showLibraryChange();
      ui.showToast(TOAST_DELETED_ELSEWHERE);
    }
    await letGoOfDeletedFolder(parentPath(from));
  }

  /**
   * A note window shows its note's folder. When the note went with that folder (the other window
   * deleted the folder), the window lets go of it: the tree refresh that follows would otherwise
   * close the unsaved edits along with the folder, and say it was deleted outside the app.
   */
  async function letGoOfDeletedFolder(folder: string): Promise<void> {
    if (state.library.folder !== folder) return;
    const trees = await api.getTrees();
    if (state.library.folder !== folder || folderPaths(trees).has(folder)) return;
    state.library.folder = '';
    state.library.files = [];
  }

  /** Runs `job` after the outside changes already being handled. */
  function inTurn<T>(job: () => Promise<T>): Promise<T> {
    const turn = fileChanges.then(job);
    fileChanges = turn.catch(() => {});
    return turn;
  }

  /** The note's text when a file is at `path`; null when none can be read there. */
  const readIfThere = (path: string): Promise<string | null> => api.readFile(path).catch(() => null);

  /** The note shown as deleted with its edits kept is back: true once, and its edits are saved again. */
  function takeUpReturnedNote(path: string): boolean {
    if (goneWhileDirty !== path) return false;
    goneWhileDirty = '';
    return true;
  }

  /** Shows the open note's file as gone while its unsaved edits stay open, the autosave stopped. */
  function keepGoneNote(path: string): void {
    goneWhileDirty = path;
    cancelAutosave();
    ui.showToast(TOAST_DELETED_WHILE_DIRTY);
  }

  function handleNoteFileChanged(payload: NoteFileChangedPayload): Promise<void> {
    // Seen now, handled in turn: the trees read for a note before it, after it came, have it too,
    // so that a burst of notes added at once reads them a few times rather than once per note.
    const seen = ui.treeChangeSeen();
    return inTurn(() => handleFileChange(payload, seen));
  }

  async function handleFileChange(payload: NoteFileChangedPayload, seen: number): Promise<void> {
    const { path, folderPath } = payload ?? ({} as NoteFileChangedPayload);
    let action = payload?.action;
    if (!path || !folderPath) return;
    if (payload.fromApp === true) {
      const to = typeof payload.movedTo === 'string' && payload.movedTo !== '' ? payload.movedTo : null;
      await followNoteMovedByApp(path, to).catch((error: unknown) => console.error('Failed to follow a moved note', error));
      return;
    }
    try {
      const isActive = path === state.note.path;
      let diskText: string | null = null;
      await ui.takeEditorText();
      if (isActive && action === 'changed' && isLoaded()) {
        diskText = await api.readFile(path);
        await ui.takeEditorText();
        if (diskText === state.note.text || ownWrites.matches(path, diskText, host.now())) {
          if (loadedPath === path && diskText !== state.note.text && !state.note.dirty) baseText = diskText;
          if (loadedPath === path && takeUpReturnedNote(path) && state.note.dirty) scheduleAutosave();
          // The file now holds the editor's own text: nothing is left to review.
          const open = loadedPath === path && diskText === state.note.text ? reviewing(path) : null;
          if (open) remergeUnderReview(path, open, diskText);
          // A download that kept this text may have stored a conflict of the note to review.
          else if (payload.fromSync === true && loadedPath === path) ui.checkNoteConflict(path, diskText);
          return;
        }
      }
      // The list is the library's to read again for this event (once); a sync download's trees
      // come with its folder event that follows, once for all its notes. The open note is the
      // session's.
      const listsFollow = payload.fromSync === true;
      const folderBefore = state.library.folder;
      const favouritesChanged = listsFollow ? false : await ui.reloadTrees(seen);
      if (favouritesChanged) ui.saveMetadata();
      // The tree refresh closes a folder that went away, and says so itself.
      if (state.library.folder !== folderBefore) return;
      if (!listsFollow && state.library.folder && !ui.folderExists(state.library.folder)) {
        closeActiveFolder(state);
        clearLoadedNote();
        ui.scheduleAppStateSave();
        ui.showToast(TOAST_FOLDER_GONE);
        ui.showLibraryChange();
        return;
      }
      if (isActive && action === 'deleted' && isLoaded()) {
        // A note moved away and written anew may be back by now: that is a change, not a deletion.
        const back = await readIfThere(path);
        if (back !== null) {
          await ui.takeEditorText();
          action = 'changed';
          diskText = back;
        }
      }
      if (isActive && state.note.dirty) {
        if (action === 'changed' && diskText !== null) {
          // The editor's newest text, taken before the merged text goes back.
          await ui.takeEditorText();
          if (loadedPath !== path) return;
          const returned = takeUpReturnedNote(path);
          const open = reviewing(path);
          if (open) remergeUnderReview(path, open, diskText);
          else if (diskText !== baseText) mergeFileChange(path, state.note.text, diskText);
          // Back as it was when last read: the edits are simply saved over it.
          else if (returned) scheduleAutosave();
          return;
        }
        if (action === 'deleted') {
          keepGoneNote(path);
          return;
        }
        cancelAutosave();
        ui.showToast(TOAST_CHANGED_WHILE_DIRTY);
        return;
      }
      if (isActive && action === 'deleted') {
        state.note.path = '';
        clearLoadedNote();
        state.note.dirty = false;
        ui.scheduleAppStateSave();
        const first: MarkdownFile | undefined = state.library.files.find((file) => file.path !== path);
        if (first) {
          ui.focusList(first.path);
          await ui.openListedNote(first.path);
        } else {
          ui.focusList();
          ui.showLibraryChange();
        }
        ui.showToast(TOAST_DELETED);
        return;
      }
      if (isActive && action === 'changed') {
        const text = diskText ?? (await api.readFile(path));
        applyExternalNoteText(path, text);
        ui.scheduleAppStateSave();
        ui.showToast(TOAST_RELOADED);
      }
    } catch (error) {
      console.error('Failed to handle a note change', error);
    }
  }

  async function createNoteInFolder(folder = state.library.folder): Promise<void> {
    if (!folder || ui.isRecentlyDeletedFolder(folder)) return;
    try {
      await saveNow({ leaving: true });
      await deleteEmptyNoteOnLeave();
      const created = await api.createNote(folder);
      if (ui.isBoardView()) {
        ui.putFirstInManualOrder(folder, created.path);
        ui.saveMetadata();
      }
      await ui.reloadTrees();
      await ui.reloadNoteList();
      const text = await api.readFile(created.path);
      // Keys pressed right after the shortcut still reach the note that is open until the new one
      // is shown: they are saved there rather than dropped with the switch (again while more came
      // during the save itself).
      let saves = 0;
      do await saveNow({ leaving: true });
      while ((state.note.dirty || ui.editorAhead()) && ++saves < 5);
      state.note.path = created.path;
      state.library.selectedFilePaths = [created.path];
      state.library.selectionAnchorFilePath = created.path;
      openGeneration += 1;
      requestedPath = created.path;
      setLoadedNote(created.path, text);
      state.note.dirty = false;
      ui.scheduleAppStateSave();
      ui.focusEditor();
      ui.showLibraryChange();
    } catch (error) {
      console.error('Failed to create note', error);
      ui.alert('Could not create note.');
    }
  }

  async function openNoteInNewWindow(path: string, openWindow: (path: string) => Promise<boolean>): Promise<void> {
    try {
      if (path === state.note.path) await saveNow();
      await openWindow(path);
    } catch (error) {
      ui.showToast(errorText(error) || 'Could not open note in a new window.');
    }
  }

  /**
   * The window has the keyboard again: the note is editable at once, and a click that came before
   * the focus places its caret. A change another program made meanwhile is read in shortly after;
   * the keys typed before it arrives (switching back and typing on) are never held or dropped:
   * they make the note unsaved, the read then leaves the text alone, and the save that follows
   * merges them with the file's newer text (a write over a changed file is refused and merged).
   */
  function handleWindowFocus(): Promise<void> {
    windowFocused = true;
    ui.applyEditability();
    ui.replayPendingClick();
    return rereadActiveNote(FOCUS_REREAD_DELAY_MS);
  }

  function handleWindowBlur(): void {
    windowFocused = false;
    ui.applyEditability();
    saveNow().catch((error: unknown) => console.error('Failed to save note', error));
  }

  /** Before deleting the open note: its unsaved changes go with it. */
  async function discardForDelete(): Promise<void> {
    cancelAutosave();
    if (runningWrite) await runningWrite.catch(() => {});
    clearSaveError();
    underReview = null;
  }

  /**
   * The open note left its folder's list (deleted or renamed outside the app): edits not written
   * yet keep it open, as the note's own deletion event does, and the next write brings the file
   * back. Closing it would lose them.
   */
  async function keepUnsavedOnRemoval(path: string): Promise<boolean> {
    await ui.takeEditorText();
    if (loadedPath !== path || state.note.path !== path || !state.note.dirty) return false;
    // Back at its path by now: the change that brought it back is the session's to take up.
    if (goneWhileDirty !== path && (await readIfThere(path)) !== null) return true;
    if (loadedPath !== path || state.note.path !== path || !state.note.dirty) return false;
    if (goneWhileDirty !== path) keepGoneNote(path);
    return true;
  }

  /**
   * A note or a folder was renamed or moved (`from` is now `to`): the loaded note at or under it
   * keeps its text, unsaved edits and state under its new path, as the page's own paths do.
   */
  function followMovedPath(from: string, to: string): void {
    const moved = (path: string) => rewritePath(path, from, to);
    loadedPath = moved(loadedPath);
    failedPath = moved(failedPath);
    readOnlyPath = moved(readOnlyPath);
    requestedPath = moved(requestedPath);
    ui.editorMoved(from, to);
  }

  return {
    openNote,
    loadActiveNote,
    followMovedPath,
    ensureActiveNoteLoaded,
    setLoadedNote,
    clearLoadedNote,
    commitEdit,
    markPendingEdit,
    replaceActiveText,
    scheduleAutosave,
    cancelAutosave,
    saveNow,
    deleteEmptyNoteOnLeave,
    rereadActiveNote,
    pollActiveNote,
    applyExternalNoteText,
    isEditable,
    createNoteInFolder,
    openNoteInNewWindow,
    handleNoteContentSaved,
    handleNoteFileChanged,
    handleWindowFocus,
    handleWindowBlur,
    discardForDelete,
    keepUnsavedOnRemoval,
    cancelDeferredLoad,
    /** The path whose text `content` holds. */
    loadedPath: () => loadedPath,
    /** The current open generation (a load under an older one is dropped). */
    generation: () => openGeneration,
    /** The newest open: its generation and the note it asked for. */
    openRequest: () => ({ generation: openGeneration, path: requestedPath }),
    /** The loaded note's read failed; its text is the error message. */
    loadFailed: () => failedPath !== '' && failedPath === loadedPath,
    /** Why the open note's last write failed, or "" (its edits are unsaved and tried again). */
    saveError: () => saveError,
    /** The open note may not be written by the user: it is shown read-only. */
    readOnly: () => readOnlyPath !== '' && readOnlyPath === loadedPath && loadedPath === state.note.path,
  };
}

/** The back end refused the write: the file holds another text than the one expected. */
function changedOnDisk(error: unknown): boolean {
  return errorText(error) === NOTE_CHANGED_ON_DISK;
}

function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  return String(error ?? '');
}
