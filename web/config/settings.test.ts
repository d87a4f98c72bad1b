import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FeatureSet, FolderNode, Page } from '../app';
import { folder, settle } from '../app/testing';
import { neighbourOption } from './localePicker';
import { SETTINGS_TABS, shownTabId, tabForKey, updateOutcome, visibleTabs } from './settings';
import { bootConfig, nextFrame, press } from './testBoot';

const alert = vi.fn();

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  alert.mockClear();
  window.alert = alert;
});

afterEach(() => {
  delete window.notesApi;
  delete window.__KESTOVA__;
});

/** Boots without the splash and opens the dialog as the native menu does. */
async function openDialog(overrides: Parameters<typeof bootConfig>[0] = {}, options: Parameters<typeof bootConfig>[1] = {}) {
  const booted = await bootConfig({ getAppState: { dismissedReleaseNotesVersions: ['0.4'] }, ...overrides }, options);
  booted.page.features.events.openSettings(booted.page);
  booted.calls.length = 0;
  return booted;
}

/**
 * A folder bar stand-in: an item per folder, drawn again in place by the lanes' patch, which
 * counts its calls in `patches`.
 */
function standInLanes(patches: string[]): FeatureSet {
  const items = (nodes: readonly FolderNode[]): string =>
    nodes.map((node) => `<div tabindex="-1" data-folder="${encodeURIComponent(node.path)}">${node.name}</div>${items(node.children)}`).join('');
  return {
    name: 'library',
    views: { tree: ({ state }) => items(state.library.trees) },
    lanes: {
      patchLanes(page) {
        patches.push(page.state.library.folder);
        page.mount.querySelector('.tree')!.innerHTML = items(page.state.library.trees);
        return true;
      },
    },
  };
}

/** What a full render draws anew: the shell, the lanes and the folder bar. */
const lanesDrawn = (page: Page) => [...page.mount.querySelectorAll('main.shell, .lane-tree, .tree, .lane-list, .lane-editor')];

const modal = () => document.querySelector('.settings-modal');
const tab = (id: string) => document.querySelector<HTMLElement>(`[data-settings-tab="${id}"]`)!;
const selected = () => document.querySelector<HTMLElement>('.settings-tab[aria-selected="true"]')?.dataset.settingsTab;

describe('tab order and keys', () => {
  const ids = SETTINGS_TABS.map((entry) => entry.id);

  it.each([
    ['sync', 'ArrowDown', 'app-icon'],
    ['sync', 'ArrowRight', 'app-icon'],
    ['update', 'ArrowDown', 'sync'],
    ['sync', 'ArrowUp', 'update'],
    ['language', 'ArrowLeft', 'app-icon'],
    ['tags', 'Home', 'sync'],
    ['tags', 'End', 'update'],
    ['tags', 'Enter', null],
    ['tags', 'a', null],
  ])('from %s, %s selects %s', (from, key, expected) => {
    expect(tabForKey(SETTINGS_TABS, from, key)).toBe(expected);
  });

  it('leaves the sync tab out where the user agent names Windows, and falls back to the first tab shown', () => {
    expect(ids).toEqual(['sync', 'app-icon', 'language', 'tags', 'priorities', 'telemetry', 'tutorial', 'update']);
    const windows = visibleTabs(true);
    expect(windows.map((entry) => entry.id)).toEqual(ids.slice(1));
    expect(shownTabId('sync', windows)).toBe('app-icon');
    expect(tabForKey(windows, 'app-icon', 'ArrowUp')).toBe('update');
    expect(shownTabId('nonsense', SETTINGS_TABS)).toBe('sync');
  });

  it.each([
    [{ kind: 'idle' }, ''],
    [{ kind: 'checking' }, ''],
    [{ kind: 'available', currentVersion: '0.4.0', latestVersion: '0.5.0' }, 'Version 0.5.0 is available. You have 0.4.0.'],
    [{ kind: 'up-to-date', currentVersion: '0.4.0' }, 'Kestova 0.4.0 is up to date.'],
    [{ kind: 'error' }, 'Could not check for updates. Check your connection and try again.'],
  ])('reads the update check %j as "%s"', (check, text) => {
    expect(updateOutcome(check)).toBe(text);
  });

  it('steps through the picker options with wrap-around', () => {
    const options = ['en', 'de', 'ja'];
    expect(neighbourOption(options, 'ja', 1)).toBe('en');
    expect(neighbourOption(options, 'en', -1)).toBe('ja');
    expect(neighbourOption(options, 'de', 1)).toBe('ja');
    expect(neighbourOption([], 'en', 1)).toBeUndefined();
  });
});

