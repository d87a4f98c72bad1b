import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { NotesApi, RemoteWorkspace } from '../../app';
import { bootPage } from '../../app/startup';
import { fakeApi, settle } from '../../app/testing';
import { syncFeature } from '../index';
import { pushSyncActivity } from './activity';
import { syncTabView, bindSyncTab } from './syncTab';

const WORKSPACES: RemoteWorkspace[] = [
  { id: 'w1', name: 'Work', localPath: '/home/a/Work' },
  { id: 'w2', name: 'Trips', localPath: null },
];

async function boot(overrides: Partial<Record<keyof NotesApi, unknown>> = {}) {
  document.body.innerHTML = '<div id="app"></div>';
  const fake = fakeApi({
    getAppState: { dismissedReleaseNotesVersions: ['0.4'] },
    getSyncStatus: { provider: 'icloud', configured: true, pendingChanges: 0 },
    getRemoteWorkspaces: WORKSPACES,
    ...overrides,
  });
  window.notesApi = fake.api;
  const { page, started } = bootPage(window, syncFeature);
  await started;
  fake.calls.length = 0;
  return { ...fake, page };
}

/** Draws the sync tab into its own holder and binds it, as the settings dialog does. */
function drawTab(page: Awaited<ReturnType<typeof boot>>['page']): HTMLElement {
  document.querySelector('#tab')?.remove();
  const holder = document.createElement('div');
  holder.id = 'tab';
  holder.innerHTML = syncTabView(page.viewContext());
  page.mount.append(holder);
  bindSyncTab(page, holder);
  return holder;
}

const text = (root: ParentNode, selector: string) => root.querySelector(selector)?.textContent?.trim() ?? null;

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  delete window.notesApi;
});

