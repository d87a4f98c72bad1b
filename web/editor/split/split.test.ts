import { describe, expect, it } from 'vitest';

import { clampSplitPercent, percentAfterKey, percentAtPointer } from './divider';
import { followingScrollTop, ScrollSync, type ScrollMetrics, type SplitPane } from './scrollSync';

describe('the divider', () => {
  it.each([
    ['the middle of the column', 508, 100, 808, 51],
    ['beyond the left end stops at 25', 0, 100, 808, 25],
    ['beyond the right end stops at 75', 2000, 100, 808, 75],
    ['a shell narrower than the divider', 105, 100, 4, 75],
  ])('%s', (_name, x, left, width, expected) => {
    expect(percentAtPointer(x, left, width)).toBe(expected);
  });

  it.each([
    [44, 'ArrowRight', false, 45],
    [44, 'ArrowRight', true, 49],
    [44, 'ArrowLeft', true, 39],
    [26, 'ArrowLeft', true, 25],
    [74, 'ArrowRight', false, 75],
    [75, 'ArrowRight', true, 75],
    [44, 'Home', false, 25],
    [44, 'End', false, 75],
    [44, 'ArrowUp', false, null],
  ])('from %i, %s (Shift %s) gives %s', (current, key, shift, expected) => {
    expect(percentAfterKey(current, key, shift)).toBe(expected);
  });

  it('clamps saved values and rounds', () => {
    expect([clampSplitPercent(90), clampSplitPercent(10), clampSplitPercent(44.6), clampSplitPercent(NaN)]).toEqual([
      75, 25, 45, 25,
    ]);
  });
});

const metrics = (scrollTop: number, scrollHeight: number, clientHeight: number): ScrollMetrics => ({
  scrollTop,
  scrollHeight,
  clientHeight,
});

describe('scroll synchronisation', () => {
  it.each([
    ['same relative position', metrics(250, 600, 100), metrics(0, 1100, 100), 500],
    ['a pane that cannot scroll leads to the top', metrics(0, 100, 100), metrics(300, 1100, 100), 0],
    ['a target that cannot scroll stays at the top', metrics(250, 600, 100), metrics(0, 50, 100), null],
    ['within half a pixel nothing moves', metrics(250, 600, 100), metrics(500.4, 1100, 100), null],
  ])('%s', (_name, source, target, expected) => {
    expect(followingScrollTop(source, target)).toBe(expected);
  });

  const panes = (source: number, rendered: number): Record<SplitPane, ScrollMetrics> => ({
    source: metrics(source, 600, 100),
    rendered: metrics(rendered, 1100, 100),
  });

  it('follows the other pane once and ignores the echo of its own scroll', () => {
    const sync = new ScrollSync();
    const moves: Array<[SplitPane, number]> = [];
    const apply = (pane: SplitPane, top: number) => (moves.push([pane, top]), Math.round(top));
    sync.onScroll('source', panes(250, 0), apply);
    expect(moves).toEqual([['rendered', 500]]);
    // The rendered pane's scroll event that the program caused: no move back.
    sync.onScroll('rendered', panes(250, 500), apply);
    expect(moves).toHaveLength(1);
    // The user scrolls the rendered pane afterwards: the source follows.
    sync.onScroll('rendered', panes(250, 1000), apply);
    expect(moves.at(-1)).toEqual(['source', 500]);
  });

  it('a pane whose content is being replaced moves nothing; only the newest mark clears it', () => {
    const sync = new ScrollSync();
    const moves: Array<[SplitPane, number]> = [];
    const apply = (pane: SplitPane, top: number) => (moves.push([pane, top]), top);
    const first = sync.markReplacing('source');
    const second = sync.markReplacing('source');
    sync.onScroll('source', panes(250, 0), apply);
    expect(moves).toEqual([]);
    expect(sync.clearReplacing('source', first)).toBe(false);
    sync.onScroll('source', panes(250, 0), apply);
    expect(moves).toEqual([]);
    expect(sync.clearReplacing('source', second)).toBe(true);
    sync.onScroll('source', panes(250, 0), apply);
    expect(moves).toEqual([['rendered', 500]]);
  });
});
