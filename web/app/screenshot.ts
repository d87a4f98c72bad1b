import type { Page } from './types';

/** Upper bounds of the capture sequence's waits, in milliseconds. */
export const SCREENSHOT_WAITS = {
  fonts: 5000,
  editorText: 1500,
  imageLoad: 15000,
  imageDecode: 15000,
  settle: 320,
  diagrams: 35000,
} as const;

/** Texts of diagram and chart previews that are still at work. */
const RENDERING_PLACEHOLDERS = ['Rendering diagram…', 'Rendering chart…', 'Rendering drawing…'];
const POLL_MS = 50;
const EDITOR_AREA = '.lane-editor';

/** Pages whose capture sequence has started. */
const started = new WeakSet<Page>();

/**
 * The capture sequence of a screenshot run, started by the editor once the staged note is shown:
 *
 * ```
 * fonts ready ─▶ editor text shown ─▶ images loaded and decoded ─▶ 320 ms, diagrams done
 *   ─▶ two frames ─▶ same note still shown? ─▶ captureScreenshot (the back end ends the process)
 * ```
 *
 * Each wait has an upper bound (SCREENSHOT_WAITS); a bound that runs out lets the sequence go on.
 * Runs once per page: later calls do nothing. A failure is logged as "Could not capture
 * screenshot" and not retried. Resolves when the sequence has ended.
 */
export async function startScreenshotCapture(page: Page): Promise<void> {
  if (!page.isScreenshotMode() || started.has(page)) return;
  started.add(page);
  try {
    const { state } = page;
    const note = state.note.path;
    const text = state.note.text;
    const area = page.mount.querySelector<HTMLElement>(EDITOR_AREA);

    await waitFor(page, fontsReady(page), SCREENSHOT_WAITS.fonts);
    if (text.trim() !== '') {
      await until(page, () => editorShowsText(page), SCREENSHOT_WAITS.editorText);
    }
    await Promise.all(
      Array.from(page.mount.querySelectorAll<HTMLImageElement>(`${EDITOR_AREA} img`), (image) =>
        imageReady(page, image),
      ),
    );
    await delay(page, SCREENSHOT_WAITS.settle);
    await until(page, () => !diagramsRendering(page), SCREENSHOT_WAITS.diagrams);
    await nextFrame(page);
    await nextFrame(page);

    if (!area || !area.isConnected || state.note.path !== note || state.note.text !== text) {
      throw new Error('Screenshot note changed before the visual editor was ready.');
    }
    await page.api.captureScreenshot();
  } catch (error) {
    console.error('Could not capture screenshot', error);
  }
}

function delay(page: Page, ms: number): Promise<void> {
  return new Promise((resolve) => page.win.setTimeout(resolve, ms));
}

function nextFrame(page: Page): Promise<void> {
  return new Promise((resolve) => page.win.requestAnimationFrame(() => resolve()));
}

/** Resolves when `promise` settles or `ms` have passed, whichever comes first; never rejects. */
function waitFor(page: Page, promise: Promise<unknown>, ms: number): Promise<void> {
  return Promise.race([promise.then(() => undefined, () => undefined), delay(page, ms)]);
}

/** Resolves once `ready()` holds (checked now and every 50 ms) or after `ms`. */
async function until(page: Page, ready: () => boolean, ms: number): Promise<void> {
  const deadline = Date.now() + ms;
  while (!ready() && Date.now() < deadline) await delay(page, POLL_MS);
}

function fontsReady(page: Page): Promise<unknown> {
  const fonts = (page.doc as Document & { fonts?: { ready?: Promise<unknown> } }).fonts;
  return fonts?.ready ?? Promise.resolve();
}

/** The editing surface shows text, or the editor fell back to its preview. */
function editorShowsText(page: Page): boolean {
  if (page.mount.querySelector(`${EDITOR_AREA} .markdown-fallback`)) return true;
  const surface = page.mount.querySelector(`${EDITOR_AREA} .ProseMirror`);
  return (surface?.textContent ?? '').trim() !== '';
}

/** A diagram or chart still at work, or code still waiting for its grammar's highlighting. */
function diagramsRendering(page: Page): boolean {
  const area = page.mount.querySelector(EDITOR_AREA);
  const text = area?.textContent ?? '';
  // Maths shows its source until its code has loaded (class "is-math-loading").
  return (
    RENDERING_PLACEHOLDERS.some((placeholder) => text.includes(placeholder)) ||
    area?.querySelector('[data-highlight-pending], .is-math-loading') != null
  );
}

/** Loaded (or failed), then decoded, each within its bound. */
async function imageReady(page: Page, image: HTMLImageElement): Promise<void> {
  if (!image.complete) {
    await waitFor(
      page,
      new Promise<void>((resolve) => {
        image.addEventListener('load', () => resolve(), { once: true });
        image.addEventListener('error', () => resolve(), { once: true });
      }),
      SCREENSHOT_WAITS.imageLoad,
    );
  }
  if (typeof image.decode === 'function') {
    await waitFor(page, image.decode(), SCREENSHOT_WAITS.imageDecode);
  }
}
