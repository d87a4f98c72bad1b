import type { ViewContext } from '../app';
import { translate } from '../app';
import { folder, note, testState, type StateOverrides } from '../app/testing';
import { LIST_WINDOW, listToolbarView, listView, movedRowKey } from './listView';
import { treeTitleEndView, treeView, tutorialMenuPosition } from './treeView';
import { describe, expect, it } from 'vitest';

/** A view context over a fresh state with `extra` laid over it. */
function context(extra: StateOverrides = {}, collapsed: string[] = []): ViewContext {
  return {
    state: testState(extra),
    tr: (key, params) => translate('en', key, params),
    flags: { desktop: true, noteWindow: false, screenshot: false, reducedShell: false, windowsBuild: false },
    collapsedFolders: new Set(collapsed),
  };
}

/** The tree as text: headings in brackets, items as "name counts", "+" collapsed, "☁" synced. */
function tree(ctx: ViewContext): string {
  const holder = document.createElement('div');
  holder.innerHTML = treeView(ctx);
  return [...holder.querySelectorAll('.tree-section-heading, .tree-item, .favorite-item, .tree-empty')]
    .map((el) => {
      if (!el.classList.contains('tree-item')) return el.classList.contains('favorite-item') ? `★${el.textContent}` : `[${el.textContent}]`;
      const chevron = el.querySelector('button.tree-item-disclosure');
      const mark = chevron ? (chevron.classList.contains('is-expanded') ? 'v' : '>') : '';
      const cloud = el.querySelector('.tree-item-cloud') ? '☁' : '';
      return `${mark}${el.querySelector('.tree-item-name > span')!.textContent}${cloud} ${el.querySelector('.tree-item-counts')!.textContent}`;
    })
    .join(' | ');
}

const roots = [
  folder('/r', [folder('/r/a', [folder('/r/a/x', [], { noteCount: 0, totalNoteCount: 0 })], { totalNoteCount: 1 }), folder('/r/b')], {
    noteCount: 2,
    totalNoteCount: 4,
  }),
];

describe('folder bar', () => {
  it.each<[string, StateOverrides, string[], string]>([
    ['no roots', {}, [], '[Add a folder to begin.]'],
    ['a filter matching nothing', { library: { trees: roots, folderFilterTags: ['work'] } }, [], '[No matching folders]'],
    ['one root, no section headings', { library: { trees: roots } }, [], 'vr 2 / 4 | va 1 / 1 | x 0 / 0 | b 1 / 1'],
    ['a collapsed folder hides its children', { library: { trees: roots } }, ['/r/a'], 'vr 2 / 4 | >a 1 / 1 | b 1 / 1'],
    ['hidden empty folders take the chevron away', { library: { trees: roots }, settings: { hideEmptyFolders: true } }, ['/r/a'], 'vr 2 / 4 | a 1 / 1 | b 1 / 1'],
    [
      'favourites and the tutorial bring the Notes heading',
      { library: { trees: [folder('/t', [], { isTutorial: true }), ...roots] }, metadata: { favoriteByFolder: { '/r/b': true } }, settings: { tutorialCollapsed: true } },
      ['/r'],
      '[Favorites] | ★b | [Tutorial] | [Notes] | >r 2 / 4',
    ],
    [
      'a synced root keeps its cloud until the workspaces say otherwise',
      { library: { trees: [folder('/w', [], { workspaceId: 'w1' }), folder('/v', [], { workspaceId: 'gone' })] }, sync: { workspaces: [{ id: 'w1', name: 'W', localPath: '/w' }] } },
      [],
      'w☁ 1 / 1 | v 1 / 1',
    ],
  ])('%s', (_name, extra, collapsed, expected) => {
    expect(tree(context(extra, collapsed))).toBe(expected);
  });

  it('shows the search tree with result counts while searching', () => {
    const ctx = context({
      library: {
        trees: roots,
        searchOpen: true,
        searchQuery: 'abc',
        searchedQuery: 'abc',
        searchResults: [note('/r/b/1.md'), note('/r/b/2.md')],
      },
    });
    expect(tree(ctx)).toBe('vr 0 / 2 | b 2 / 2');
    expect(treeTitleEndView(ctx)).toBe('');
  });

  it.each([
    [{ x: 10, y: 10 }, { x: 10, y: 10 }],
    [{ x: 1000, y: 700 }, { x: 1024 - 318, y: 768 - 150 }],
    [{ x: 2, y: 3 }, { x: 8, y: 8 }],
  ])('opens the tutorial menu at %j inside the window: %j', (point, expected) => {
    expect(tutorialMenuPosition(point, 1024, 768)).toEqual(expected);
  });
});

describe('folder menu button', () => {
  // The interface font has no midline ellipsis: as text, it had the engine open the CJK font.
  it('draws its dots as an icon, without text', () => {
    const holder = document.createElement('div');
    holder.innerHTML = treeView(context({ library: { trees: roots } }));
    const buttons = [...holder.querySelectorAll('.tree-item-menu')];
    expect(buttons.length).toBeGreaterThan(0);
    expect(buttons.map((button) => [button.textContent, button.querySelectorAll('svg.icon').length])).toEqual(buttons.map(() => ['', 1]));
  });
});

