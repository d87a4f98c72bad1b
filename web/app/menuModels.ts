import type { FileMenuRequest, FolderMenuRequest, MenuAction } from './api/types';
import type { PopupMenuItem } from './bridge';
import { isLocale, translate, type MessageKey } from './i18n';

/**
 * The page's native menus as data: what each menu holds, in order, and the value each entry
 * yields when chosen. Nothing here touches the shell; `menus.ts` pops these models up.
 */

/** A menu ready to pop up: the shell's items, and the value each chosen item id yields. */
export interface MenuModel<V> {
  items: PopupMenuItem[];
  /** Enabled entries only; a disabled entry cannot be chosen and yields nothing. */
  values: ReadonlyMap<string, V>;
}

export type Translator = (key: MessageKey) => string;

/** Looks texts up in `locale`, English when the caller hands over no known locale. */
export function menuTranslator(locale: string): Translator {
  const code = isLocale(locale) ? locale : 'en';
  return (key) => translate(code, key);
}

/** Prefix of the ids of plain menus' entries, followed by the entry's position. */
export const PLAIN_MENU_ID_PREFIX = 'notes-menu-';

/** An entry of a plain menu: a choosable text, or a separator. `enabled` defaults to true. */
export type PlainEntry<V> = { text: string; value: V; enabled?: boolean } | { separator: true };

/**
 * A flat menu of items and separators in the order given. The entry at position i (separators
 * counted) carries the id "notes-menu-" + i.
 */
export function plainMenu<V>(entries: readonly PlainEntry<V>[]): MenuModel<V> {
  const values = new Map<string, V>();
  const items = entries.map((entry, position): PopupMenuItem => {
    if ('separator' in entry) return SEPARATOR;
    const id = `${PLAIN_MENU_ID_PREFIX}${position}`;
    const enabled = entry.enabled ?? true;
    if (enabled) values.set(id, entry.value);
    return { type: 'item', id, text: entry.text, enabled };
  });
  return { items, values };
}

const SEPARATOR: PopupMenuItem = { type: 'separator' };

/**
 * Builds a menu entry by entry, with check items and submenus. These menus have no ids of their
 * own; the builder numbers the entries only so that the shell can say which one was chosen.
 */
class MenuBuilder<V> {
  private count = 0;
  readonly values = new Map<string, V>();

  private nextId(): string {
    const id = `menu-entry-${this.count}`;
    this.count += 1;
    return id;
  }

  item(text: string, value: V): PopupMenuItem {
    const id = this.nextId();
    this.values.set(id, value);
    return { type: 'item', id, text, enabled: true };
  }

  disabled(text: string): PopupMenuItem {
    return { type: 'item', id: this.nextId(), text, enabled: false };
  }

  check(text: string, value: V, checked: boolean): PopupMenuItem {
    const id = this.nextId();
    this.values.set(id, value);
    return { type: 'check', id, text, checked, enabled: true };
  }

  model(items: PopupMenuItem[]): MenuModel<V> {
    return { items, values: this.values };
  }
}

/** The eight sort modes of a note list. */
export const LIST_SORT_MODES = [
  'date-desc',
  'date-asc',
  'name-asc',
  'name-desc',
  'filename-asc',
  'filename-desc',
  'priority',
  'priority-asc',
] as const;

export type ListSortMode = (typeof LIST_SORT_MODES)[number];

export function isListSortMode(value: string): value is ListSortMode {
  return (LIST_SORT_MODES as readonly string[]).includes(value);
}

type SortFamily = 'date' | 'name' | 'filename' | 'priority';

/** The family of a sort mode; anything unknown counts as priority. */
export function sortFamily(mode: string): SortFamily {
  if (mode.startsWith('date')) return 'date';
  if (mode.startsWith('filename')) return 'filename';
  if (mode.startsWith('name')) return 'name';
  return 'priority';
}

/** Texts without a key read the same in every language. */
type EntryText = { key: MessageKey } | { text: string };

const textOf = (tr: Translator, entry: EntryText) => ('key' in entry ? tr(entry.key) : entry.text);

const SORT_FAMILIES: { family: SortFamily; key: MessageKey; mode: ListSortMode }[] = [
  { family: 'date', key: 'menu.lastEdited', mode: 'date-desc' },
  { family: 'name', key: 'menu.title', mode: 'name-asc' },
  { family: 'filename', key: 'menu.filename', mode: 'filename-asc' },
  { family: 'priority', key: 'filter.priority', mode: 'priority' },
];

const SORT_DIRECTIONS: Record<SortFamily, [EntryText, ListSortMode][]> = {
  date: [
    [{ key: 'menu.newestFirst' }, 'date-desc'],
    [{ key: 'menu.oldestFirst' }, 'date-asc'],
  ],
  name: [
    [{ text: 'A-Z' }, 'name-asc'],
    [{ text: 'Z-A' }, 'name-desc'],
  ],
  filename: [
    [{ text: 'A-Z' }, 'filename-asc'],
    [{ text: 'Z-A' }, 'filename-desc'],
  ],
  priority: [
    [{ key: 'menu.highToLow' }, 'priority'],
    [{ key: 'menu.lowToHigh' }, 'priority-asc'],
  ],
};

