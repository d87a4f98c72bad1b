import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { NOTE_CHANGED_ON_DISK } from '../../app';
import { folder, note, testState, type StateOverrides } from '../../app/testing';
import {
  AUTOSAVE_DELAY_MS,
  createEditorSession,
  FOCUS_REREAD_DELAY_MS,
  conflictMarkerText,
  NoteChangedOnDiskError,
  SAVE_RETRY_FIRST_MS,
  SAVED_INDICATOR_MS,
  TOAST_CHANGED_WHILE_DIRTY,
  TOAST_DELETED,
  TOAST_DELETED_ELSEWHERE,
  TOAST_DELETED_ELSEWHERE_WHILE_DIRTY,
  TOAST_DELETED_WHILE_DIRTY,
  TOAST_FOLDER_GONE,
  TOAST_MERGED,
  TOAST_RELOADED,
  type EditorConflict,
  type SessionApi,
  type SessionUi,
} from './session';

const A = '/w/notes/A.md';
const B = '/w/notes/B.md';
const C = '/w/notes/C.md';
const RUN = '\u2060\u200B\u200C\u200D\u200C\u200D\u200B\u2060';

/** A promise whose settling the test decides. */
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

/**
 * A session over a fake disk: `disk` maps paths to texts, and every back-end call and page
 * effect is logged as one line in `log`.
 */
function setup(
  options: {
    disk?: Record<string, string>;
    state?: StateOverrides;
    api?: Partial<SessionApi>;
    ui?: Partial<SessionUi>;
    watched?: boolean;
  } = {},
) {
  const disk = new Map(Object.entries(options.disk ?? { [A]: 'alpha', [B]: 'beta' }));
  const log: string[] = [];
  const state = testState({ ...options.state, library: { folder: '/w/notes', ...options.state?.library } });
  state.library.files = [...disk.keys()].map((path) => note(path));
  let folderExists = true;
  let treeReload = () => {};
  let reviewed: EditorConflict | null = null;
  const api: SessionApi = {
    readFile: vi.fn(async (path: string) => {
      log.push(`read ${path}`);
      const text = disk.get(path);
      if (text === undefined) throw 'No such file';
      return text;
    }),
    // As the back end does: with the text the page expects on disk, a file that holds another
    // (and not the new text either) is refused.
    writeFile: vi.fn(async (path: string, content: string, expected?: string) => {
      const current = disk.get(path);
      if (expected !== undefined && current !== undefined && current !== expected && current !== content) {
        log.push(`refused ${path}`);
        throw NOTE_CHANGED_ON_DISK;
      }
      log.push(`write ${path} ${JSON.stringify(content)}`);
      disk.set(path, content);
      return true;
    }),
    deleteEmptyFile: vi.fn(async (path: string) => {
      log.push(`deleteEmpty ${path}`);
      if (disk.get(path) !== '') return false;
      disk.delete(path);
      return true;
    }),
    createNote: vi.fn(async (folder: string) => {
      const path = `${folder}/New.md`;
      disk.set(path, '');
      return note(path);
    }),
    openNoteWindow: vi.fn(async () => true),
    listFiles: vi.fn(async () => []),
    isNoteWritable: vi.fn(async () => true),
    getTrees: vi.fn(async () => [folder('/w', folderExists ? [folder('/w/notes'), folder('/w/other')] : [folder('/w/other')])]),
    ...options.api,
  };
  const ui: SessionUi = {
    showLibraryChange: () => log.push('library'),
    showConflictChange: () => log.push('conflict shown'),
    renderEditorLane: () => log.push('lane'),
    showReloadedText: () => log.push('lane'),
    showLoading: () => log.push('loading'),
    markActive: () => {},
    closeFavoritesMenu: () => {},
    showToast: (message) => log.push(`toast ${message}`),
    alert: (message) => log.push(`alert ${message}`),
    scheduleAppStateSave: () => {},
    saveMetadata: () => {},
    refreshNoteEntry: () => {},
    refreshNoteTitle: (path, text) => log.push(`title ${path} ${JSON.stringify(text)}`),
    reloadNoteList: async () => {
      log.push('list');
      state.library.files = [...disk.keys()].map((path) => note(path));
    },
    reloadTrees: async () => {
      log.push('trees');
      treeReload();
      return false;
    },
    treeChangeSeen: () => 0,
    folderExists: () => folderExists,
    isWatched: () => options.watched ?? true,
    isBoardView: () => false,
    isRecentlyDeletedFolder: () => false,
    putFirstInManualOrder: () => {},
    checkNoteConflict: (path) => log.push(`check ${path}`),
    openConflictReview: (conflict) => {
      // As the review does: it opens over the note, which stays read-only until it is applied.
      log.push(`conflict ${JSON.stringify(conflict)}`);
      reviewed = conflict;
      const { filePath, before, local, after } = conflict;
      state.sync.conflict = { filePath, sourceContent: before + local + after, segments: [], fromEditor: true };
    },
    showSavedIndicator: (visible) => log.push(visible ? 'saved shown' : 'saved hidden'),
    showSaveError: (message) => log.push(message === null ? 'save error hidden' : `save error ${message}`),
    visualEditorShows: () => true,
    editorMoved: () => {},
    replaceVisualDocument: () => log.push(`replace ${JSON.stringify(state.note.text)}`),
    applyEditability: () => {},
    replayPendingClick: () => {},
    takeEditorText: () => null,
    editorAhead: () => false,
    animateAutoDelete: async () => {
      log.push('slide');
      return () => log.push('unslide');
    },
    forgetNote: (path) => log.push(`forget ${path}`),
    focusList: () => {},
    focusEditor: () => {},
    listHasFocus: () => false,
    openListedNote: async (path) => {
      log.push(`open ${path}`);
      await session.openNote(path);
    },
    ...options.ui,
  };
  const session = createEditorSession({
    state,
    api,
    ui,
    now: () => Date.now(),
    setTimeout: (callback, ms) => setTimeout(callback, ms) as unknown as number,
    clearTimeout: (id) => clearTimeout(id),
    initiallyFocused: true,
  });
  const writes = () => log.filter((line) => line.startsWith('write '));
  return {
    session,
    state,
    disk,
    log,
    api,
    writes,
    /** The conflict whose review is open, as the session handed it over; null when none is. */
    review: () => (state.sync.conflict ? reviewed : null),
    removeFolder: () => {
      folderExists = false;
    },
    onTreeReload: (reaction: () => void) => {
      treeReload = reaction;
    },
  };
}

