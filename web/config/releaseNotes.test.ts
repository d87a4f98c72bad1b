import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { settle } from '../app/testing';
import {
  flagsMarked,
  isOpenableUrl,
  releaseNotesFor,
  shouldOpenReleaseNotes,
  withDismissed,
  type ReleaseNotesTable,
} from './releaseNotes';
import { bootConfig, nextFrame, press } from './testBoot';

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  delete window.notesApi;
  delete window.__KESTOVA__;
});

describe('which release notes are current', () => {
  const table: ReleaseNotesTable = {
    '0.3': { 'en-US': [{ text: 'old' }] },
    '0.4': { 'en-US': [{ text: 'new' }], 'de-DE': [{ text: 'neu' }], 'ja-JP': [] },
  };

  it('takes the last version and the list of the language, else the English one', () => {
    expect(releaseNotesFor('de', table)).toEqual({ version: '0.4', items: [{ text: 'neu' }] });
    expect(releaseNotesFor('zh-HK', table)).toEqual({ version: '0.4', items: [{ text: 'new' }] });
    // An empty list means there is nothing to show, not the English list.
    expect(releaseNotesFor('ja', table)).toBeNull();
    expect(releaseNotesFor('en', {})).toBeNull();
  });

  it('carries the same links and flags in every language of the built-in table', () => {
    const shape = (locale: 'en' | 'de' | 'zh-CN' | 'zh-HK' | 'ja') =>
      releaseNotesFor(locale)!.items.map(({ url, experimental }) => [url ?? null, experimental ?? false]);
    for (const locale of ['de', 'zh-CN', 'zh-HK', 'ja'] as const) expect(shape(locale)).toEqual(shape('en'));
    expect(releaseNotesFor('en')!.items.at(-1)!.url).toMatch(/^https:\/\/.+\/changelog-download$/);
  });

  it.each([
    [{ reducedShell: false, dismissed: [] }, true],
    [{ reducedShell: false, dismissed: ['0.3'] }, true],
    [{ reducedShell: false, dismissed: ['0.3', '0.4'] }, false],
    [{ reducedShell: true, dismissed: [] }, false],
  ])('opens at start-up for %j: %s', (options, expected) => {
    expect(shouldOpenReleaseNotes(options)).toBe(expected);
  });

  it('records a dismissed version once', () => {
    expect(withDismissed([], '0.4')).toEqual(['0.4']);
    expect(withDismissed(['0.3', '0.4'], '0.4')).toEqual(['0.3', '0.4']);
  });

  it.each([
    ['https://example.org/a', true],
    ['http://example.org', true],
    ['mailto:someone@example.org', true],
    ['javascript:alert(1)', false],
    ['file:///etc/passwd', false],
    ['/changelog', false],
    ['', false],
    [undefined, false],
  ])('offers "[see more]" for %s: %s', (address, expected) => {
    expect(isOpenableUrl(address)).toBe(expected);
  });
});

describe('flags in the release notes', () => {
  it.each([
    ['a flag before a word', 'App: \u{1F1E8}\u{1F1F3} Mandarin', 'App: <span class="release-notes-flag">\u{1F1E8}\u{1F1F3}</span> Mandarin'],
    ['two flags side by side', '\u{1F1E9}\u{1F1EA}\u{1F1EF}\u{1F1F5}', '<span class="release-notes-flag">\u{1F1E9}\u{1F1EA}</span><span class="release-notes-flag">\u{1F1EF}\u{1F1F5}</span>'],
    ['a lone regional letter is no flag', 'A \u{1F1E6} B', 'A \u{1F1E6} B'],
    ['text without a flag', 'iCloud sync &amp; more', 'iCloud sync &amp; more'],
  ])('%s', (_name, html, expected) => {
    expect(flagsMarked(html)).toBe(expected);
  });
});

