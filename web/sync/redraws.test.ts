import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FeatureSet, NotesApi, Page } from '../app';
import { bootPage } from '../app/startup';
import { fakeApi, folder, settle } from '../app/testing';
import { openConflictResolver, TOAST_RESOLUTION_SAVED } from './conflicts/resolver';
import { syncFeature } from './index';

/**
 * Stand-ins for what other features draw: a settings dialog holding the sync tab's panel, and
 * lanes that patch themselves (as the library's do).
 */
const standIns: FeatureSet = {
  name: 'stand-ins',
  views: {
    tree: (view) => view.state.library.trees.map((root) => `<div tabindex="0" data-folder="${encodeURIComponent(root.path)}">${root.name}</div>`).join(''),
    settings: (view, syncTab) =>
      view.state.frame.settingsDialog.open
        ? `<div class="settings-backdrop"><div id="settings-panel-sync">${syncTab(view)}</div></div>`
        : '',
  },
  bind: {
    page(page, root) {
      const dialog = root.querySelector<HTMLElement>('.settings-backdrop');
      if (dialog) page.features.bind.settingsDialog(page, dialog);
    },
  },
  lanes: { patchList: () => true, patchFolderBar: () => {} },
  editor: {
    holdsNote: (page, path) => page.state.note.path === path,
    replaceNoteText(page, _path, text) {
      page.state.note.text = text;
      return true;
    },
  },
};

async function boot(overrides: Partial<Record<keyof NotesApi, unknown>> = {}) {
  document.body.innerHTML = '<div id="app"></div>';
  const fake = fakeApi({
    getAppState: { dismissedReleaseNotesVersions: ['0.4'], activeFolder: '/r', activeFile: '/r/a.md' },
    getTrees: [folder('/r')],
    readFile: 'mine\n',
    getSyncStatus: { provider: 'icloud', configured: true, pendingChanges: 0 },
    getRemoteWorkspaces: [{ id: 'w1', name: 'Work', localPath: '/r' }],
    ...overrides,
  });
  window.notesApi = fake.api;
  const { page, started } = bootPage(window, syncFeature, standIns);
  await started;
  page.state.frame.settingsDialog.open = true;
  page.render();
  return { ...fake, page };
}

/** The elements of the parts a sync change must leave alone. */
const untouched = (page: Page) => ['main', '.lane-editor', '.tree', '.settings-backdrop'].map((selector) => page.mount.querySelector(selector));

const panelText = (page: Page, selector: string) => page.mount.querySelector(`#settings-panel-sync ${selector}`)?.textContent?.trim();

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  delete window.notesApi;
});

describe('sync changes redraw only what shows them', () => {
  it.each<[string, (page: Page, listeners: Map<string, (value: unknown) => void>) => Promise<void> | void, string, string]>([
    [
      'a progress line of the back end',
      (page, listeners) => {
        page.state.sync.loading = true;
        listeners.get('onSyncProgress')!('Uploading 2 of 5');
      },
      '.sync-progress-message',
      'Uploading 2 of 5',
    ],
    [
      'a sync pass ending',
      async (page) => {
        page.state.sync.workspaces = [{ id: 'w1', name: 'Work', localPath: '/r' }];
        page.state.sync.status = { provider: 'icloud', configured: true, pendingChanges: 0 };
        page.features.events.syncStateChanged(page);
        page.mount.querySelector<HTMLButtonElement>('[data-sync-now]')!.click();
        await vi.waitFor(() => expect(page.state.sync.loading).toBe(false));
        await settle();
      },
      '.is-notice',
      'iCloud upload and download completed.',
    ],
  ])('%s: the sync panel alone', async (_case, change, selector, shown) => {
    const { page, listeners } = await boot();
    const before = untouched(page);
    expect(before.every(Boolean)).toBe(true);
    await change(page, listeners as Map<string, (value: unknown) => void>);
    expect(panelText(page, selector)).toBe(shown);
    untouched(page).forEach((element, index) => expect(element).toBe(before[index]));
  });

  it('a choice in the conflict review redraws its rows only', async () => {
    const { page } = await boot();
    page.state.frame.settingsDialog.open = false;
    page.state.sync.conflict = {
      filePath: '/r/a.md',
      sourceContent: 'mine\n',
      segments: [{ kind: 'conflict', local: 'mine\n', base: 'old\n', incoming: 'theirs\n', lines: [{ local: 'mine\n', base: 'old\n', incoming: 'theirs\n', choice: 'local' }] }],
    };
    page.state.sync.conflictResolverOpen = true;
    page.render();
    const kept = ['main', '.lane-editor', '.conflict-resolution-dialog'].map((selector) => page.mount.querySelector(selector));
    const incoming = () => page.mount.querySelector<HTMLElement>('[data-conflict-choice="incoming"][data-conflict-block="0"][data-conflict-line="0"]')!;
    incoming().focus();
    incoming().click();
    expect(incoming().getAttribute('aria-pressed')).toBe('true');
    expect(document.activeElement).toBe(incoming());
    kept.forEach((element, index) => expect(element).toBe(page.mount.querySelector(['main', '.lane-editor', '.conflict-resolution-dialog'][index]!)));
  });
});