describe('the dialog', () => {
  it('opens on the sync tab with the tab list and panel wired for assistive technology', async () => {
    await openDialog();
    expect(modal()?.getAttribute('aria-label')).toBe('Settings');
    expect(selected()).toBe('sync');
    const panel = document.querySelector('.settings-tab-panel')!;
    expect([panel.id, panel.getAttribute('aria-labelledby')]).toEqual(['settings-panel-sync', 'settings-tab-sync']);
    expect(tab('sync').getAttribute('aria-controls')).toBe('settings-panel-sync');
    expect([tab('sync').tabIndex, tab('update').tabIndex]).toEqual([0, -1]);
    await nextFrame();
    expect(document.activeElement).toBe(tab('sync'));
  });

  it('opens on the app icon tab where the sync tab is left out', async () => {
    await openDialog({}, { userAgent: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)' });
    expect(selected()).toBe('app-icon');
    expect(document.querySelector('[data-settings-tab="sync"]')).toBeNull();
    Object.defineProperty(window.navigator, 'userAgent', { value: 'Mozilla/5.0 (X11; Linux x86_64)', configurable: true });
  });

  it('switches tabs by key, redrawing the dialog alone and moving the focus', async () => {
    const { mount } = await openDialog();
    const shell = mount.querySelector('main.shell');
    const down = press('ArrowDown', tab('sync'));
    expect(down.defaultPrevented).toBe(true);
    expect(selected()).toBe('app-icon');
    expect(mount.querySelector('main.shell')).toBe(shell);
    await nextFrame();
    expect(document.activeElement).toBe(tab('app-icon'));

    press('End', tab('app-icon'));
    expect(selected()).toBe('update');
    // A click selects without moving the focus.
    tab('tags').click();
    expect(selected()).toBe('tags');
    await nextFrame();
    expect(document.activeElement).toBe(tab('update'));
  });

  it('closes on Escape, even from a field inside, and by a click beside it', async () => {
    const { page } = await openDialog();
    page.lastFocus = { lane: 'editor' };
    tab('tags').click();
    const field = document.querySelector<HTMLInputElement>('.settings-add .settings-input')!;
    field.focus();
    expect(press('Escape', field).defaultPrevented).toBe(true);
    expect(modal()).toBeNull();
    await nextFrame();
    expect(document.activeElement?.classList.contains('lane-editor')).toBe(true);
    expect(press('Escape', document.body).defaultPrevented).toBe(false);

    page.features.events.openSettings(page);
    modal()!.dispatchEvent(new MouseEvent('click', { bubbles: true }));
    expect(modal()).not.toBeNull();
    document.querySelector<HTMLElement>('.settings-backdrop')!.click();
    expect(modal()).toBeNull();

    page.features.events.openSettings(page);
    document.querySelector<HTMLElement>('.settings-close-button')!.click();
    expect(modal()).toBeNull();
  });

  it('opens and closes drawn alone, the focus back on the folder bar item that had it', async () => {
    const { page } = await bootConfig({}, { features: [standInLanes([])] });
    const item = page.mount.querySelector<HTMLElement>('.tree [data-folder="%2Ft"]')!;
    item.focus();
    const kept = lanesDrawn(page);
    page.features.events.openSettings(page);
    expect(modal()).not.toBeNull();
    await nextFrame();
    expect(document.activeElement).toBe(tab('sync'));
    document.querySelector<HTMLElement>('.settings-close-button')!.click();
    expect(modal()).toBeNull();
    expect(document.activeElement).toBe(item);
    const now = lanesDrawn(page);
    expect(now.length).toBe(kept.length);
    now.forEach((element, index) => expect(element).toBe(kept[index]));
  });

  it('gives way to the release notes drawn alone, the focus back on the folder bar item once they are dismissed', async () => {
    const { page } = await bootConfig({ getAppState: { dismissedReleaseNotesVersions: ['0.4'] } }, { features: [standInLanes([])] });
    const item = page.mount.querySelector<HTMLElement>('.tree [data-folder="%2Ft"]')!;
    item.focus();
    const kept = lanesDrawn(page);
    page.features.events.openSettings(page);
    tab('update').click();
    document.querySelector<HTMLElement>('[data-show-release-notes]')!.click();
    expect(modal()).toBeNull();
    expect(document.querySelector('.release-notes-splash')).not.toBeNull();
    await nextFrame();
    expect(document.activeElement?.className).toBe('release-notes-close');
    document.querySelector<HTMLElement>('.release-notes-close')!.click();
    expect(document.querySelector('.release-notes-splash')).toBeNull();
    expect(document.activeElement).toBe(item);
    const now = lanesDrawn(page);
    expect(now.length).toBe(kept.length);
    now.forEach((element, index) => expect(element).toBe(kept[index]));
  });

  it('stays closed in a note window, where Escape keeps its other uses', async () => {
    const { page } = await bootConfig({}, { bridge: true, url: '/index.html?note=%2Ft%2F1.md' });
    page.features.events.openSettings(page);
    expect(page.state.frame.settingsDialog.open).toBe(false);
    expect(press('Escape', document.body).defaultPrevented).toBe(false);
  });

  it('comes back on the sync tab when opened again while open', async () => {
    const { page } = await openDialog();
    tab('telemetry').click();
    page.features.events.openSettings(page);
    expect(selected()).toBe('sync');
  });
});

describe('app icon tab', () => {
  it('sends a new choice, keeps it and saves it; the current one sends nothing', async () => {
    const { calls, page } = await openDialog();
    tab('app-icon').click();
    expect(document.querySelector('.app-icon-option.is-selected')?.textContent).toBe('Gray plus');
    document.querySelector<HTMLElement>('[data-app-icon="gray"]')!.click();
    expect(calls).toEqual([]);

    const dots = document.querySelector<HTMLButtonElement>('[data-app-icon="dots"]')!;
    dots.click();
    expect(dots.disabled).toBe(true);
    await settle();
    expect(calls[0]).toBe('setAppIcon("dots")');
    expect(page.state.settings.appIcon).toBe('dots');
    expect(document.querySelector('.app-icon-option.is-selected')?.getAttribute('data-app-icon')).toBe('dots');
    // The page was drawn again; the keyboard stays on the choice.
    await nextFrame();
    expect(document.activeElement?.getAttribute('data-app-icon')).toBe('dots');
  });

  it.each([
    [new Error('No desktop bridge.'), 'No desktop bridge.'],
    ['Unknown app icon.', 'Could not update the app icon.'],
  ])('shows the failure %j as "%s" and keeps the old icon', async (failure, text) => {
    const { page } = await openDialog({ setAppIcon: () => Promise.reject(failure) });
    tab('app-icon').click();
    document.querySelector<HTMLElement>('[data-app-icon="classic"]')!.click();
    await settle();
    expect(alert).toHaveBeenCalledWith(text);
    expect(page.state.settings.appIcon).toBe('gray');
  });
});

describe('language tab', () => {
  it('relabels the page, the document and the native menu and saves the choice', async () => {
    const { calls, page } = await openDialog();
    tab('language').click();
    const trigger = document.querySelector<HTMLElement>('[data-locale-picker="app"] .locale-picker-trigger')!;
    expect(trigger.getAttribute('aria-label')).toBe('App language');
    trigger.click();
    expect(document.querySelector<HTMLElement>('.locale-picker-options')!.hidden).toBe(false);
    document.querySelector<HTMLElement>('[data-locale-option="ja"]')!.click();
    expect(page.state.frame.locale).toBe('ja');
    expect(document.documentElement.lang).toBe('ja');
    expect(calls).toContain('setNativeMenuLocale("ja")');
    expect(modal()?.getAttribute('aria-label')).toBe('設定');
    expect(selected()).toBe('language');
  });

  it('opens the list from the keyboard, steps through it and closes it on Escape without closing the dialog', async () => {
    await openDialog();
    tab('language').click();
    const trigger = document.querySelector<HTMLElement>('.locale-picker-trigger')!;
    press('ArrowDown', trigger);
    expect(document.activeElement?.getAttribute('data-locale-option')).toBe('en');
    press('ArrowUp');
    expect(document.activeElement?.getAttribute('data-locale-option')).toBe('ja');
    const escape = press('Escape');
    expect(escape.defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(trigger);
    expect(document.querySelector<HTMLElement>('.locale-picker-options')!.hidden).toBe(true);
    expect(modal()).not.toBeNull();
  });
});

describe('tag and priority tabs', () => {
  it('add, rename and delete through the definitions, without reloading the page', async () => {
    const { page } = await openDialog();
    page.state.metadata.selectedTagsByFile = { '/t/1.md': ['work', 'idea'] };
    tab('tags').click();
    const add = document.querySelector<HTMLFormElement>('form[data-settings-add="tag"]')!;
    add.querySelector('input')!.value = '  Work ';
    const submit = new Event('submit', { cancelable: true });
    add.dispatchEvent(submit);
    expect(submit.defaultPrevented).toBe(true);
    expect(page.state.metadata.availableTags).toEqual(['work', 'private', 'idea', 'todo', 'reference']);
    add.querySelector('input')!.value = 'Errands';
    add.dispatchEvent(new Event('submit', { cancelable: true }));
    expect(page.state.metadata.availableTags.at(-1)).toBe('Errands');
    await nextFrame();
    expect(document.activeElement).toBe(document.querySelector('form[data-settings-add="tag"] .settings-input'));

    const rename = document.querySelector<HTMLFormElement>('form[data-settings-old-value="work"]')!;
    rename.querySelector('input')!.value = 'Work';
    rename.dispatchEvent(new Event('submit', { cancelable: true }));
    expect(page.state.metadata.availableTags[0]).toBe('Work');
    expect(page.state.metadata.selectedTagsByFile['/t/1.md']).toEqual(['Work', 'idea']);

    const remove = document.querySelector<HTMLElement>('[data-settings-delete="tag"][data-settings-value="idea"]')!;
    expect(remove.getAttribute('aria-label')).toBe('Delete tag idea');
    remove.click();
    expect(document.querySelector('.input-dialog h2')?.textContent).toBe('Delete tag?');
    expect(document.querySelector('.input-dialog p')?.textContent).toBe('Delete "idea" from all notes?');
    document.querySelector<HTMLElement>('.dialog-confirm')!.click();
    await settle();
    expect(page.state.metadata.availableTags).not.toContain('idea');
    expect(page.state.metadata.selectedTagsByFile['/t/1.md']).toEqual(['Work']);
  });

  it('carries a renamed definition into the folder filter and takes a deleted one out of it', async () => {
    const { page } = await openDialog();
    page.state.library.folderFilterTags = ['idea', 'work'];
    page.state.library.folderFilterPriorities = ['high', 'low'];
    const saved = vi.spyOn(page, 'scheduleAppStateSave');
    const submit = (kind: string, from: string, to: string) => {
      tab(kind === 'tag' ? 'tags' : 'priorities').click();
      const form = document.querySelector<HTMLFormElement>(`form[data-settings-old-value="${from}"]`)!;
      form.querySelector<HTMLInputElement>('.settings-input')!.value = to;
      form.dispatchEvent(new Event('submit', { cancelable: true }));
    };
    const remove = async (kind: string, name: string) => {
      tab(kind === 'tag' ? 'tags' : 'priorities').click();
      document.querySelector<HTMLElement>(`[data-settings-delete="${kind}"][data-settings-value="${name}"]`)!.click();
      document.querySelector<HTMLElement>('.dialog-confirm')!.click();
      await settle();
    };

    submit('tag', 'work', 'Chores');
    submit('priority', 'high', 'urgent');
    await settle();
    expect(page.state.library.folderFilterTags).toEqual(['idea', 'Chores']);
    expect(page.state.library.folderFilterPriorities).toEqual(['urgent', 'low']);
    expect(saved).toHaveBeenCalled();

    await remove('tag', 'idea');
    await remove('priority', 'low');
    expect(page.state.library.folderFilterTags).toEqual(['Chores']);
    expect(page.state.library.folderFilterPriorities).toEqual(['urgent']);

    // A definition the filter does not hold leaves the filter as it was.
    saved.mockClear();
    submit('tag', 'todo', 'Later');
    await settle();
    expect(page.state.library.folderFilterTags).toEqual(['Chores']);
    expect(saved).not.toHaveBeenCalled();
  });

  it('leaves the focus on the field the user went to before the next frame', async () => {
    const { page } = await openDialog();
    tab('tags').click();
    await nextFrame();
    const add = document.querySelector<HTMLFormElement>('form[data-settings-add="tag"]')!;
    add.querySelector('input')!.value = 'Errands';
    add.dispatchEvent(new Event('submit', { cancelable: true }));
    expect(page.state.metadata.availableTags.at(-1)).toBe('Errands');
    // A busy machine: the user clicks into another field before the next frame.
    const other = document.querySelector<HTMLInputElement>('form[data-settings-old-value="work"] .settings-input')!;
    other.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
    other.focus();
    await nextFrame();
    expect(document.activeElement).toBe(other);
  });

  it('shows each priority in its colour and takes a valid new colour only', async () => {
    const { page } = await openDialog();
    tab('priorities').click();
    const color = () => document.querySelector<HTMLInputElement>('[data-priority-color="now"]')!;
    expect(color().value).toBe('#ff4a3d');
    expect(color().getAttribute('aria-label')).toBe('Change color for priority now');
    color().value = '#123456';
    color().dispatchEvent(new Event('change'));
    expect(page.state.metadata.priorityColors.now).toBe('#123456');
    expect(color().value).toBe('#123456');
  });
});

describe('a choice only the dialog shows', () => {
  it.each<[string, string, string, () => void]>([
    ['an app icon', 'app-icon', '[data-app-icon="dots"].is-selected', () => document.querySelector<HTMLElement>('[data-app-icon="dots"]')!.click()],
    [
      'telemetry switched on',
      'telemetry',
      '[data-telemetry-enabled]:checked',
      () => {
        const box = document.querySelector<HTMLInputElement>('[data-telemetry-enabled]')!;
        box.checked = true;
        box.dispatchEvent(new Event('change'));
      },
    ],
    ['a check for updates', 'update', '.settings-update-outcome', () => document.querySelector<HTMLElement>('[data-check-for-updates]')!.click()],
  ])('redraws the dialog alone for %s, the page under it as drawn', async (_name, id, shown, choose) => {
    await openDialog({ setTelemetryEnabled: { enabled: true, consentAsked: true } });
    tab(id).click();
    // The very elements of the page under the dialog (a full render would draw new ones).
    const under = [...document.querySelectorAll('main.shell, .lane-editor')];
    choose();
    await settle();
    expect(document.querySelector(shown)).not.toBeNull();
    const now = [...document.querySelectorAll('main.shell, .lane-editor')];
    expect(now.length).toBe(under.length);
    now.forEach((element, index) => expect(element).toBe(under[index]));
  });
});

describe('telemetry, tutorial and update tabs', () => {
  it('switch telemetry and ping at once when it is switched on', async () => {
    const { calls, page } = await openDialog({ setTelemetryEnabled: { enabled: true, consentAsked: true } });
    tab('telemetry').click();
    const box = document.querySelector<HTMLInputElement>('[data-telemetry-enabled]')!;
    expect(box.checked).toBe(false);
    box.checked = true;
    box.dispatchEvent(new Event('change'));
    expect(box.disabled).toBe(true);
    await settle();
    expect(calls).toEqual(['setTelemetryEnabled(true)', 'recordActivityPing()']);
    expect(page.state.frame.telemetry.enabled).toBe(true);
    expect(document.querySelector<HTMLInputElement>('[data-telemetry-enabled]')!.checked).toBe(true);
  });

  it('redraws the box from the unchanged setting when switching fails', async () => {
    await openDialog({ setTelemetryEnabled: () => Promise.reject('denied') });
    tab('telemetry').click();
    const box = document.querySelector<HTMLInputElement>('[data-telemetry-enabled]')!;
    box.checked = true;
    box.dispatchEvent(new Event('change'));
    await settle();
    expect(alert).toHaveBeenCalledWith('Could not update telemetry setting.');
    expect(document.querySelector<HTMLInputElement>('[data-telemetry-enabled]')!.checked).toBe(false);
  });

  it('restores the tutorial and relists it when it is the open folder', async () => {
    const trees = [{ id: 't', workspaceId: null, name: 'Tutorial', path: '/t', isRecentlyDeleted: false, isTutorial: true, noteCount: 2, totalNoteCount: 2, children: [] }];
    const { calls, page } = await openDialog({ restoreTutorial: trees });
    tab('tutorial').click();
    document.querySelector<HTMLElement>('[data-restore-tutorial]')!.click();
    await settle();
    expect(calls).toEqual(['restoreTutorial()', 'listFiles("/t")']);
    expect(page.state.library.trees).toEqual(trees);
    expect(document.querySelector('.app-toast')?.textContent).toBe('Tutorial restored.');
  });

  it('shows the restored tutorial through the lanes\' patch, the dialog drawn again with its button focused', async () => {
    const patches: string[] = [];
    const trees = [folder('/t', [folder('/t/intro')], { isTutorial: true })];
    const { page } = await openDialog({ restoreTutorial: trees }, { features: [standInLanes(patches)] });
    const kept = lanesDrawn(page);
    tab('tutorial').click();
    document.querySelector<HTMLElement>('[data-restore-tutorial]')!.click();
    await settle();
    expect(patches).toEqual(['/t']);
    expect([...page.mount.querySelectorAll('.tree [data-folder]')].map((item) => item.textContent)).toEqual(['t', 'intro']);
    const now = lanesDrawn(page);
    expect(now.length).toBe(kept.length);
    now.forEach((element, index) => expect(element).toBe(kept[index]));
    await nextFrame();
    const button = document.querySelector<HTMLButtonElement>('[data-restore-tutorial]')!;
    expect(button.disabled).toBe(false);
    expect(document.activeElement).toBe(button);
  });

  it('checks by hand, keeps the outcome across reopening and shows the release notes again', async () => {
    let answer: Promise<unknown> = new Promise(() => {});
    const { page, calls } = await openDialog({ checkForUpdates: () => answer });
    tab('update').click();
    document.querySelector<HTMLElement>('[data-check-for-updates]')!.click();
    const button = document.querySelector<HTMLButtonElement>('[data-check-for-updates]')!;
    expect([button.textContent, button.disabled]).toEqual(['Checking…', true]);

    answer = Promise.resolve({ status: 'available', currentVersion: '0.4.0', latestVersion: '1.0' });
    page.state.frame.updates.check = { kind: 'idle' };
    page.render();
    document.querySelector<HTMLElement>('[data-check-for-updates]')!.click();
    await settle();
    expect(document.querySelector('.settings-update-outcome')?.textContent).toContain('Version 1.0 is available. You have 0.4.0.');
    // The manual check never raises the automatic notice.
    expect(document.querySelector('.update-notification')).toBeNull();
    document.querySelector<HTMLElement>('[data-open-update-homepage]')!.click();
    expect(calls.at(-1)).toMatch(/^openExternalUrl\("https:\/\/.+\/changelog-download"\)$/);

    answer = Promise.reject(new Error('offline'));
    document.querySelector<HTMLElement>('[data-check-for-updates]')!.click();
    await settle();
    expect(page.state.frame.updates.check).toEqual({ kind: 'error' });
    expect(console.error).toHaveBeenCalledWith('Could not check for updates.', expect.any(Error));

    calls.length = 0;
    page.state.frame.locale = 'de';
    document.querySelector<HTMLElement>('[data-show-release-notes]')!.click();
    expect(modal()).toBeNull();
    expect(page.state.frame.releaseNotes.dismissedVersions).toEqual([]);
    expect(page.state.frame.releaseNotes.locale).toBe('de');
    expect(document.querySelector('.release-notes-item')?.textContent).toContain('Windows-Version');
    expect(calls[0]).toMatch(/^saveAppState\(/);
  });
});
