import type { ConflictResolution, ConflictSegment, EditorConflictTexts, PageState, StoredNoteConflict } from '../../app';
import { closeConflictReview } from '../../app';
import { buildConflictRows, splitConflictSegments, wholeNoteConflict } from './segments';

export interface ConflictCheckHost {
  state: PageState;
  getNoteConflict(path: string): Promise<StoredNoteConflict | null>;
  /** Whether the editor still holds the note at `path` (a newer open drops this check). */
  editorHolds(path: string): boolean;
  /** The conflict under review changed: the parts that show it are drawn again. */
  showConflictChange(): void;
  scheduleAppStateSave(): void;
}

/** The open review, or null; with `path`, only the review of that note. */
export function resolutionOf(state: PageState, path?: string): ConflictResolution | null {
  const open = state.sync.conflict;
  return open && (path === undefined || open.filePath === path) ? open : null;
}

/**
 * Looks for a conflict in the note just read: the one the back end keeps from sync, else marker
 * blocks in the text. Opens review when one is found; drops this note's review when none is left.
 */
export async function checkNoteConflict(host: ConflictCheckHost, path: string, text: string): Promise<void> {
  const { state } = host;
  let stored: StoredNoteConflict | null = null;
  try {
    stored = await host.getNoteConflict(path);
  } catch (error) {
    console.error('Could not load note conflict data.', error);
  }
  if (state.note.path !== path || !host.editorHolds(path)) return;
  const segments = stored ? wholeNoteConflict(stored.local, stored.base, stored.incoming) : splitConflictSegments(text);
  const current = resolutionOf(state, path);
  if (segments) {
    if (current?.sourceContent === text) return;
    state.sync.conflict = { filePath: path, sourceContent: text, segments };
    state.sync.conflictResolverOpen = !state.sync.deferredConflictPaths.includes(path);
    host.showConflictChange();
    return;
  }
  // A conflict between unsaved edits and the file is the editor's to close (by a merge or a save).
  if (current === null || current.fromEditor) return;
  if (closeConflictReview(state, path)) host.scheduleAppStateSave();
  host.showConflictChange();
}

/**
 * Opens the review of a conflict between the open note's unsaved text and its file: the lines
 * all three share stay as text around the one block of differing lines.
 */
export function openEditorConflict(state: PageState, conflict: EditorConflictTexts): void {
  const { filePath, before, local, base, incoming, after } = conflict;
  const segments: ConflictSegment[] = [
    ...(before ? [{ kind: 'text' as const, text: before }] : []),
    { kind: 'conflict', local, base, incoming, lines: buildConflictRows(local, incoming, base) },
    ...(after ? [{ kind: 'text' as const, text: after }] : []),
  ];
  state.sync.conflict = { filePath, sourceContent: before + local + after, segments, fromEditor: true };
  state.sync.conflictResolverOpen = !state.sync.deferredConflictPaths.includes(filePath);
}
