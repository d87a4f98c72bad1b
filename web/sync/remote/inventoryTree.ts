import { formatDateTime, type ICloudInventoryEntry } from '../../app';
import { escapeHtml } from '../../ui/text';

/** The iCloud records of one root arranged as the folders they sit in. Pure. */

export interface InventoryLeaf {
  key: string;
  name: string;
  kind: 'note' | 'file';
  lastEditedAtMs: number | null;
}

export interface InventoryFolder {
  name: string;
  folders: Map<string, InventoryFolder>;
  leaves: Map<string, InventoryLeaf>;
}

// Made on first use: building an Intl object at start has the engine load locale data that
// only the inventory panel needs.
let collator: Intl.Collator | undefined;
const compareNames = (a: string, b: string) =>
  (collator ??= new Intl.Collator('en', { sensitivity: 'base', numeric: true })).compare(a, b);

function newFolder(name: string): InventoryFolder {
  return { name, folders: new Map(), leaves: new Map() };
}

function folderAt(top: InventoryFolder, parts: readonly string[]): InventoryFolder {
  let folder = top;
  for (const part of parts) {
    let next = folder.folders.get(part);
    if (!next) {
      next = newFolder(part);
      folder.folders.set(part, next);
    }
    folder = next;
  }
  return folder;
}

/** The tree under a top folder named after the workspace; entries without a path are left out. */
export function inventoryTree(workspaceName: string, entries: readonly ICloudInventoryEntry[]): InventoryFolder {
  const top = newFolder(workspaceName);
  for (const entry of entries) {
    const parts = String(entry.path ?? '').split('/').filter((part) => part !== '');
    if (parts.length === 0) continue;
    if (entry.kind === 'folder') {
      folderAt(top, parts);
      continue;
    }
    if (entry.kind !== 'note' && entry.kind !== 'file') continue;
    const name = parts[parts.length - 1];
    const key = `${entry.kind}:${name}`;
    const lastEditedAtMs = typeof entry.lastEditedAtMs === 'number' ? entry.lastEditedAtMs : null;
    folderAt(top, parts.slice(0, -1)).leaves.set(key, { key, name, kind: entry.kind, lastEditedAtMs });
  }
  return top;
}

/** Subfolders by name, then leaves by key, so every file comes before every note. */
export function orderedChildren(folder: InventoryFolder): { folders: InventoryFolder[]; leaves: InventoryLeaf[] } {
  return {
    folders: [...folder.folders.values()].sort((a, b) => compareNames(a.name, b.name)),
    leaves: [...folder.leaves.values()].sort((a, b) => compareNames(a.key, b.key)),
  };
}

export function leafDetail(leaf: InventoryLeaf): string {
  return leaf.lastEditedAtMs === null ? leaf.kind : `edited ${formatDateTime(leaf.lastEditedAtMs)}`;
}

const plural = (count: number, word: string) => `${count} ${word}${count === 1 ? '' : 's'}`;

/** The line after the workspace name; every entry counts, also one without a path. */
export function inventorySummary(entries: readonly ICloudInventoryEntry[]): string {
  const count = (kind: string) => entries.filter((entry) => entry.kind === kind).length;
  return ` — current iCloud inventory: ${plural(count('folder'), 'folder')}, ${plural(count('note'), 'note')}, ${plural(count('file'), 'file')}.`;
}

function folderMarkup(folder: InventoryFolder, isRoot: boolean): string {
  const { folders, leaves } = orderedChildren(folder);
  const items = [
    ...folders.map((child) => `<li>${folderMarkup(child, false)}</li>`),
    ...leaves.map(
      (leaf) =>
        `<li class="icloud-inventory-leaf is-${leaf.kind}" role="treeitem"><span>${escapeHtml(leaf.name)}</span> <small>${escapeHtml(
          leafDetail(leaf),
        )}</small></li>`,
    ),
  ].join('');
  return `<details class="icloud-inventory-folder${isRoot ? ' is-root' : ''}" role="treeitem" open><summary>${escapeHtml(
    folder.name,
  )}</summary><ul role="group">${items}</ul></details>`;
}

/** The tree as the dialog draws it. */
export function buildInventoryTree(workspaceName: string, entries: readonly ICloudInventoryEntry[]): string {
  return `<div class="icloud-inventory-tree" role="tree" aria-label="Items stored in iCloud">${folderMarkup(
    inventoryTree(workspaceName, entries),
    true,
  )}</div>`;
}
