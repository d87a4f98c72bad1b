import type { FeatureSet, NotesApi } from '../app';
import { bootPage } from '../app/startup';
import { fakeApi, fakeBridge, folder, monitor, note } from '../app/testing';
import { configFeature } from './index';

/**
 * Boots a page with the configuration feature on the test environment's own window (fake timers
 * work there). Used by this folder's tests only.
 */
export async function bootConfig(
  overrides: Partial<Record<keyof NotesApi, unknown>> = {},
  options: { url?: string; bridge?: boolean; userAgent?: string; features?: FeatureSet[] } = {},
) {
  document.body.innerHTML = '<div id="app"></div>';
  document.documentElement.className = '';
  window.history.replaceState(null, '', options.url ?? '/index.html');
  if (options.userAgent !== undefined) {
    Object.defineProperty(window.navigator, 'userAgent', { value: options.userAgent, configurable: true });
  }
  const tutorial = folder('/t', [], { isTutorial: true });
  const fake = fakeApi({
    getTrees: [tutorial],
    listFiles: [note('/t/1.md')],
    readFile: 'text',
    getTelemetryPreferences: { enabled: false, consentAsked: true },
    checkForUpdates: { status: 'up-to-date', currentVersion: '0.4.0', latestVersion: null },
    ...overrides,
  });
  window.notesApi = fake.api;
  if (options.bridge) {
    const bridge = fakeBridge();
    bridge.monitors = [monitor(0, 0, 1920, 1080)];
    window.__KESTOVA__ = bridge.bridge;
  }
  const { page, started } = bootPage(window, configFeature, ...(options.features ?? []));
  await started;
  return { ...fake, page, mount: page.mount };
}

/** Presses `key` on `target` (the document's focused element by default). */
export function press(key: string, target: EventTarget | null = document.activeElement): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
  (target ?? document).dispatchEvent(event);
  return event;
}

/** Runs the queued animation frames. */
export async function nextFrame(): Promise<void> {
  await new Promise((resolve) => window.requestAnimationFrame(() => resolve(undefined)));
}