/** The tutorial root's menu: hide the tutorial, or show it in the file manager. */
export function tutorialMenu(tr: Translator): MenuModel<string> {
  const menu = new MenuBuilder<string>();
  return menu.model([menu.item(tr('sidebar.hideTutorial'), 'delete'), SEPARATOR, menu.item(tr('menu.showInFinder'), 'show')]);
}

/**
 * The menu of a folder other than the tutorial root. iCloud entries appear on user roots only,
 * the debug entry only on synced ones; the "Sort by" submenu checks the family of the folder's
 * sort mode and, below its separator, the direction equal to the mode.
 */
export function folderMenu(request: FolderMenuRequest, tr: Translator): MenuModel<string> {
  const menu = new MenuBuilder<string>();
  const family = sortFamily(request.sortMode);
  const sortItems = [
    ...SORT_FAMILIES.map((entry) => menu.check(tr(entry.key), entry.mode, entry.family === family)),
    SEPARATOR,
    ...SORT_DIRECTIONS[family].map(([text, mode]) => menu.check(textOf(tr, text), mode, mode === request.sortMode)),
  ];
  const items: PopupMenuItem[] = [
    menu.item(tr(request.isJiraView ? 'menu.leaveJira' : 'menu.switchJira'), 'toggle'),
    SEPARATOR,
    menu.item(tr(request.isFavorite ? 'menu.unfavoriteFolder' : 'menu.favoriteFolder'), 'favorite'),
    menu.item(tr('menu.renameFolder'), 'rename'),
    request.isUserRoot ? menu.item(tr('menu.removeFolder'), 'remove') : menu.item(tr('menu.deleteFolder'), 'delete'),
    SEPARATOR,
    menu.item(tr('menu.createFolder'), 'create'),
  ];
  if (request.isUserRoot) {
    items.push(
      request.isSyncedRoot
        ? menu.item(tr('menu.removeFromICloud'), 'icloud-remove')
        : menu.item(tr('menu.addToICloud'), 'icloud'),
    );
    if (request.isSyncedRoot) items.push(menu.item(tr('menu.showICloudDebug'), 'icloud-debug'));
  }
  items.push(
    SEPARATOR,
    menu.disabled(tr('menu.shareFolder')),
    SEPARATOR,
    { type: 'submenu', text: tr('menu.sortBy'), items: sortItems },
    menu.disabled(tr('menu.groupByDate')),
    SEPARATOR,
    menu.item(tr('menu.showInFinder'), 'show'),
    menu.item(tr('menu.openTerminal'), 'terminal'),
  );
  return menu.model(items);
}

const FOLDER_ACTIONS: Readonly<Record<string, string>> = {
  rename: 'renameFolder',
  delete: 'deleteFolder',
  remove: 'removeFolder',
  toggle: 'toggleJiraView',
  favorite: 'toggleFavorite',
  create: 'createFolder',
  icloud: 'addToICloud',
  'icloud-remove': 'removeFromICloud',
  'icloud-debug': 'showICloudDebug',
};

/**
 * What the page does with a folder-menu choice, or null for a value that is not handed to the
 * page ("show" and "terminal" act inside the client).
 */
export function folderMenuAction(value: string, folderPath: string): MenuAction | null {
  if (isListSortMode(value)) return { action: 'setFolderSort', folderPath, sortMode: value };
  const action = FOLDER_ACTIONS[value];
  return action ? { action, folderPath } : null;
}

/** The note menu; the recently-deleted folder has its own short form. */
export function fileMenu(request: FileMenuRequest, tr: Translator): MenuModel<string> {
  if (request.isRecentlyDeleted) {
    return plainMenu<string>([
      { text: tr('menu.restoreDeleted'), value: 'restore' },
      { text: tr('menu.showInFinder'), value: 'show' },
      { separator: true },
      { text: tr('menu.deletePermanently'), value: 'delete' },
    ]);
  }
  const entries: PlainEntry<string>[] = [
    { text: tr(request.isFavorite ? 'menu.unfavoriteNote' : 'menu.favoriteNote'), value: 'favorite' },
  ];
  if (request.canPin) {
    entries.push({ text: tr(request.isPinned ? 'menu.unpinNote' : 'menu.pinNote'), value: 'pin' }, { separator: true });
  }
  entries.push(
    { text: tr('menu.showInFinder'), value: 'show' },
    { text: tr('menu.renameFile'), value: 'rename' },
    { text: tr('menu.duplicateNote'), value: 'duplicate' },
    { separator: true },
    { text: tr('menu.deleteToTrash'), value: 'delete' },
  );
  return plainMenu(entries);
}

