import { afterEach, describe, expect, it, vi } from 'vitest';
import { bootPage } from '../app/startup';
import { fakeApi, fakeBridge, folder, monitor, note } from '../app/testing';
import { editorFeature } from './index';

afterEach(() => {
  delete window.notesApi;
  delete window.__KESTOVA__;
  vi.restoreAllMocks();
});

/** A page in the desktop shell with `/r/1.md` open in the raw view; `writeFile` is the back end's write. */
async function bootInShell(writeFile: (path: string, text: string) => Promise<unknown> = async () => true) {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  document.body.innerHTML = '<div id="app"></div>';
  const bridge = fakeBridge();
  window.notesApi = fakeApi({
    getTrees: [folder('/r')],
    listFiles: [note('/r/1.md')],
    readFile: 'text',
    writeFile: (path: string, text: string) => {
      bridge.windowCalls.push(`writeFile(${JSON.stringify(text)})`);
      return writeFile(path, text);
    },
  }).api;
  bridge.monitors = [monitor(0, 0, 1920, 1080)];
  window.__KESTOVA__ = bridge.bridge;
  const { page, started } = bootPage(window, editorFeature);
  await started;
  // The raw view: no visual editor, whose code loads slowly here, is made.
  page.state.note.viewMode = 'raw';
  await page.features.navigation.openNote(page, '/r/1.md');
  expect(page.features.editor.holdsNote(page, '/r/1.md')).toBe(true);
  return { page, bridge };
}

describe('unsaved edits reported to the shell', () => {
  it('tells the window each time the open note becomes unsaved or saved, once per change', async () => {
    const { page, bridge } = await bootInShell();
    const reported = () => bridge.windowCalls.filter((call) => call.startsWith('setDocumentEdited'));
    const before = reported().length;
    page.state.note.dirty = true;
    page.state.note.dirty = true;
    page.state.note.dirty = false;
    expect(reported().slice(before)).toEqual(['setDocumentEdited(true)', 'setDocumentEdited(false)']);
  });

  it.each([
    ['writes the edit before the window closes', async () => true, ['setDocumentEdited(false)', 'writtenForClose()']],
    ['leaves an edit it could not write to the question', async () => Promise.reject('No space left on device'), ['writtenForClose()']],
  ])('%s', async (_name, writeFile, after) => {
    const { page, bridge } = await bootInShell(writeFile);
    const before = bridge.windowCalls.length;
    expect(page.features.editor.replaceNoteText(page, '/r/1.md', 'text typed')).toBe(true);
    // The user closes the window long before the autosave.
    bridge.requestClose();
    await vi.waitFor(() => expect(bridge.windowCalls).toContain('writtenForClose()'));
    expect(bridge.windowCalls.slice(before)).toEqual(['setDocumentEdited(true)', 'writeFile("text typed")', ...after]);
  });
});
