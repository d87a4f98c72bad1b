import { describe, expect, it } from 'vitest';
import { decodeEntities, displayTitle, titleFromText } from './titles';

describe('titleFromText', () => {
  it.each([
    ['# Heading', 'Heading'],
    ['\n\n   \n  ## Second line wins  \nthird', 'Second line wins'],
    ['   ### Three spaces', 'Three spaces'],
    ['> quoted', 'quoted'],
    ['- bullet item', 'bullet item'],
    ['12. numbered', 'numbered'],
    ['**bold** and _it_', 'bold and it'],
    ['see [the docs](http://x) now', 'see the docs now'],
    ['![pic](a.png) caption', 'caption'],
    ['use `code here` inline', 'use inline'],
    ['Tom &amp; Jerry &lt;3 &#65;&#x42; &bogus;', 'Tom & Jerry <3 AB &bogus;'],
    ['a | b ~ c', 'a b c'],
    ['title ```js', 'title'],
  ])('%j → %j', (text, title) => {
    expect(titleFromText(text, 'fallback')).toBe(title);
  });

  it.each([
    ['```js', 'Note name'],
    ['   ', 'Note name'],
    ['***', 'Note name'],
  ])('%j falls back to the file name', (text, fallback) => {
    expect(titleFromText(text, fallback)).toBe(fallback);
  });

  it('decodes entities in the fallback', () => {
    expect(titleFromText('', 'A &amp; B')).toBe('A & B');
  });

  it('keeps at most 64 characters, counting astral characters once', () => {
    const long = '😀'.repeat(70);
    expect(Array.from(titleFromText(long, 'x'))).toHaveLength(64);
    expect(titleFromText('x'.repeat(64), 'y')).toBe('x'.repeat(64));
  });
});

describe('displayTitle', () => {
  it('drops zero-width characters and falls back to the file name without .md', () => {
    expect(displayTitle({ path: '/n/Idea.md', previewTitle: '\u200b\u200c\ufeff' })).toBe('Idea');
    expect(displayTitle({ path: '/n/a.md', previewTitle: 'Hel\u200blo' })).toBe('Hello');
  });

  it('keeps markup characters as text', () => {
    expect(displayTitle({ path: '/n/<b>&.md', previewTitle: '' })).toBe('<b>&');
  });
});

describe('decodeEntities', () => {
  it.each([
    ['a&nbsp;b&apos;', "a\u00a0b'"],
    ['&#x10FFFF;', '\u{10ffff}'],
    ['&#x110000; &copy;', '&#x110000; &copy;'],
  ])('%j → %j', (text, decoded) => expect(decodeEntities(text)).toBe(decoded));
});