describe('the splash', () => {
  const splash = () => document.querySelector('.release-notes-splash');

  it('opens at start-up in the interface language and closes for good on dismissal', async () => {
    const { mount, calls } = await bootConfig({ getAppState: { locale: 'de' } });
    expect(splash()?.getAttribute('aria-modal')).toBe('true');
    expect(mount.querySelector('#release-notes-title')?.textContent).toBe('Willkommen bei Version 0.4 von Kestova');
    expect(mount.querySelector('.release-notes-item')?.textContent).toContain('Windows-Version');
    // Each of its four flags in the emoji font's span.
    expect([...mount.querySelectorAll('.release-notes-item .release-notes-flag')].map((flag) => flag.textContent!.length)).toEqual([4, 4, 4, 4]);
    await nextFrame();
    expect(document.activeElement?.className).toBe('release-notes-close');

    calls.length = 0;
    mount.querySelector<HTMLElement>('.release-notes-close')!.click();
    await settle();
    expect(splash()).toBeNull();
    // Saved at once, not 200 ms later.
    expect(calls).toEqual([expect.stringMatching(/^saveAppState\(.*"dismissedReleaseNotesVersions":\["0\.4"\]/)]);
  });

  it('holds the focus while open and hands it to the lane that asked for it on dismissal', async () => {
    const { page, mount } = await bootConfig();
    page.setFocusTarget({ lane: 'editor' });
    page.render();
    await nextFrame();
    expect(document.activeElement?.className).toBe('release-notes-close');
    mount.querySelector<HTMLElement>('.release-notes-close')!.click();
    await nextFrame();
    expect(document.activeElement?.classList.contains('lane-editor')).toBe(true);
  });

  it('stays closed for a dismissed version and in a note window', async () => {
    await bootConfig({ getAppState: { dismissedReleaseNotesVersions: ['0.4'] } });
    expect(splash()).toBeNull();
    await bootConfig({}, { bridge: true, url: '/index.html?note=%2Ft%2F1.md' });
    expect(splash()).toBeNull();
  });

  it('shows its own language under the interface language and moves the focus to its picker', async () => {
    const { mount } = await bootConfig();
    mount.querySelector<HTMLElement>('.release-notes-language-select [data-locale-option="de"]')!.click();
    expect(mount.querySelector('.release-notes-item')?.textContent).toContain('Windows-Version');
    expect(mount.querySelector('#release-notes-title')?.textContent).toBe('Welcome to version 0.4 of Kestova');
    expect(mount.querySelector('.release-notes-experimental-pill')?.textContent).toBe('careful!');
    await nextFrame();
    expect(document.activeElement?.classList.contains('locale-picker-trigger')).toBe(true);
    expect(document.documentElement.lang).toBe('en');
  });

  it('opens "[see more]" outside the app and closes on Escape or a click beside it', async () => {
    const { mount, calls, page } = await bootConfig();
    const link = mount.querySelector<HTMLElement>('[data-release-notes-url]')!;
    const click = new MouseEvent('click', { bubbles: true, cancelable: true });
    link.dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);
    expect(calls.at(-1)).toBe(`openExternalUrl(${JSON.stringify(link.dataset.releaseNotesUrl)})`);

    // A click inside the dialog is not a click beside it.
    splash()!.dispatchEvent(new MouseEvent('click', { bubbles: true }));
    expect(splash()).not.toBeNull();

    const escape = press('Escape', mount.querySelector('.release-notes-close'));
    expect(escape.defaultPrevented).toBe(true);
    expect(splash()).toBeNull();
    // Escape without the splash belongs to someone else.
    expect(press('Escape', document.body).defaultPrevented).toBe(false);

    page.state.frame.releaseNotes.open = true;
    page.render();
    mount.querySelector<HTMLElement>('.release-notes-backdrop')!.click();
    expect(splash()).toBeNull();
  });

  it('changes language and closes drawn alone, the lanes as drawn', async () => {
    const { mount } = await bootConfig();
    const lanes = () => ['main.shell', '.lane-tree', '.lane-list', '.lane-editor'].map((selector) => mount.querySelector(selector));
    const before = lanes();
    expect(before.every(Boolean)).toBe(true);
    mount.querySelector<HTMLElement>('.release-notes-language-select [data-locale-option="de"]')!.click();
    expect(mount.querySelector('.release-notes-item')?.textContent).toContain('Windows-Version');
    mount.querySelector<HTMLElement>('.release-notes-close')!.click();
    expect(splash()).toBeNull();
    // Element by element: `toEqual` compares DOM nodes by their markup only.
    lanes().forEach((element, index) => expect(element).toBe(before[index]));
  });

  it('keeps the dismissal for this run when it cannot be saved', async () => {
    const { mount, page } = await bootConfig({ saveAppState: () => Promise.reject(new Error('disk full')) });
    mount.querySelector<HTMLElement>('.release-notes-close')!.click();
    await settle();
    expect(splash()).toBeNull();
    expect(page.state.frame.releaseNotes.dismissedVersions).toEqual(['0.4']);
    expect(console.error).toHaveBeenCalled();
  });
});
