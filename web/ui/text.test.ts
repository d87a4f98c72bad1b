import { describe, expect, it } from 'vitest';
import { errorMessage, escapeHtml } from './text';

it('escapes the five markup characters', () => {
  expect(escapeHtml(`<a href="x" title='y'>&amp;</a>`)).toBe(
    '&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;amp;&lt;/a&gt;',
  );
});

describe('errorMessage', () => {
  it.each([
    [new Error('Disk full.'), 'Disk full.'],
    [new Error(''), 'Unknown error.'],
    ['  Path is outside the configured folders. ', '  Path is outside the configured folders. '],
    ['   ', 'Unknown error.'],
    [null, 'Unknown error.'],
    [{ message: 42 }, 'Unknown error.'],
    [42, 'Unknown error.'],
  ])('%j gives %j', (error, expected) => {
    expect(errorMessage(error)).toBe(expected);
  });
});
