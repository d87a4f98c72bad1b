import { describe, expect, it } from 'vitest';
import { availableWidth, boardLayout, laneWidth, resizedBoard, revealedBoardWidth } from './widths';

describe('board widths', () => {
  it('takes the folder bar and the resizers off the window width', () => {
    expect(availableWidth(1200, 300, false)).toBe(898);
    expect(availableWidth(1200, 300, true)).toBe(1199);
  });

  it.each([
    ['editor hidden: the board takes all', 900, 496, true, { board: 900, editor: 0 }],
    ['stored width within the limits', 900, 496, false, { board: 496, editor: 404 }],
    ['too wide: the editor keeps 290 px', 900, 800, false, { board: 610, editor: 290 }],
    ['too narrow: the board keeps its minimum', 900, 100, false, { board: 246, editor: 654 }],
    ['a window too small for both: minimum board, minimum editor', 400, 496, false, { board: 246, editor: 290 }],
  ])('%s', (_name, available, stored, hidden, expected) => {
    expect(boardLayout(available, stored, hidden)).toEqual(expected);
  });

  it.each([
    ['a small drag keeps the editor', 900, 496, 40, { boardWidth: 536, editorHidden: false }],
    ['past the editor minimum the editor hides', 900, 496, 200, { boardWidth: 900, editorHidden: true }],
    ['narrower than the minimum stops there', 900, 496, -400, { boardWidth: 246, editorHidden: false }],
  ])('resizing the board: %s', (_name, available, start, travel, expected) => {
    expect(resizedBoard(available, start, travel)).toEqual(expected);
  });

  it('brings the editor back at its minimum width', () => {
    expect(revealedBoardWidth(900)).toBe(610);
    expect(revealedBoardWidth(400)).toBe(246);
  });

  it('widens lanes by the chosen factor, unknown choices as slim', () => {
    expect([laneWidth('slim'), laneWidth('medium'), laneWidth('large'), laneWidth('double')]).toEqual([218, 327, 436, 218]);
  });
});
