import { describe, expect, it, vi } from 'vitest';
import { pageWindow } from '../testing';
import { createFallbackApi } from './fallback';
import type { NotesApi } from './types';

function fallback(reply: (operation: string, body: unknown) => { status: number; json?: unknown }) {
  const requests: string[] = [];
  const fetchFn = vi.fn(async (url: string, init: RequestInit) => {
    requests.push(`${init.method} ${url} ${init.body} ${JSON.stringify(init.headers)}`);
    const answer = reply(url.replace('/api/notes/', ''), JSON.parse(String(init.body)));
    return new Response(JSON.stringify(answer.json ?? null), { status: answer.status });
  });
  const win = pageWindow();
  return { api: createFallbackApi(win, fetchFn as unknown as typeof fetch), requests, win };
}

describe('mock service', () => {
  it('posts JSON to the operation and answers the reply', async () => {
    const { api, requests } = fallback((operation) => ({ status: 200, json: operation === 'read' ? '# hi' : null }));
    expect(await api.readFile('/n/a.md')).toBe('# hi');
    expect(requests).toEqual(['POST /api/notes/read {"filePath":"/n/a.md"} {"Content-Type":"application/json"}']);
  });

  it('rejects a reply outside 2xx with the status', async () => {
    const { api } = fallback(() => ({ status: 503 }));
    await expect(api.writeFile('/n/a.md', 'x')).rejects.toThrow('Notes API request failed: 503');
  });

  it('wraps the one tree in a list and completes notes without attachment data', async () => {
    const { api } = fallback((operation) =>
      operation === 'tree' ? { status: 200, json: { path: '/n' } } : { status: 200, json: [{ path: '/n/a.md' }] },
    );
    expect(await api.getTrees()).toEqual([{ path: '/n' }]);
    expect(await api.listFiles('/n')).toEqual([
      { path: '/n/a.md', attachmentCounts: { images: 0, audio: 0, other: 0 }, attachmentPreviews: [] },
    ]);
  });
});

describe('in-memory answers', () => {
  it('keeps metadata, app state and telemetry choices', async () => {
    const { api } = fallback(() => ({ status: 500 }));
    expect(await api.getMetadata()).toMatchObject({ availablePriorities: ['now', 'high', 'medium', 'low'] });
    await api.saveAppState({ locale: 'de' });
    expect(await api.getAppState()).toEqual({ locale: 'de' });
    expect(await api.setTelemetryEnabled(false)).toEqual({ enabled: false, consentAsked: true });
    expect(await api.getTelemetryPreferences()).toEqual({ enabled: false, consentAsked: true });
    expect(api.setNativeMenuLocale).toBeUndefined();
    expect(await api.getSyncStatus()).toEqual({ provider: 'cloudkit', configured: false, pendingChanges: 0 });
  });

  it('opens only web and mail addresses, without opener', async () => {
    const { api, win } = fallback(() => ({ status: 500 }));
    const open = vi.spyOn(win, 'open').mockReturnValue(null);
    expect(await api.openExternalUrl('Https://example.com/x')).toBe(true);
    expect(await api.openExternalUrl('tel:123')).toBe(false);
    expect(await api.openExternalUrl('not a url')).toBe(false);
    expect(open.mock.calls).toEqual([['https://example.com/x', '_blank', 'noopener,noreferrer']]);
  });
});

describe('desktop-only methods', () => {
  const refusals: [string, (api: NotesApi) => Promise<unknown>, string][] = [
    ['renderPikchr', (api) => api.renderPikchr('box', false), 'Pikchr rendering is only available in the desktop app.'],
    ['syncNow', (api) => api.syncNow(), 'Cloud sync is only available in the desktop app.'],
    ['mapRemoteWorkspace', (api) => api.mapRemoteWorkspace('w'), 'Cloud sync is only available in the desktop app.'],
    ['checkForUpdates', (api) => api.checkForUpdates(), 'Checking for updates is only available in the desktop app.'],
    ['inspectClipboard', (api) => api.inspectClipboard(), 'Clipboard inspection is only available in the desktop app.'],
    ['addFolder', (api) => api.addFolder(), 'Folder picker is only available in the desktop app.'],
    ['showFolderContextMenu', (api) => api.showFolderContextMenu({} as never), 'Folder context menu is only available in the desktop app.'],
    ['createNote', (api) => api.createNote('/n'), 'Creating notes is only available in the desktop app.'],
    ['deleteEmptyFile', (api) => api.deleteEmptyFile('/n/a.md'), 'Deleting notes is only available in the desktop app.'],
    ['startExternalImageDrag', (api) => api.startExternalImageDrag('/n/a.md', 'p.png'), 'Dragging image files outside the app is only available in the desktop app.'],
    ['restoreDeletedNote', (api) => api.restoreDeletedNote('/n/a.md'), 'Restoring notes is only available in the desktop app.'],
  ];

  it.each(refusals)('%s rejects with an Error naming the feature', async (_name, call, message) => {
    const { api } = fallback(() => ({ status: 200 }));
    const failure = await call(api).then(
      () => null,
      (error: unknown) => error,
    );
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toBe(message);
  });

  it('answers null from the favorite and sort menus', async () => {
    const { api } = fallback(() => ({ status: 200 }));
    expect(await api.showFavoriteContextMenu('en')).toBeNull();
    expect(await api.showSortMenu(false, 'date-desc', 'en')).toBeNull();
  });
});
