import type { FeatureSet, Page } from '../app';
import { bootPage } from '../app/startup';
import { rewriteFolderPaths } from '../app';
import { fakeApi, folder, note, settle } from '../app/testing';
import { editorFeature } from './index';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const notes = ['a', 'b', 'c'].map((name) => note(`/r/${name}.md`));

/**
 * A note-list stand-in: a folder bar item and one item per listed note, marked active as drawn.
 * Its change shown marks the items in place where it draws a list (the editor lane drawn again
 * where asked), else renders the page. Each change records the open note, with a mark where the
 * editor lane was not asked for.
 */
function library(patches: string[], listDrawn: boolean): FeatureSet {
  const item = (path: string, active: boolean) => `<div class="file-item${active ? ' is-active' : ''}" tabindex="-1" data-file="${encodeURIComponent(path)}">${path}</div>`;
  return {
    name: 'library',
    views: {
      tree: () => '<div tabindex="-1" data-folder="%2Fr">r</div>',
      list: (ctx) => ctx.state.library.files.map((file) => item(file.path, file.path === ctx.state.note.path)).join(''),
    },
    lanes: {
      showLibraryChange(page, options) {
        patches.push(`${page.state.note.path}${options?.editorLane ? '' : ' (lanes only)'}`);
        if (!listDrawn) {
          page.render();
          return;
        }
        for (const element of page.mount.querySelectorAll<HTMLElement>('.file-list [data-file]')) {
          element.classList.toggle('is-active', decodeURIComponent(element.dataset.file ?? '') === page.state.note.path);
        }
        if (options?.editorLane) page.renderEditorLane();
      },
    },
  };
}

async function boot(listDrawn: boolean) {
  document.body.innerHTML = '<div id="app"></div>';
  const fake = fakeApi({
    getTrees: [folder('/r')],
    listFiles: notes,
    readFile: async (path: string) => `# ${path}\n\nSome text.\n`,
    createNote: async (folderPath: string) => note(`${folderPath}/d.md`),
  });
  window.notesApi = fake.api;
  const patches: string[] = [];
  const { page, started } = bootPage(window, library(patches, listDrawn), editorFeature);
  await started;
  page.state.library.folder = '/r';
  page.state.library.files = notes.map((file) => ({ ...file }));
  page.render();
  await page.features.navigation.openNote(page, '/r/a.md');
  await settle();
  patches.length = 0;
  return { page, patches, calls: fake.calls };
}

/** The elements outside the editor lane that a full render would replace. */
const outsideEditor = (page: Page) => [
  ...page.mount.querySelectorAll('.lane-tree, .tree [data-folder], .lane-list, .file-toolbar, .file-list, .file-list [data-file]'),
];
const editorLane = (page: Page) => page.mount.querySelector<HTMLElement>('.lane-editor')!;
const activePaths = (page: Page) => [...page.mount.querySelectorAll<HTMLElement>('.file-list .is-active')].map((item) => decodeURIComponent(item.dataset.file ?? ''));

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  document.body.innerHTML = '';
  delete window.notesApi;
  vi.restoreAllMocks();
});

describe('switching the open note', () => {
  it('patches the library lanes and draws the editor lane again, nothing else', async () => {
    const { page, patches } = await boot(true);
    const kept = outsideEditor(page);
    expect(kept.length).toBeGreaterThan(5);
    const laneBefore = editorLane(page);
    expect(activePaths(page)).toEqual(['/r/a.md']);
    await page.features.navigation.openNote(page, '/r/b.md');
    await settle();
    const now = outsideEditor(page);
    // Element by element: `toEqual` compares DOM nodes by their markup only.
    expect(now.length).toBe(kept.length);
    now.forEach((element, index) => expect(element).toBe(kept[index]));
    kept.forEach((element) => expect(element.isConnected).toBe(true));
    expect(patches).toEqual(['/r/b.md']);
    expect(activePaths(page)).toEqual(['/r/b.md']);
    expect(editorLane(page)).not.toBe(laneBefore);
    expect(editorLane(page).dataset.note).toBe(encodeURIComponent('/r/b.md'));
    expect(page.state.note.text).toBe('# /r/b.md\n\nSome text.\n');
  });

  it('a note created in the folder: the library lanes patched, the editor lane drawn for it', async () => {
    const { page, patches } = await boot(true);
    const kept = outsideEditor(page);
    await page.features.navigation.createNoteInFolder(page, '/r');
    await settle();
    outsideEditor(page).forEach((element, index) => expect(element).toBe(kept[index]));
    expect(patches).toEqual(['/r/d.md']);
    expect(editorLane(page).dataset.note).toBe(encodeURIComponent('/r/d.md'));
  });

  it('renders the page whole where no list is drawn to patch', async () => {
    const { page, patches } = await boot(false);
    const kept = outsideEditor(page);
    await page.features.navigation.openNote(page, '/r/c.md');
    await settle();
    expect(patches).toEqual(['/r/c.md']);
    expect(outsideEditor(page).some((element) => kept.includes(element))).toBe(false);
    expect(activePaths(page)).toEqual(['/r/c.md']);
    expect(editorLane(page).dataset.note).toBe(encodeURIComponent('/r/c.md'));
  });

  it.each([
    { name: 'takes the focus to its list item', options: undefined, focused: 'file-item' },
    { name: 'keeps the focus where it is when asked to', options: { preserveFocus: true }, focused: 'tree-item' },
  ])('a note opened $name', async ({ options, focused }) => {
    const { page } = await boot(true);
    page.mount.querySelector<HTMLElement>('.tree [data-folder]')!.focus();
    await page.features.navigation.openNote(page, '/r/b.md', options);
    await settle();
    await new Promise((resolve) => requestAnimationFrame(() => resolve(null)));
    const active = page.doc.activeElement as HTMLElement;
    expect(active.dataset.file !== undefined ? 'file-item' : active.dataset.folder !== undefined ? 'tree-item' : active.tagName).toBe(focused);
  });
});

describe('the open note renamed, or the folder holding it renamed or moved', () => {
  it.each([
    { name: 'the folder moved', from: '/r', to: '/s/r', note: '/s/r/a.md', folder: true },
    { name: 'the note renamed', from: '/r/a.md', to: '/r/z.md', note: '/r/z.md', folder: false },
  ])('$name: takes the loaded note to its new path, shown without a new read, and its edits saved there', async ({ from, to, note: moved, folder }) => {
    const { page, calls } = await boot(true);
    calls.length = 0;
    // What the folder and note actions do once the back end renamed or moved the path.
    if (folder) rewriteFolderPaths(page, from, to, to.slice(0, to.lastIndexOf('/')));
    else page.state.note.path = to;
    page.features.editor.followMovedPath(page, from, to);
    page.renderEditorLane();
    await settle();
    expect(editorLane(page).dataset.note).toBe(encodeURIComponent(moved));
    expect(editorLane(page).querySelector('.empty-editor')).toBeNull();
    expect(page.features.editor.holdsNote(page, moved)).toBe(true);
    expect(page.features.editor.replaceNoteText(page, moved, '# moved\n')).toBe(true);
    await page.features.editor.flushPendingSave(page);
    expect(calls.filter((call) => call.startsWith('readFile'))).toEqual([]);
    expect(calls.filter((call) => call.startsWith('writeFile')).map((call) => call.slice(0, call.indexOf(',')))).toEqual([`writeFile(${JSON.stringify(moved)}`]);
  });
});
