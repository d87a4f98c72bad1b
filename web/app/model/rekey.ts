import type { MetadataModel } from './metadata';
import { isUnder, rewritePath } from './paths';

/**
 * Keeping the metadata model true to the files when notes and folders move, get renamed or go
 * away. Every function answers a new model and whether anything changed (the caller saves then).
 */

export interface Rekeyed {
  model: MetadataModel;
  changed: boolean;
}

const NOTE_ORDER_MAPS = ['noteOrderByFolder'] as const;

function mapKeys<V>(map: Record<string, V>, rename: (key: string) => string): Record<string, V> {
  const next: Record<string, V> = {};
  for (const [key, value] of Object.entries(map)) next[rename(key)] = value;
  return next;
}

function mapLists(map: Record<string, string[]>, rename: (path: string) => string): Record<string, string[]> {
  const next: Record<string, string[]> = {};
  for (const [key, list] of Object.entries(map)) next[rename(key)] = list.map(rename);
  return next;
}

const sameModel = (a: MetadataModel, b: MetadataModel) => JSON.stringify(a) === JSON.stringify(b);

/**
 * A note moved or renamed: its tags, priority, a true pin, favourite mark and remembered title
 * move to the new path, and every manual note order names the new path.
 */
export function rekeyNote(model: MetadataModel, from: string, to: string): Rekeyed {
  if (from === to) return { model, changed: false };
  const move = <V>(map: Record<string, V>, keep: (value: V) => boolean = () => true): Record<string, V> => {
    if (!(from in map)) return map;
    const next = { ...map };
    const value = next[from];
    delete next[from];
    if (keep(value)) next[to] = value;
    return next;
  };
  const next: MetadataModel = {
    ...model,
    selectedTagsByFile: move(model.selectedTagsByFile),
    priorityByFile: move(model.priorityByFile),
    // An explicit "no" only ever answers a default pin, which belongs to where the note was.
    pinnedByFile: move(model.pinnedByFile, (pinned) => pinned === true),
    favoriteByFile: move(model.favoriteByFile),
    favoriteTitleByFile: move(model.favoriteTitleByFile),
  };
  for (const key of NOTE_ORDER_MAPS) {
    next[key] = Object.fromEntries(
      Object.entries(model[key]).map(([folder, list]) => [folder, list.map((path) => (path === from ? to : path))]),
    );
  }
  return { model: next, changed: !sameModel(model, next) };
}

/** A note deleted: everything about it goes, and it leaves every manual note order. */
export function dropNote(model: MetadataModel, path: string): Rekeyed {
  const drop = <V>(map: Record<string, V>): Record<string, V> => {
    if (!(path in map)) return map;
    const next = { ...map };
    delete next[path];
    return next;
  };
  const next: MetadataModel = {
    ...model,
    selectedTagsByFile: drop(model.selectedTagsByFile),
    priorityByFile: drop(model.priorityByFile),
    pinnedByFile: drop(model.pinnedByFile),
    favoriteByFile: drop(model.favoriteByFile),
    favoriteTitleByFile: drop(model.favoriteTitleByFile),
    noteOrderByFolder: Object.fromEntries(
      Object.entries(model.noteOrderByFolder).map(([folder, list]) => [folder, list.filter((entry) => entry !== path)]),
    ),
  };
  return { model: next, changed: !sameModel(model, next) };
}

/**
 * A folder renamed or moved from `from` to `to` (whose parent is `newParent`): every key and every
 * listed path at or under the folder is rewritten; the folder leaves its old parent's lane order
 * and, when the new parent is a board, goes last on it.
 */
export function rekeyFolder(model: MetadataModel, from: string, to: string, newParent: string): Rekeyed {
  if (from === to) return { model, changed: false };
  const rename = (path: string) => rewritePath(path, from, to);
  const next: MetadataModel = {
    ...model,
    jiraViewByFolder: mapKeys(model.jiraViewByFolder, rename),
    sortByFolder: mapKeys(model.sortByFolder, rename),
    jiraSortByFolder: mapKeys(model.jiraSortByFolder, rename),
    favoriteByFolder: mapKeys(model.favoriteByFolder, rename),
    jiraLaneOrderByFolder: mapLists(model.jiraLaneOrderByFolder, rename),
    noteOrderByFolder: mapLists(model.noteOrderByFolder, rename),
    childFolderOrderByParent: mapLists(model.childFolderOrderByParent, rename),
    selectedTagsByFile: mapKeys(model.selectedTagsByFile, rename),
    priorityByFile: mapKeys(model.priorityByFile, rename),
    pinnedByFile: mapKeys(model.pinnedByFile, rename),
    favoriteByFile: mapKeys(model.favoriteByFile, rename),
    favoriteTitleByFile: mapKeys(model.favoriteTitleByFile, rename),
  };
  const oldParent = from.slice(0, from.lastIndexOf('/'));
  const lanes = { ...next.jiraLaneOrderByFolder };
  if (lanes[oldParent]) lanes[oldParent] = lanes[oldParent].filter((lane) => lane !== from && lane !== to);
  if (next.jiraViewByFolder[newParent]) {
    lanes[newParent] = [...(lanes[newParent] ?? []).filter((lane) => lane !== to), to];
  }
  next.jiraLaneOrderByFolder = lanes;
  return { model: next, changed: !sameModel(model, next) };
}

/** A folder deleted or removed: favourite notes and folders at or under it lose their mark. */
export function dropFavoritesUnder(model: MetadataModel, folder: string): Rekeyed {
  return dropFavorites(model, (path) => isUnder(path, folder), (path) => isUnder(path, folder));
}

/**
 * Favourites whose folder is no longer in the trees: a favourite folder missing from `folders`, a
 * favourite note whose parent is missing.
 */
export function dropMissingFavorites(model: MetadataModel, folders: ReadonlySet<string>): Rekeyed {
  return dropFavorites(
    model,
    (path) => !folders.has(path.slice(0, path.lastIndexOf('/'))),
    (path) => !folders.has(path),
  );
}

function dropFavorites(
  model: MetadataModel,
  dropNoteWhen: (path: string) => boolean,
  dropFolderWhen: (path: string) => boolean,
): Rekeyed {
  const notes = Object.keys(model.favoriteByFile).filter(dropNoteWhen);
  const folders = Object.keys(model.favoriteByFolder).filter(dropFolderWhen);
  if (notes.length === 0 && folders.length === 0) return { model, changed: false };
  const favoriteByFile = { ...model.favoriteByFile };
  const favoriteTitleByFile = { ...model.favoriteTitleByFile };
  const favoriteByFolder = { ...model.favoriteByFolder };
  for (const path of notes) {
    delete favoriteByFile[path];
    delete favoriteTitleByFile[path];
  }
  for (const path of folders) delete favoriteByFolder[path];
  return { model: { ...model, favoriteByFile, favoriteTitleByFile, favoriteByFolder }, changed: true };
}