describe('the sync tab', () => {
  it('lists what a download could not bring in, with the reason', async () => {
    const notSynced = [
      { item: 'Long/漢字.md', reason: 'File name too long' },
      { item: 'note:broken', reason: 'CloudKit supplied an invalid sync record: <bad>' },
    ];
    const { page } = await boot({ getSyncStatus: { provider: 'icloud', configured: true, pendingChanges: 1, notSynced } });
    page.state.frame.settingsDialog.open = true;
    page.features.events.openSettings(page);
    await settle();
    const tab = drawTab(page);
    expect(text(tab, '.sync-status-line.is-pending')).toBe('1 change waiting to upload.');
    expect([...tab.querySelectorAll('.sync-not-synced li')].map((item) => item.textContent)).toEqual([
      'Not synced: Long/漢字.md (File name too long)',
      'Not synced: note:broken (CloudKit supplied an invalid sync record: <bad>)',
    ]);
  });

  it('reads the status and the workspaces when the settings open, and lists them', async () => {
    const { page, calls } = await boot({ getSyncStatus: { provider: 'icloud', configured: true, pendingChanges: 3 } });
    page.state.frame.settingsDialog.open = true;
    page.features.events.openSettings(page);
    await settle();
    expect(calls).toEqual(['getSyncStatus()', 'getRemoteWorkspaces()']);
    const tab = drawTab(page);
    expect(text(tab, '.sync-status-line.is-pending')).toBe('3 changes waiting to upload.');
    const rows = [...tab.querySelectorAll('.sync-workspace-table tbody tr')].map((row) => row.textContent);
    expect(rows).toEqual(['WorkAdded to this computer/home/a/WorkDelete folder in iCloud', 'TripsNot added to this computerDelete folder in iCloud']);
    expect(tab.querySelector<HTMLButtonElement>('[data-sync-now]')?.disabled).toBe(false);
    expect(page.state.sync.loading).toBe(false);
    expect(page.state.sync.progress).toBe('');
  });

  it('does not redraw another settings tab when a slow answer comes in', async () => {
    let answer!: (workspaces: RemoteWorkspace[]) => void;
    const { page } = await boot({ getRemoteWorkspaces: () => new Promise((resolve) => (answer = resolve)) });
    page.state.frame.settingsDialog.open = true;
    page.features.events.openSettings(page);
    await vi.waitFor(() => expect(answer).toBeDefined());
    page.state.frame.settingsDialog.tab = 'tags';
    const render = vi.spyOn(page, 'render');
    answer(WORKSPACES);
    await vi.waitFor(() => expect(page.state.sync.loading).toBe(false));
    expect(render).not.toHaveBeenCalled();
    expect(page.state.sync.workspaces).toEqual(WORKSPACES);
  });

  it.each([
    [{ configured: true, pendingChanges: 1 }, '.is-pending', '1 change waiting to upload.'],
    [{ configured: true, pendingChanges: 0 }, '.is-up-to-date', 'Up to date locally.'],
    [
      { configured: false, pendingChanges: 0 },
      '.is-error',
      'This build has no sync container, so sync is off. Name a folder in the environment variable KESTOVA_CLOUDKIT_CONTAINER and start Kestova again.',
    ],
    [
      { configured: false, pendingChanges: 0, problem: 'The sync container /c <x> cannot be used: Permission denied.' },
      '.is-error',
      'The sync container /c <x> cannot be used: Permission denied.',
    ],
  ])('shows the status %o', async (status, selector, line) => {
    const { page, calls } = await boot({ getSyncStatus: { provider: 'icloud', ...status } });
    page.state.frame.settingsDialog.open = true;
    page.features.events.openSettings(page);
    await settle();
    const tab = drawTab(page);
    expect(text(tab, `.sync-status-line${selector}`)).toBe(line);
    if (!status.configured) {
      expect(calls).toEqual(['getSyncStatus()']);
      expect(text(tab, '.settings-note:last-child')).toBe('No iCloud folders are available yet.');
      expect(tab.querySelector<HTMLButtonElement>('[data-sync-now]')?.disabled).toBe(true);
    }
  });

  it('reports a status that cannot be read and does not ask iCloud', async () => {
    const { page, calls } = await boot({ getSyncStatus: () => Promise.reject('store locked') });
    page.state.frame.settingsDialog.open = true;
    page.features.events.openSettings(page);
    await settle();
    expect(calls).toEqual(['getSyncStatus()']);
    expect(text(drawTab(page), '.is-error')).toBe('Could not read local sync status: store locked');
  });

  it('syncs now: reloads trees and metadata, then the status, and says it finished', async () => {
    const { page, calls } = await boot();
    page.state.sync.workspaces = WORKSPACES;
    page.state.sync.status = { provider: 'icloud', configured: true, pendingChanges: 0 };
    drawTab(page).querySelector<HTMLButtonElement>('[data-sync-now]')!.click();
    expect(page.state.sync.loading).toBe(true);
    expect(page.state.sync.progress).toBe('Preparing local changes…');
    await vi.waitFor(() =>
      expect(calls).toEqual(['syncNow()', 'getTrees()', 'getMetadata()', 'getSyncStatus()', 'getRemoteWorkspaces()']),
    );
    await settle();
    expect(page.state.sync.loading).toBe(false);
    expect(page.state.sync.notice).toBe('iCloud upload and download completed.');
    expect(page.state.frame.toast).toBe('iCloud sync finished.');
    expect(page.state.sync.progress).toBe('');
  });

  it('keeps the workspace list and the status when a sync fails, and shows why', async () => {
    const { page } = await boot({ syncNow: () => Promise.reject(new Error('network down')) });
    page.state.sync.workspaces = WORKSPACES;
    page.state.sync.status = { provider: 'icloud', configured: true, pendingChanges: 2 };
    page.state.sync.notice = 'old notice';
    drawTab(page).querySelector<HTMLButtonElement>('[data-sync-now]')!.click();
    await vi.waitFor(() => expect(page.state.sync.loading).toBe(false));
    const tab = drawTab(page);
    expect(text(tab, '.is-error')).toBe('iCloud sync could not finish: network down');
    expect(text(tab, '.is-pending')).toBe('2 changes waiting to upload.');
    expect(tab.querySelectorAll('.sync-workspace-table tbody tr')).toHaveLength(2);
    expect(tab.querySelector('.is-notice')).toBeNull();
  });

  it('shows progress lines while busy and the debug lines newest first', async () => {
    const { page, listeners } = await boot();
    listeners.get('onSyncDebug')!('first');
    listeners.get('onSyncDebug')!('second');
    page.state.sync.loading = true;
    listeners.get('onSyncProgress')!('Uploading 2 of 5');
    const tab = drawTab(page);
    expect(text(tab, '.sync-progress-message')).toBe('Uploading 2 of 5');
    expect(text(tab, '.sync-debug-info pre')).toBe('second\nfirst');
    expect(tab.querySelector('.sync-debug-info')?.hasAttribute('open')).toBe(false);
    expect(text(tab, '[data-refresh-sync]')).toBe('Working…');
  });

  it('takes only the three intervals and saves them', async () => {
    const { page } = await boot();
    const select = drawTab(page).querySelector<HTMLSelectElement>('[data-icloud-retry-delay]')!;
    expect([...select.options].map((option) => `${option.value}:${option.textContent}`)).toEqual(['60:1 minute', '300:5 minutes', '900:15 minutes']);
    select.value = '900';
    select.dispatchEvent(new Event('change', { bubbles: true }));
    expect(page.state.settings.icloudRetryDelaySeconds).toBe(900);
    expect(page.state.frame.toast).toBe('Automatic iCloud sync interval: 15 minutes.');
  });
});