/** Lets queued promise callbacks run without moving the clock. */
const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('autosave', () => {
  it('writes once 600 ms after the last edit and shows "Saved" for 2 s', async () => {
    const t = setup();
    await t.session.openNote(A);
    t.session.commitEdit('alpha 1');
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS - 100);
    t.session.commitEdit('alpha 12');
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS - 1);
    expect(t.writes()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.writes()).toEqual([`write ${A} "alpha 12"`]);
    expect(t.state.note.dirty).toBe(false);
    expect(t.state.note.saving).toBe(false);
    expect(t.log.filter((line) => line.startsWith('saved'))).toEqual(['saved shown']);
    await vi.advanceTimersByTimeAsync(SAVED_INDICATOR_MS);
    expect(t.log.filter((line) => line.startsWith('saved'))).toEqual(['saved shown', 'saved hidden']);
  });

  it('writes at the autosave the text the editor makes of a held-back edit, once it is made', async () => {
    const making = deferred<void>();
    let held: string | null = null;
    const t = setup({
      ui: {
        takeEditorText: () =>
          held === null
            ? null
            : making.promise.then(() => {
                if (held !== null) t.session.commitEdit(held);
                held = null;
              }),
      },
    });
    await t.session.openNote(A);
    held = 'alpha settled';
    t.session.markPendingEdit(true);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(t.writes()).toEqual([]);
    making.resolve();
    await settle();
    expect(t.writes()).toEqual([`write ${A} "alpha settled"`]);
    expect(t.state.note.dirty).toBe(false);
  });

  it('keeps the note dirty when typing went on during the write, and writes again', async () => {
    const gate = deferred<boolean>();
    const t = setup();
    await t.session.openNote(A);
    const write = vi.mocked(t.api.writeFile);
    write.mockImplementationOnce(async (path, content) => {
      t.log.push(`write ${path} ${JSON.stringify(content)}`);
      t.disk.set(path, content);
      return gate.promise;
    });
    t.session.commitEdit('one');
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    t.session.commitEdit('one two');
    gate.resolve(true);
    await settle();
    expect(t.state.note.dirty).toBe(true);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(t.writes()).toEqual([`write ${A} "one"`, `write ${A} "one two"`]);
    expect(t.state.note.dirty).toBe(false);
  });

  it('leaves the note dirty when the write fails and writes on the next attempt', async () => {
    const t = setup();
    await t.session.openNote(A);
    vi.mocked(t.api.writeFile).mockRejectedValueOnce('disk full');
    t.session.commitEdit('changed');
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(t.state.note.dirty).toBe(true);
    expect(t.state.note.saving).toBe(false);
    await t.session.saveNow();
    expect(t.disk.get(A)).toBe('changed');
    expect(t.state.note.dirty).toBe(false);
  });

  it('shows why a write failed instead of "Saved", keeps the text, and tries again after a growing pause', async () => {
    const t = setup();
    await t.session.openNote(A);
    const write = vi.mocked(t.api.writeFile);
    write.mockRejectedValueOnce('No space left on device').mockRejectedValueOnce('No space left on device');
    t.session.commitEdit('typed while full');
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect([t.state.note.dirty, t.session.saveError(), t.state.note.text]).toEqual([true, 'No space left on device', 'typed while full']);
    expect(t.log.filter((line) => line.startsWith('save') && line !== 'saved hidden')).toEqual(['save error No space left on device']);
    await vi.advanceTimersByTimeAsync(SAVE_RETRY_FIRST_MS);
    expect(write).toHaveBeenCalledTimes(2);
    // The second failure waits twice as long before the next try, which succeeds.
    await vi.advanceTimersByTimeAsync(SAVE_RETRY_FIRST_MS * 2 - 1);
    expect(write).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.disk.get(A)).toBe('typed while full');
    expect([t.state.note.dirty, t.session.saveError()]).toEqual([false, '']);
    expect(t.log.filter((line) => line.startsWith('save') && line !== 'saved hidden').slice(-2)).toEqual(['save error hidden', 'saved shown']);
  });

  it('keeps a note whose write fails open: leaving it fails and its text stays', async () => {
    const t = setup();
    await t.session.openNote(A);
    vi.mocked(t.api.writeFile).mockRejectedValue('Permission denied');
    t.session.commitEdit('mine');
    await expect(t.session.openNote(B)).rejects.toBe('Permission denied');
    expect([t.state.note.path, t.state.note.text, t.state.note.dirty]).toEqual([A, 'mine', true]);
    expect(t.disk.get(A)).toBe('alpha');
  });
});

describe('the list entry after an edit', () => {
  it('is told the text before an edit and where it changed, when the editor knows', async () => {
    const entries: unknown[] = [];
    const t = setup({ ui: { refreshNoteEntry: (_path, text, _mtimeMs, edit) => entries.push([text, edit]) } });
    await t.session.openNote(A);
    entries.length = 0;
    t.session.commitEdit('alpha!', { start: 0, end: 6 });
    t.session.commitEdit('alpha!?');
    expect(entries).toEqual([
      ['alpha!', { before: 'alpha', changed: { start: 0, end: 6 } }],
      ['alpha!?', undefined],
    ]);
  });
});

describe('what a save costs', () => {
  it('is one write carrying the text last read or written, with no read before it', async () => {
    const t = setup();
    await t.session.openNote(A);
    t.log.length = 0;
    t.session.commitEdit('alpha 1');
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    t.session.commitEdit('alpha 12');
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(t.log.filter((line) => /^(read|write|refused|list) /.test(`${line} `))).toEqual([
      `write ${A} "alpha 1"`,
      'list',
      `write ${A} "alpha 12"`,
      'list',
    ]);
    expect(vi.mocked(t.api.writeFile).mock.calls).toEqual([
      [A, 'alpha 1', 'alpha'],
      [A, 'alpha 12', 'alpha 1'],
    ]);
  });

  it('merges with a file changed since, reading it only when the write is refused', async () => {
    const t = setup({ disk: { [A]: 'one\ntwo\n', [B]: 'beta' } });
    await t.session.openNote(A);
    t.log.length = 0;
    t.session.commitEdit('one, mine\ntwo\n');
    t.disk.set(A, 'one\ntwo, theirs\n');
    await t.session.saveNow();
    expect(t.log.filter((line) => /^(read|write|refused) /.test(line))).toEqual([
      `refused ${A}`,
      `read ${A}`,
      `write ${A} "one, mine\\ntwo, theirs\\n"`,
    ]);
    expect([t.state.note.text, t.state.note.dirty]).toEqual(['one, mine\ntwo, theirs\n', false]);
  });

  it('writes over a file that could not be read back, as when nothing is known of it', async () => {
    const t = setup();
    await t.session.openNote(A);
    t.session.commitEdit('mine');
    t.disk.set(A, 'theirs');
    vi.mocked(t.api.readFile).mockRejectedValueOnce('Could not read');
    await t.session.saveNow();
    expect(vi.mocked(t.api.writeFile).mock.calls.map((call) => call[2])).toEqual(['alpha', undefined]);
    expect(t.disk.get(A)).toBe('mine');
  });

  it('takes nothing from the echo of its own save, not even a late echo of an older one', async () => {
    const t = setup();
    await t.session.openNote(A);
    t.session.commitEdit('one');
    await t.session.saveNow();
    t.session.commitEdit('two');
    await t.session.saveNow();
    t.log.length = 0;
    t.session.handleNoteContentSaved({ path: A, content: 'one', mtimeMs: 5 });
    t.session.handleNoteContentSaved({ path: A, content: 'two', mtimeMs: 6 });
    expect([t.state.note.text, t.state.note.dirty, t.log]).toEqual(['two', false, []]);
  });
});

