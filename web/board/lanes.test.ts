import type { JiraLane, SortContext } from '../app';
import { folder, note } from '../app/testing';
import { describe, expect, it } from 'vitest';
import { buildLanes, manualOrder, moveLaneKey, orderLanes, ordersAfterCardMove, unassignedKey } from './lanes';

const context = (pinned: string[] = []): SortContext => ({
  isPinned: (path) => pinned.includes(path),
  priorityOf: () => undefined,
  priorityOrder: [],
});

/** Notes named by letter, newer the later they come in `names`. */
const notes = (folderPath: string, names: string) =>
  [...names].map((name, index) => note(`${folderPath}/${name}.md`, { mtimeMs: index + 1 }));
const names = (files: readonly { path: string }[]) => files.map((file) => file.path.slice(file.path.lastIndexOf('/') + 1, -3)).join('');

describe('manual order', () => {
  it.each([
    ['no stored order: pinned first, then newest first', undefined, [], 'dcba'],
    ['listed notes first in their order, the rest newest first', ['a', 'c'], [], 'acdb'],
    ['pinned notes come first among the unlisted ones', ['b'], ['a'], 'badc'],
    ['stored paths of notes that are gone are skipped', ['x', 'b', 'b'], [], 'bdca'],
  ])('%s', (_name, order, pinned, expected) => {
    const files = notes('/f', 'abcd');
    const paths = order?.map((name) => `/f/${name}.md`);
    expect(names(manualOrder(files, paths, context(pinned.map((name) => `/f/${name}.md`))))).toBe(expected);
  });
});

describe('lanes of a board folder', () => {
  const board = folder('/b', [folder('/b/todo'), folder('/b/done')]);
  const listed = (own: string) =>
    new Map([
      ['/b', notes('/b', own)],
      ['/b/todo', notes('/b/todo', 't')],
      ['/b/done', notes('/b/done', 'd')],
    ]);
  const keys = (lanes: JiraLane[]) => lanes.map((lane) => lane.orderKey);

  it('puts the unassigned lane first, with its own counts, only when the folder holds notes', () => {
    const lanes = buildLanes(board, listed('xy'), undefined);
    expect(keys(lanes)).toEqual([unassignedKey('/b'), '/b/todo', '/b/done']);
    expect(lanes[0].folder).toMatchObject({ name: 'Unassigned', path: '/b', noteCount: 2, totalNoteCount: 2, children: [] });
    expect(keys(buildLanes(board, listed(''), undefined))).toEqual(['/b/todo', '/b/done']);
    expect(buildLanes(folder('/e'), new Map(), undefined)).toEqual([]);
  });

  it.each([
    ['both listed follow the order', ['/b/done', '/b/todo', '/b::unassigned'], ['/b/done', '/b/todo', '/b::unassigned']],
    ['unlisted unassigned lane goes first', ['/b/done'], ['/b::unassigned', '/b/done', '/b/todo']],
    ['listed lanes before unlisted ones; deleted keys ignored', ['/gone', '/b/done'], ['/b::unassigned', '/b/done', '/b/todo']],
  ])('orders lanes: %s', (_name, order, expected) => {
    expect(keys(orderLanes(buildLanes(board, listed('x'), undefined), order))).toEqual(expected);
  });

  it('moves a lane by swapping it with its neighbour, nothing at either end', () => {
    expect(moveLaneKey(['a', 'b', 'c'], 'b', -1)).toEqual(['b', 'a', 'c']);
    expect(moveLaneKey(['a', 'b', 'c'], 'b', 1)).toEqual(['a', 'c', 'b']);
    expect(moveLaneKey(['a', 'b', 'c'], 'a', -1)).toBeNull();
    expect(moveLaneKey(['a', 'b', 'c'], 'c', 1)).toBeNull();
  });
});

describe('manual orders after a card moved', () => {
  const lane = (path: string, files: string, unassigned = false): JiraLane => ({
    folder: folder(path),
    files: [...files].map((name) => note(`${path}/${name}.md`)),
    orderKey: unassigned ? unassignedKey(path) : path,
    isUnassigned: unassigned,
  });
  const lanes = [lane('/b', 'u', true), lane('/b/t', 'abc'), lane('/b/d', 'xy')];
  const short = (orders: Record<string, string[]>) =>
    Object.fromEntries(Object.entries(orders).map(([key, list]) => [key, list.map((path) => path.replace(/^.*\/(\w+)\.md$/, '$1')).join('')]));

  it.each([
    ['within a lane, before a card', { from: '/b/t/c.md', to: '/b/t/c.md', sourceFolder: '/b/t', targetFolder: '/b/t', placement: { kind: 'before', path: '/b/t/a.md' } }, { '/b/t': 'cab' }],
    ['within a lane, after a card', { from: '/b/t/a.md', to: '/b/t/a.md', sourceFolder: '/b/t', targetFolder: '/b/t', placement: { kind: 'after', path: '/b/t/b.md' } }, { '/b/t': 'bac' }],
    ['to another lane, at the end', { from: '/b/t/a.md', to: '/b/d/a.md', sourceFolder: '/b/t', targetFolder: '/b/d', placement: { kind: 'end' } }, { '/b/t': 'bc', '/b/d': 'xya' }],
    ['to another lane, before a card', { from: '/b/t/a.md', to: '/b/d/a.md', sourceFolder: '/b/t', targetFolder: '/b/d', placement: { kind: 'before', path: '/b/d/y.md' } }, { '/b/t': 'bc', '/b/d': 'xay' }],
    ['placed against a card that is gone: at the end', { from: '/b/t/a.md', to: '/b/d/a.md', sourceFolder: '/b/t', targetFolder: '/b/d', placement: { kind: 'after', path: '/b/d/q.md' } }, { '/b/t': 'bc', '/b/d': 'xya' }],
    ['to the unassigned lane: the board folder itself', { from: '/b/t/c.md', to: '/b/c.md', sourceFolder: '/b/t', targetFolder: '/b', placement: { kind: 'end' } }, { '/b/t': 'ab', '/b': 'uc' }],
  ] as const)('%s', (_name, move, expected) => {
    expect(short(ordersAfterCardMove(lanes, {}, move))).toEqual(expected);
  });

  it('keeps the stored order of a folder that is no lane, with the note put first', () => {
    const orders = ordersAfterCardMove(lanes, { '/other': ['/other/p.md', '/other/q.md'] }, {
      from: '/b/t/a.md',
      to: '/other/a.md',
      sourceFolder: '/b/t',
      targetFolder: '/other',
      placement: { kind: 'end' },
    });
    expect(short(orders)).toEqual({ '/b/t': 'bc', '/other': 'apq' });
  });
});
