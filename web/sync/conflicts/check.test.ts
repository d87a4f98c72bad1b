import { describe, expect, it, vi } from 'vitest';
import { createPageState } from '../../app/state';
import type { ConflictResolution } from '../../app';
import { checkNoteConflict, openEditorConflict, resolutionOf, type ConflictCheckHost } from './check';
import { applyChoice } from './resolver';
import { resolvedText, thisMacText } from './segments';

const MARKED = '<<<<<<< iCloud edit\ntheirs\n=======\nmine\n>>>>>>> This Mac edit\n';

function host(stored: Awaited<ReturnType<ConflictCheckHost['getNoteConflict']>> | Error, holds = true) {
  const state = createPageState();
  state.note.path = '/n/a.md';
  return {
    state,
    getNoteConflict: vi.fn(async () => {
      if (stored instanceof Error) throw stored;
      return stored;
    }),
    editorHolds: () => holds,
    showConflictChange: vi.fn(),
    scheduleAppStateSave: vi.fn(),
  };
}

describe('checking a note for conflicts', () => {
  it('opens review over the whole note for a stored conflict, unless postponed', async () => {
    const h = host({ local: 'mine\n', base: 'old\n', incoming: 'theirs\n' });
    h.state.sync.deferredConflictPaths = ['/n/a.md'];
    await checkNoteConflict(h, '/n/a.md', 'mine\n');
    const resolution = resolutionOf(h.state, '/n/a.md');
    expect(resolution?.sourceContent).toBe('mine\n');
    expect(resolution?.segments).toHaveLength(1);
    expect(h.state.sync.conflictResolverOpen).toBe(false);
    expect(h.showConflictChange).toHaveBeenCalledOnce();
    // The same text checked again changes nothing.
    await checkNoteConflict(h, '/n/a.md', 'mine\n');
    expect(h.showConflictChange).toHaveBeenCalledOnce();
  });

  it('falls back to the markers in the text when the stored conflict cannot be read', async () => {
    const h = host(new Error('offline'));
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    await checkNoteConflict(h, '/n/a.md', MARKED);
    expect(log).toHaveBeenCalledWith('Could not load note conflict data.', expect.any(Error));
    expect(h.state.sync.conflictResolverOpen).toBe(true);
    expect(resolutionOf(h.state)?.filePath).toBe('/n/a.md');
    log.mockRestore();
  });

  it('drops the review and its postponement when the conflict is gone', async () => {
    const h = host(null);
    h.state.sync.conflict = { filePath: '/n/a.md', sourceContent: MARKED, segments: [] };
    h.state.sync.conflictResolverOpen = true;
    h.state.sync.deferredConflictPaths = ['/n/a.md', '/n/b.md'];
    await checkNoteConflict(h, '/n/a.md', 'resolved\n');
    expect([h.state.sync.conflict, h.state.sync.conflictResolverOpen, h.state.sync.deferredConflictPaths]).toEqual([null, false, ['/n/b.md']]);
    expect(h.scheduleAppStateSave).toHaveBeenCalled();
  });

  it.each([
    ['another note became active', '/n/b.md', true],
    ['the editor moved on', '/n/a.md', false],
  ])('does nothing when %s meanwhile', async (_, active, holds) => {
    const h = host(null, holds);
    h.state.note.path = active;
    await checkNoteConflict(h, '/n/a.md', MARKED);
    expect(h.state.sync.conflict).toBeNull();
  });

  it('leaves a conflict between unsaved edits and the file to the editor', async () => {
    const h = host(null);
    const editorConflict: ConflictResolution = {
      filePath: '/n/a.md',
      sourceContent: 'x',
      segments: [{ kind: 'conflict', local: 'x', base: '', incoming: 'y', lines: [{ local: 'x', base: '', incoming: 'y', choice: 'local' }] }],
      fromEditor: true,
    };
    h.state.sync.conflict = editorConflict;
    await checkNoteConflict(h, '/n/a.md', 'y');
    expect(h.state.sync.conflict).toBe(editorConflict);
  });
});

describe('choices in the resolver', () => {
  const resolution = () => ({
    filePath: '/n/a.md',
    sourceContent: '',
    segments: [
      { kind: 'text' as const, text: 'x\n' },
      {
        kind: 'conflict' as const,
        local: 'a\nb\n',
        base: null,
        incoming: 'c\nd\n',
        lines: [
          { local: 'a\n', base: '', incoming: 'c\n', choice: 'local' as const },
          { local: 'b\n', base: '', incoming: 'd\n', choice: 'local' as const },
        ],
      },
    ],
  });
  const choices = (r: ReturnType<typeof resolution>) => r.segments[1].kind === 'conflict' && r.segments[1].lines.map((row) => row.choice);

  it.each([
    [{ all: 'incoming', block: '0' }, true, ['incoming', 'incoming']],
    [{ choice: 'incoming', block: '0', line: '1' }, true, ['local', 'incoming']],
    [{ choice: 'incoming', block: '1', line: '0' }, false, ['local', 'local']],
    [{ choice: 'incoming', block: '0', line: '2' }, false, ['local', 'local']],
    [{ choice: 'incoming', block: '0', line: '1.5' }, false, ['local', 'local']],
    [{ choice: 'both', block: '0', line: '0' }, false, ['local', 'local']],
    [{ all: 'local', block: '-1' }, false, ['local', 'local']],
  ])('%j applies: %s', (attributes, applied, expected) => {
    const r = resolution();
    expect(applyChoice(r, attributes)).toBe(applied);
    expect(choices(r)).toEqual(expected);
  });
});

describe('reviewing unsaved edits against a newer file', () => {
  it('shows the shared lines as text around one block of the differing lines', () => {
    const state = createPageState();
    const conflict = { filePath: '/n/a.md', before: 'top\n', local: 'mine\n', base: 'old\n', incoming: 'theirs\n', after: 'end\n' };
    openEditorConflict(state, conflict);
    const resolution = resolutionOf(state, '/n/a.md');
    expect(resolution?.segments.map((segment) => segment.kind)).toEqual(['text', 'conflict', 'text']);
    expect([resolution?.sourceContent, state.sync.conflictResolverOpen]).toEqual(['top\nmine\nend\n', true]);
    expect(thisMacText(resolution!)).toBe('top\nmine\nend\n');
    applyChoice(resolution!, { all: 'incoming', block: '0' });
    expect(resolvedText(resolution!.segments)).toBe('top\ntheirs\nend\n');
  });
});