describe('serialised writes', () => {
  it('opens note B only after the running write of A has finished', async () => {
    const gate = deferred<boolean>();
    const t = setup();
    await t.session.openNote(A);
    vi.mocked(t.api.writeFile).mockImplementationOnce(async (path, content) => {
      t.log.push(`write ${path} ${JSON.stringify(content)}`);
      t.disk.set(path, content);
      return gate.promise;
    });
    t.session.commitEdit('alpha!');
    const saving = t.session.saveNow();
    await settle();
    const opening = t.session.openNote(B);
    await settle();
    expect(t.log.includes(`read ${B}`)).toBe(false);
    gate.resolve(true);
    await Promise.all([saving, opening]);
    const order = t.log.filter((line) => line.startsWith('write') || line === `read ${B}`);
    expect(order).toEqual([`write ${A} "alpha!"`, `read ${B}`]);
    expect(t.state.note.text).toBe('beta');
  });

  it('keeps "saving" while a queued write follows and clears it when the newest ends', async () => {
    const gates = [deferred<boolean>(), deferred<boolean>()];
    const t = setup();
    await t.session.openNote(A);
    let call = 0;
    vi.mocked(t.api.writeFile).mockImplementation(async (path, content) => {
      t.disk.set(path, content);
      return gates[call++].promise;
    });
    t.session.commitEdit('1');
    const first = t.session.saveNow();
    await settle();
    t.session.commitEdit('12');
    const second = t.session.saveNow();
    gates[0].resolve(true);
    await first;
    await settle();
    expect(t.state.note.saving).toBe(true);
    gates[1].resolve(true);
    await second;
    expect(t.state.note.saving).toBe(false);
    expect(t.disk.get(A)).toBe('12');
  });

  it('drops a load that finishes after a newer open', async () => {
    const slow = deferred<string>();
    const t = setup();
    vi.mocked(t.api.readFile).mockImplementationOnce(() => slow.promise);
    const first = t.session.openNote(A);
    await settle();
    await t.session.openNote(B);
    slow.resolve('stale alpha');
    await first;
    expect([t.state.note.path, t.state.note.text, t.session.loadedPath()]).toEqual([B, 'beta', B]);
  });
});

describe('loading the open note for a view switch', () => {
  it('takes over a deferred load under the same generation, reading once', async () => {
    const t = setup();
    await t.session.openNote(A, { deferEditorLoad: true });
    const generation = t.session.generation();
    await t.session.ensureActiveNoteLoaded();
    await vi.advanceTimersByTimeAsync(10);
    expect(t.log.filter((line) => line.startsWith('read '))).toEqual([`read ${A}`]);
    expect([t.session.generation(), t.session.loadedPath(), t.state.note.text]).toEqual([generation, A, 'alpha']);
  });

  it('joins a read that is already running instead of starting another', async () => {
    const slow = deferred<string>();
    const t = setup();
    vi.mocked(t.api.readFile).mockImplementationOnce(() => slow.promise);
    const opening = t.session.openNote(A);
    await settle();
    const generation = t.session.generation();
    const switching = t.session.ensureActiveNoteLoaded();
    slow.resolve('alpha');
    await Promise.all([opening, switching]);
    expect(t.api.readFile).toHaveBeenCalledTimes(1);
    expect([t.session.generation(), t.session.loadedPath(), t.state.note.text]).toEqual([generation, A, 'alpha']);
  });

  it('reads nothing when the open note is loaded, or there is none', async () => {
    const t = setup();
    await t.session.ensureActiveNoteLoaded();
    await t.session.openNote(A);
    await t.session.ensureActiveNoteLoaded();
    expect(t.api.readFile).toHaveBeenCalledTimes(1);
  });

  it('never lets a second read land over typing that followed the first', async () => {
    const t = setup();
    await t.session.openNote(A, { deferEditorLoad: true });
    await t.session.ensureActiveNoteLoaded();
    t.session.commitEdit('alpha, typed');
    await vi.advanceTimersByTimeAsync(10);
    expect(t.state.note.text).toBe('alpha, typed');
  });
});

describe('invisible marker runs', () => {
  it('opens a note cleaned, marks it dirty and writes the cleaned text once', async () => {
    const t = setup({ disk: { [A]: `a${RUN}b` } });
    await t.session.openNote(A);
    expect(t.state.note.text).toBe('ab');
    expect(t.state.note.dirty).toBe(true);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS * 3);
    expect(t.writes()).toEqual([`write ${A} "ab"`]);
  });

  it('leaves shorter runs alone', async () => {
    const t = setup({ disk: { [A]: 'a\u200B\u200B\u200Bb' } });
    await t.session.openNote(A);
    expect(t.state.note.dirty).toBe(false);
  });
});

