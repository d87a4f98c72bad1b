import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FeatureSet, NoteFileChangedPayload, Page } from '../app';
import { bootPage } from '../app/startup';
import { fakeApi, folder, note, settle } from '../app/testing';
import { editorFeature } from './index';

/** A list stand-in that patches in place, as the library's does. */
const lanes: FeatureSet = {
  name: 'lanes',
  lanes: {
    patchList: () => true,
    showLibraryChange(page, options) {
      if (options?.editorLane) page.renderEditorLane();
    },
  },
};

const PATH = '/r/a.md';
const BEFORE = '# Plan\n\nfirst line\nsecond line\nthird line\n';

/** The app open on `/r/a.md` in the raw view; `disk.text` is what the file holds. */
async function boot() {
  document.body.innerHTML = '<div id="app"></div>';
  const disk = { text: BEFORE };
  // The trees take a while to read, as they do over a few thousand notes.
  const trees = { reading: 0 };
  const getTrees = () => {
    trees.reading += 1;
    return new Promise((resolve) => setTimeout(() => resolve([folder('/r')]), 5)).finally(() => (trees.reading -= 1));
  };
  const fake = fakeApi({ getTrees, listFiles: [note(PATH)], readFile: async () => disk.text });
  window.notesApi = fake.api;
  const { page, started } = bootPage(window, lanes, editorFeature);
  await started;
  page.state.library.folder = '/r';
  page.state.note.viewMode = 'raw';
  page.render();
  await page.features.navigation.openNote(page, PATH);
  await settle();
  return { page, disk, calls: fake.calls, trees };
}

const raw = (page: Page) => page.mount.querySelector<HTMLTextAreaElement>('#markdown-source')!;
const changed: NoteFileChangedPayload = { action: 'changed', path: PATH, folderPath: '/r', mtimeMs: 1, size: 1 };

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  document.body.innerHTML = '';
  delete window.notesApi;
  vi.restoreAllMocks();
});

describe('another program rewrites the note open in the raw view', () => {
  // The caret sits in "second line", after "sec".
  const caret = BEFORE.indexOf('second') + 3;
  it.each([
    ['a change after the caret leaves it where it is', BEFORE.replace('third', 'THIRD and more'), caret],
    ['a change before the caret moves it by the change', BEFORE.replace('first', 'the very first'), caret + 'the very '.length],
  ])('%s, and the field keeps the focus', async (_name, outside, expected) => {
    const { page, disk } = await boot();
    raw(page).focus();
    raw(page).setSelectionRange(caret, caret);
    disk.text = outside;
    page.features.events.noteFileChanged(page, changed);
    await vi.waitFor(() => expect(raw(page).value).toBe(outside));
    await settle();
    expect(document.activeElement).toBe(raw(page));
    expect([raw(page).selectionStart, raw(page).selectionEnd]).toEqual([expected, expected]);
    expect(page.state.note.text).toBe(outside);
  });

  it('leaves the focus where it was when the field did not have it', async () => {
    const { page, disk } = await boot();
    (document.activeElement as HTMLElement | null)?.blur();
    disk.text = BEFORE.replace('third', 'THIRD');
    page.features.events.noteFileChanged(page, changed);
    await vi.waitFor(() => expect(raw(page).value).toContain('THIRD'));
    await settle();
    expect(document.activeElement).not.toBe(raw(page));
  });
});

describe('notes added at once from outside', () => {
  it('read the trees once for the burst, not once per note', async () => {
    const { page, calls, trees } = await boot();
    const readings = () => calls.filter((call) => call.startsWith('getTrees(')).length;
    const before = readings();
    for (let index = 0; index < 50; index += 1) {
      page.features.events.noteFileChanged(page, { action: 'changed', path: `/r/new ${index}.md`, folderPath: '/r', mtimeMs: 1, size: 1 });
    }
    await vi.waitFor(() => expect([readings() > before, trees.reading]).toEqual([true, 0]));
    await settle();
    expect([readings() - before, trees.reading]).toEqual([1, 0]);
  });
});
