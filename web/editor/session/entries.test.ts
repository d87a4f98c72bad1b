import { describe, expect, it } from 'vitest';
import { note } from '../../app/testing';
import { previewTitleOf, refreshListedNote } from './entries';

describe('list entry of the edited note', () => {
  it.each([
    ['# Groceries\n\n- milk', 'Groceries'],
    ['\n   \n**Plan** for _May_', 'Plan for May'],
    ['', 'Shopping list'],
    ['```\ncode\n```', 'Shopping list'],
    ['- [ ] [call](https://x.example) Anna', '[ ] call Anna'],
    ['\r\n \r\t\r\nCarriage\rnext', 'Carriage'],
  ])('titles %j as %j', (text, title) => {
    expect(previewTitleOf('/n/Shopping list.md', text)).toBe(title);
  });

  it('updates every listed copy and reports a changed title once', () => {
    const listed = note('/n/a.md', { previewTitle: 'Old' });
    const onBoard = note('/n/a.md', { previewTitle: 'Old' });
    const other = note('/n/b.md', { previewTitle: 'Other' });
    expect(refreshListedNote([[listed, other], [onBoard]], '/n/a.md', '# New title', 42)).toBe('New title');
    expect([listed.previewTitle, onBoard.previewTitle, listed.mtimeMs, onBoard.mtimeMs]).toEqual(['New title', 'New title', 42, 42]);
    expect(other).toEqual(note('/n/b.md', { previewTitle: 'Other' }));
  });

  it('reports nothing when the title reads the same, and keeps the time without one', () => {
    const listed = note('/n/a.md', { previewTitle: 'Same', mtimeMs: 7 });
    expect(refreshListedNote([[listed]], '/n/a.md', 'Same\nmore text below')).toBeNull();
    expect(listed.mtimeMs).toBe(7);
  });
});
