import { describe, expect, it } from 'vitest';
import type { FileMenuRequest, FolderMenuRequest } from './api/types';
import type { PopupMenuItem } from './bridge';
import {
  attachmentMenu,
  codeBlockMenu,
  favoriteMenu,
  fileMenu,
  fileMenuAction,
  folderMenu,
  folderMenuAction,
  imageMenu,
  menuTranslator,
  sortMenu,
  tutorialMenu,
  type MenuModel,
} from './menuModels';

const en = menuTranslator('en');

/**
 * One line per entry: "---" for a separator, "[x]"/"[ ]" before check items, "(off)" after
 * disabled ones, " = value" for what the entry yields, submenus indented under "Name >".
 */
function describeMenu<V>(model: MenuModel<V>): string {
  const lines: string[] = [];
  const walk = (items: PopupMenuItem[], indent: string) => {
    for (const item of items) {
      if (item.type === 'separator') {
        lines.push(`${indent}---`);
      } else if (item.type === 'submenu') {
        lines.push(`${indent}${item.text} >`);
        walk(item.items, `${indent}  `);
      } else {
        const mark = item.type === 'check' ? (item.checked ? '[x] ' : '[ ] ') : '';
        const value = model.values.get(item.id);
        const shown = value === undefined ? '' : ` = ${typeof value === 'string' ? value : JSON.stringify(value)}`;
        lines.push(`${indent}${mark}${item.text}${shown}${item.enabled === false ? ' (off)' : ''}`);
      }
    }
  };
  walk(model.items, '');
  return lines.join('\n');
}

/** The ids of a menu's items, separators as "-". */
const ids = (model: MenuModel<unknown>) => model.items.map((item) => ('id' in item ? item.id : '-')).join(' ');

const folderRequest = (extra: Partial<FolderMenuRequest> = {}): FolderMenuRequest => ({
  folderPath: '/notes/work',
  isJiraView: false,
  sortMode: 'date-desc',
  isTutorialRoot: false,
  isUserRoot: false,
  isSyncedRoot: false,
  isFavorite: false,
  locale: 'en',
  ...extra,
});

const fileRequest = (extra: Partial<FileMenuRequest> = {}): FileMenuRequest => ({
  filePath: '/notes/a.md',
  isFavorite: false,
  isPinned: false,
  canPin: true,
  isRecentlyDeleted: false,
  locale: 'en',
  ...extra,
});