describe('the debug log', () => {
  it('saves the newest 120 lines oldest first under a timed name', async () => {
    const saved: [string, string][] = [];
    const { page, listeners } = await boot({
      saveSyncDebugLog: (content: string, name: string) => {
        saved.push([content, name]);
        return Promise.resolve(true);
      },
    });
    for (let line = 1; line <= 121; line += 1) listeners.get('onSyncDebug')!(`line ${line}`);
    drawTab(page).querySelector<HTMLButtonElement>('[data-download-sync-debug]')!.click();
    await vi.waitFor(() => expect(page.state.frame.toast).toBe('iCloud debug log saved.'));
    const [content, name] = saved[0];
    expect(content.startsWith('line 2\n')).toBe(true);
    expect(content.endsWith('line 121\n')).toBe(true);
    expect(content.split('\n')).toHaveLength(121);
    expect(name).toMatch(/^kestova-icloud-debug-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.\d{3}Z\.log$/);
  });

  it('says nothing when the save dialog is cancelled and reports a failed write', async () => {
    let answer: () => Promise<boolean> = () => Promise.resolve(false);
    const { page } = await boot({ saveSyncDebugLog: () => answer() });
    const button = drawTab(page).querySelector<HTMLButtonElement>('[data-download-sync-debug]')!;
    button.click();
    expect(button.classList.contains('is-active')).toBe(true);
    expect(button.disabled).toBe(true);
    await settle();
    expect(page.state.frame.toast).toBe('');
    await vi.waitFor(() => expect(button.disabled).toBe(false));
    expect(button.classList.contains('is-active')).toBe(false);
    answer = () => Promise.reject('permission denied');
    button.click();
    await vi.waitFor(() => expect(page.state.frame.toast).toBe('Could not save debug log: permission denied'));
  });
});

describe('deleting a workspace in iCloud', () => {
  async function deleteTyping(typed: string | null) {
    const booted = await boot();
    booted.page.state.sync.workspaces = WORKSPACES;
    drawTab(booted.page).querySelector<HTMLButtonElement>('[data-delete-icloud-workspace="w1"]')!.click();
    const input = document.querySelector<HTMLInputElement>('#delete-icloud-workspace-name')!;
    expect(input.closest('form')?.querySelector('.dialog-confirm')?.className).toContain('button-danger');
    expect(input.closest('label')?.textContent).toBe(
      'This permanently deletes the iCloud folder "Work". Local folders and files stay untouched. Type the folder name to continue.',
    );
    if (typed === null) {
      input.closest('form')!.querySelector<HTMLButtonElement>('.dialog-cancel')!.click();
    } else {
      input.value = typed;
      input.closest('form')!.requestSubmit();
    }
    await settle();
    return booted;
  }

  it.each([['work'], [null]])('deletes nothing when the name typed is %s', async (typed) => {
    const { page, calls } = await deleteTyping(typed);
    expect(calls).toEqual([]);
    expect(page.state.sync.workspaces).toBe(WORKSPACES);
  });

  it('deletes on the exact name, then reads the workspaces and the trees again', async () => {
    const { page, calls } = await deleteTyping(' Work ');
    await vi.waitFor(() => expect(page.state.sync.loading).toBe(false));
    expect(calls).toEqual(['resetICloudWorkspace("w1")', 'getRemoteWorkspaces()', 'getTrees()']);
    expect(page.state.frame.toast).toBe('iCloud workspace deleted. Local copies were kept.');
  });
});

describe('activity notices', () => {
  it('keeps four at most and takes each away six seconds after it came', async () => {
    const { page } = await boot();
    vi.useFakeTimers();
    const shown = () => [...document.querySelectorAll('.sync-activity-stack .sync-activity')].map((notice) => notice.textContent);
    for (const message of ['one', 'two', 'three', 'four']) {
      pushSyncActivity(page, message);
      vi.advanceTimersByTime(1000);
    }
    expect(shown()).toEqual(['one', 'two', 'three', 'four']);
    pushSyncActivity(page, 'five');
    expect(shown()).toEqual(['two', 'three', 'four', 'five']);
    vi.advanceTimersByTime(3000);
    // "two" came at 1 s, now it is 7 s.
    expect(shown()).toEqual(['three', 'four', 'five']);
    vi.advanceTimersByTime(6000);
    expect(document.querySelector('.sync-activity-stack')).toBeNull();
  });
});
