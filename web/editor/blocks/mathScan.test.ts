import { describe, expect, it } from 'vitest';
import { blockMath, scanInlineMath, wholeDisplayMath } from './mathScan';

const expressions = (text: string) => scanInlineMath(text).map((match) => match.expression);

describe('scanInlineMath', () => {
  it.each([
    ['$x$', ['x']],
    ['$5 and $6', []],
    ['\\$x$', []],
    // The editor's document holds an escaped dollar as the dollar after a mark.
    ['\u2060$x$', []],
    ['\\\\$x$', ['x']],
    ['`$x$`', []],
    ['``a ` $x$`` then $y$', ['y']],
    ['`open only $x$', ['x']],
    ['$$x$$', []],
    ['a $x $ b$ c', ['x $ b']],
    ['$x\\$y$', ['x\\$y']],
    ['$ x$', []],
    ['$', []],
    ['cost $a+b$ and $c$.', ['a+b', 'c']],
    ['$x', []],
  ])('%j gives %j', (text, expected) => {
    expect(expressions(text)).toEqual(expected);
  });

  it('reports the dollars around the expression', () => {
    expect(scanInlineMath('a $x^2$ b')).toEqual([{ from: 2, to: 7, expression: 'x^2' }]);
  });
});

describe('display maths', () => {
  it.each([
    ['$$ a^2 $$', 'a^2'],
    ['  $$\na\n$$  ', 'a'],
    ['$$  $$', null],
    ['$$a$$ and $$b$$', null],
    ['x $$a$$', null],
  ])('whole paragraph %j → %j', (text, expected) => {
    expect(wholeDisplayMath(text)).toBe(expected);
  });

  it('finds formulas inside a paragraph before the inline ones, and leaves code alone', () => {
    const text = 'see $$a\nb$$ and $c$ but `$d$`';
    const code = { from: text.indexOf('`'), to: text.length };
    const found = blockMath(text, [code]);
    expect(found.whole).toBeNull();
    expect(found.display.map((match) => match.expression)).toEqual(['a\nb']);
    expect(found.inline.map((match) => match.expression)).toEqual(['c']);
  });

  it('ignores a formula that overlaps inline code given by the editor', () => {
    expect(blockMath('$x$ y', [{ from: 1, to: 2 }]).inline).toEqual([]);
  });
});
