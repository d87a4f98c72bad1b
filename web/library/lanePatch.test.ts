import type { MarkdownFile, Page } from '../app';
import { bootPage } from '../app/startup';
import { fakeApi, folder, note, settle } from '../app/testing';
import { libraryFeature } from './index';
import { setNotePriority, toggleNoteFavorite, toggleNotePin, toggleNoteTag } from './noteActions';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const notes = ['a', 'b', 'c', 'd'].map((name, index) => note(`/r/${name}.md`, { previewTitle: name.toUpperCase(), mtimeMs: 1000 - index }));

/** Boots the library on folder /r listing `listed()` (read on every listing). */
async function boot(listed: () => MarkdownFile[]) {
  document.body.innerHTML = '<div id="app"></div>';
  const fake = fakeApi({
    getTrees: [folder('/r')],
    getMetadata: { priorities: [{ name: 'High', color: '#f00' }], tags: ['work'] },
    listFiles: async () => listed().map((file) => ({ ...file })),
    saveMetadata: true,
  });
  window.notesApi = fake.api;
  const { page, started } = bootPage(window, libraryFeature);
  await started;
  await page.features.navigation.selectFolder(page, '/r');
  await settle();
  return { ...fake, page };
}

const items = (page: Page) => [...page.mount.querySelectorAll<HTMLElement>('.file-list [data-file]')];
const byPath = (page: Page) => new Map(items(page).map((item) => [decodeURIComponent(item.dataset.file ?? ''), item]));
const titles = (page: Page) => items(page).map((item) => item.querySelector('.file-item-title')?.textContent);

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  document.body.innerHTML = '';
});

describe('patching the note list', () => {
  it.each<[string, (page: Page, emit: (payload: unknown) => void, files: MarkdownFile[]) => Promise<void> | void, string[], string[]]>([
    [
      'an outside change to one note relists and redraws that entry',
      async (_page, emit, files) => {
        files[2] = { ...files[2]!, previewTitle: 'C changed' };
        emit({ action: 'changed', path: '/r/c.md', folderPath: '/r', mtimeMs: 998, size: 1 });
        await settle();
      },
      ['/r/c.md'],
      ['A', 'B', 'C changed', 'D'],
    ],
    ['a priority set on one note', (page) => setNotePriority(page, '/r/b.md', 'High'), ['/r/b.md'], ['A', 'B', 'C', 'D']],
    ['a tag toggled on one note', (page) => toggleNoteTag(page, '/r/d.md', 'work'), ['/r/d.md'], ['A', 'B', 'C', 'D']],
    ['a note made a favourite (shown in the folder bar only)', (page) => toggleNoteFavorite(page, '/r/c.md'), [], ['A', 'B', 'C', 'D']],
    ['a pinned note moves up under its heading; the others keep their elements', (page) => toggleNotePin(page, '/r/c.md'), ['/r/c.md'], ['C', 'A', 'B', 'D']],
    [
      'a tag definition added (no entry shows it)',
      async (page) => {
        page.features.definitions.add(page, 'tag', 'errands');
        await settle();
        expect(page.state.metadata.availableTags).toContain('errands');
      },
      [],
      ['A', 'B', 'C', 'D'],
    ],
    [
      'a priority definition renamed (the folder listed again)',
      async (page) => {
        page.features.definitions.rename(page, 'priority', page.state.metadata.availablePriorities[0]!, 'Top');
        await settle();
        expect(page.state.metadata.availablePriorities).toContain('Top');
      },
      [],
      ['A', 'B', 'C', 'D'],
    ],
  ])('%s', async (_name, change, redrawn, after) => {
    const files = notes.map((file) => ({ ...file }));
    const { page, listeners } = await boot(() => files);
    const before = byPath(page);
    expect([...before.keys()]).toEqual(notes.map((file) => file.path));
    const [list, tree, editor] = ['.file-list', '.tree', '.lane-editor'].map((selector) => page.mount.querySelector(selector));
    // The focus sits on an entry no change touches, and stays there.
    before.get('/r/a.md')!.focus();
    await change(page, (payload) => listeners.get('onNoteFileChanged')!(payload), files);
    expect(page.mount.querySelector('.file-list')).toBe(list);
    expect([page.mount.querySelector('.tree'), page.mount.querySelector('.lane-editor')]).toEqual([tree, editor]);
    expect(titles(page)).toEqual(after);
    const now = byPath(page);
    for (const [path, item] of before) {
      expect(now.get(path) === item, path).toBe(!redrawn.includes(path));
    }
    expect(document.activeElement).toBe(before.get('/r/a.md'));
  });

  it('keeps the focus on a redrawn entry, and follows it when it moves', async () => {
    const files = notes.map((file) => ({ ...file }));
    const { page } = await boot(() => files);
    byPath(page).get('/r/c.md')!.focus();
    toggleNotePin(page, '/r/c.md');
    expect(decodeURIComponent((document.activeElement as HTMLElement).dataset.file ?? '')).toBe('/r/c.md');
    expect(page.mount.querySelector('.file-list .is-pinned-section')).not.toBeNull();
  });

  it('draws a note that appeared and drops one that went, leaving the rest', async () => {
    let files = notes.map((file) => ({ ...file }));
    const { page, listeners } = await boot(() => files);
    const before = byPath(page);
    files = [...files.filter((file) => file.path !== '/r/b.md'), note('/r/e.md', { previewTitle: 'E', mtimeMs: 500 })];
    listeners.get('onNoteFileChanged')!({ action: 'changed', path: '/r/e.md', folderPath: '/r', mtimeMs: 500, size: 1 });
    await settle();
    expect(titles(page)).toEqual(['A', 'C', 'D', 'E']);
    const now = byPath(page);
    for (const path of ['/r/a.md', '/r/c.md', '/r/d.md']) expect(now.get(path), path).toBe(before.get(path));
  });

  it('redraws the list whole when it holds something its record does not describe', async () => {
    const files = notes.map((file) => ({ ...file }));
    const { page } = await boot(() => files);
    page.mount.querySelector('.file-list')!.insertAdjacentHTML('beforeend', '<div class="stray"></div>');
    files[0] = { ...files[0]!, previewTitle: 'A changed' };
    await page.features.navigation.listFolder(page, '/r');
    expect(page.features.lanes.patchList(page)).toBe(true);
    expect(titles(page)).toEqual(['A changed', 'B', 'C', 'D']);
    expect(page.mount.querySelector('.file-list .stray')).toBeNull();
  });
});
