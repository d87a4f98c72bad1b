import type { NotesMetadata } from '../api/types';
import { LIST_SORT_MODES } from '../menuModels';
import { compareText } from './collate';
import { baseNameWithoutMd, isUnder, lastSegment } from './paths';

/**
 * The metadata model: tags, priorities and their colours, pins, favourites, board switches, sort
 * modes and the manual orders, every map keyed by an absolute path. The functions here are pure:
 * each takes a model and answers a new one (or a decision), so handlers can be tested apart
 * from the page. The model travels to the back end whole as the document built by
 * `metadataDocument`.
 */
export interface MetadataModel {
  availableTags: string[];
  availablePriorities: string[];
  priorityColors: Record<string, string>;
  selectedTagsByFile: Record<string, string[]>;
  priorityByFile: Record<string, string>;
  pinnedByFile: Record<string, boolean>;
  favoriteByFile: Record<string, boolean>;
  favoriteTitleByFile: Record<string, string>;
  favoriteByFolder: Record<string, boolean>;
  jiraViewByFolder: Record<string, boolean>;
  jiraLaneOrderByFolder: Record<string, string[]>;
  noteOrderByFolder: Record<string, string[]>;
  childFolderOrderByParent: Record<string, string[]>;
  sortByFolder: Record<string, string>;
  jiraSortByFolder: Record<string, string>;
}

/** The keys of the model, for copying it out of and into the page state. */
export const METADATA_KEYS: readonly (keyof MetadataModel)[] = [
  'availableTags',
  'availablePriorities',
  'priorityColors',
  'selectedTagsByFile',
  'priorityByFile',
  'pinnedByFile',
  'favoriteByFile',
  'favoriteTitleByFile',
  'favoriteByFolder',
  'jiraViewByFolder',
  'jiraLaneOrderByFolder',
  'noteOrderByFolder',
  'childFolderOrderByParent',
  'sortByFolder',
  'jiraSortByFolder',
];

export const DEFAULT_TAGS: readonly string[] = ['work', 'private', 'idea', 'todo', 'reference'];
export const BUILT_IN_PRIORITIES: readonly string[] = ['now', 'high', 'medium', 'low'];
export const BUILT_IN_PRIORITY_COLORS: Readonly<Record<string, string>> = {
  now: '#ff4a3d',
  high: '#ff8200',
  medium: '#d8ad00',
  low: '#25c143',
};
export const CUSTOM_PRIORITY_COLOR = '#5f5f5f';

/** The eight sort modes of a list; a board also knows "none". */
export const LIST_MODES: readonly string[] = LIST_SORT_MODES;

/** A model with nothing stored: the default tags and the built-in priorities. */
export function emptyMetadata(): MetadataModel {
  return {
    availableTags: [...DEFAULT_TAGS],
    availablePriorities: [...BUILT_IN_PRIORITIES],
    priorityColors: {},
    selectedTagsByFile: {},
    priorityByFile: {},
    pinnedByFile: {},
    favoriteByFile: {},
    favoriteTitleByFile: {},
    favoriteByFolder: {},
    jiraViewByFolder: {},
    jiraLaneOrderByFolder: {},
    noteOrderByFolder: {},
    childFolderOrderByParent: {},
    sortByFolder: {},
    jiraSortByFolder: {},
  };
}

/** Copies the model's keys out of a larger record (the page state). */
export function pickMetadata(source: MetadataModel): MetadataModel {
  const model = {} as Record<keyof MetadataModel, unknown>;
  for (const key of METADATA_KEYS) model[key] = source[key];
  return model as MetadataModel;
}

/** True for "#" followed by exactly six hexadecimal digits, either case. */
export function isHexColor(value: unknown): value is string {
  return typeof value === 'string' && /^#[0-9a-fA-F]{6}$/.test(value);
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);
const isStringList = (value: unknown): value is string[] =>
  Array.isArray(value) && value.every((entry) => typeof entry === 'string');
const strings = (value: unknown): string[] =>
  Array.isArray(value) ? value.filter((entry): entry is string => typeof entry === 'string') : [];

/**
 * The model a received document describes; it replaces the model, nothing is merged. Invalid
 * colours and unknown sort modes are dropped; the built-in priorities always come first.
 */