describe('note list', () => {
  it.each([
    ['a note in the renamed folder', 'note:/r/a/n.md', 'note:/r/b/n.md'],
    ['a note deeper in it', 'note:/r/a/sub/n.md', 'note:/r/b/sub/n.md'],
    ['a repeated row keeps its count', 'note:/r/a/n.md\u00001', 'note:/r/b/n.md\u00001'],
    ['a note of a folder that only starts with the same name', 'note:/r/ab/n.md', 'note:/r/ab/n.md'],
    ['a heading, even one named like the folder', 'heading:/r/a', 'heading:/r/a'],
  ])('knows the drawn row of %s by its new path', (_name, key, moved) => {
    expect(movedRowKey(key, '/r/a', '/r/b')).toBe(moved);
  });

  it.each<[string, StateOverrides, string]>([
    ['no folder', {}, ''],
    ['an empty folder', { library: { folder: '/r' } }, 'No notes'],
    ['two letters', { library: { searchOpen: true, searchQuery: 'ab' } }, 'Type at least 3 characters'],
    ['a pending search', { library: { searchOpen: true, searchQuery: 'abc', searchLoading: true } }, 'Searching…'],
    ['no results', { library: { searchOpen: true, searchQuery: 'abc', searchedQuery: 'abc' } }, 'No matching notes'],
  ])('%s', (_name, extra, text) => {
    const holder = document.createElement('div');
    holder.innerHTML = listView(context(extra));
    expect(holder.textContent).toBe(text);
  });

  it('draws a window of rows and marks the rest to come, stretched to the open note', () => {
    const files = Array.from({ length: 500 }, (_, index) => note(`/r/${index}.md`, { mtimeMs: 1000 - index }));
    const count = (extra: StateOverrides) => {
      const holder = document.createElement('div');
      holder.innerHTML = listView(context({ library: { folder: '/r', files }, ...extra }));
      return [holder.querySelectorAll('[data-file]').length, holder.querySelector<HTMLElement>('.file-list-more')?.dataset.nextRow];
    };
    expect(count({})).toEqual([LIST_WINDOW, String(LIST_WINDOW)]);
    // The open note far down is drawn, with half a window after it.
    const stretched = 300 + LIST_WINDOW / 2;
    expect(count({ note: { path: '/r/300.md' } })).toEqual([stretched, String(stretched)]);
  });

  it('marks the note whose conflict is open, not the ones only postponed', () => {
    const holder = document.createElement('div');
    holder.innerHTML = listView(
      context({
        library: { folder: '/r', files: [note('/r/a.md'), note('/r/b.md'), note('/r/c.md')] },
        sync: { conflict: { filePath: '/r/b.md', sourceContent: '', segments: [] }, deferredConflictPaths: ['/r/c.md'] },
      }),
    );
    const marked = [...holder.querySelectorAll('.has-unresolved-conflict')].map((entry) => decodeURIComponent((entry as HTMLElement).dataset.file ?? ''));
    expect(marked).toEqual(['/r/b.md']);
  });

  it('offers search, sort and settings except in the recently-deleted folder', () => {
    const labels = (extra: StateOverrides) => {
      const holder = document.createElement('div');
      holder.innerHTML = listToolbarView(context(extra));
      return [...holder.querySelectorAll('button')].map((button) => button.getAttribute('aria-label')).join(' | ');
    };
    const bin = folder('/bin', [], { isRecentlyDeleted: true });
    expect(labels({ library: { trees: [bin], folder: '/r' } })).toBe(
      'Search for notes | Sort by… | Settings: Language, Updates, Tags, Priorities, Telemetry, and app icon | Move note to Recently Deleted',
    );
    expect(labels({ library: { trees: [bin], folder: '/bin' } })).toBe('Delete note permanently');
  });
});

describe('attachment strip', () => {
  const file = note('/r/n.md', {
    attachmentCounts: { images: 2, audio: 0, other: 1 },
    attachmentPreviews: [
      { source: 'a b.png', kind: 'image', extension: '.png' },
      { source: 'img/c.jpg', kind: 'image', extension: '.jpg' },
      { source: 'files/archive', kind: 'file', extension: '' },
    ],
  });
  const strip = (mode: string) => {
    const holder = document.createElement('div');
    holder.innerHTML = listView(context({ library: { folder: '/r', files: [file] }, settings: { attachmentPreviewMode: mode } }));
    return [
      holder.querySelector('.file-attachment-summary')?.textContent,
      [...holder.querySelectorAll('.file-attachment-preview')].map((el) => el.getAttribute('alt') ?? el.textContent).join(' '),
    ];
  };

  it.each([
    ['none', ''],
    ['images', 'a b.png c.jpg'],
    ['all', 'a b.png c.jpg .file'],
  ])('%s shows %j', (mode, previews) => {
    expect(strip(mode)).toEqual(['Contains files: 2 images, 1 other file', previews]);
  });
});
