import { describe, expect, it } from 'vitest';
import { mayHoldTable } from './crepe';

describe('a note that may hold a table', () => {
  it.each([
    ['| a | b |\n| --- | :-: |\n| 1 | 2 |', true],
    ['a | b\n--- | ---\n1 | 2', true],
    ['text\r\n|---|\r\n', true],
    ['Title\n---\n\ntext', false],
    ['- item\n- | pipe in text', false],
    ['', false],
  ])('%j: %s', (markdown, expected) => {
    expect(mayHoldTable(markdown)).toBe(expected);
  });
});
