import type { FolderNode } from '../app';
import { folder, note } from '../app/testing';
import { audioIndicatorFolder, favoriteEntries, filterTrees, hasEmptyFolder, notePassesFilter, orderChildren, searchTree, visibleChildren } from './tree';
import { describe, expect, it } from 'vitest';

/** A tree as text: "path(direct/total)" with children in brackets. */
const show = (nodes: FolderNode[]): string =>
  nodes
    .map((node) => `${node.path}(${node.noteCount}/${node.totalNoteCount})${node.children.length ? `[${show(node.children)}]` : ''}`)
    .join(' ');

const trees = [
  folder('/t', [folder('/t/a')], { isTutorial: true }),
  folder('/r', [folder('/r/b', [folder('/r/b/deep')]), folder('/r/c'), folder('/r/empty', [], { noteCount: 0, totalNoteCount: 0 })]),
  folder('/s'),
];

describe('folder filter', () => {
  const metadata = {
    priorityByFile: { '/r/b/deep/n.md': 'high', '/s/x.md': 'low' },
    selectedTagsByFile: { '/r/c/m.md': ['work'], '/s/y.md': ['idea'], '/r/b/deep/n.md': ['idea'] },
  };

  it.each([
    [{ priorities: [], tags: [] }, '/t[/t/a] /r[/r/b[/r/b/deep] /r/c /r/empty] /s'],
    [{ priorities: ['high'], tags: [] }, '/t /r[/r/b[/r/b/deep]]'],
    [{ priorities: [], tags: ['work'] }, '/t /r[/r/c]'],
    [{ priorities: ['high'], tags: ['idea'] }, '/t /r[/r/b[/r/b/deep]]'],
    [{ priorities: ['none'], tags: ['idea', 'work'] }, '/t /r[/r/c] /s'],
    [{ priorities: ['medium'], tags: [] }, '/t'],
  ])('%j keeps %s', (filter, expected) => {
    const text = (nodes: FolderNode[]): string =>
      nodes.map((node) => `${node.path}${node.children.length ? `[${text(node.children)}]` : ''}`).join(' ');
    expect(text(filterTrees(trees, filter, metadata))).toBe(expected);
  });

  it('keeps the unfiltered counts', () => {
    const kept = filterTrees([folder('/r', [], { noteCount: 4, totalNoteCount: 9 })], { priorities: ['high'], tags: [] }, {
      priorityByFile: { '/r/n.md': 'high' },
      selectedTagsByFile: {},
    });
    expect(show(kept)).toBe('/r(4/9)');
  });

  it('a note passes on its priority, "none" without one, and on any shared tag', () => {
    const md = { priorityByFile: { '/a.md': 'now' }, selectedTagsByFile: { '/a.md': ['x', 'y'] } };
    expect(notePassesFilter('/a.md', { priorities: ['now'], tags: ['y'] }, md)).toBe(true);
    expect(notePassesFilter('/a.md', { priorities: ['none'], tags: [] }, md)).toBe(false);
    expect(notePassesFilter('/b.md', { priorities: ['none'], tags: [] }, md)).toBe(true);
    expect(notePassesFilter('/b.md', { priorities: [], tags: ['x'] }, md)).toBe(false);
  });
});

describe('children', () => {
  const parent = folder('/p', [folder('/p/a'), folder('/p/b', [], { totalNoteCount: 0 }), folder('/p/c')]);

  it.each([
    [undefined, '/p/a /p/b /p/c'],
    [['/p/c', '/p/a'], '/p/c /p/a /p/b'],
    [['/p/gone', '/p/b'], '/p/b /p/a /p/c'],
  ])('order %j gives %s', (order, expected) => {
    expect(orderChildren(parent.children, order).map((child) => child.path).join(' ')).toBe(expected);
  });

  it('hides children without notes only when asked', () => {
    expect(visibleChildren(parent, true).map((child) => child.path)).toEqual(['/p/a', '/p/c']);
    expect(visibleChildren(parent, false)).toHaveLength(3);
  });

  it('finds an empty folder anywhere below a root, but not an empty root', () => {
    expect(hasEmptyFolder(trees)).toBe(true);
    expect(hasEmptyFolder([folder('/x', [], { totalNoteCount: 0 })])).toBe(false);
    expect(hasEmptyFolder([folder('/x', [folder('/x/y', [folder('/x/y/z', [], { totalNoteCount: 0 })])])])).toBe(true);
  });
});

describe('searchTree', () => {
  it('keeps folders with results, counts them, and follows the child order', () => {
    const results = [note('/r/b/deep/1.md'), note('/r/b/deep/2.md'), note('/r/c/3.md'), note('/r/4.md')];
    const tree = searchTree(trees, results, { '/r': ['/r/c'] });
    expect(show(tree)).toBe('/r(1/4)[/r/c(1/1) /r/b(0/2)[/r/b/deep(2/2)]]');
  });

  it('is empty without results', () => {
    expect(searchTree(trees, [], {})).toEqual([]);
  });
});

describe('favoriteEntries', () => {
  it('lists folders then notes, each by title with digits by value', () => {
    const entries = favoriteEntries(
      [folder('/r', [folder('/r/Zeta'), folder('/r/alpha')])],
      { '/r/Zeta': true, '/r/alpha': true, '/gone/Beta': true, '/r/off': false },
      { '/r/n10.md': true, '/r/n9.md': true, '/r/x.md': true },
      { '/r/x.md': 'Äpfel' },
      'en',
    );
    expect(entries.map((entry) => `${entry.kind}:${entry.title}`)).toEqual([
      'folder:alpha',
      'folder:Beta',
      'folder:Zeta',
      'file:Äpfel',
      'file:n9',
      'file:n10',
    ]);
  });
});

describe('audioIndicatorFolder', () => {
  it.each([
    [[], '/r/b/deep'],
    [['/r/b'], '/r/b'],
    [['/r'], '/r'],
  ])('collapsed %j shows it on %s', (collapsed, expected) => {
    expect(audioIndicatorFolder(trees, '/r/b/deep', new Set(collapsed))).toBe(expected);
  });

  it('is nowhere for a folder outside the trees', () => {
    expect(audioIndicatorFolder(trees, '/elsewhere', new Set())).toBeNull();
  });
});
