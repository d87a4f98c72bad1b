import { describe, expect, it, vi } from 'vitest';
import type { FileMenuRequest, FolderMenuRequest, NativeMenuMethods } from './api/types';
import type { PopupMenuItem } from './bridge';
import { createDesktopMenus } from './menus';
import { fakeBridge, settle } from './testing';

/**
 * Menus over a fake bridge whose popup answers by choosing the entry with the text `choice`
 * (searched through submenus), null when `choice` is null.
 */
function menus(choice: string | null, popup?: (items: PopupMenuItem[]) => Promise<string | null>) {
  const fake = fakeBridge();
  const shown: PopupMenuItem[][] = [];
  const opened: string[] = [];
  fake.bridge.menu.popup =
    popup ??
    (async (items) => {
      shown.push(items);
      if (choice === null) return null;
      const id = findId(items, choice);
      if (id === null) throw new Error(`no entry "${choice}"`);
      return id;
    });
  fake.bridge.opener.revealItemInDir = async (path) => void opened.push(`reveal ${path}`);
  fake.bridge.opener.openPath = async (path, withApp) => void opened.push(`open ${path} with ${withApp}`);
  return { fake, shown, opened, api: createDesktopMenus(fake.bridge) };
}

function findId(items: PopupMenuItem[], text: string): string | null {
  for (const item of items) {
    if (item.type === 'submenu') {
      const id = findId(item.items, text);
      if (id) return id;
    } else if (item.type !== 'separator' && item.text === text) {
      return item.id;
    }
  }
  return null;
}

/** "pending" when the promise has not settled after the queued callbacks ran, else its value. */
async function outcome(answer: Promise<unknown>): Promise<unknown> {
  let result: unknown = 'pending';
  answer.then(
    (value) => (result = value),
    (error: unknown) => (result = `rejected: ${String(error)}`),
  );
  await settle();
  return result;
}

const folder = (extra: Partial<FolderMenuRequest> = {}): FolderMenuRequest => ({
  folderPath: '/notes/work//',
  isJiraView: false,
  sortMode: 'date-desc',
  isTutorialRoot: false,
  isUserRoot: true,
  isSyncedRoot: false,
  isFavorite: false,
  locale: 'en',
  ...extra,
});

const note = (extra: Partial<FileMenuRequest> = {}): FileMenuRequest => ({
  filePath: '/n/a.md',
  isFavorite: false,
  isPinned: false,
  canPin: true,
  isRecentlyDeleted: false,
  locale: 'en',
  ...extra,
});

describe('choosing an entry', () => {
  it.each([
    ['Rename folder', (m: NativeMenuMethods) => m.showFolderContextMenu(folder()), { action: 'renameFolder', folderPath: '/notes/work//' }],
    ['Z-A', (m: NativeMenuMethods) => m.showFolderContextMenu(folder({ sortMode: 'name-asc' })), { action: 'setFolderSort', folderPath: '/notes/work//', sortMode: 'name-desc' }],
    ['Hide Tutorial', (m: NativeMenuMethods) => m.showFolderContextMenu(folder({ isTutorialRoot: true })), { action: 'deleteFolder', folderPath: '/notes/work//' }],
    ['Pin note', (m: NativeMenuMethods) => m.showFileContextMenu(note()), { action: 'togglePin' }],
    ['Unfavorite note', (m: NativeMenuMethods) => m.showFavoriteContextMenu('en'), 'unfavorite'],
    ['Title: A-Z', (m: NativeMenuMethods) => m.showSortMenu(false, 'date-desc', 'en'), 'name-asc'],
    ['None', (m: NativeMenuMethods) => m.showSortMenu(true, 'date-desc', 'en'), 'none'],
    ['Edit image title', (m: NativeMenuMethods) => m.showImageContextMenu(true, 'en'), { action: 'editImageTitle' }],
    ['Remove attachment', (m: NativeMenuMethods) => m.showAttachmentContextMenu('en'), { action: 'removeAttachment' }],
    ['Shell', (m: NativeMenuMethods) => m.showCodeBlockContextMenu('apple-notes-light', 'js', 'en'), { action: 'setCodeBlockLanguage', language: 'sh' }],
    ['JetBrains Light', (m: NativeMenuMethods) => m.showCodeBlockContextMenu('apple-notes-light', 'js', 'en'), { action: 'setCodeBlockTheme', theme: 'jetbrains-light' }],
  ])('"%s" answers its value', async (choice, open, expected) => {
    const { api } = menus(choice);
    expect(await open(api)).toEqual(expected);
  });

  it('pops the menu up in the caller locale', async () => {
    const { api, shown } = menus(null, async (items) => {
      shown.push(items);
      return null;
    });
    void api.showFileContextMenu(note({ canPin: false, locale: 'de' }));
    await settle();
    expect(shown[0][0]).toEqual({ type: 'item', id: 'notes-menu-0', text: 'Notiz zu Favoriten hinzufügen', enabled: true });
  });
});

describe('entries carried out by the client', () => {
  it.each([
    ['folder "Show in folder"', (m: NativeMenuMethods) => m.showFolderContextMenu(folder()), 'Show in folder', 'reveal /notes/work'],
    ['folder "Open in Terminal"', (m: NativeMenuMethods) => m.showFolderContextMenu(folder()), 'Open in Terminal', 'open /notes/work with Terminal'],
    ['tutorial "Show in folder"', (m: NativeMenuMethods) => m.showFolderContextMenu(folder({ isTutorialRoot: true })), 'Show in folder', 'reveal /notes/work'],
    [
      'note "Show in folder"',
      (m: NativeMenuMethods) => m.showFileContextMenu(note({ filePath: '/n/a.md\\', isRecentlyDeleted: true })),
      'Show in folder',
      'reveal /n/a.md',
    ],
  ])('%s acts on the normalised path and answers null', async (_name, open, choice, action) => {
    const { api, opened } = menus(choice);
    expect(await open(api)).toBeNull();
    expect(opened).toEqual([action]);
  });

  it('a failing reveal rejects the menu method', async () => {
    const { api, fake } = menus('Show in folder');
    fake.bridge.opener.revealItemInDir = () => Promise.reject('No file manager.');
    await expect(api.showFolderContextMenu(folder())).rejects.toBe('No file manager.');
  });
});

describe('no choice', () => {
  it('a dismissed menu leaves the answer pending and acts on nothing', async () => {
    const { api, opened } = menus(null);
    expect(await outcome(api.showFolderContextMenu(folder()))).toBe('pending');
    expect(await outcome(api.showSortMenu(false, 'date-desc', 'en'))).toBe('pending');
    expect(opened).toEqual([]);
  });

  it('an id the menu does not hold (a disabled entry) chooses nothing', async () => {
    const { api } = menus('Share folder [unimplemented]');
    expect(await outcome(api.showFolderContextMenu(folder()))).toBe('pending');
  });

  it('a menu the shell cannot show answers null', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const rejecting = menus(null, () => Promise.reject('Menu could not be built.'));
    expect(await outcome(rejecting.api.showCodeBlockContextMenu('apple-notes-light', '', 'en'))).toBeNull();
    const throwing = menus(null, () => {
      throw new Error('bridge gone');
    });
    expect(await outcome(throwing.api.showFileContextMenu(note()))).toBeNull();
  });
});
