import { describe, expect, it } from 'vitest';
import { holdKeys, typingKey } from './heldKeys';

const press = (target: EventTarget, key: string, init: KeyboardEventInit = {}) => {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(event);
  return event;
};

describe('keys held while another editor takes over', () => {
  it.each([
    ['a', {}, 'a'],
    ['A', { shiftKey: true }, 'A'],
    [' ', {}, ' '],
    ['é', {}, 'é'],
    ['😀', {}, '😀'],
    ['Enter', { shiftKey: true }, 'Enter'],
    ['Backspace', {}, 'Backspace'],
    ['n', { ctrlKey: true }, null],
    ['s', { metaKey: true }, null],
    ['f', { altKey: true }, null],
    ['Shift', { shiftKey: true }, null],
    ['ArrowDown', {}, null],
    ['Tab', {}, null],
    ['\n', {}, null],
    ['a', { isComposing: true }, null],
  ])('%j %j is held as %j', (key, init, held) => {
    expect(typingKey(new KeyboardEvent('keydown', { key, ...init }))?.key ?? null).toBe(held);
  });

  it('holds the typing keys from every element in order until it ends, and lets shortcuts and later keys through', () => {
    const field = document.createElement('input');
    document.body.append(field);
    const reached: string[] = [];
    document.addEventListener('keydown', (event) => reached.push(event.key));
    const hold = holdKeys(window);
    const typed = [press(field, 'H', { shiftKey: true }), press(document.body, 'i'), press(field, 'Enter')];
    expect(typed.every((event) => event.defaultPrevented)).toBe(true);
    expect(press(field, 'z', { ctrlKey: true }).defaultPrevented).toBe(false);
    expect(hold.end()).toEqual([
      { key: 'H', shiftKey: true },
      { key: 'i', shiftKey: false },
      { key: 'Enter', shiftKey: false },
    ]);
    expect(press(field, 'x').defaultPrevented).toBe(false);
    expect(reached).toEqual(['z', 'x']);
    field.remove();
  });
});
