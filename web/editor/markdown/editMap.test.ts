import { EditMap } from 'micromark-util-edit-map';
import { describe, expect, it } from 'vitest';

import { installLinearEditMap } from './editMap';

type Events = Parameters<EditMap['consume']>[0];

// Captured before the module replaces it, so the cases compare against the reader's own step.
const libraryConsume = EditMap.prototype.consume;

/** Stand-ins for events: only their identity and order matter to the edits. */
const events = (...names: string[]) => names.map((name) => ['enter', { type: name }, {}]) as unknown as Events;
const names = (list: Events) => list.map((event) => (event[1] as { type: string }).type).join(' ');

type Edit = [at: number, remove: number, add: string[], before?: boolean];

function edited(consume: EditMap['consume'], edits: Edit[]): string {
  const list = events('a', 'b', 'c', 'd', 'e', 'f', 'g', 'h');
  const map = new EditMap();
  for (const [at, remove, add, before] of edits) {
    if (before) map.addBefore(at, remove, events(...add));
    else map.add(at, remove, events(...add));
  }
  consume.call(map, list);
  // The map is empty afterwards: consuming again changes nothing.
  consume.call(map, list);
  return names(list);
}

describe('the reader applying its event edits', () => {
  installLinearEditMap();

  it('replaced the step', () => {
    expect(EditMap.prototype.consume).not.toBe(libraryConsume);
  });

  it.each<[string, Edit[], string]>([
    ['no edits', [], 'a b c d e f g h'],
    ['insert at the start', [[0, 0, ['x']]], 'x a b c d e f g h'],
    ['insert at the end', [[8, 0, ['x']]], 'a b c d e f g h x'],
    ['remove in the middle', [[2, 3, []]], 'a b f g h'],
    ['exits moved before the last chunk', [[6, 0, ['x', 'y']], [7, 1, []]], 'a b c d e f x y g'],
    ['edits given out of order', [[6, 1, ['y']], [1, 1, ['x']]], 'a x c d e f y h'],
    ['two edits at one index merge', [[3, 1, ['x']], [3, 1, ['y']]], 'a b c x y f g h'],
    ['an addition put before an earlier one', [[3, 0, ['x']], [3, 0, ['y'], true]], 'a b c y x d e f g h'],
    ['a removal running past the next edit stops at it', [[1, 5, ['x']], [3, 1, ['y']], [5, 0, ['z']]], 'a x y e z f g h'],
    ['a removal past the end', [[6, 9, ['x']]], 'a b c d e f x'],
  ])('%s', (_name, edits, expected) => {
    expect(edited(libraryConsume, edits)).toBe(expected);
    expect(edited(EditMap.prototype.consume, edits)).toBe(expected);
  });
});