describe('echoes and other windows', () => {
  it("ignores the window's own save coming back as both events", async () => {
    const t = setup();
    await t.session.openNote(A);
    t.session.commitEdit('mine');
    await t.session.saveNow();
    t.session.commitEdit('mine, typed on');
    t.session.handleNoteContentSaved({ path: A, content: 'mine', mtimeMs: 5 });
    await t.session.handleNoteFileChanged({ action: 'changed', path: A, folderPath: '/w/notes', mtimeMs: 5, size: 4 });
    expect(t.state.note.text).toBe('mine, typed on');
    expect(t.log.some((line) => line.startsWith('toast') || line.startsWith('conflict'))).toBe(false);
  });

  it("takes another window's save in place while clean", async () => {
    const t = setup();
    await t.session.openNote(A);
    t.disk.set(A, 'from window 2');
    t.session.handleNoteContentSaved({ path: A, content: 'from window 2', mtimeMs: 5 });
    expect(t.state.note.text).toBe('from window 2');
    expect(t.log.slice(-2)).toEqual(['replace "from window 2"', `check ${A}`]);
    expect(t.state.note.dirty).toBe(false);
  });

  it('merges another window\'s save with unsaved edits in other lines, as one edit that is saved', async () => {
    const t = setup({ disk: { [A]: 'one\ntwo\nthree\n', [B]: 'beta' } });
    await t.session.openNote(A);
    t.session.commitEdit('one, mine\ntwo\nthree\n');
    t.disk.set(A, 'one\ntwo\nthree, theirs\n');
    t.session.handleNoteContentSaved({ path: A, content: 'one\ntwo\nthree, theirs\n', mtimeMs: 5 });
    await t.session.saveNow();
    expect(t.disk.get(A)).toBe('one, mine\ntwo\nthree, theirs\n');
    expect([t.state.note.text, t.state.note.dirty, t.review()]).toEqual(['one, mine\ntwo\nthree, theirs\n', false, null]);
    expect(t.log).toContain('replace "one, mine\\ntwo\\nthree, theirs\\n"');
  });

  it('opens review for edits of the same line, and a note left meanwhile keeps both sides in the file', async () => {
    const t = setup();
    await t.session.openNote(A);
    t.session.commitEdit('alpha, mine');
    t.disk.set(A, 'alpha, theirs');
    t.session.handleNoteContentSaved({ path: A, content: 'alpha, theirs', mtimeMs: 5 });
    expect(t.state.note.text).toBe('alpha, mine');
    await expect(t.session.saveNow()).rejects.toBeInstanceOf(NoteChangedOnDiskError);
    expect(t.disk.get(A)).toBe('alpha, theirs');
    expect(t.review()).toMatchObject({ filePath: A, base: 'alpha', local: 'alpha, mine', incoming: 'alpha, theirs' });
    expect([t.session.isEditable(), t.state.note.dirty]).toEqual([false, true]);
    // Autosave and focus loss leave the review to decide; leaving the note keeps both sides.
    t.session.handleWindowBlur();
    await settle();
    t.session.handleWindowFocus();
    await vi.advanceTimersByTimeAsync(100);
    expect(t.disk.get(A)).toBe('alpha, theirs');
    await t.session.openNote(B);
    expect(t.state.note.path).toBe(B);
    expect(t.disk.get(A)).toBe(conflictMarkerText({ before: '', local: 'alpha, mine', base: 'alpha', incoming: 'alpha, theirs', after: '' }));
  });

  it('writes the resolved text once the conflict is closed', async () => {
    const t = setup();
    await t.session.openNote(A);
    t.session.commitEdit('mine');
    t.disk.set(A, 'theirs');
    await expect(t.session.saveNow()).rejects.toThrow(TOAST_CHANGED_WHILE_DIRTY);
    t.state.sync.conflict = null;
    t.session.commitEdit('mine and theirs');
    await t.session.saveNow();
    expect(t.disk.get(A)).toBe('mine and theirs');
  });
});

// A note window's note moved or deleted by the program on a command of the main window: no
// watcher reports it, and the old path must never be written again.
describe('a note the program moved or deleted from another window', () => {
  const MOVED = '/w/other/A.md';
  const text = 'p1\n![x](x.png)\n';
  const rewritten = 'p1\n![x](../notes/x.png)\n';
  const mine = 'p1 mine\n![x](x.png)\n';
  const event = (movedTo?: string) =>
    ({ action: 'deleted', path: A, folderPath: '/w/notes', mtimeMs: null, size: null, fromApp: true, movedTo }) as const;

  it.each([
    // A move rewrites the note's relative links: a clean note is read again at its new path, and
    // unsaved edits are merged with that text when they are saved there.
    { name: 'moved, clean', movedTo: MOVED, typed: null, shown: [MOVED, '/w/other', rewritten], toast: null, saved: { [MOVED]: `${rewritten}more` } },
    { name: 'moved, with unsaved edits', movedTo: MOVED, typed: mine, shown: [MOVED, '/w/other', mine], toast: null, saved: { [MOVED]: 'p1 mine\n![x](../notes/x.png)\nmore' } },
    // Typing into a note that closed writes nothing.
    { name: 'deleted, clean', movedTo: undefined, typed: null, shown: ['', '/w/notes', ''], toast: TOAST_DELETED_ELSEWHERE, saved: {} },
    // As for a note deleted outside: the edits wait for the user, whose next edit writes them back.
    { name: 'deleted, with unsaved edits', movedTo: undefined, typed: mine, shown: [A, '/w/notes', mine], toast: TOAST_DELETED_ELSEWHERE_WHILE_DIRTY, saved: { [A]: `${mine}more` } },
  ])('$name', async ({ movedTo, typed, shown, toast, saved }) => {
    const t = setup({ disk: { [A]: text, [B]: 'beta' } });
    await t.session.openNote(A);
    if (typed !== null) t.session.commitEdit(typed);
    t.disk.delete(A);
    if (movedTo) t.disk.set(movedTo, rewritten);
    await t.session.handleNoteFileChanged(event(movedTo));
    expect([t.state.note.path, t.state.library.folder, t.state.note.text]).toEqual(shown);
    expect(t.log.filter((line) => line.startsWith('toast'))).toEqual(toast ? [`toast ${toast}`] : []);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS * 2);
    expect(t.disk.has(A)).toBe(false);
    t.session.commitEdit(`${t.state.note.text}more`);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS * 2);
    expect(Object.fromEntries([A, MOVED].filter((path) => t.disk.has(path)).map((path) => [path, t.disk.get(path)]))).toEqual(saved);
  });

  it('leaves a window showing another note as it is', async () => {
    const t = setup();
    await t.session.openNote(B);
    t.log.length = 0;
    await t.session.handleNoteFileChanged(event(MOVED));
    await t.session.handleNoteFileChanged(event());
    expect([t.state.note.path, t.state.note.text, t.log]).toEqual([B, 'beta', []]);
  });

  // The other window deleted the note's whole folder: the window lets go of the folder too, so
  // that the tree refresh after it finds no folder of its own gone, closes nothing and shows no
  // second toast. A folder that is still there stays the window's.
  it.each([
    { name: 'clean', typed: null, shown: ['', '', ''], toast: TOAST_DELETED_ELSEWHERE },
    { name: 'with unsaved edits', typed: mine, shown: [A, '', mine], toast: TOAST_DELETED_ELSEWHERE_WHILE_DIRTY },
  ])('lets go of the folder deleted with the note, $name', async ({ typed, shown, toast }) => {
    const t = setup({ disk: { [A]: text, [B]: 'beta' } });
    await t.session.openNote(A);
    if (typed !== null) t.session.commitEdit(typed);
    t.disk.clear();
    t.removeFolder();
    await t.session.handleNoteFileChanged(event());
    expect([t.state.note.path, t.state.library.folder, t.state.note.text]).toEqual(shown);
    expect(t.state.library.files).toEqual([]);
    expect(t.log.filter((line) => line.startsWith('toast'))).toEqual([`toast ${toast}`]);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS * 2);
    expect(t.writes()).toEqual([]);
  });
});

