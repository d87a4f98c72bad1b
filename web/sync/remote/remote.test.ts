import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FolderNode, ICloudFolderInventory, NotesApi, RemoteWorkspace } from '../../app';
import { bootPage } from '../../app/startup';
import { fakeApi, folder, settle } from '../../app/testing';
import { syncFeature } from '../index';

const WORKSPACES: RemoteWorkspace[] = [
  { id: 'w1', name: 'Work', localPath: '/home/a/Work' },
  { id: 'w2', name: 'Trips', localPath: null },
];

async function boot(overrides: Partial<Record<keyof NotesApi, unknown>> = {}) {
  document.body.innerHTML = '<div id="app"></div>';
  const fake = fakeApi({ getAppState: { dismissedReleaseNotesVersions: ['0.4'] }, getRemoteWorkspaces: WORKSPACES, ...overrides });
  window.notesApi = fake.api;
  const { page, started } = bootPage(window, syncFeature);
  await started;
  fake.calls.length = 0;
  return { ...fake, page };
}

/** A promise the test settles by hand. */
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

const dialog = () => document.querySelector('.remote-folder-dialog');
const rows = () => [...document.querySelectorAll('.remote-folder-dialog tbody tr')];
const click = (selector: string) => document.querySelector<HTMLElement>(selector)!.click();

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  delete window.notesApi;
});