describe('a conflict found, reviewed and resolved', () => {
  const CONFLICTED = 'a\n<<<<<<< iCloud edit\ntheirs\n=======\nmine\n>>>>>>> This Mac edit\n';
  const review = (page: Page) => page.mount.querySelector('.conflict-resolution-dialog');

  it.each<[string, (page: Page) => Promise<void> | void, boolean]>([
    ['conflict markers in the note read', (page) => page.features.events.noteTextRead(page, '/r/a.md', CONFLICTED), true],
    [
      'unsaved edits meeting a newer file',
      (page) =>
        page.features.events.editorConflict(page, { filePath: '/r/a.md', before: 'a\n', local: 'mine\n', base: 'old\n', incoming: 'theirs\n', after: '' }),
      true,
    ],
    [
      'the resolution applied',
      async (page) => {
        page.features.events.noteTextRead(page, '/r/a.md', CONFLICTED);
        await vi.waitFor(() => expect(review(page)).not.toBeNull());
        page.mount.querySelector<HTMLElement>('[data-conflict-apply]')!.click();
        await vi.waitFor(() => expect(page.state.frame.toast).toBe(TOAST_RESOLUTION_SAVED));
      },
      false,
    ],
    [
      'the markers gone at the next read',
      async (page) => {
        page.features.events.noteTextRead(page, '/r/a.md', CONFLICTED);
        await vi.waitFor(() => expect(review(page)).not.toBeNull());
        page.features.events.noteTextRead(page, '/r/a.md', 'a\nmine\n');
      },
      false,
    ],
  ])('%s: the review and the list mark alone', async (_case, change, open) => {
    const { page } = await boot({ getNoteConflict: null });
    page.state.frame.settingsDialog.open = false;
    page.state.note.path = '/r/a.md';
    page.state.note.text = CONFLICTED;
    page.render();
    const patchList = vi.spyOn(page.features.lanes, 'patchList');
    const before = untouched(page).slice(0, 3);
    await change(page);
    await vi.waitFor(() => expect(Boolean(review(page))).toBe(open));
    expect(patchList).toHaveBeenCalled();
    untouched(page).slice(0, 3).forEach((element, index) => expect(element).toBe(before[index]));
  });
});

