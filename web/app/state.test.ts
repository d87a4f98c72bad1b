import { describe, expect, it } from 'vitest';
import {
  closeActiveFolder,
  closeConflictReview,
  closeOpenNote,
  createBoardState,
  createLibraryState,
  createNoteState,
  createPageState,
  createSyncState,
  type PageState,
} from './state';
import { note } from './testing';

/**
 * A copy of `fresh` in which every field holds something other than its default, so that a reset
 * that forgets a field (one added later included) leaves a difference behind.
 */
function used<T extends object>(fresh: T): T {
  const changed: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(fresh)) {
    if (typeof value === 'string') changed[key] = `${value}x`;
    else if (typeof value === 'boolean') changed[key] = !value;
    else if (typeof value === 'number') changed[key] = value + 1;
    else if (Array.isArray(value)) changed[key] = [...value, note('/used.md')];
    else changed[key] = { used: true };
  }
  return changed as T;
}

/** A page state whose note, library, board and sync records hold no default anywhere. */
function busyState(): PageState {
  const state = createPageState();
  state.note = used(createNoteState());
  state.library = used(createLibraryState());
  state.board = used(createBoardState());
  state.sync = used(createSyncState());
  return state;
}

describe('resets of the page state', () => {
  it('closing the note leaves a fresh note record, only the view mode kept', () => {
    const state = busyState();
    const viewMode = state.note.viewMode;
    closeOpenNote(state);
    expect(state.note).toEqual({ ...createNoteState(), viewMode });
  });

  it('leaving the folder resets what belongs to it and keeps the sort, filters and search', () => {
    const state = busyState();
    const before = structuredClone(state.library);
    closeActiveFolder(state);
    const fresh = createLibraryState();
    expect(state.library).toEqual({
      ...before,
      folder: fresh.folder,
      files: fresh.files,
      selectedFilePaths: fresh.selectedFilePaths,
      selectionAnchorFilePath: fresh.selectionAnchorFilePath,
    });
    expect(state.board).toEqual(createBoardState());
    expect(state.note).toEqual({ ...createNoteState(), viewMode: state.note.viewMode });
  });

  // [case, deferred paths before, path given, deferred paths after, answer]
  it.each([
    ['postponed note', ['/a.md', '/b.md'], '/a.md', ['/b.md'], true],
    ['note not postponed', ['/b.md'], '/a.md', ['/b.md'], false],
    ['no note given', ['/a.md'], undefined, ['/a.md'], false],
  ])('ending the conflict review (%s) closes it and says whether the stored postponements changed', (_case, deferred, path, after, answer) => {
    const state = busyState();
    state.sync.deferredConflictPaths = deferred;
    const before = structuredClone(state.sync);
    expect(closeConflictReview(state, path)).toBe(answer);
    const fresh = createSyncState();
    expect(state.sync).toEqual({
      ...before,
      conflict: fresh.conflict,
      conflictResolverOpen: fresh.conflictResolverOpen,
      deferredConflictPaths: after,
    });
  });
});