export function applyMetadataDocument(document: NotesMetadata): MetadataModel {
  const model = emptyMetadata();
  model.availableTags = Array.isArray(document.availableTags) ? strings(document.availableTags) : [...DEFAULT_TAGS];
  const priorities = [...BUILT_IN_PRIORITIES];
  for (const name of strings(document.availablePriorities)) {
    if (name !== '' && !priorities.includes(name)) priorities.push(name);
  }
  model.availablePriorities = priorities;
  if (isRecord(document.priorityColors)) {
    for (const [name, colour] of Object.entries(document.priorityColors)) {
      if (priorities.includes(name) && isHexColor(colour)) model.priorityColors[name] = colour;
    }
  }
  const folders = isRecord(document.folders) ? document.folders : {};
  for (const [path, entry] of Object.entries(folders)) {
    if (!isRecord(entry)) continue;
    if (entry.jiraView === true) model.jiraViewByFolder[path] = true;
    if (entry.favorite === true) model.favoriteByFolder[path] = true;
    if (isStringList(entry.jiraLaneOrder)) model.jiraLaneOrderByFolder[path] = [...entry.jiraLaneOrder];
    if (isStringList(entry.noteOrder)) model.noteOrderByFolder[path] = [...entry.noteOrder];
    if (isStringList(entry.childFolderOrder)) model.childFolderOrderByParent[path] = [...entry.childFolderOrder];
    if (typeof entry.sortMode === 'string' && LIST_MODES.includes(entry.sortMode)) model.sortByFolder[path] = entry.sortMode;
    if (typeof entry.jiraSortMode === 'string' && (entry.jiraSortMode === 'none' || LIST_MODES.includes(entry.jiraSortMode))) {
      model.jiraSortByFolder[path] = entry.jiraSortMode;
    }
  }
  const notes = isRecord(document.notes) ? document.notes : {};
  for (const [path, entry] of Object.entries(notes)) {
    if (!isRecord(entry)) continue;
    if (Array.isArray(entry.tags)) model.selectedTagsByFile[path] = strings(entry.tags);
    if (typeof entry.priority === 'string' && entry.priority !== '') model.priorityByFile[path] = entry.priority;
    if (typeof entry.pinned === 'boolean') model.pinnedByFile[path] = entry.pinned;
    if (entry.favorite === true) model.favoriteByFile[path] = true;
    if (typeof entry.favoriteTitle === 'string' && entry.favoriteTitle.trim() !== '') {
      model.favoriteTitleByFile[path] = entry.favoriteTitle.trim();
    }
  }
  return model;
}

/** The document sent with `saveMetadata`: the whole model, entries only where something is set. */
export function metadataDocument(model: MetadataModel): NotesMetadata {
  const folders: Record<string, Record<string, unknown>> = {};
  const folder = (path: string) => (folders[path] ??= {});
  for (const [path, on] of Object.entries(model.jiraViewByFolder)) if (on) folder(path).jiraView = true;
  for (const [path, on] of Object.entries(model.favoriteByFolder)) if (on) folder(path).favorite = true;
  const lists: [Record<string, string[]>, string][] = [
    [model.jiraLaneOrderByFolder, 'jiraLaneOrder'],
    [model.noteOrderByFolder, 'noteOrder'],
    [model.childFolderOrderByParent, 'childFolderOrder'],
  ];
  for (const [map, field] of lists) {
    for (const [path, list] of Object.entries(map)) if (list.length > 0) folder(path)[field] = [...list];
  }
  for (const [path, mode] of Object.entries(model.sortByFolder)) folder(path).sortMode = mode;
  for (const [path, mode] of Object.entries(model.jiraSortByFolder)) folder(path).jiraSortMode = mode;

  const notes: Record<string, Record<string, unknown>> = {};
  const paths = new Set([
    ...Object.keys(model.selectedTagsByFile),
    ...Object.keys(model.priorityByFile),
    ...Object.keys(model.pinnedByFile),
    ...Object.keys(model.favoriteByFile),
  ]);
  for (const path of paths) {
    const tags = model.selectedTagsByFile[path] ?? [];
    const priority = model.priorityByFile[path];
    const pinned = model.pinnedByFile[path];
    const favorite = model.favoriteByFile[path] === true;
    if (tags.length === 0 && !priority && pinned === undefined && !favorite) continue;
    const entry: Record<string, unknown> = { tags: [...tags] };
    if (priority) entry.priority = priority;
    if (pinned !== undefined) entry.pinned = pinned;
    if (favorite) {
      entry.favorite = true;
      const title = model.favoriteTitleByFile[path];
      if (title) entry.favoriteTitle = title;
    }
    notes[path] = entry;
  }
  return {
    availableTags: [...model.availableTags],
    availablePriorities: [...model.availablePriorities],
    priorityColors: { ...model.priorityColors },
    folders,
    notes,
  };
}

