import { afterEach, describe, expect, it } from 'vitest';
import { holdKeys, typeWhereFocused, typingKey, type HeldKey } from './heldKeys';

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

  it.each([
    ['the note text', '.text p', true, ['H', 'i']],
    ['the search field', '.search', false, []],
    ['a list item', '.item', false, []],
  ])('a click on %s (%s) while keys are held: held on %j, the keys held before it %j', (_, selector, keeps, before) => {
    document.body.innerHTML = '<div class="text"><p>x</p></div><input class="search"><div class="item" tabindex="0"></div>';
    const hold = holdKeys(window, (target) => Boolean(target.closest('.text')));
    press(document.body, 'H', { shiftKey: true });
    press(document.body, 'i');
    const target = document.querySelector(selector)!;
    target.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
    expect(hold.ended).toBe(!keeps);
    // Keys after a click elsewhere go where it put the focus; after one on the note text they wait with the rest.
    expect(press(target, 'x').defaultPrevented).toBe(keeps);
    expect(hold.end().map(({ key }) => key)).toEqual(keeps ? [...before, 'x'] : before);
  });
});

describe('held keys typed where the focus is', () => {
  const execCommand = document.execCommand;
  afterEach(() => {
    document.body.innerHTML = '';
    document.execCommand = execCommand;
  });

  const keys: HeldKey[] = ['a', 'b', 'Backspace', 'Enter', 'c'].map((key) => ({ key, shiftKey: false }));

  it.each([
    ['a search field', '<input type="search">', ['a', 'b', 'delete', 'Enter key', 'c']],
    ['a field with no type', '<input>', ['a', 'b', 'delete', 'Enter key', 'c']],
    ['a text area', '<textarea></textarea>', ['a', 'b', 'delete', '\n', 'c']],
    ['a read-only field', '<input readonly>', []],
    ['a disabled text area', '<textarea disabled></textarea>', []],
    ['a checkbox', '<input type="checkbox">', []],
    ['a button', '<button>OK</button>', []],
    ['a list item', '<div tabindex="0">Note</div>', []],
    ['an editor that takes them', '<div contenteditable="true"></div>', ['editor']],
    ['an editor that cannot take them', '<div contenteditable="true" data-refuses></div>', []],
    ['nothing', '', []],
  ])('%s types %j', (_, markup, typed) => {
    document.body.innerHTML = markup;
    const element = document.body.firstElementChild as HTMLElement | null;
    element?.focus();
    const done: string[] = [];
    // The test DOM has no editing commands: they are recorded, as the field's own keys would run them.
    document.execCommand = (command: string, _ui?: boolean, value?: string) => {
      done.push(command === 'insertText' ? value! : command);
      return true;
    };
    element?.addEventListener('keydown', (event) => done.push(`${(event as KeyboardEvent).key} key`));
    typeWhereFocused(document, keys, (given) => {
      if (element?.hasAttribute('data-refuses')) return false;
      done.push(given === keys ? 'editor' : 'other keys');
      return true;
    });
    expect(done).toEqual(typed);
  });
});
