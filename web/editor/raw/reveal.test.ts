import { describe, expect, it } from 'vitest';

import { scrollTopToReveal } from './reveal';

describe('scrollTopToReveal', () => {
  it.each([
    ['a band in view keeps the position', 100, 400, 200, 220, 100],
    ['a band touching both edges is in view', 100, 400, 100, 500, 100],
    ['a band below the view brings its bottom to the lower edge', 0, 400, 40000, 40020, 39620],
    ['a band above the view brings its top to the upper edge', 5000, 400, 1200, 1220, 1200],
    ['a band that starts above and ends in view shows its top', 500, 400, 480, 520, 480],
    ['a band taller than the view shows its top', 0, 400, 1000, 1600, 1000],
    ['never scrolls above the start', 50, 400, -10, 10, 0],
  ])('%s', (_name, current, height, top, bottom, expected) => {
    expect(scrollTopToReveal(current, height, top, bottom)).toBe(expected);
  });
});