/**
 * The priorities in menu and sort order: the available built-ins as now, high, medium, low, then
 * the others by name.
 */
export function priorityOrder(availablePriorities: readonly string[], locale?: string): string[] {
  const builtIns = BUILT_IN_PRIORITIES.filter((name) => availablePriorities.includes(name));
  const others = availablePriorities
    .filter((name) => !BUILT_IN_PRIORITIES.includes(name))
    .sort((a, b) => compareText(a, b, locale));
  return [...builtIns, ...others];
}

/** The colour of a priority: its stored colour when valid, else the built-in one, else grey. */
export function priorityColor(model: Pick<MetadataModel, 'priorityColors'>, priority: string): string {
  const stored = model.priorityColors[priority];
  if (isHexColor(stored)) return stored;
  return BUILT_IN_PRIORITY_COLORS[priority] ?? CUSTOM_PRIORITY_COLOR;
}

/** The classes a pill or card carries for its note's priority ("" priority: the passive pill). */
export function priorityClasses(priority: string | undefined): string[] {
  if (!priority) return ['is-passive'];
  return ['has-priority', `priority-${BUILT_IN_PRIORITIES.includes(priority) ? priority : 'custom'}`];
}

const ONBOARDING_NOTE = 'Onboarding Kestova 0.3';
const LATEX_FIRST_NOTE = '01 - Fence names';

/** True for the two tutorial notes that sit pinned until the user says otherwise. */
export function isPinnedByDefault(path: string, tutorialRootPath: string | null): boolean {
  if (!tutorialRootPath || !isUnder(path, tutorialRootPath)) return false;
  const name = baseNameWithoutMd(path);
  if (name === ONBOARDING_NOTE) return true;
  const folder = path.slice(0, path.lastIndexOf('/'));
  return name === LATEX_FIRST_NOTE && lastSegment(folder) === 'LaTeX';
}

/** An explicit pin wins; without one, the default pin. */
export function isPinned(model: Pick<MetadataModel, 'pinnedByFile'>, path: string, tutorialRootPath: string | null): boolean {
  const explicit = model.pinnedByFile[path];
  return explicit === undefined ? isPinnedByDefault(path, tutorialRootPath) : explicit;
}

/** The pins after the note menu's "togglePin". */
export function togglePin(
  pinnedByFile: Readonly<Record<string, boolean>>,
  path: string,
  tutorialRootPath: string | null,
): Record<string, boolean> {
  const next = { ...pinnedByFile };
  if (isPinned({ pinnedByFile }, path, tutorialRootPath)) {
    if (isPinnedByDefault(path, tutorialRootPath)) next[path] = false;
    else delete next[path];
  } else if (next[path] === false && isPinnedByDefault(path, tutorialRootPath)) {
    // Pinning a default-pinned note again only takes the user's "no" back.
    delete next[path];
  } else {
    next[path] = true;
  }
  return next;
}

/** The note's tags with `tag` removed when present, appended when absent. */
export function toggleTag(tags: readonly string[], tag: string): string[] {
  return tags.includes(tag) ? tags.filter((entry) => entry !== tag) : [...tags, tag];
}

/**
 * Adds a tag typed in a note's tag menu: the existing spelling when a tag of that name exists
 * ignoring case, else a new definition. Null when the trimmed name is empty.
 */
export function addTagToNote(model: MetadataModel, path: string, typed: string): MetadataModel | null {
  const name = typed.trim();
  if (name === '') return null;
  const existing = model.availableTags.find((tag) => tag.toLowerCase() === name.toLowerCase());
  const tag = existing ?? name;
  const tags = model.selectedTagsByFile[path] ?? [];
  return {
    ...model,
    availableTags: existing ? model.availableTags : [...model.availableTags, name],
    selectedTagsByFile: tags.includes(tag) ? model.selectedTagsByFile : { ...model.selectedTagsByFile, [path]: [...tags, tag] },
  };
}

/** Sets a note's priority; "" or "none" removes it. */
export function setPriority(model: MetadataModel, path: string, priority: string): MetadataModel {
  const priorityByFile = { ...model.priorityByFile };
  if (priority === '' || priority === 'none') delete priorityByFile[path];
  else priorityByFile[path] = priority;
  return { ...model, priorityByFile };
}