describe('outside changes', () => {
  const changed = { action: 'changed', path: A, folderPath: '/w/notes', mtimeMs: 9, size: 1 } as const;
  const deleted = { ...changed, action: 'deleted' } as const;

  it.each([
    { name: 'changed, clean', event: changed, dirty: false, disk: 'outside', content: 'outside', toast: TOAST_RELOADED },
    { name: 'deleted, dirty', event: deleted, dirty: true, disk: null, content: 'mine', toast: TOAST_DELETED_WHILE_DIRTY },
  ])('$name', async ({ event, dirty, disk, content, toast }) => {
    const t = setup();
    await t.session.openNote(A);
    if (dirty) t.session.commitEdit('mine');
    if (disk === null) t.disk.delete(A);
    else t.disk.set(A, disk);
    await t.session.handleNoteFileChanged(event);
    expect(t.state.note.text).toBe(content);
    expect(t.log.filter((line) => line.startsWith('toast'))).toEqual([`toast ${toast}`]);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS * 2);
    expect(t.writes()).toEqual([]);
  });

  it('opens the conflict review when the file changed the lines being edited', async () => {
    const t = setup();
    await t.session.openNote(A);
    t.session.commitEdit('mine');
    t.disk.set(A, 'outside');
    await t.session.handleNoteFileChanged(changed);
    expect(t.review()).toMatchObject({ before: '', base: 'alpha', local: 'mine', incoming: 'outside', after: '' });
    expect([t.state.note.text, t.session.isEditable()]).toEqual(['mine', false]);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS * 2);
    expect(t.writes()).toEqual([]);
  });

  describe('a second change while the review is open', () => {
    const base = 'p1\np2\np3\n';
    const mine = 'p1 mine\np2\np3\n';
    it.each([
      {
        name: 'the same line again: the review shows the newest file',
        second: 'p1 theirs again\np2\np3\n',
        review: { before: '', base: 'p1\n', local: 'p1 mine\n', incoming: 'p1 theirs again\n', after: 'p2\np3\n' },
        saved: null,
      },
      {
        name: 'the first change undone and another line changed: merged and saved',
        second: 'p1\np2\np3 theirs\n',
        review: null,
        saved: 'p1 mine\np2\np3 theirs\n',
      },
      { name: 'the file now holds the editor\'s text: nothing left to review', second: mine, review: null, saved: null },
    ])('$name', async ({ second, review, saved }) => {
      for (const channel of ['file watcher', 'other window'] as const) {
        const t = setup({ disk: { [A]: base, [B]: 'beta' } });
        await t.session.openNote(A);
        t.session.commitEdit(mine);
        t.disk.set(A, 'p1 theirs\np2\np3\n');
        await t.session.handleNoteFileChanged(changed);
        expect(t.review()).toMatchObject({ incoming: 'p1 theirs\n' });
        t.disk.set(A, second);
        if (channel === 'file watcher') await t.session.handleNoteFileChanged(changed);
        else t.session.handleNoteContentSaved({ path: A, content: second, mtimeMs: 7 });
        await settle();
        if (review) expect(t.review(), channel).toMatchObject({ filePath: A, ...review });
        else expect(t.review(), channel).toBeNull();
        expect(t.session.isEditable(), channel).toBe(review === null);
        await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS * 2);
        expect(t.writes(), channel).toEqual(saved === null ? [] : [`write ${A} ${JSON.stringify(saved)}`]);
        expect(t.disk.get(A), channel).toBe(saved ?? second);
        expect(t.state.note.text, channel).toBe(saved ?? mine);
      }
    });
  });

  it('merges a change of other lines into the unsaved text, keeping what was typed up to the merge', async () => {
    let typing: string | null = null;
    let commit = (_text: string) => {};
    // A key the editor has not reported yet is handed over when the session takes the text.
    const takeEditorText = () => {
      const text = typing;
      typing = null;
      if (text !== null) commit(text);
      return null;
    };
    const t = setup({ disk: { [A]: 'p1\np2\np3\n', [B]: 'beta' }, ui: { takeEditorText } });
    commit = (text) => t.session.commitEdit(text);
    await t.session.openNote(A);
    t.session.commitEdit('p1 typed\np2\np3\n');
    t.disk.set(A, 'p1\np2\np3 downloaded\n');
    typing = 'p1 typed!\np2\np3\n';
    await t.session.handleNoteFileChanged(changed);
    expect(t.state.note.text).toBe('p1 typed!\np2\np3 downloaded\n');
    expect(t.log.filter((line) => line.startsWith('toast'))).toEqual([`toast ${TOAST_MERGED}`]);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(t.disk.get(A)).toBe('p1 typed!\np2\np3 downloaded\n');
    expect(t.state.note.dirty).toBe(false);
  });

  it.each([
    { name: 'typed and handed over', typed: 'mine', handedOver: true, kept: true },
    { name: 'typed, not yet handed over by the editor', typed: 'mine', handedOver: false, kept: true },
    { name: 'nothing typed', typed: null, handedOver: true, kept: false },
  ])('keeps the open note gone from its list (renamed or deleted outside) when edits are unsaved: $name', async ({ typed, handedOver, kept }) => {
    let typing: string | null = null;
    const t = setup({ ui: { takeEditorText: () => {
      if (typing !== null) t.session.commitEdit(typing);
      typing = null;
      return null;
    } } });
    await t.session.openNote(A);
    if (typed !== null && handedOver) t.session.commitEdit(typed);
    else typing = typed;
    t.disk.delete(A);
    expect(await t.session.keepUnsavedOnRemoval(A)).toBe(kept);
    expect(t.log.filter((line) => line.startsWith('toast'))).toEqual(kept ? [`toast ${TOAST_DELETED_WHILE_DIRTY}`] : []);
    // The autosave waits for the user; leaving the note writes what they typed.
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS * 2);
    expect(t.writes()).toEqual([]);
    await t.session.saveNow({ leaving: true });
    expect(t.disk.get(A)).toBe(kept ? typed : undefined);
  });

  it('writes the unsaved text back when the note was deleted under it', async () => {
    const t = setup();
    await t.session.openNote(A);
    t.session.commitEdit('mine');
    t.disk.delete(A);
    await t.session.handleNoteFileChanged(deleted);
    await t.session.saveNow();
    expect(t.disk.get(A)).toBe('mine');
  });

  it('opens the first listed note when the clean open note was deleted', async () => {
    const t = setup();
    await t.session.openNote(A);
    t.disk.delete(A);
    await t.session.handleNoteFileChanged(deleted);
    expect([t.state.note.path, t.state.note.text]).toEqual([B, 'beta']);
    expect(t.log.filter((line) => line.startsWith('toast'))).toEqual([`toast ${TOAST_DELETED}`]);
  });

  it('leaves a folder the tree refresh already closed to it', async () => {
    const t = setup();
    await t.session.openNote(A);
    t.disk.delete(A);
    t.removeFolder();
    t.onTreeReload(() => {
      t.state.library.folder = '';
      t.state.note.path = '';
    });
    await t.session.handleNoteFileChanged(deleted);
    expect(t.log.filter((line) => line.startsWith('toast'))).toEqual([]);
  });

  it('clears the note when its folder is gone', async () => {
    const t = setup();
    await t.session.openNote(A);
    t.removeFolder();
    await t.session.handleNoteFileChanged(deleted);
    expect([t.state.library.folder, t.state.note.path, t.state.note.text]).toEqual(['', '', '']);
    expect(t.log).toContain(`toast ${TOAST_FOLDER_GONE}`);
  });

  it("leaves the lists of a sync download's note to the download's folder event", async () => {
    const t = setup();
    await t.session.openNote(A);
    t.disk.set(A, 'downloaded');
    t.disk.set(B, 'beta, downloaded');
    t.log.length = 0;
    await t.session.handleNoteFileChanged({ ...changed, path: B, fromSync: true });
    await t.session.handleNoteFileChanged({ ...changed, fromSync: true });
    expect(t.log.filter((line) => !line.startsWith('toast') && !line.startsWith('replace'))).toEqual([`read ${A}`, `check ${A}`]);
    expect(t.state.note.text).toBe('downloaded');
  });

  it('checks for a stored conflict when a download kept the open note\'s text', async () => {
    const t = setup();
    await t.session.openNote(A);
    t.log.length = 0;
    await t.session.handleNoteFileChanged({ ...changed, fromSync: true });
    expect(t.log).toEqual([`read ${A}`, `check ${A}`]);
  });

  it('opens another listed note when a download deleted the clean open note, before the lists are read again', async () => {
    const t = setup();
    await t.session.openNote(A);
    t.disk.delete(A);
    await t.session.handleNoteFileChanged({ ...deleted, fromSync: true });
    expect([t.state.note.path, t.state.note.text]).toEqual([B, 'beta']);
  });

  describe('a note moved away and written anew (as some editors save)', () => {
    const base = 'p1\np2\np3\n';
    const typed = 'p1 typed\np2\np3\n';
    const toasts = (t: ReturnType<typeof setup>) => t.log.filter((line) => line.startsWith('toast'));

    it.each([
      { name: 'changed in other lines: merged with the edits', back: 'p1\np2\np3 outside\n', saved: 'p1 typed\np2\np3 outside\n', lateKeep: false },
      { name: 'as it was: the edits are saved over it', back: base, saved: typed, lateKeep: false },
      { name: 'and the list learns of the deletion only after', back: 'p1\np2\np3 outside\n', saved: 'p1 typed\np2\np3 outside\n', lateKeep: true },
    ])('a note with unsaved edits shown as deleted comes back $name, and the autosave works again', async ({ back, saved, lateKeep }) => {
      const t = setup({ disk: { [A]: base, [B]: 'beta' } });
      await t.session.openNote(A);
      t.session.commitEdit(typed);
      t.disk.delete(A);
      await t.session.handleNoteFileChanged(deleted);
      expect(toasts(t)).toEqual([`toast ${TOAST_DELETED_WHILE_DIRTY}`]);
      await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS * 2);
      expect(t.writes()).toEqual([]);
      t.disk.set(A, back);
      await t.session.handleNoteFileChanged(changed);
      // The list's own handling of the deletion, which waits for the listing, may end only now.
      if (lateKeep) expect(await t.session.keepUnsavedOnRemoval(A)).toBe(true);
      await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
      expect([t.disk.get(A), t.state.note.text, t.state.note.dirty]).toEqual([saved, saved, false]);
      expect(toasts(t)).toEqual([`toast ${TOAST_DELETED_WHILE_DIRTY}`, ...(back === base ? [] : [`toast ${TOAST_MERGED}`])]);
    });

    it.each([
      { name: 'with unsaved edits: they are merged with it', edit: typed, text: 'p1 typed\np2\np3 outside\n', toast: TOAST_MERGED },
      { name: 'clean: it is reloaded and stays open', edit: null, text: 'p1\np2\np3 outside\n', toast: TOAST_RELOADED },
    ])('a deletion handled when the note is back already is a change $name', async ({ edit, text, toast }) => {
      const t = setup({ disk: { [A]: base, [B]: 'beta' } });
      await t.session.openNote(A);
      if (edit !== null) t.session.commitEdit(edit);
      t.disk.set(A, 'p1\np2\np3 outside\n');
      await t.session.handleNoteFileChanged(deleted);
      expect([t.state.note.path, t.state.note.text]).toEqual([A, text]);
      expect(toasts(t)).toEqual([`toast ${toast}`]);
      await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
      expect(t.disk.get(A)).toBe(text);
    });
  });

  it('polls only a note that no watcher reports', async () => {
    for (const watched of [true, false]) {
      const t = setup({ watched });
      await t.session.openNote(A);
      t.disk.set(A, 'newer');
      await t.session.pollActiveNote();
      expect(t.state.note.text).toBe(watched ? 'alpha' : 'newer');
    }
  });

  it('re-reads a clean note and takes the newer text, but never a dirty one', async () => {
    const t = setup();
    await t.session.openNote(A);
    t.disk.set(A, 'newer');
    await t.session.rereadActiveNote();
    expect(t.state.note.text).toBe('newer');
    t.session.commitEdit('mine');
    t.disk.set(A, 'newest');
    await t.session.rereadActiveNote();
    expect(t.state.note.text).toBe('mine');
  });
});

