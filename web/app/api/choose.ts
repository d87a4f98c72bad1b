import { findBridge } from '../bridge';
import { createDesktopApi } from './desktop';
import { createFallbackApi } from './fallback';
import type { NotesApi } from './types';

declare global {
  interface Window {
    /** An API object placed on the page by its host (tests, other embedders). */
    notesApi?: NotesApi;
  }
}

/**
 * Chooses the page's API object once: the host's `window.notesApi` when there is one, else the
 * desktop client when the shell's bridge is present, else the development fallback.
 */
export function chooseApi(win: Window): NotesApi {
  if (win.notesApi && typeof win.notesApi === 'object') return win.notesApi;
  const bridge = findBridge(win);
  return bridge ? createDesktopApi(bridge, win) : createFallbackApi(win);
}