describe('folder menu', () => {
  it('lists every entry of a synced user root in order', () => {
    const model = folderMenu(folderRequest({ isUserRoot: true, isSyncedRoot: true }), en);
    expect(describeMenu(model)).toBe(
      [
        'Switch to JIRA view = toggle',
        '---',
        'Favorite folder = favorite',
        'Rename folder = rename',
        'Remove folder from app = remove',
        '---',
        'Create folder here = create',
        'Remove from iCloud = icloud-remove',
        'Show iCloud debug data = icloud-debug',
        '---',
        'Share folder [unimplemented] (off)',
        '---',
        'Sort by >',
        '  [x] Last edited = date-desc',
        '  [ ] Title = name-asc',
        '  [ ] Filename = filename-asc',
        '  [ ] Priority = priority',
        '  ---',
        '  [x] Newest first = date-desc',
        '  [ ] Oldest first = date-asc',
        'Group by date [unimplemented] (off)',
        '---',
        'Show in folder = show',
        'Open in Terminal = terminal',
      ].join('\n'),
    );
  });

  it.each([
    ['a subfolder has no iCloud entry and deletes', {}, ['Delete folder = delete'], ['iCloud']],
    ['an unsynced user root offers Add to iCloud only', { isUserRoot: true }, ['Add to iCloud = icloud'], ['debug', 'Remove from iCloud']],
    ['board view and favorite flip their texts', { isJiraView: true, isFavorite: true }, ['Leave JIRA view = toggle', 'Unfavorite folder = favorite'], ['Switch to JIRA']],
  ])('%s', (_name, extra: Partial<FolderMenuRequest>, present: string[], absent: string[]) => {
    const text = describeMenu(folderMenu(folderRequest(extra), en));
    for (const line of present) expect(text).toContain(line);
    for (const part of absent) expect(text).not.toContain(part);
  });

  it.each([
    // sort mode, checked lines of the "Sort by" submenu
    ['name-desc', ['Title = name-asc', 'Z-A = name-desc']],
    ['date-asc', ['Last edited = date-desc', 'Oldest first = date-asc']],
    ['filename-asc', ['Filename = filename-asc', 'A-Z = filename-asc']],
    ['priority-asc', ['Priority = priority', 'Low to high = priority-asc']],
    ['priority', ['Priority = priority', 'High to low = priority']],
    ['bogus', ['Priority = priority']],
  ])('sorted %s checks the family and the direction', (sortMode, checked) => {
    const lines = describeMenu(folderMenu(folderRequest({ sortMode }), en)).split('\n');
    expect(lines.filter((line) => line.includes('[x]')).map((line) => line.replace('  [x] ', ''))).toEqual(checked);
  });

  it('shows the tutorial menu on the tutorial root', () => {
    expect(describeMenu(tutorialMenu(en))).toBe('Hide Tutorial = delete\n---\nShow in folder = show');
  });

  it.each([
    ['rename', { action: 'renameFolder', folderPath: '/f/' }],
    ['delete', { action: 'deleteFolder', folderPath: '/f/' }],
    ['remove', { action: 'removeFolder', folderPath: '/f/' }],
    ['toggle', { action: 'toggleJiraView', folderPath: '/f/' }],
    ['favorite', { action: 'toggleFavorite', folderPath: '/f/' }],
    ['create', { action: 'createFolder', folderPath: '/f/' }],
    ['icloud', { action: 'addToICloud', folderPath: '/f/' }],
    ['icloud-remove', { action: 'removeFromICloud', folderPath: '/f/' }],
    ['icloud-debug', { action: 'showICloudDebug', folderPath: '/f/' }],
    ['filename-desc', { action: 'setFolderSort', folderPath: '/f/', sortMode: 'filename-desc' }],
    ['show', null],
    ['terminal', null],
  ])('folder choice %s', (value, action) => {
    expect(folderMenuAction(value, '/f/')).toEqual(action);
  });
});

describe('note menu', () => {
  it('in board view has no pin entry and numbers its entries by position', () => {
    const model = fileMenu(fileRequest({ canPin: false }), en);
    expect(describeMenu(model)).toBe(
      'Favorite note = favorite\nShow in folder = show\nRename file = rename\nDuplicate note = duplicate\n---\nDelete (move to trashcan folder) = delete',
    );
    expect(ids(model)).toBe('notes-menu-0 notes-menu-1 notes-menu-2 notes-menu-3 - notes-menu-5');
  });

  it('offers pinning with a separator after it', () => {
    const model = fileMenu(fileRequest({ isPinned: true, isFavorite: true }), en);
    expect(describeMenu(model).split('\n').slice(0, 4)).toEqual([
      'Unfavorite note = favorite',
      'Unpin note = pin',
      '---',
      'Show in folder = show',
    ]);
    expect(ids(model)).toBe('notes-menu-0 notes-menu-1 - notes-menu-3 notes-menu-4 notes-menu-5 - notes-menu-7');
  });

  it('in the recently-deleted folder offers restore and permanent deletion', () => {
    const model = fileMenu(fileRequest({ isRecentlyDeleted: true, isFavorite: true }), en);
    expect(describeMenu(model)).toBe(
      'Undo deletion (move note to original folder) = restore\nShow in folder = show\n---\nDelete permanently = delete',
    );
  });

  it.each([
    ['favorite', 'toggleFavorite'],
    ['pin', 'togglePin'],
    ['rename', 'renameFile'],
    ['duplicate', 'duplicateNote'],
    ['delete', 'deleteNote'],
    ['restore', 'restoreDeletedNote'],
  ])('note choice %s', (value, action) => {
    expect(fileMenuAction(value)).toEqual({ action });
  });

  it('favorite menu has the one unfavorite entry', () => {
    const model = favoriteMenu(en);
    expect(describeMenu(model)).toBe('Unfavorite note = unfavorite');
    expect(ids(model)).toBe('notes-menu-0');
  });
});

