import { describe, expect, it } from 'vitest';
import type { ICloudInventoryEntry } from '../../app';
import { buildInventoryTree, inventorySummary, inventoryTree, leafDetail, orderedChildren } from './inventoryTree';

const entry = (path: string, kind: ICloudInventoryEntry['kind'], lastEditedAtMs: number | null = null): ICloudInventoryEntry => ({
  path,
  kind,
  lastEditedAtMs,
});

function outline(tree: ReturnType<typeof inventoryTree>, depth = 0): string[] {
  const { folders, leaves } = orderedChildren(tree);
  const pad = '  '.repeat(depth);
  return [
    `${pad}${tree.name}/`,
    ...folders.flatMap((folder) => outline(folder, depth + 1)),
    ...leaves.map((leaf) => `${pad}  ${leaf.key}`),
  ];
}

describe('the iCloud inventory tree', () => {
  it('puts subfolders first in natural order, then files before notes, and makes the folders along a path', () => {
    const tree = inventoryTree('Work', [
      entry('Plans/Item 10.md', 'note'),
      entry('Plans/item 9.md', 'note'),
      entry('Plans/item 9.md', 'file'),
      entry('Plans/Deep/inner/x.png', 'file'),
      entry('archive', 'folder'),
      entry('Éte', 'folder'),
      entry('top.md', 'note'),
    ]);
    expect(outline(tree)).toEqual([
      'Work/',
      '  archive/',
      '  Éte/',
      '  Plans/',
      '    Deep/',
      '      inner/',
      '        file:x.png',
      '    file:item 9.md',
      '    note:item 9.md',
      '    note:Item 10.md',
      '  note:top.md',
    ]);
  });

  it('skips entries without a path but counts them, and a later entry of the same key replaces the earlier', () => {
    const entries = [entry('', 'note'), entry('///', 'file'), entry('a.md', 'note', null), entry('/a.md/', 'note', 5)];
    expect(outline(inventoryTree('W', entries))).toEqual(['W/', '  note:a.md']);
    expect(inventoryTree('W', entries).leaves.get('note:a.md')?.lastEditedAtMs).toBe(5);
    expect(inventorySummary(entries)).toBe(' — current iCloud inventory: 0 folders, 3 notes, 1 file.');
    expect(inventorySummary([entry('x', 'folder')])).toBe(' — current iCloud inventory: 1 folder, 0 notes, 0 files.');
  });

  it('shows the edit time in US English on the 24-hour clock, or the kind when there is none', () => {
    const when = new Date(2026, 2, 5, 21, 7).getTime();
    expect(leafDetail({ key: 'note:a', name: 'a', kind: 'note', lastEditedAtMs: when })).toMatch(/^edited March 5, 2026.*21:07$/);
    expect(leafDetail({ key: 'file:a', name: 'a', kind: 'file', lastEditedAtMs: null })).toBe('file');
  });

  it('draws open folders and escaped names', () => {
    const markup = buildInventoryTree('<W>', [entry('<b>.md', 'note')]);
    expect(markup).toContain('role="tree" aria-label="Items stored in iCloud"');
    expect(markup).toContain('class="icloud-inventory-folder is-root" role="treeitem" open><summary>&lt;W&gt;</summary>');
    expect(markup).toContain('class="icloud-inventory-leaf is-note"');
    expect(markup).toContain('&lt;b&gt;.md');
    expect(markup).not.toContain('<b>');
  });
});
