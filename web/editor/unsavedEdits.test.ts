import { afterEach, describe, expect, it, vi } from 'vitest';
import { bootPage } from '../app/startup';
import { fakeApi, fakeBridge, folder, monitor, note } from '../app/testing';
import { editorFeature } from './index';

afterEach(() => {
  delete window.notesApi;
  delete window.__KESTOVA__;
  vi.restoreAllMocks();
});

describe('unsaved edits reported to the shell', () => {
  it('tells the window each time the open note becomes unsaved or saved, once per change', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    document.body.innerHTML = '<div id="app"></div>';
    window.notesApi = fakeApi({ getTrees: [folder('/r')], listFiles: [note('/r/1.md')], readFile: 'text' }).api;
    const bridge = fakeBridge();
    bridge.monitors = [monitor(0, 0, 1920, 1080)];
    window.__KESTOVA__ = bridge.bridge;
    const { page, started } = bootPage(window, editorFeature);
    await started;
    const reported = () => bridge.windowCalls.filter((call) => call.startsWith('setDocumentEdited'));
    const before = reported().length;
    page.state.note.dirty = true;
    page.state.note.dirty = true;
    page.state.note.dirty = false;
    expect(reported().slice(before)).toEqual(['setDocumentEdited(true)', 'setDocumentEdited(false)']);
  });
});