/**
 * Toggles a note's favourite mark. Adding keeps a remembered title, else takes `title`
 * (the listed note's preview title, else its file name without ".md").
 */
export function toggleFavoriteNote(model: MetadataModel, path: string, title: string): MetadataModel {
  const favoriteByFile = { ...model.favoriteByFile };
  const favoriteTitleByFile = { ...model.favoriteTitleByFile };
  if (favoriteByFile[path]) {
    delete favoriteByFile[path];
    delete favoriteTitleByFile[path];
  } else {
    favoriteByFile[path] = true;
    if (!favoriteTitleByFile[path]) favoriteTitleByFile[path] = title.trim() || baseNameWithoutMd(path);
  }
  return { ...model, favoriteByFile, favoriteTitleByFile };
}

/** Toggles a folder's favourite mark. */
export function toggleFavoriteFolder(model: MetadataModel, path: string): MetadataModel {
  const favoriteByFolder = { ...model.favoriteByFolder };
  if (favoriteByFolder[path]) delete favoriteByFolder[path];
  else favoriteByFolder[path] = true;
  return { ...model, favoriteByFolder };
}

export type DefinitionKind = 'tag' | 'priority';

const sameIgnoringCase = (a: string, b: string) => a.toLowerCase() === b.toLowerCase();

/** Adds a tag or priority definition; null when the name is empty or already there (any case). */
export function addDefinition(model: MetadataModel, kind: DefinitionKind, typed: string): MetadataModel | null {
  const name = typed.trim();
  const list = kind === 'tag' ? model.availableTags : model.availablePriorities;
  if (name === '' || list.some((entry) => sameIgnoringCase(entry, name))) return null;
  return kind === 'tag'
    ? { ...model, availableTags: [...list, name] }
    : { ...model, availablePriorities: [...list, name] };
}

/**
 * Renames a definition everywhere it is used; null when the new name is empty, unchanged, or
 * another definition's name ignoring case.
 */
export function renameDefinition(model: MetadataModel, kind: DefinitionKind, from: string, typed: string): MetadataModel | null {
  const to = typed.trim();
  const list = kind === 'tag' ? model.availableTags : model.availablePriorities;
  if (to === '' || to === from || !list.includes(from)) return null;
  if (list.some((entry) => entry !== from && sameIgnoringCase(entry, to))) return null;
  const renamed = list.map((entry) => (entry === from ? to : entry));
  if (kind === 'tag') {
    const selectedTagsByFile: Record<string, string[]> = {};
    for (const [path, tags] of Object.entries(model.selectedTagsByFile)) {
      selectedTagsByFile[path] = [...new Set(tags.map((tag) => (tag === from ? to : tag)))];
    }
    return { ...model, availableTags: renamed, selectedTagsByFile };
  }
  const priorityColors = { ...model.priorityColors };
  if (from in priorityColors) {
    priorityColors[to] = priorityColors[from];
    delete priorityColors[from];
  }
  const priorityByFile: Record<string, string> = {};
  for (const [path, priority] of Object.entries(model.priorityByFile)) priorityByFile[path] = priority === from ? to : priority;
  return { ...model, availablePriorities: renamed, priorityColors, priorityByFile };
}

/** Deletes a definition and takes it off every note. */
export function deleteDefinition(model: MetadataModel, kind: DefinitionKind, name: string): MetadataModel {
  if (kind === 'tag') {
    const selectedTagsByFile: Record<string, string[]> = {};
    for (const [path, tags] of Object.entries(model.selectedTagsByFile)) selectedTagsByFile[path] = tags.filter((tag) => tag !== name);
    return { ...model, availableTags: model.availableTags.filter((tag) => tag !== name), selectedTagsByFile };
  }
  const priorityColors = { ...model.priorityColors };
  delete priorityColors[name];
  const priorityByFile: Record<string, string> = {};
  for (const [path, priority] of Object.entries(model.priorityByFile)) if (priority !== name) priorityByFile[path] = priority;
  return {
    ...model,
    availablePriorities: model.availablePriorities.filter((entry) => entry !== name),
    priorityColors,
    priorityByFile,
  };
}

/** Stores a priority's colour; null for a priority that is not available or a malformed colour. */
export function setPriorityColor(model: MetadataModel, priority: string, colour: string): MetadataModel | null {
  if (!model.availablePriorities.includes(priority) || !isHexColor(colour)) return null;
  return { ...model, priorityColors: { ...model.priorityColors, [priority]: colour } };
}