describe('the conflict review holds the keyboard while open', () => {
  const CLASH = { filePath: '/r/a.md', before: 'a\n', local: 'mine\n', base: 'old\n', incoming: 'theirs\n', after: '' };
  /** Where the focus is: "review", "text", "editor lane", "folder" or the focused tag name. */
  const focus = (page: Page) => {
    const focused = document.activeElement;
    if (focused?.closest('.conflict-resolution-dialog')) return 'review';
    if (focused?.matches('.stand-in-text')) return 'text';
    if (focused === page.mount.querySelector('.lane-editor')) return 'editor lane';
    if (focused?.matches('[data-folder]')) return 'folder';
    return focused?.tagName ?? 'nothing';
  };

  async function bootWithText() {
    const { page } = await boot({ getNoteConflict: null });
    page.state.frame.settingsDialog.open = false;
    page.state.note.path = '/r/a.md';
    page.state.note.text = 'a\nmine\n';
    page.render();
    const text = document.createElement('textarea');
    text.className = 'stand-in-text';
    page.mount.querySelector('.lane-editor')!.append(text);
    return { page, text };
  }

  it.each([
    ['the close button', '.conflict-resolution-close'],
    ['Review later', 'footer [data-conflict-later]'],
    ['Apply resolution', '[data-conflict-apply]'],
  ])('opened over the text by a clash with another program, closed by %s: the editor takes the focus back', async (_name, closer) => {
    const { page, text } = await bootWithText();
    text.focus();
    page.features.events.editorConflict(page, CLASH);
    await vi.waitFor(() => expect(focus(page)).toBe('review'));
    page.mount.querySelector<HTMLElement>(`.conflict-resolution-dialog ${closer}`)!.click();
    await vi.waitFor(() => expect(page.mount.querySelector('.conflict-resolution-dialog')).toBeNull());
    // The text field is the editor's: the editor puts the focus back, with its own caret.
    expect(focus(page)).toBe('editor lane');
  });

  it('hands the focus back to the control it was opened from, and to the editor once that is gone or when it was opened from nothing', async () => {
    const { page } = await bootWithText();
    page.state.sync.conflict = {
      filePath: '/r/a.md',
      sourceContent: 'a\nmine\n',
      segments: [{ kind: 'conflict', local: 'mine\n', base: 'old\n', incoming: 'theirs\n', lines: [{ local: 'mine\n', base: 'old\n', incoming: 'theirs\n', choice: 'local' }] }],
    };
    const later = () => page.mount.querySelector<HTMLElement>('footer [data-conflict-later]')!.click();
    page.mount.querySelector<HTMLElement>('.tree [data-folder]')!.focus();
    openConflictResolver(page);
    expect(focus(page)).toBe('review');
    // A choice redraws the rows: the focus stays in the review.
    page.mount.querySelector<HTMLElement>('[data-conflict-choice="incoming"]')!.click();
    expect(focus(page)).toBe('review');
    later();
    expect(focus(page)).toBe('folder');
    // Closed while the focus was out of it (on the backdrop), it leaves the focus alone.
    openConflictResolver(page);
    (document.activeElement as HTMLElement).blur();
    later();
    expect(focus(page)).toBe('BODY');
    // Opened while nothing held the focus, it does not send it to the control of an earlier opening.
    openConflictResolver(page);
    expect(focus(page)).toBe('review');
    later();
    expect(focus(page)).toBe('editor lane');
  });

  it('hands the focus to the bar\'s button when the editor cannot take it (a read-only visual editor)', async () => {
    const { page, text } = await bootWithText();
    const bar = document.createElement('button');
    bar.dataset.openConflictResolution = '';
    page.mount.querySelector('.lane-editor')!.append(bar);
    vi.spyOn(page.features.editor, 'restoreFocus').mockImplementation(() => {});
    text.focus();
    page.features.events.editorConflict(page, CLASH);
    await vi.waitFor(() => expect(focus(page)).toBe('review'));
    page.mount.querySelector<HTMLElement>('footer [data-conflict-later]')!.click();
    expect(document.activeElement).toBe(bar);
  });
});