describe('an edit the editor has not made into text yet', () => {
  it('is saved with the text taken from the editor; a re-read only asks whether the editor is ahead', async () => {
    let held: string | null = null;
    const t = setup({
      ui: {
        takeEditorText() {
          if (held !== null) t.session.commitEdit(held);
          held = null;
          return null;
        },
        editorAhead: () => held !== null,
      },
    });
    await t.session.openNote(A);
    held = 'alpha, typed';
    // Typing not reported yet: the note is not clean, so the re-read does not even read the file.
    t.disk.set(A, 'alpha, elsewhere');
    await t.session.rereadActiveNote();
    expect([t.state.note.dirty, t.state.note.text]).toEqual([false, 'alpha']);
    expect(t.log.filter((line) => line.startsWith('read '))).toHaveLength(1);
    t.disk.set(A, 'alpha');
    t.session.markPendingEdit(true, 'alpha, typed');
    expect(t.log).toContain(`title ${A} "alpha, typed"`);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(t.writes()).toEqual([`write ${A} "alpha, typed"`]);
  });

  describe('when the note is left or written', () => {
    /** An editor that holds back what `hold` gives it; it makes the text once the test resolves `making`. */
    function holding(disk?: Record<string, string>) {
      const making = deferred<void>();
      let pending: string | null = null;
      const flushes: string[] = [];
      const t = setup({
        disk,
        ui: {
          takeEditorText() {
            if (pending === null) {
              flushes.push('nothing');
              return null;
            }
            return making.promise.then(() => {
              flushes.push('text made');
              if (pending !== null) t.session.commitEdit(pending);
              pending = null;
            });
          },
        },
      });
      return { t, making, flushes, hold: (text: string) => (pending = text) };
    }

    it('opens the other note after the held-back text was made and written, never before', async () => {
      const { t, making, flushes, hold } = holding();
      await t.session.openNote(A);
      flushes.length = 0;
      hold('alpha, typed');
      const opening = t.session.openNote(B);
      await settle();
      expect([flushes, t.writes(), t.log.includes(`read ${B}`)]).toEqual([[], [], false]);
      making.resolve();
      await opening;
      const order = t.log.filter((line) => line.startsWith('write') || line === `read ${B}`);
      expect(order).toEqual([`write ${A} "alpha, typed"`, `read ${B}`]);
      expect([t.state.note.path, t.state.note.text]).toEqual([B, 'beta']);
    });

    it('writes once and opens only the newest note when left twice while the text is made', async () => {
      const { t, making, hold } = holding({ [A]: 'alpha', [B]: 'beta', [C]: 'gamma' });
      await t.session.openNote(A);
      hold('alpha, typed');
      const first = t.session.openNote(B);
      const second = t.session.openNote(C);
      making.resolve();
      await Promise.all([first, second]);
      expect(t.writes()).toEqual([`write ${A} "alpha, typed"`]);
      expect(t.log.includes(`read ${B}`)).toBe(false);
      expect([t.state.note.path, t.state.note.text, t.disk.get(A)]).toEqual([C, 'gamma', 'alpha, typed']);
    });

    it('reads the trees for a change to another note only after the held-back text was made, and leaves the list to the library', async () => {
      const { t, making, flushes, hold } = holding();
      await t.session.openNote(A);
      flushes.length = 0;
      t.log.length = 0;
      hold('alpha, typed');
      const handling = t.session.handleNoteFileChanged({ action: 'changed', path: B, folderPath: '/w/notes' } as never);
      await settle();
      expect([flushes, t.log.includes('trees')]).toEqual([[], false]);
      making.resolve();
      await handling;
      expect([t.state.note.text, t.state.note.dirty]).toEqual(['alpha, typed', true]);
      // The list is read once, by the library's reaction to the same event; nothing is rendered.
      expect(t.log.filter((line) => ['trees', 'list', 'library', 'conflict shown', 'lane'].includes(line))).toEqual(['trees']);
    });

    it('writes the held-back text after a write already running, so the newest text stays on disk', async () => {
      const { t, making, hold } = holding();
      await t.session.openNote(A);
      t.session.commitEdit('alpha 1');
      const gate = deferred<boolean>();
      vi.mocked(t.api.writeFile).mockImplementationOnce(async (path, content) => {
        t.log.push(`write ${path} ${JSON.stringify(content)}`);
        await gate.promise;
        t.disk.set(path, content);
        return true;
      });
      const writing = t.session.saveNow();
      await settle();
      hold('alpha 12');
      const opening = t.session.openNote(B);
      making.resolve();
      await settle();
      gate.resolve(true);
      await Promise.all([writing, opening]);
      const order = t.log.filter((line) => line.startsWith('write') || line === `read ${B}`);
      expect(order).toEqual([`write ${A} "alpha 1"`, `write ${A} "alpha 12"`, `read ${B}`]);
      expect(t.disk.get(A)).toBe('alpha 12');
    });
  });

  it('restarts the autosave only when asked', async () => {
    const t = setup();
    await t.session.openNote(A);
    t.session.markPendingEdit(false);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect([t.state.note.dirty, t.writes()]).toEqual([true, []]);
    t.session.markPendingEdit(true);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(t.writes()).toEqual([`write ${A} "alpha"`]);
  });
});