const FILE_ACTIONS: Readonly<Record<string, string>> = {
  favorite: 'toggleFavorite',
  pin: 'togglePin',
  rename: 'renameFile',
  duplicate: 'duplicateNote',
  delete: 'deleteNote',
  restore: 'restoreDeletedNote',
};

/** What the page does with a note-menu choice, or null for "show" (acted on in the client). */
export function fileMenuAction(value: string): MenuAction | null {
  const action = FILE_ACTIONS[value];
  return action ? { action } : null;
}

/** The menu of a favorite note in the folder bar. */
export function favoriteMenu(tr: Translator): MenuModel<string> {
  return plainMenu([{ text: tr('menu.unfavoriteNote'), value: 'unfavorite' }]);
}

const SORT_MENU_MODES: [MessageKey, ListSortMode][] = [
  ['menu.sortNewest', 'date-desc'],
  ['menu.sortOldest', 'date-asc'],
  ['menu.sortTitleAsc', 'name-asc'],
  ['menu.sortTitleDesc', 'name-desc'],
  ['menu.sortFilenameAsc', 'filename-asc'],
  ['menu.sortFilenameDesc', 'filename-desc'],
  ['menu.sortPriorityHigh', 'priority'],
  ['menu.sortPriorityLow', 'priority-asc'],
];

/** The list toolbar's sort menu; a board also offers "None". Each entry yields its mode. */
export function sortMenu(isJiraView: boolean, sortMode: string, tr: Translator): MenuModel<string> {
  const menu = new MenuBuilder<string>();
  const items: PopupMenuItem[] = [];
  if (isJiraView) items.push(menu.check(tr('menu.none'), 'none', sortMode === 'none'), SEPARATOR);
  for (const [key, mode] of SORT_MENU_MODES) items.push(menu.check(tr(key), mode, mode === sortMode));
  return menu.model(items);
}

/** The menu of an image in the visual editor; deleting the file is offered only when allowed. */
export function imageMenu(canDeleteFile: boolean, tr: Translator): MenuModel<MenuAction> {
  return plainMenu<MenuAction>([
    { text: tr('menu.removeImageKeepFile'), value: { action: 'removeImage' } },
    { text: tr('menu.removeImageDeleteFile'), value: { action: 'removeImageAndDeleteFile' }, enabled: canDeleteFile },
    { text: tr('menu.editImageTitle'), value: { action: 'editImageTitle' } },
  ]);
}

/** The menu of a link to a local attachment in the visual editor. */
export function attachmentMenu(tr: Translator): MenuModel<MenuAction> {
  const menu = new MenuBuilder<MenuAction>();
  return menu.model([
    menu.item(tr('menu.showInFinder'), { action: 'showAttachmentInFinder' }),
    SEPARATOR,
    menu.item(tr('menu.removeAttachment'), { action: 'removeAttachment' }),
  ]);
}

/** The languages a code block can be set to, in menu order. */
export const CODE_BLOCK_LANGUAGES: readonly [EntryText, string][] = [
  [{ key: 'menu.plainText' }, ''],
  [{ text: 'JavaScript' }, 'javascript'],
  [{ text: 'TypeScript' }, 'typescript'],
  [{ text: 'JSON' }, 'json'],
  [{ text: 'HTML' }, 'html'],
  [{ text: 'CSS' }, 'css'],
  [{ text: 'PHP' }, 'php'],
  [{ text: 'Shell' }, 'sh'],
  [{ text: 'Markdown' }, 'markdown'],
];

/** The code-block themes with their names, in menu order. */
export const CODE_BLOCK_THEMES: readonly [string, string][] = [
  ['Apple Notes', 'apple-notes-light'],
  ['GitHub Remixed', 'github-remixed'],
  ['JetBrains Light', 'jetbrains-light'],
];

/**
 * The code-block menu: a "Language" submenu that checks the block's language (compared trimmed
 * and lower-cased) and a "Theme" submenu that checks the current theme.
 */
export function codeBlockMenu(theme: string, language: string, tr: Translator): MenuModel<MenuAction> {
  const menu = new MenuBuilder<MenuAction>();
  const current = language.trim().toLowerCase();
  const languages = CODE_BLOCK_LANGUAGES.map(([text, value]) =>
    menu.check(textOf(tr, text), { action: 'setCodeBlockLanguage', language: value }, value === current),
  );
  const themes = CODE_BLOCK_THEMES.map(([name, value]) =>
    menu.check(name, { action: 'setCodeBlockTheme', theme: value }, value === theme),
  );
  return menu.model([
    { type: 'submenu', text: tr('menu.language'), items: languages },
    SEPARATOR,
    { type: 'submenu', text: tr('menu.theme'), items: themes },
  ]);
}
