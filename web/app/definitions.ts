import { errorMessage } from '../ui/text';
import type { PageState } from './state';
import type { DefinitionKind, Page, PageFeatures } from './types';

/**
 * The tag and priority definitions and the notes that carry them. The state changes here are
 * pure; `defaultDefinitions` wraps them with the render and the metadata save, until the library
 * feature registers its own (which also re-sorts the list and asks with its own dialog).
 */

export const BUILT_IN_PRIORITY_COLORS: Readonly<Record<string, string>> = {
  now: '#ff4a3d',
  high: '#ff8200',
  medium: '#d8ad00',
  low: '#25c143',
};
export const FALLBACK_PRIORITY_COLOR = '#5f5f5f';

const HEX_COLOR = /^#[0-9a-f]{6}$/i;

/** True for "#" and six hexadecimal digits, either case. */
export function isPriorityColor(value: unknown): value is string {
  return typeof value === 'string' && HEX_COLOR.test(value);
}

/** The colour of a priority: its stored colour when valid, else the built-in one, else grey. */
export function priorityColor(state: Readonly<PageState>, priority: string): string {
  const stored = state.priorityColors[priority];
  if (isPriorityColor(stored)) return stored;
  return BUILT_IN_PRIORITY_COLORS[priority] ?? FALLBACK_PRIORITY_COLOR;
}

const listOf = (state: PageState, kind: DefinitionKind) =>
  kind === 'tag' ? state.availableTags : state.availablePriorities;
const sameIgnoringCase = (a: string, b: string) => a.toLocaleLowerCase() === b.toLocaleLowerCase();

/** Appends a trimmed name unless it is empty or already defined ignoring case; true when added. */
export function addDefinition(state: PageState, kind: DefinitionKind, name: string): boolean {
  const trimmed = name.trim();
  const list = listOf(state, kind);
  if (!trimmed || list.some((entry) => sameIgnoringCase(entry, trimmed))) return false;
  list.push(trimmed);
  return true;
}

/**
 * Renames a definition and every note's use of it; a priority takes its colour along. Nothing
 * happens for an empty or unchanged name, or one equal ignoring case to another entry, so "work"
 * may become "Work". True when renamed.
 */
export function renameDefinition(state: PageState, kind: DefinitionKind, oldName: string, newName: string): boolean {
  const trimmed = newName.trim();
  const list = listOf(state, kind);
  const index = list.indexOf(oldName);
  if (index < 0 || !trimmed || trimmed === oldName) return false;
  if (list.some((entry, at) => at !== index && sameIgnoringCase(entry, trimmed))) return false;
  list[index] = trimmed;
  if (kind === 'tag') {
    for (const [path, tags] of Object.entries(state.selectedTagsByFile)) {
      if (!tags.includes(oldName)) continue;
      state.selectedTagsByFile[path] = [...new Set(tags.map((tag) => (tag === oldName ? trimmed : tag)))];
    }
  } else {
    if (oldName in state.priorityColors) {
      state.priorityColors[trimmed] = state.priorityColors[oldName];
      delete state.priorityColors[oldName];
    }
    for (const [path, priority] of Object.entries(state.priorityByFile)) {
      if (priority === oldName) state.priorityByFile[path] = trimmed;
    }
  }
  return true;
}

/** Removes a definition from the list and from every note; true when it was defined. */
export function removeDefinition(state: PageState, kind: DefinitionKind, name: string): boolean {
  const list = listOf(state, kind);
  const index = list.indexOf(name);
  if (index < 0) return false;
  list.splice(index, 1);
  if (kind === 'tag') {
    for (const [path, tags] of Object.entries(state.selectedTagsByFile)) {
      if (tags.includes(name)) state.selectedTagsByFile[path] = tags.filter((tag) => tag !== name);
    }
  } else {
    delete state.priorityColors[name];
    for (const [path, priority] of Object.entries(state.priorityByFile)) {
      if (priority === name) delete state.priorityByFile[path];
    }
  }
  return true;
}

/** Stores a colour for a defined priority; other priorities and invalid colours are ignored. */
export function setPriorityColor(state: PageState, priority: string, color: string): boolean {
  if (!state.availablePriorities.includes(priority) || !isPriorityColor(color)) return false;
  state.priorityColors[priority] = color;
  return true;
}

function renderAndSave(page: Page): void {
  page.render();
  page.features.startup.saveMetadata(page).catch((error: unknown) => {
    console.error('Could not save note metadata.', error);
    page.win.alert('Could not save note metadata.');
  });
}

/** The frame's definitions: the state changes above, a render and the metadata save. */
export function defaultDefinitions(): PageFeatures['definitions'] {
  return {
    add(page, kind, name) {
      if (addDefinition(page.state, kind, name)) renderAndSave(page);
    },
    rename(page, kind, oldName, newName) {
      if (renameDefinition(page.state, kind, oldName, newName)) renderAndSave(page);
    },
    async remove(page, kind, name) {
      let confirmed = false;
      try {
        confirmed = page.win.confirm(`Delete ${kind}?\n\nDelete "${name}" from all notes?`);
      } catch (error) {
        console.error('Could not ask for confirmation:', errorMessage(error));
      }
      if (confirmed && removeDefinition(page.state, kind, name)) renderAndSave(page);
    },
    setPriorityColor(page, priority, color) {
      if (setPriorityColor(page.state, priority, color)) renderAndSave(page);
    },
  };
}
