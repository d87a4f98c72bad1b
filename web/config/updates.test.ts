import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { settle } from '../app/testing';
import { bootConfig } from './testBoot';
import { notificationFrom, UPDATE_CHECK_INTERVAL_MS } from './updates';

const HOUR = 60 * 60 * 1000;
const newer = { status: 'available', currentVersion: '0.4.0', latestVersion: '0.5.0' };
const upToDate = { status: 'up-to-date', currentVersion: '0.4.0', latestVersion: null };

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  delete window.notesApi;
  delete window.__KESTOVA__;
});

const checks = (calls: string[]) => calls.filter((call) => call === 'checkForUpdates()').length;
const notice = () => document.querySelector('.update-notification');

describe('automatic update checks', () => {
  it.each([
    [newer, { currentVersion: '0.4.0', latestVersion: '0.5.0' }],
    [upToDate, null],
    [{ status: 'available', currentVersion: '0.4.0', latestVersion: null }, null],
    [{ status: 'available', currentVersion: '0.4.0', latestVersion: '' }, null],
    [null, null],
  ])('turn %j into the notice %j', (answer, expected) => {
    expect(notificationFrom(answer as never)).toEqual(expected);
  });

  it('check at start and again every 72 hours in the main window', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
    const { calls } = await bootConfig({ checkForUpdates: upToDate }, { bridge: true });
    await settle();
    expect(checks(calls)).toBe(1);
    vi.advanceTimersByTime(UPDATE_CHECK_INTERVAL_MS - HOUR);
    expect(checks(calls)).toBe(1);
    vi.advanceTimersByTime(HOUR);
    expect(checks(calls)).toBe(2);
    vi.advanceTimersByTime(2 * UPDATE_CHECK_INTERVAL_MS);
    expect(checks(calls)).toBe(4);
  });

  it.each([
    ['a note window', { bridge: true, url: '/index.html?note=%2Ft%2F1.md' }, {}],
    ['the screenshot mode', { bridge: true }, { getLaunchMode: 'screenshot', getAppState: { activeFolder: '/t', activeFile: '/t/1.md' } }],
    ['a page without the desktop bridge', {}, {}],
  ])('never check in %s', async (_name, options, overrides) => {
    const { calls } = await bootConfig({ checkForUpdates: newer, ...overrides }, options);
    await settle();
    expect(checks(calls)).toBe(0);
    expect(notice()).toBeNull();
  });

  it('show a newer version until dismissed, and keep it when a later check finds none', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
    let answer: unknown = newer;
    const { calls } = await bootConfig({ checkForUpdates: async () => answer }, { bridge: true });
    await settle();
    expect(notice()?.textContent).toContain('A new version of Kestova is available: 0.5.0.');
    expect(notice()?.textContent).toContain('You have 0.4.0.');
    expect(notice()?.getAttribute('role')).toBe('status');

    answer = upToDate;
    vi.advanceTimersByTime(UPDATE_CHECK_INTERVAL_MS);
    await settle();
    expect(notice()).not.toBeNull();

    answer = Promise.reject(new Error('offline'));
    vi.advanceTimersByTime(UPDATE_CHECK_INTERVAL_MS);
    await settle();
    expect(notice()).not.toBeNull();
    expect(console.error).toHaveBeenCalledWith('Could not check for updates automatically.', expect.any(Error));

    document.querySelector<HTMLElement>('[data-open-update-download]')!.click();
    expect(calls.at(-1)).toMatch(/^openExternalUrl\("https:\/\/.+\/changelog-download"\)$/);
    document.querySelector<HTMLElement>('[data-close-update-notification]')!.click();
    expect(notice()).toBeNull();

    answer = newer;
    vi.advanceTimersByTime(UPDATE_CHECK_INTERVAL_MS);
    await settle();
    expect(notice()).not.toBeNull();
  });

  it('draw the notice alone as it comes and goes, above the dialogs and below the toast', async () => {
    let answer: unknown = upToDate;
    const { page, mount } = await bootConfig({ checkForUpdates: async () => answer }, { bridge: true });
    await settle();
    page.showToast('Saved.');
    const lanes = () => ['main.shell', '.lane-list', '.lane-editor'].map((selector) => mount.querySelector(selector));
    const before = lanes();
    expect(before.every(Boolean)).toBe(true);
    answer = newer;
    await page.features.startup.startUpdateChecks(page);
    await settle();
    expect(notice()?.nextElementSibling?.className).toBe('app-toast');
    document.querySelector<HTMLElement>('[data-close-update-notification]')!.click();
    expect(notice()).toBeNull();
    // Element by element: `toEqual` compares DOM nodes by their markup only.
    lanes().forEach((element, index) => expect(element).toBe(before[index]));
  });
});

describe('telemetry at start-up', () => {
  const pings = (calls: string[]) => calls.filter((call) => call === 'recordActivityPing()').length;

  it.each([
    [{ enabled: true, consentAsked: false }, 1],
    [{ enabled: false, consentAsked: true }, 0],
  ])('reads %j and pings %d time(s)', async (preferences, expected) => {
    const { calls, page } = await bootConfig({ getTelemetryPreferences: preferences });
    expect(pings(calls)).toBe(expected);
    expect([page.state.frame.telemetry.enabled, page.state.frame.telemetry.consentAsked]).toEqual([
      preferences.enabled,
      preferences.consentAsked,
    ]);
  });

  it('asks nothing in the screenshot mode', async () => {
    const { calls, page } = await bootConfig({
      getLaunchMode: 'screenshot',
      getAppState: { activeFolder: '/t', activeFile: '/t/1.md' },
      getTelemetryPreferences: { enabled: true, consentAsked: true },
    });
    expect(calls.filter((call) => /Telemetry|Ping/.test(call))).toEqual([]);
    expect(page.state.frame.telemetry.enabled).toBe(false);
  });

  it('fails the start-up when the preferences cannot be read, and ignores a failed ping', async () => {
    const { mount } = await bootConfig({ getTelemetryPreferences: () => Promise.reject(new Error('unreadable')) });
    expect(mount.querySelector('.startup-error')?.textContent).toContain('unreadable');

    const started = await bootConfig({
      getTelemetryPreferences: { enabled: true, consentAsked: true },
      recordActivityPing: () => Promise.reject(new Error('offline')),
    });
    expect(started.mount.querySelector('.startup-error')).toBeNull();
  });
});
