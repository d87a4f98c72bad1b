import { describe, expect, it } from 'vitest';
import { fakeApi } from '../app/testing';
import { askForSpelling, askForSpellingOnFocus, checksSpelling } from './spelling';

describe('fields that check spelling', () => {
  // [markup, selector of the field, whether it checks spelling]
  const cases: [string, string, boolean][] = [
    ['<textarea spellcheck="true"></textarea>', 'textarea', true],
    ['<textarea></textarea>', 'textarea', true],
    ['<input spellcheck="false">', 'input', false],
    ['<input type="search">', 'input', true],
    ['<input type="checkbox">', 'input', false],
    ['<div spellcheck="false"><div contenteditable="true"></div></div>', '[contenteditable]', false],
    ['<div spellcheck="true"><div contenteditable="true"></div></div>', '[contenteditable]', true],
    ['<button></button>', 'button', false],
  ];
  it.each(cases)('%s', (markup, selector, expected) => {
    document.body.innerHTML = markup;
    expect(checksSpelling(document.querySelector(selector))).toBe(expected);
  });
});

describe('asking the shell', () => {
  it('asks once, on the first focus of a field that checks spelling', () => {
    const { api, calls } = fakeApi();
    document.body.innerHTML = '<input id="off" spellcheck="false"><button></button><textarea></textarea><input id="on">';
    askForSpellingOnFocus(document, api);
    (document.querySelector('#off') as HTMLElement).focus();
    document.querySelector('button')!.focus();
    expect(calls).toEqual([]);
    document.querySelector('textarea')!.focus();
    (document.querySelector('#on') as HTMLElement).focus();
    askForSpelling(api);
    expect(calls).toEqual(['enableSpellChecking()']);
  });

  it('does nothing where the shell has no spelling check', () => {
    const api = {} as Parameters<typeof askForSpelling>[0];
    expect(() => askForSpelling(api)).not.toThrow();
  });
});
