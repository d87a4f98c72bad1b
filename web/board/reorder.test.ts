import { folder } from '../app/testing';
import { describe, expect, it } from 'vitest';
import { canReceiveFolder, insertBeside, orderedChildren, rootOrder } from './reorder';

describe('folder drops', () => {
  it.each([
    ['/r/a', '/r/b', true],
    ['/r/a', '/r/b/c', true],
    ['/r/a', '/q', true],
    ['/r/a', '/r/a', false],
    ['/r/a', '/r', false],
    ['/r/a', '/r/a/child', false],
    ['/r/a', '/r/ab', true],
  ])('%s into %s: %s', (dragged, target, expected) => {
    expect(canReceiveFolder(dragged, target)).toBe(expected);
  });

  it.each([
    [['a', 'b', 'c'], 'c', 'a', false, ['c', 'a', 'b']],
    [['a', 'b', 'c'], 'a', 'c', true, ['b', 'c', 'a']],
    [['a', 'b', 'c'], 'a', 'b', false, ['a', 'b', 'c']],
    [['a', 'b'], 'c', 'x', false, ['a', 'b', 'c']],
  ])('insertBeside(%j, %s, %s, after %s)', (list, moved, target, after, expected) => {
    expect(insertBeside(list, moved, target, after)).toEqual(expected);
  });

  it('orders children by the stored child order, hidden and new ones after', () => {
    const children = [folder('/p/a'), folder('/p/b'), folder('/p/c')];
    expect(orderedChildren(children, ['/p/c', '/gone', '/p/a']).map((child) => child.path)).toEqual(['/p/c', '/p/a', '/p/b']);
  });

  it('reorders user roots only', () => {
    const trees = [folder('/t', [], { isTutorial: true }), folder('/a'), folder('/b'), folder('/c'), folder('/trash', [], { isRecentlyDeleted: true })];
    expect(rootOrder(trees, '/c', '/a', false)).toEqual(['/c', '/a', '/b']);
    expect(rootOrder(trees, '/a', '/b', true)).toEqual(['/b', '/a', '/c']);
    expect(rootOrder(trees, '/a', '/a', true)).toBeNull();
    expect(rootOrder(trees, '/a', '/t', false)).toBeNull();
    expect(rootOrder(trees, '/gone', '/a', false)).toBeNull();
  });
});
