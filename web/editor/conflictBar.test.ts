import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ConflictResolution, FeatureSet, Page } from '../app';
import { bootPage } from '../app/startup';
import { fakeApi, folder, note, settle } from '../app/testing';
import { editorFeature } from './index';
import { EDITOR_CONFLICT_TEXT, SYNC_CONFLICT_TEXT } from './lane';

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

async function boot(viewMode: 'rendered' | 'raw' | 'split') {
  document.body.innerHTML = '<div id="app"></div>';
  window.notesApi = fakeApi({ getTrees: [folder('/r')], listFiles: [note('/r/a.md')], readFile: 'mine\n' }).api;
  const { page, started } = bootPage(window, lanes, editorFeature);
  await started;
  page.state.library.folder = '/r';
  page.state.note.viewMode = viewMode;
  page.render();
  await page.features.navigation.openNote(page, '/r/a.md');
  await settle();
  return page;
}

const conflict = (fromEditor: boolean): ConflictResolution => ({
  filePath: '/r/a.md',
  sourceContent: 'mine\n',
  segments: [{ kind: 'conflict', local: 'mine\n', base: 'old\n', incoming: 'theirs\n', lines: [] }],
  ...(fromEditor ? { fromEditor: true } : {}),
});

/** The lane's parts a conflict leaves as they are: the editor's among them. */
const KEPT = ['.lane-editor', '.editor-header', '.editor-view-switch', '.protyle-shell', '#markdown-source', '.block-preview'];
const kept = (page: Page) => KEPT.map((selector) => page.mount.querySelector(selector));
const barText = (page: Page) => page.mount.querySelector('.lane-editor > .conflict-resolution-bar span')?.textContent ?? null;
const raw = (page: Page) => page.mount.querySelector<HTMLTextAreaElement>('#markdown-source')!;

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  document.body.innerHTML = '';
  delete window.notesApi;
});

describe('a conflict shown over the open note', () => {
  it.each<['rendered' | 'split', boolean, string]>([
    ['rendered', false, SYNC_CONFLICT_TEXT],
    ['split', true, EDITOR_CONFLICT_TEXT],
  ])('in the %s view (from the editor: %s): its bar comes and goes, the editor stays', async (viewMode, fromEditor, text) => {
    const page = await boot(viewMode);
    const before = kept(page);
    expect(before.every(Boolean)).toBe(true);
    expect(raw(page).readOnly).toBe(false);

    page.state.sync.conflict = conflict(fromEditor);
    page.features.events.conflictChanged(page);
    expect(barText(page)).toBe(text);
    expect(raw(page).readOnly).toBe(true);
    // The bar sits between the header and the editor.
    expect(page.mount.querySelector('.editor-header + .conflict-resolution-bar + .protyle-shell')).not.toBeNull();

    page.state.sync.conflict = null;
    page.features.events.conflictChanged(page);
    expect(barText(page)).toBeNull();
    expect(raw(page).readOnly).toBe(false);
    // Element by element: `toEqual` compares DOM nodes by their markup only.
    kept(page).forEach((element, index) => expect(element).toBe(before[index]));
  });

  it.each(['raw', 'split'] as const)('a resolution in the %s view goes into the raw field in place', async (viewMode) => {
    const page = await boot(viewMode);
    page.state.sync.conflict = conflict(false);
    page.features.events.conflictChanged(page);
    const before = kept(page);
    page.state.sync.conflict = null;
    expect(page.features.editor.replaceNoteText(page, '/r/a.md', 'resolved\n')).toBe(true);
    page.features.events.conflictChanged(page);
    expect([raw(page).value, raw(page).readOnly, barText(page)]).toEqual(['resolved\n', false, null]);
    kept(page).forEach((element, index) => expect(element).toBe(before[index]));
  });

  it('draws the lane where it shows another note than the conflict found', async () => {
    const page = await boot('rendered');
    const lane = page.mount.querySelector('.lane-editor');
    page.state.note.path = '/r/b.md';
    page.features.events.conflictChanged(page);
    expect(page.mount.querySelector('.lane-editor')).not.toBe(lane);
  });
});