describe('the Add remote folder dialog', () => {
  it('lists the workspaces with the added ones marked', async () => {
    const { page } = await boot();
    page.features.icloud.openRemoteFolderDialog(page);
    expect(dialog()?.textContent).toContain('Checking iCloud folders…');
    await vi.waitFor(() => expect(rows()).toHaveLength(2));
    expect(rows()[0].classList.contains('is-imported')).toBe(true);
    expect(rows()[0].textContent).toBe('WorkAlready added to this computer/home/a/WorkAdded');
    expect(rows()[1].querySelector('[data-remote-workspace="w2"]')?.textContent).toBe('Add to this computer');
  });

  it('keeps the dialog and its list when the destination dialog is cancelled', async () => {
    const { page, calls } = await boot({ mapRemoteWorkspace: null });
    page.features.icloud.openRemoteFolderDialog(page);
    await vi.waitFor(() => expect(rows()).toHaveLength(2));
    click('[data-remote-workspace="w2"]');
    await settle();
    expect(calls).toContain('mapRemoteWorkspace("w2")');
    expect(dialog()).not.toBeNull();
    expect(rows()).toHaveLength(2);
    expect(page.state.sync).toMatchObject({ loading: false, remoteFolderImportName: '', progress: '', error: '' });
  });

  it('shows the import while it runs, and keeps the dialog open with the error when it fails', async () => {
    const mapping = deferred<FolderNode[] | null>();
    const { page } = await boot({ mapRemoteWorkspace: () => mapping.promise });
    page.features.icloud.openRemoteFolderDialog(page);
    await vi.waitFor(() => expect(rows()).toHaveLength(2));
    click('[data-remote-workspace="w2"]');
    expect(dialog()?.textContent).toContain('Adding “Trips” to this computer');
    expect(dialog()?.textContent).toContain('Choose where to save this iCloud folder…');
    expect(document.querySelector<HTMLButtonElement>('[data-remote-folder-close]')?.disabled).toBe(true);
    // Neither the backdrop nor a second import does anything meanwhile.
    document.querySelector<HTMLElement>('.remote-folder-backdrop')!.click();
    expect(dialog()).not.toBeNull();
    mapping.reject('no space left');
    await vi.waitFor(() => expect(page.state.sync.loading).toBe(false));
    expect(document.querySelector('.remote-folder-dialog .is-error')?.textContent).toBe('Could not add iCloud folder: no space left');
    expect(rows()).toHaveLength(2);
    click('[data-remote-folder-close]');
    expect(dialog()).toBeNull();
    expect(page.state.sync.error).toBe('');
  });

  it('shows each progress line of a download in the dialog it opened, whose backdrop stays', async () => {
    const mapping = deferred<FolderNode[] | null>();
    const { page, listeners } = await boot({ mapRemoteWorkspace: () => mapping.promise });
    page.features.icloud.openRemoteFolderDialog(page);
    await vi.waitFor(() => expect(rows()).toHaveLength(2));
    click('[data-remote-workspace="w2"]');
    // A new backdrop would start its fade-in again: with lines coming several times a second, the
    // dialog would blink for the whole download.
    const backdrop = document.querySelector('.remote-folder-backdrop');
    for (const line of ['Downloading note 10 of 2000…', 'Downloading attachment 5 of 240…']) {
      (listeners as Map<string, (value: unknown) => void>).get('onSyncProgress')!(line);
      expect(document.querySelector('.remote-folder-status p')?.textContent).toBe(line);
      expect(document.querySelector('.remote-folder-backdrop')).toBe(backdrop);
    }
    expect(document.querySelector<HTMLButtonElement>('[data-remote-folder-close]')?.disabled).toBe(true);
    backdrop!.dispatchEvent(new MouseEvent('click', { bubbles: true }));
    expect(dialog()).not.toBeNull();
    mapping.reject('no space left');
    await vi.waitFor(() => expect(page.state.sync.loading).toBe(false));
    expect(document.querySelector('.remote-folder-dialog .is-error')?.textContent).toBe('Could not add iCloud folder: no space left');
    click('[data-remote-folder-close]');
    expect(dialog()).toBeNull();
  });

  it('adds the folder: new trees and metadata, the dialog closes and the folder bar takes the focus', async () => {
    const trees = [folder('/home/a/Trips')];
    const { page, calls } = await boot({ mapRemoteWorkspace: trees });
    page.features.icloud.openRemoteFolderDialog(page);
    await vi.waitFor(() => expect(rows()).toHaveLength(2));
    click('[data-remote-workspace="w2"]');
    await vi.waitFor(() => expect(dialog()).toBeNull());
    expect(calls).toEqual(['getRemoteWorkspaces()', 'mapRemoteWorkspace("w2")', 'getMetadata()']);
    expect(page.state.library.trees).toEqual(trees);
    expect(page.state.frame.toast).toBe('iCloud folder added to this Mac.');
    expect(page.state.sync.remoteFolderImportName).toBe('');
  });

  it('does not read the list while another sync operation runs, nor clear its busy flag', async () => {
    const { page, calls } = await boot();
    page.state.sync.loading = true;
    page.features.icloud.openRemoteFolderDialog(page);
    await settle();
    expect(calls).toEqual([]);
    expect(page.state.sync.loading).toBe(true);
    expect(dialog()?.textContent).toContain('Checking iCloud folders…');
  });

  it('reports a list that cannot be read', async () => {
    const { page } = await boot({ getRemoteWorkspaces: () => Promise.reject(new Error('not signed in')) });
    page.features.icloud.openRemoteFolderDialog(page);
    await vi.waitFor(() => expect(document.querySelector('.remote-folder-dialog .is-error')?.textContent).toBe('Could not read iCloud folders: not signed in'));
  });
});