describe('the folder bar iCloud actions', () => {
  it.each<[string, (page: Page) => Promise<void>]>([
    ['a root added to iCloud', (page) => page.features.icloud.addRoot(page, '/r')],
    [
      'a root removed from iCloud',
      async (page) => {
        const done = page.features.icloud.removeRoot(page, '/r');
        page.mount.ownerDocument.querySelector<HTMLFormElement>('.input-dialog')!.requestSubmit();
        await done;
      },
    ],
    [
      'a remote folder imported',
      async (page) => {
        page.features.icloud.openRemoteFolderDialog(page);
        await vi.waitFor(() => expect(page.mount.querySelector('[data-remote-workspace="w2"]')).not.toBeNull());
        page.mount.querySelector<HTMLElement>('[data-remote-workspace="w2"]')!.click();
        await vi.waitFor(() => expect(page.mount.querySelector('.remote-folder-backdrop')).toBeNull());
        // The folder bar takes the focus, on the open folder.
        expect(document.activeElement).toBe(page.mount.querySelector('.tree [data-folder="%2Fr"]'));
      },
    ],
  ])('%s: the folder bar patched, the rest as drawn', async (_case, act) => {
    const trees = [folder('/r', [], { workspaceId: 'w1' }), folder('/t', [], { workspaceId: 'w2' })];
    const { page } = await boot({
      addRootToICloud: trees,
      removeRootFromICloud: trees,
      mapRemoteWorkspace: trees,
      getRemoteWorkspaces: [{ id: 'w2', name: 'Trips', localPath: null }],
    });
    page.state.frame.settingsDialog.open = false;
    page.render();
    const patchFolderBar = vi.spyOn(page.features.lanes, 'patchFolderBar');
    const before = [...untouched(page).slice(0, 3), page.mount.querySelector('.tree [data-folder="%2Fr"]')];
    await act(page);
    expect(page.state.library.trees).toEqual(trees);
    expect(patchFolderBar).toHaveBeenCalled();
    [...untouched(page).slice(0, 3), page.mount.querySelector('.tree [data-folder="%2Fr"]')].forEach((element, index) => expect(element).toBe(before[index]));
  });
});

describe('the sync dialogs drawn alone', () => {
  const order = (page: Page) => [...page.mount.children].map((element) => element.className);

  it.each<[string, (page: Page) => Promise<void> | void, string, string]>([
    [
      'the Add remote folder dialog',
      async (page) => {
        page.features.icloud.openRemoteFolderDialog(page);
        await vi.waitFor(() => expect(page.mount.querySelector('.sync-workspace-table')).not.toBeNull());
      },
      '.remote-folder-backdrop',
      '[data-remote-folder-close]',
    ],
    [
      'the iCloud debug data dialog',
      async (page) => {
        page.features.icloud.showInventory(page, '/r');
        await vi.waitFor(() => expect(page.state.sync.inventory.loading).toBe(false));
      },
      '.icloud-inventory-backdrop',
      '[data-icloud-inventory-close]',
    ],
    ['the conflict review', (page) => openConflictResolver(page), '.conflict-resolution-backdrop', '[data-conflict-later]'],
  ])('%s opens and closes, the lanes and the editor as drawn', async (_name, open, selector, close) => {
    const { page } = await boot({ getICloudFolderInventory: { workspaceName: 'Work', entries: [] } });
    page.state.frame.settingsDialog.open = false;
    page.state.note.path = '/r/a.md';
    page.state.sync.conflict = {
      filePath: '/r/a.md',
      sourceContent: 'mine\n',
      segments: [{ kind: 'conflict', local: 'mine\n', base: 'old\n', incoming: 'theirs\n', lines: [{ local: 'mine\n', base: 'old\n', incoming: 'theirs\n', choice: 'local' }] }],
    };
    page.render();
    // A toast is drawn above every dialog.
    page.showToast('Saved.');
    const kept = untouched(page).slice(0, 3);
    await open(page);
    expect(page.mount.querySelector(selector)).not.toBeNull();
    untouched(page).slice(0, 3).forEach((element, index) => expect(element).toBe(kept[index]));
    // Where a full render draws it.
    const drawn = order(page);
    page.render();
    expect(order(page)).toEqual(drawn);
    const rendered = untouched(page).slice(0, 3);
    page.mount.querySelector<HTMLElement>(close)!.click();
    expect(page.mount.querySelector(selector)).toBeNull();
    untouched(page).slice(0, 3).forEach((element, index) => expect(element).toBe(rendered[index]));
  });
});
