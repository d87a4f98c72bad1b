import { confirmAction } from '../ui/dialogs';
import {
  addDefinition,
  deleteDefinition,
  renameDefinition,
  setPriorityColor,
  type MetadataModel,
} from './model';
import { showMetadataChange } from './render';
import type { Page, PageFeatures } from './types';

/**
 * What the settings lists do to the tag and priority definitions: the model's operation on the
 * page's metadata, then the parts that show definitions drawn again and the metadata save. A change of the priorities lists the
 * active folder again, since a list sorted by priority follows their order.
 */

async function commit(page: Page, next: MetadataModel | null, kind: 'tag' | 'priority'): Promise<void> {
  if (!next) return;
  page.state.metadata = next;
  const { features, state } = page;
  if (kind === 'priority' && state.library.folder) {
    try {
      await features.navigation.listFolder(page, state.library.folder);
    } catch (error) {
      console.error('Failed to reload notes', error);
    }
  }
  showMetadataChange(page);
  // The registered save reports its own failure.
  await features.startup.saveMetadata(page);
}

const report = (error: unknown) => console.error('Could not change the definitions.', error);

/**
 * The folder filter after a definition of its kind was renamed to `to`, or deleted (`to` null).
 * A filter still holding the old name would hide every note while its menu showed nothing chosen.
 */
export function filterAfterDefinitionChange(filter: readonly string[], from: string, to: string | null): string[] {
  return [...new Set(filter.flatMap((name) => (name !== from ? [name] : to === null ? [] : [to])))];
}

function followInFilter(page: Page, kind: 'tag' | 'priority', from: string, to: string | null): void {
  const { library } = page.state;
  const filter = kind === 'tag' ? library.folderFilterTags : library.folderFilterPriorities;
  if (!filter.includes(from)) return;
  const next = filterAfterDefinitionChange(filter, from, to);
  if (kind === 'tag') library.folderFilterTags = next;
  else library.folderFilterPriorities = next;
  page.scheduleAppStateSave();
}

/** The frame's definitions (a feature may register its own). */
export function defaultDefinitions(): PageFeatures['definitions'] {
  return {
    add(page, kind, name) {
      commit(page, addDefinition(page.state.metadata, kind, name), kind).catch(report);
    },
    rename(page, kind, oldName, newName) {
      const next = renameDefinition(page.state.metadata, kind, oldName, newName);
      if (next) followInFilter(page, kind, oldName, newName.trim());
      commit(page, next, kind).catch(report);
    },
    async remove(page, kind, name) {
      const confirmed = await confirmAction(page.doc, {
        title: `Delete ${kind}?`,
        message: `Delete "${name}" from all notes?`,
        confirmLabel: 'Delete',
        danger: true,
      });
      if (!confirmed) return;
      followInFilter(page, kind, name, null);
      await commit(page, deleteDefinition(page.state.metadata, kind, name), kind);
    },
    setPriorityColor(page, priority, color) {
      commit(page, setPriorityColor(page.state.metadata, priority, color), 'priority').catch(report);
    },
  };
}