describe('sort menu', () => {
  it('checks the current mode; a board adds None first', () => {
    expect(describeMenu(sortMenu(true, 'name-desc', en))).toBe(
      [
        '[ ] None = none',
        '---',
        '[ ] Last edited: newest first = date-desc',
        '[ ] Last edited: oldest first = date-asc',
        '[ ] Title: A-Z = name-asc',
        '[x] Title: Z-A = name-desc',
        '[ ] Filename: A-Z = filename-asc',
        '[ ] Filename: Z-A = filename-desc',
        '[ ] Priority: high to low = priority',
        '[ ] Priority: low to high = priority-asc',
      ].join('\n'),
    );
    expect(describeMenu(sortMenu(false, 'none', en))).not.toContain('None');
  });
});

describe('editor menus', () => {
  it('disables deleting an image file that may not be deleted', () => {
    const model = imageMenu(false, en);
    expect(describeMenu(model)).toBe(
      [
        'Remove image (keep file) = {"action":"removeImage"}',
        'Remove image and delete file (off)',
        'Edit image title = {"action":"editImageTitle"}',
      ].join('\n'),
    );
    expect(ids(model)).toBe('notes-menu-0 notes-menu-1 notes-menu-2');
    expect(describeMenu(imageMenu(true, en))).toContain('Remove image and delete file = {"action":"removeImageAndDeleteFile"}');
  });

  it('attachment menu', () => {
    expect(describeMenu(attachmentMenu(en))).toBe(
      'Show in folder = {"action":"showAttachmentInFinder"}\n---\nRemove attachment = {"action":"removeAttachment"}',
    );
  });

  it('code block menu checks the trimmed, lower-cased language and the theme', () => {
    expect(describeMenu(codeBlockMenu('github-remixed', ' JSON ', en))).toBe(
      [
        'Language >',
        '  [ ] Plain text = {"action":"setCodeBlockLanguage","language":""}',
        '  [ ] JavaScript = {"action":"setCodeBlockLanguage","language":"javascript"}',
        '  [ ] TypeScript = {"action":"setCodeBlockLanguage","language":"typescript"}',
        '  [x] JSON = {"action":"setCodeBlockLanguage","language":"json"}',
        '  [ ] HTML = {"action":"setCodeBlockLanguage","language":"html"}',
        '  [ ] CSS = {"action":"setCodeBlockLanguage","language":"css"}',
        '  [ ] PHP = {"action":"setCodeBlockLanguage","language":"php"}',
        '  [ ] Shell = {"action":"setCodeBlockLanguage","language":"sh"}',
        '  [ ] Markdown = {"action":"setCodeBlockLanguage","language":"markdown"}',
        '---',
        'Theme >',
        '  [ ] Apple Notes = {"action":"setCodeBlockTheme","theme":"apple-notes-light"}',
        '  [x] GitHub Remixed = {"action":"setCodeBlockTheme","theme":"github-remixed"}',
        '  [ ] JetBrains Light = {"action":"setCodeBlockTheme","theme":"jetbrains-light"}',
      ].join('\n'),
    );
    expect(describeMenu(codeBlockMenu('apple-notes-light', '', en))).toContain('[x] Plain text');
    expect(describeMenu(codeBlockMenu('apple-notes-light', 'rust', en))).not.toMatch(/\[x\] .*language/);
  });
});

describe('texts', () => {
  it('come from the caller locale; keyless names stay as they are', () => {
    const de = menuTranslator('de');
    expect(describeMenu(tutorialMenu(de))).toContain('Im Ordner anzeigen = show');
    const code = describeMenu(codeBlockMenu('apple-notes-light', 'json', de));
    expect(code).toContain('[x] JSON');
    expect(code).toContain('Apple Notes');
  });

  it('fall back to English for an unknown locale', () => {
    expect(describeMenu(favoriteMenu(menuTranslator('xx')))).toBe('Unfavorite note = unfavorite');
  });
});
