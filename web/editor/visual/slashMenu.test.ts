import { describe, expect, it } from 'vitest';
import { placeSlashMenu, scrollIntoList } from './slashMenu';

/** A pane from y 0 to 600 and x 0 to 800; its usable box is 8 px in from each side. */
const PANE = { left: 0, top: 0, right: 800, bottom: 600 };
const caretAt = (left: number, top: number) => ({ left, top, right: left, bottom: top + 20 });
/** A menu 300 wide and 260 high, 200 of it the group list, capped at 420 by the style sheet. */
const MENU = { width: 300, height: 260, listHeight: 200, listCap: 420 };
const TALL = { width: 300, height: 460, listHeight: 400, listCap: 420 };

describe('slash menu placement', () => {
  it.each([
    // name, menu, caret top, expected top, list max height, above
    ['room below', MENU, 100, 130, 402, false],
    ['too little room below, more above', MENU, 450, 180, 372, true],
    ['a tall menu with more room below stays below, its list cut', TALL, 250, 280, 252, false],
    ['a tall menu with more room above goes above, its list cut', TALL, 350, 8, 272, true],
  ])('%s', (_name, menu, caretTop, top, listMaxHeight, above) => {
    expect(placeSlashMenu(caretAt(50, caretTop), PANE, menu)).toEqual({ left: 50, top, listMaxHeight, above });
  });

  it('keeps a tall menu inside the pane wherever the caret is', () => {
    for (let caretTop = 20; caretTop < 580; caretTop += 40) {
      const placed = placeSlashMenu(caretAt(50, caretTop), PANE, TALL);
      const height = TALL.height - TALL.listHeight + Math.min(TALL.listHeight, placed.listMaxHeight);
      expect(placed.top, `caret at ${caretTop}`).toBeGreaterThanOrEqual(8);
      expect(placed.top + height, `caret at ${caretTop}`).toBeLessThanOrEqual(592);
    }
  });

  it.each([
    ['at the caret', 200, 200],
    ['pulled back from the right edge', 700, 800 - 8 - 300],
    ['kept off the left edge', 2, 8],
  ])('left edge %s', (_name, caretLeft, left) => {
    expect(placeSlashMenu(caretAt(caretLeft, 100), PANE, MENU).left).toBe(left);
  });

  it('never cuts the list to nothing in a very low pane', () => {
    const placed = placeSlashMenu(caretAt(50, 20), { ...PANE, bottom: 90 }, MENU);
    expect(placed.listMaxHeight).toBe(40);
  });
});

describe('hovered item kept in view', () => {
  const list = { top: 100, bottom: 300 };
  it.each([
    ['inside', { top: 150, bottom: 180 }, 0],
    ['below the list', { top: 290, bottom: 320 }, 24],
    ['above the list', { top: 80, bottom: 110 }, -24],
    ['taller than the list: its top wins', { top: 90, bottom: 400 }, -14],
  ])('%s', (_name, item, delta) => {
    expect(scrollIntoList(item, list)).toBe(delta);
  });
});
