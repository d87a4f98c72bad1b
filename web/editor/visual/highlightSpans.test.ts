import { describe, expect, it } from 'vitest';
import { highlightMarkersToSpans } from './highlightSpans';

const start = (color: string) => `\u2063BG:${color}\u2063`;
const end = '\u2063/BG\u2063';

describe('highlight markers back to spans', () => {
  it.each([
    ['plain text', 'plain text'],
    [`a ${start('#fc0')}warm${end} word`, 'a <span style="background-color:#fc0">warm</span> word'],
    [`- [ ] ${start('#A1B2C3')}task${end}`, '- [ ] <span style="background-color:#A1B2C3">task</span>'],
    [`${start('#fc0')}open to the end`, '<span style="background-color:#fc0">open to the end</span>'],
    [`stray${end} end`, 'stray end'],
    [`${start('#111')}one${end}\n${start('#222')}two${end}`, '<span style="background-color:#111">one</span>\n<span style="background-color:#222">two</span>'],
  ])('%j', (markdown, file) => {
    expect(highlightMarkersToSpans(markdown)).toBe(file);
  });
});
