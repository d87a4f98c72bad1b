import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { NotesApi } from './api/types';
import type { FeatureSet } from './types';
import { startScreenshotCapture } from './screenshot';
import { bootPage } from './startup';
import { fakeApi, folder, note } from './testing';

const staged = {
  getLaunchMode: 'screenshot',
  getTrees: [folder('/w')],
  getAppState: { activeFolder: '/w/note', activeFile: '/w/note/Trip.md' },
  listFiles: async () => [note('/w/note/Trip.md')],
  readFile: async () => '# Trip\n\n![map](images/map.png)\n',
};

/** Boots a screenshot run whose editor lane holds `lane` once the note is loaded. */
async function boot(overrides: Partial<Record<keyof NotesApi, unknown>> = {}, lane = '<p class="ProseMirror">Trip</p>') {
  document.body.innerHTML = '<div id="app"></div>';
  const fake = fakeApi({ ...staged, captureScreenshot: true, ...overrides });
  window.notesApi = fake.api;
  const features: FeatureSet = {
    views: {
      editorLane: (page) =>
        `<section class="lane lane-editor">${page.state.note.text ? lane : ''}</section>`,
    },
  };
  const { page, started } = bootPage(window, features);
  await started;
  return { ...fake, page };
}

const captures = (calls: string[]) => calls.filter((call) => call === 'captureScreenshot()').length;

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  delete window.notesApi;
});

describe('screenshot capture sequence', () => {
  it('captures once, after the staged note is shown and settled', async () => {
    const { calls, page } = await boot();
    await vi.advanceTimersByTimeAsync(300);
    expect(captures(calls)).toBe(0);
    await vi.advanceTimersByTimeAsync(1000);
    expect(captures(calls)).toBe(1);
    await startScreenshotCapture(page);
    expect(captures(calls)).toBe(1);
    expect(console.error).not.toHaveBeenCalled();
  });

  it.each([
    ['diagram previews that are still rendering', '<div class="busy">Rendering diagram…</div>', (busy: Element) => (busy.textContent = 'drawn')],
    ['code still waiting for its highlighting', '<pre class="busy" data-highlight-pending><code>x = 1</code></pre>', (busy: Element) => busy.removeAttribute('data-highlight-pending')],
    ['maths still waiting for its code', '<span class="busy is-math-loading">x^2</span>', (busy: Element) => busy.classList.remove('is-math-loading')],
  ])('waits for %s', async (_what, markup, finish) => {
    const { calls, page } = await boot({}, `<p class="ProseMirror">Trip</p>${markup}`);
    await vi.advanceTimersByTimeAsync(5000);
    expect(captures(calls)).toBe(0);
    finish(page.mount.querySelector('.busy')!);
    await vi.advanceTimersByTimeAsync(200);
    expect(captures(calls)).toBe(1);
  });

  it('goes on when the editor never shows text', async () => {
    const { calls } = await boot({}, '<div class="ProseMirror"> </div>');
    await vi.advanceTimersByTimeAsync(1400);
    expect(captures(calls)).toBe(0);
    await vi.advanceTimersByTimeAsync(600);
    expect(captures(calls)).toBe(1);
  });

  it('gives up when another note was opened meanwhile', async () => {
    const { calls, page } = await boot();
    page.state.note.path = '/w/note/Other.md';
    await vi.advanceTimersByTimeAsync(2000);
    expect(captures(calls)).toBe(0);
    expect(console.error).toHaveBeenCalledWith(
      'Could not capture screenshot',
      new Error('Screenshot note changed before the visual editor was ready.'),
    );
  });

  it('logs a refused capture and does not retry', async () => {
    const { calls } = await boot({ captureScreenshot: () => Promise.reject('Screenshot capture has already started.') });
    await vi.advanceTimersByTimeAsync(5000);
    expect(captures(calls)).toBe(1);
    expect(console.error).toHaveBeenCalledWith('Could not capture screenshot', 'Screenshot capture has already started.');
  });

  it('never runs outside a screenshot run', async () => {
    const { calls, page } = await boot({ getLaunchMode: 'normal' });
    await startScreenshotCapture(page);
    await vi.advanceTimersByTimeAsync(5000);
    expect(captures(calls)).toBe(0);
  });
});