describe('delete empty note on leave', () => {
  it.each([
    { text: '', option: true, deleted: true },
    { text: ' ', option: true, deleted: false },
    { text: '\n', option: true, deleted: false },
    { text: '', option: false, deleted: false },
  ])('text $text with the option $option: deleted $deleted', async ({ text, option, deleted }) => {
    const t = setup({ disk: { [A]: text, [B]: 'beta' }, state: { settings: { deleteEmptyNotesOnLeave: option } } });
    await t.session.openNote(A);
    await t.session.openNote(B);
    expect(t.disk.has(A)).toBe(!deleted);
    expect(t.log.includes(`forget ${A}`)).toBe(deleted);
    expect(t.state.note.path).toBe(B);
  });

  it('waits for the slide-up and restores the entry when the back end keeps the file', async () => {
    const t = setup({ disk: { [A]: '', [B]: 'beta' }, state: { settings: { deleteEmptyNotesOnLeave: true } } });
    await t.session.openNote(A);
    vi.mocked(t.api.deleteEmptyFile).mockResolvedValueOnce(false);
    await t.session.openNote(B);
    expect(t.log.filter((line) => line.includes('slide'))).toEqual(['slide', 'unslide']);
    expect(t.disk.has(A)).toBe(true);
  });

  it('alerts and keeps the note when the delete fails', async () => {
    const t = setup({ disk: { [A]: '', [B]: 'beta' }, state: { settings: { deleteEmptyNotesOnLeave: true } } });
    await t.session.openNote(A);
    vi.mocked(t.api.deleteEmptyFile).mockRejectedValueOnce('busy');
    await t.session.openNote(B);
    expect(t.log).toContain('alert Could not delete the empty note.');
    expect(t.log).toContain('unslide');
  });
});