describe('the folder menu', () => {
  it('adds a root to iCloud and says when', async () => {
    const trees = [folder('/r', [], { workspaceId: 'w9' })];
    const { page, calls } = await boot({ addRootToICloud: trees });
    await page.features.icloud.addRoot(page, '/r');
    expect(calls).toEqual(['addRootToICloud("/r")']);
    expect(page.state.library.trees).toEqual(trees);
    expect(page.state.frame.toast).toBe('Folder will be added to iCloud in 5 seconds.');
  });

  it('removes a root from iCloud only when confirmed, and alerts with the back end text', async () => {
    const alert = vi.fn();
    window.alert = alert;
    const { page, calls } = await boot({ removeRootFromICloud: () => Promise.reject('workspace busy') });
    const ask = () => {
      const done = page.features.icloud.removeRoot(page, '/home/a/Work');
      const form = document.querySelector('.input-dialog')!;
      expect(form.querySelector('h2')?.textContent).toBe('Remove from iCloud?');
      expect(form.querySelector('p')?.textContent).toBe(
        'Remove “Work” from iCloud? The local folder and its contents will remain on every device, but the folder will stop syncing.',
      );
      return { done, form };
    };
    const first = ask();
    first.form.querySelector<HTMLButtonElement>('.dialog-cancel')!.click();
    await first.done;
    expect(calls).toEqual([]);
    const second = ask();
    expect(second.form.querySelector('.dialog-confirm')?.className).toContain('button-danger');
    (second.form as HTMLFormElement).requestSubmit();
    await second.done;
    expect(calls).toEqual(['removeRootFromICloud("/home/a/Work")']);
    expect(alert).toHaveBeenCalledWith('Could not remove “Work” from iCloud: workspace busy');
  });
});

describe('the iCloud debug data dialog', () => {
  const inventory = (name: string): ICloudFolderInventory => ({
    workspaceId: name,
    workspaceName: name,
    entries: [
      { path: 'a.md', kind: 'note', lastEditedAtMs: null },
      { path: 'a.md', kind: 'file', lastEditedAtMs: null },
      { path: '', kind: 'note', lastEditedAtMs: null },
    ],
  });

  it('shows only the answer for the root asked last, and nothing once closed', async () => {
    const answers = new Map<string, ReturnType<typeof deferred<ICloudFolderInventory>>>();
    const { page } = await boot({
      getICloudFolderInventory: (path: string) => {
        const answer = deferred<ICloudFolderInventory>();
        answers.set(path, answer);
        return answer.promise;
      },
    });
    page.features.icloud.showInventory(page, '/first');
    expect(document.querySelector('.icloud-inventory-dialog')?.textContent).toContain('Reading the current CloudKit records…');
    click('[data-icloud-inventory-close]');
    expect(document.querySelector('.icloud-inventory-dialog')).toBeNull();
    page.features.icloud.showInventory(page, '/second');
    answers.get('/first')!.resolve(inventory('First'));
    await settle();
    expect(page.state.sync.inventory.records).toBeNull();
    answers.get('/second')!.resolve(inventory('Second'));
    await vi.waitFor(() => expect(page.state.sync.inventory.loading).toBe(false));
    const text = document.querySelector('.icloud-inventory-body')?.textContent;
    expect(text).toContain('Second — current iCloud inventory: 0 folders, 2 notes, 1 file.');
    const leaves = [...document.querySelectorAll('.icloud-inventory-leaf')].map((leaf) => leaf.className);
    expect(leaves).toEqual(['icloud-inventory-leaf is-file', 'icloud-inventory-leaf is-note']);
    // A late answer after closing is dropped too.
    page.features.icloud.showInventory(page, '/third');
    click('.icloud-inventory-backdrop');
    answers.get('/third')!.resolve(inventory('Third'));
    await settle();
    expect(document.querySelector('.icloud-inventory-dialog')).toBeNull();
  });

  it('offers Retry after a failure, and says when nothing is stored', async () => {
    let fail = true;
    const { page, calls } = await boot({
      getICloudFolderInventory: () =>
        fail ? Promise.reject('CloudKit unavailable') : Promise.resolve({ workspaceId: 'w', workspaceName: 'W', entries: [] }),
    });
    page.features.icloud.showInventory(page, '/r');
    await vi.waitFor(() =>
      expect(document.querySelector('.icloud-inventory-dialog .is-error')?.textContent).toBe(
        "Could not read this folder's iCloud records: CloudKit unavailable Retry",
      ),
    );
    fail = false;
    click('[data-icloud-inventory-retry]');
    await vi.waitFor(() => expect(document.querySelector('.icloud-inventory-body')?.textContent).toContain('No folders or items are currently stored for this iCloud root.'));
    expect(calls).toEqual(['getICloudFolderInventory("/r")', 'getICloudFolderInventory("/r")']);
  });
});
