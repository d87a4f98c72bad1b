import { describe, expect, it } from 'vitest';
import { applySelectionClick, type RangeStart, type SelectionState } from './selection';

const shown = ['a', 'b', 'c', 'd', 'e'];
const noStart: RangeStart = { focusedAtShift: '', openAtShift: '', open: '' };

describe('applySelectionClick', () => {
  it.each<[string, SelectionState, { toggle?: boolean; range?: boolean }, string, Partial<RangeStart>, string, string]>([
    ['plain click', { selected: ['a', 'b'], anchor: 'a' }, {}, 'c', {}, 'c', 'c'],
    ['ctrl adds', { selected: ['a'], anchor: 'a' }, { toggle: true }, 'c', {}, 'a c', 'c'],
    ['ctrl removes', { selected: ['a', 'c'], anchor: 'a' }, { toggle: true }, 'c', {}, 'a', 'c'],
    ['ctrl drops hidden', { selected: ['x', 'a'], anchor: 'a' }, { toggle: true }, 'b', {}, 'a b', 'b'],
    ['shift from focus', { selected: [], anchor: 'a' }, { range: true }, 'b', { focusedAtShift: 'd', open: 'e' }, 'b c d', 'a'],
    ['shift from open at shift', { selected: [], anchor: 'a' }, { range: true }, 'e', { openAtShift: 'c', open: 'a' }, 'c d e', 'a'],
    ['shift from anchor', { selected: [], anchor: 'b' }, { range: true }, 'd', { open: 'e' }, 'b c d', 'b'],
    ['shift without anchor from the open note', { selected: [], anchor: '' }, { range: true }, 'd', { open: 'b' }, 'b c d', ''],
    ['shift with nothing: the note alone', { selected: [], anchor: '' }, { range: true }, 'c', {}, 'c', ''],
    ['shift from a hidden start', { selected: ['a'], anchor: 'x' }, { range: true }, 'c', {}, 'c', 'x'],
    ['ctrl+shift adds the range', { selected: ['a', 'x'], anchor: 'c' }, { toggle: true, range: true }, 'e', {}, 'a c d e', 'c'],
  ])('%s', (_name, current, keys, path, start, selected, anchor) => {
    const next = applySelectionClick(
      current,
      { path, toggle: keys.toggle ?? false, range: keys.range ?? false },
      shown,
      { ...noStart, ...start },
    );
    expect(next.selected.join(' ')).toBe(selected);
    expect(next.anchor).toBe(anchor);
  });
});