describe('read-only rule and failed loads', () => {
  it('opens a note the user may not write read-only and never writes it', async () => {
    const t = setup({ api: { isNoteWritable: vi.fn(async (path: string) => path !== A) } });
    await t.session.openNote(A);
    expect([t.state.note.text, t.session.readOnly(), t.session.isEditable()]).toEqual(['alpha', true, false]);
    t.session.commitEdit('typed anyway');
    t.session.replaceActiveText(A, 'replaced anyway');
    await t.session.saveNow();
    await t.session.openNote(B);
    expect([t.writes(), t.session.readOnly(), t.session.isEditable()]).toEqual([[], false, true]);
  });

  it('is read-only while unfocused, and editable again as soon as the window has the focus', async () => {
    const t = setup();
    await t.session.openNote(A);
    expect(t.session.isEditable()).toBe(true);
    t.session.handleWindowBlur();
    expect(t.session.isEditable()).toBe(false);
    t.session.handleWindowFocus();
    expect(t.session.isEditable()).toBe(true);
  });

  it('stays read-only when the window loses the focus again before the note is read again', async () => {
    const t = setup();
    await t.session.openNote(A);
    t.session.handleWindowFocus();
    t.session.handleWindowBlur();
    await vi.advanceTimersByTimeAsync(100);
    expect(t.session.isEditable()).toBe(false);
  });

  it('places the caret of a click that came before the focus at once, the note editable', async () => {
    let editable: boolean[] = [];
    const t = setup({ ui: { replayPendingClick: () => editable.push(t.session.isEditable()) } });
    await t.session.openNote(A);
    t.session.handleWindowBlur();
    editable = [];
    t.session.handleWindowFocus();
    expect(editable).toEqual([true]);
  });


  it('saves on blur', async () => {
    const t = setup();
    await t.session.openNote(A);
    t.session.commitEdit('before blur');
    t.session.handleWindowBlur();
    await settle();
    expect(t.disk.get(A)).toBe('before blur');
  });

  it('shows a failed read as read-only text that is never written over the note', async () => {
    const t = setup();
    vi.mocked(t.api.readFile).mockRejectedValueOnce('Permission denied');
    await t.session.openNote(A);
    expect(t.state.note.text).toBe('# Could not load note\n\nPermission denied');
    expect([t.state.note.dirty, t.session.isEditable(), t.session.loadFailed()]).toEqual([false, false, true]);
    t.session.commitEdit('# Could not load note\n\nPermission denied!');
    await t.session.saveNow();
    await t.session.openNote(B);
    expect(t.writes()).toEqual([]);
    expect(t.disk.get(A)).toBe('alpha');
  });

  it('recovers a failed note on the next re-read', async () => {
    const t = setup();
    vi.mocked(t.api.readFile).mockRejectedValueOnce('busy');
    await t.session.openNote(A);
    await t.session.rereadActiveNote();
    expect([t.state.note.text, t.session.isEditable()]).toEqual(['alpha', true]);
  });
});

// Switching back to the window and typing on at once: the note is read again shortly after the
// focus (another program may have changed it meanwhile), and every key typed before, during or
// after that read reaches the file once, merged with the other program's change.
describe('typing as the window takes the focus back', () => {
  const BEFORE = 'one\ntwo\n';
  const THEIRS = 'one\ntwo, theirs\n';
  const mine = (text: string) => text.replace('one', 'one, mine');

  const cases = [
    ['at once', 'nothing', BEFORE, 'one, mine\ntwo\n'],
    ['at once', 'a change on disk', THEIRS, 'one, mine\ntwo, theirs\n'],
    ['while the note is read', 'nothing', BEFORE, 'one, mine\ntwo\n'],
    ['while the note is read', 'a change on disk', THEIRS, 'one, mine\ntwo, theirs\n'],
    ['after the read', 'a change on disk', THEIRS, 'one, mine\ntwo, theirs\n'],
  ] as const;
  // The raw field hands each key over at once; the visual editor a moment later (its report).
  it.each((['raw field', 'visual editor'] as const).flatMap((editor) => cases.map((row) => [editor, ...row] as const)))(
    'keeps keys typed in the %s %s with %s behind it',
    async (editor, moment, _change, onDisk, expected) => {
      let reading: ReturnType<typeof deferred<void>> | null = null;
      let editorText: string | null = null;
      function handOver() {
        if (editorText !== null) t.session.commitEdit(editorText);
        editorText = null;
      }
      const t = setup({
        disk: { [A]: BEFORE },
        ui: {
          // Typing in the visual editor reaches the text a moment later; until then it is ahead.
          editorAhead: () => editorText !== null,
          takeEditorText: () => {
            handOver();
            return null;
          },
        },
      });
      await t.session.openNote(A);
      t.session.handleWindowBlur();
      await settle();
      t.disk.set(A, onDisk);
      const type = () => {
        expect(t.session.isEditable()).toBe(true);
        if (editor === 'raw field') t.session.commitEdit(mine(t.state.note.text));
        else editorText = mine(t.state.note.text);
      };
      if (moment === 'while the note is read') {
        const read = t.api.readFile;
        vi.mocked(t.api.readFile).mockImplementationOnce(async (path) => {
          reading = deferred<void>();
          await reading.promise;
          return read(path);
        });
      }
      const focused = t.session.handleWindowFocus();
      if (moment === 'at once') type();
      await vi.advanceTimersByTimeAsync(FOCUS_REREAD_DELAY_MS);
      if (moment === 'while the note is read') {
        expect(reading).not.toBeNull();
        type();
        reading!.resolve();
      }
      await focused;
      if (moment === 'after the read') type();
      // The editor hands its typing over (as its report does), and the autosave follows.
      handOver();
      await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS * 2);
      expect([t.disk.get(A), t.state.note.text, t.state.note.dirty, t.review()]).toEqual([expected, expected, false, null]);
    },
  );
});

describe('create note', () => {
  it('flushes, creates, loads the new note and shows it', async () => {
    const t = setup();
    await t.session.openNote(A);
    t.session.commitEdit('alpha edited');
    await t.session.createNoteInFolder();
    expect(t.disk.get(A)).toBe('alpha edited');
    expect([t.state.note.path, t.state.note.text, t.state.note.dirty]).toEqual(['/w/notes/New.md', '', false]);
    expect(t.log.at(-1)).toBe('library');
  });

  // Keys pressed right after the new-note shortcut reach the note still open until the new one
  // is shown; they were dropped with the switch.
  it.each(['creating the note', 'reloading the list', 'reading the new note'])('keeps typing that reaches the open note while %s', async (step) => {
    let typeMeanwhile = () => {};
    const t = setup({
      api: {
        createNote: vi.fn(async (folder: string) => {
          if (step === 'creating the note') typeMeanwhile();
          t.disk.set(`${folder}/New.md`, '');
          return note(`${folder}/New.md`);
        }),
        readFile: vi.fn(async (path: string) => {
          if (step === 'reading the new note' && path.endsWith('New.md')) typeMeanwhile();
          return t.disk.get(path) ?? '';
        }),
      },
      ui: {
        reloadNoteList: async () => {
          if (step === 'reloading the list') typeMeanwhile();
        },
      },
    });
    await t.session.openNote(A);
    typeMeanwhile = () => t.session.commitEdit('alpha typed meanwhile');
    await t.session.createNoteInFolder();
    expect(t.disk.get(A)).toBe('alpha typed meanwhile');
    expect([t.state.note.path, t.state.note.text, t.state.note.dirty]).toEqual(['/w/notes/New.md', '', false]);
  });

  it('alerts when the back end refuses', async () => {
    const t = setup({ api: { createNote: vi.fn(async () => Promise.reject('no')) } });
    await t.session.createNoteInFolder('/w/notes');
    expect(t.log).toContain('alert Could not create note.');
  });
});
