// A root is added to iCloud from its folder menu and its iCloud records are shown; on a second
// computer (another data folder on the same sync container) the Add remote folder dialog offers
// that folder, keeps its list when the user chooses no place for it, and adds it where chosen; a
// folder deleted there stays deleted on both computers; once the folder is removed from iCloud
// there, the first computer's folder menu offers Add to iCloud again. Both dialogs keep their
// text inside their box at the window's default size.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import {
  RELEASE_NOTES_VERSION,
  appDataDir,
  focusWindow,
  freshDataHome,
  invoke,
  launchApp,
  mainWindowId,
  notLandedYet,
  pause,
  until,
  visibleWindowsLargerThanAPixel,
  waitForMainWindowFocus,
  waitForNewWindows,
  writeJson,
  xdotool,
} from '../harness.mjs';

/** Keeps every toast the page shows, for the test to read after it went. */
async function recordToasts({ driver }) {
  await driver.executeScript(`
    window.__toasts = [];
    new MutationObserver(() => document.querySelectorAll('.app-toast').forEach((toast) => {
      if (window.__toasts.at(-1) !== toast.textContent) window.__toasts.push(toast.textContent);
    })).observe(document.body, { childList: true, subtree: true, characterData: true });`);
}

const toasted = (app, text) => async () => (await app.driver.executeScript('return window.__toasts')).includes(text);

/** Opens the root's folder menu from its dots button and presses `downs` times Down, then Return. */
async function chooseInFolderMenu(app, root, downs) {
  const { driver } = app;
  // Menus open where the pointer last pressed in the page.
  await driver.executeScript('window.__pressed = false; document.addEventListener("mousedown", () => { window.__pressed = true; }, { once: true });');
  xdotool('mousemove', '--window', mainWindowId(), '600', '400', 'click', '1');
  await until(() => driver.executeScript('return window.__pressed'), 5000, 'the press did not reach the page');
  const before = new Set(visibleWindowsLargerThanAPixel());
  await driver.executeScript(
    `[...document.querySelectorAll('[data-folder]')].find((item) => decodeURIComponent(item.dataset.folder) === arguments[0])
       .querySelector('.tree-item-menu').click();`,
    root,
  );
  await waitForNewWindows(before, 1, 'the folder menu', { atLeast: true });
  for (let step = 0; step < downs; step += 1) xdotool('key', 'Down');
  xdotool('key', 'Return');
}

/**
 * The parts of the open dialog `dialog` (its `parts`) that come nearer than 12 px to its left or
 * right edge, as the first words of their text: text there touches the edge or is cut.
 */
const atTheEdge = ({ driver }, dialog, parts) =>
  driver.executeScript(
    `const box = document.querySelector(arguments[0]).getBoundingClientRect();
     return [...document.querySelectorAll(arguments[1])]
       .filter((part) => { const r = part.getBoundingClientRect(); return r.left < box.left + 12 || r.right > box.right - 12; })
       .map((part) => part.textContent.slice(0, 30));`,
    dialog,
    parts,
  );

/**
 * Starts a second computer on `container` with a data folder of its own, in `folder`: its folder
 * chooser opens on the working folder (the GTK setting), which is the place to pick, since typing
 * a path into the chooser loses keys to its completion on a loaded machine.
 */
async function launchIn(folder, container, dataHome = freshDataHome()) {
  const settings = join(dataHome, 'config', 'glib-2.0', 'settings');
  mkdirSync(settings, { recursive: true });
  writeFileSync(join(settings, 'keyfile'), "[org/gtk/settings/file-chooser]\nstartup-mode='cwd'\n");
  const cwd = process.cwd();
  process.chdir(folder);
  try {
    return await launchApp({ dataHome, env: { KESTOVA_CLOUDKIT_CONTAINER: container, GSETTINGS_BACKEND: 'keyfile' } });
  } finally {
    process.chdir(cwd);
  }
}

/** Presses the dialog's first "Add to this computer" and answers the folder chooser's window. */
async function chooseAPlace({ driver }) {
  await driver.executeScript(`document.querySelector('[data-remote-workspace]').click()`);
  let chooser = [];
  await until(
    () => (chooser = visibleWindowsLargerThanAPixel('^Choose where to add the iCloud folder$')).length > 0,
    8000,
    'the folder chooser did not open',
  );
  return chooser[0];
}

describe('remote iCloud folders and the inventory', () => {
  let work;
  let container;
  let first;
  let second;
  let root;
  let destination;
  let waiting = null;

  before(async () => {
    work = freshDataHome();
    container = join(work, 'container');
    const dataHome = freshDataHome();
    root = join(dataHome, 'Field notes');
    mkdirSync(join(root, 'Trips'), { recursive: true });
    writeFileSync(join(root, 'Plan.md'), '# Plan\n\nfirst steps\n');
    writeFileSync(join(root, 'Trips', 'Rome.md'), '# Rome\n');
    writeJson(join(appDataDir(dataHome), 'folder-roots.json'), [root]);
    writeJson(join(appDataDir(dataHome), 'app-state.json'), {
      dismissedReleaseNotesVersions: [RELEASE_NOTES_VERSION],
      activeFolder: root,
    });
    first = await launchApp({ dataHome, env: { KESTOVA_CLOUDKIT_CONTAINER: container } });
    waiting = await notLandedYet(first, 'get_remote_workspaces');
    await recordToasts(first);
    await waitForMainWindowFocus();
  });

  after(async () => {
    await first?.stop();
    await second?.stop();
  });

  it('adds a root to iCloud from its folder menu', async (t) => {
    if (waiting) return t.skip(waiting);
    // Board view, favourite, rename, remove, new folder, then "Add to iCloud".
    await chooseInFolderMenu(first, root, 6);
    await until(toasted(first, 'Folder will be added to iCloud in 5 seconds.'), 10000, 'the root was not added');
    const trees = await invoke(first, 'get_trees');
    assert.ok(trees.value.find((node) => node.path === root)?.workspaceId, JSON.stringify(trees));
    const synced = await invoke(first, 'sync_now');
    assert.equal(synced.ok, true, synced.error);
  });

  it('shows the records iCloud holds for the root', async (t) => {
    if (waiting) return t.skip(waiting);
    // ... then "Remove from iCloud" and "Show iCloud debug data".
    await chooseInFolderMenu(first, root, 7);
    const { driver } = first;
    await until(
      () => driver.executeScript(`return document.querySelector('.icloud-inventory-dialog [role="tree"]') !== null`),
      15000,
      'the inventory did not show',
    );
    const shown = await driver.executeScript(`
      const dialog = document.querySelector('.icloud-inventory-dialog');
      return {
        summary: dialog.querySelector('.icloud-inventory-body p').textContent,
        leaves: [...dialog.querySelectorAll('.icloud-inventory-leaf > span')].map((leaf) => leaf.textContent),
        folders: [...dialog.querySelectorAll('.icloud-inventory-folder > summary')].map((folder) => folder.textContent),
      };`);
    assert.match(shown.summary, /^Field notes — current iCloud inventory: \d+ folders?, 2 notes, \d+ files?\.$/);
    assert.deepEqual(shown.folders, ['Field notes', 'Trips']);
    assert.deepEqual(shown.leaves, ['Rome.md', 'Plan.md']);
    assert.deepEqual(await atTheEdge(first, '.icloud-inventory-dialog', '.icloud-inventory-body > *'), []);
    await driver.executeScript(`document.querySelector('.icloud-inventory-dialog .dialog-close-button').click()`);
    await until(() => driver.executeScript(`return document.querySelector('.icloud-inventory-dialog') === null`), 5000, 'it did not close');
  });

  it('offers the folder on another computer and keeps the list when no place is chosen', async (t) => {
    if (waiting) return t.skip(waiting);
    destination = join(work, 'Synced here');
    mkdirSync(destination, { recursive: true });
    second = await launchIn(destination, container);
    const { driver } = second;
    await driver.executeScript(`document.querySelector('.add-remote-folder-button').click()`);
    await until(
      () => driver.executeScript(`return document.querySelector('.remote-folder-dialog [data-remote-workspace]') !== null`),
      15000,
      'the iCloud folder was not offered',
    );
    const rows = () =>
      driver.executeScript(`return [...document.querySelectorAll('.remote-folder-dialog tbody tr')].map((row) => row.textContent)`);
    assert.deepEqual(await rows(), ['Field notesAvailable to addAdd to this computer']);
    assert.deepEqual(await atTheEdge(second, '.remote-folder-dialog', '.remote-folder-dialog :is(p, table)'), []);
    const chooser = await chooseAPlace(second);
    assert.match(
      await driver.executeScript(`return document.querySelector('.remote-folder-dialog').textContent`),
      /Adding “Field notes” to this computer/,
    );
    await focusWindow(chooser);
    xdotool('key', 'Escape');
    await until(
      () => driver.executeScript(`return document.querySelector('[data-remote-workspace]')?.disabled === false`),
      8000,
      'the dialog did not come back to its list',
    );
    assert.deepEqual(await rows(), ['Field notesAvailable to addAdd to this computer']);
    assert.equal(await driver.executeScript(`return document.querySelector('.remote-folder-dialog .is-error')`), null);
  });

  it('adds the folder to that computer where the user chooses', async (t) => {
    if (waiting) return t.skip(waiting);
    const { driver } = second;
    await recordToasts(second);
    const chooser = await chooseAPlace(second);
    // Each progress line draws the dialog's box anew; a new backdrop would start its fade-in
    // again and blink the dialog for the whole download. The page drawn whole once the new
    // folder's files are in draws it once more.
    await driver.executeScript(`
      window.__backdropsDrawn = 0; window.__progressLines = [];
      new MutationObserver((changes) => {
        for (const change of changes) for (const node of change.addedNodes) if (node.classList?.contains('remote-folder-backdrop')) window.__backdropsDrawn += 1;
        const line = document.querySelector('.remote-folder-status p')?.textContent;
        if (line && window.__progressLines.at(-1) !== line) window.__progressLines.push(line);
      }).observe(document.body, { childList: true, subtree: true, characterData: true });`);
    await focusWindow(chooser);
    xdotool('key', 'alt+o');
    try {
      await until(toasted(second, 'iCloud folder added to this Mac.'), 30000, 'the folder was not added');
    } catch (error) {
      error.message += `: ${await driver.executeScript(`return document.querySelector('.remote-folder-dialog')?.textContent ?? 'no dialog'`)}`;
      throw error;
    }
    assert.equal(await driver.executeScript(`return document.querySelector('.remote-folder-dialog') === null`), true);
    const lines = await driver.executeScript('return window.__progressLines');
    assert.ok(lines.some((line) => /^Downloading /.test(line)), JSON.stringify(lines));
    assert.ok((await driver.executeScript('return window.__backdropsDrawn')) <= 1, JSON.stringify(lines));
    const trees = await invoke(second, 'get_trees');
    const added = trees.value.find((node) => node.path.startsWith(destination));
    assert.ok(added, JSON.stringify(trees.value.map((node) => node.path)));
    assert.equal(readFileSync(join(added.path, 'Plan.md'), 'utf8'), '# Plan\n\nfirst steps\n');
    assert.ok(existsSync(join(added.path, 'Trips', 'Rome.md')));
    await until(
      () =>
        driver.executeScript(
          `return [...document.querySelectorAll('[data-folder]')].some((item) => decodeURIComponent(item.dataset.folder) === arguments[0])`,
          added.path,
        ),
      10000,
      'the folder bar did not show the added folder',
    );
  });

  it('keeps a folder deleted on the second computer deleted on both', async (t) => {
    if (waiting) return t.skip(waiting);
    const trees = await invoke(second, 'get_trees');
    const added = trees.value.find((node) => node.path.startsWith(destination)).path;
    const deleted = await invoke(second, 'delete_folder', { request: { folderPath: join(added, 'Trips') } });
    assert.equal(deleted.ok, true, deleted.error);
    const syncBoth = async () => {
      for (const app of [second, first]) {
        const synced = await invoke(app, 'sync_now');
        assert.equal(synced.ok, true, synced.error);
      }
    };
    const gone = () => !existsSync(join(added, 'Trips')) && !existsSync(join(root, 'Trips'));
    await until(async () => (await syncBoth(), gone()), 30000, 'the folder was not deleted on both computers');
    // Before, the download brought the folder back empty on the second computer, which then sent
    // it to the first as a new folder.
    await syncBoth();
    await syncBoth();
    assert.equal(existsSync(join(added, 'Trips')), false);
    assert.equal(existsSync(join(root, 'Trips')), false);
    await until(
      async () =>
        !(await first.driver.executeScript(
          `return [...document.querySelectorAll('.tree-item-name > span')].map((name) => name.textContent)`,
        )).includes('Trips'),
      10000,
      'the first computer still showed the folder',
    );
  });

  it('offers Add to iCloud again once the other computer removed the folder from iCloud', async (t) => {
    if (waiting) return t.skip(waiting);
    const added = (await invoke(second, 'get_trees')).value.find((node) => node.path.startsWith(destination));
    const removed = await invoke(second, 'remove_root_from_icloud', { request: { folderPath: added.path } });
    assert.equal(removed.ok, true, removed.error);
    for (const app of [second, first]) {
      const synced = await invoke(app, 'sync_now');
      assert.equal(synced.ok, true, synced.error);
    }
    // Its window would take the pointer's press meant for this one.
    await second.stop();
    second = null;
    // The settings read the workspace list anew, and the folder bar drops the root's cloud.
    const { driver } = first;
    await driver.executeScript(`document.querySelector('.file-settings-button').click()`);
    const cloudShown = () =>
      driver.executeScript(
        `return [...document.querySelectorAll('[data-folder]')].find((item) => decodeURIComponent(item.dataset.folder) === arguments[0])
           ?.querySelector('.tree-item-cloud') != null`,
        root,
      );
    await until(async () => !(await cloudShown()), 15000, 'the cloud mark stayed');
    await driver.executeScript(`document.querySelector('.settings-close-button')?.click()`);
    await until(() => driver.executeScript(`return document.querySelector('.settings-backdrop') === null`), 5000, 'the settings stayed open');
    // The sixth item, as before the root was added: "Add to iCloud", not "Remove from iCloud".
    await driver.executeScript('window.__toasts = []');
    await chooseInFolderMenu(first, root, 6);
    await until(toasted(first, 'Folder will be added to iCloud in 5 seconds.'), 10000, 'the menu did not offer Add to iCloud');
    assert.ok((await invoke(first, 'get_trees')).value.find((node) => node.path === root)?.workspaceId);
  });
});

describe('an iCloud folder whose first download was cut short by quitting', () => {
  const NOTES = 600;
  let work;
  let container;
  let destination;
  let dataHome;
  let app = null;
  let waiting = null;

  async function startSecond() {
    app = await launchIn(destination, container, dataHome);
    await recordToasts(app);
  }

  /** Opens the dialog and adds the folder where the folder chooser opens. */
  async function addHere() {
    const { driver } = app;
    await driver.executeScript(`document.querySelector('.add-remote-folder-button').click()`);
    await until(
      () => driver.executeScript(`return document.querySelector('.remote-folder-dialog [data-remote-workspace]')?.disabled === false`),
      15000,
      'the iCloud folder was not offered',
    );
    await focusWindow(await chooseAPlace(app));
    xdotool('key', 'alt+o');
  }

  const dialogText = () =>
    app.driver.executeScript(`return document.querySelector('.remote-folder-dialog')?.textContent ?? 'no dialog'`);

  before(async () => {
    work = freshDataHome();
    container = join(work, 'container');
    destination = join(work, 'Synced here');
    mkdirSync(destination, { recursive: true });
    const firstHome = freshDataHome();
    const root = join(firstHome, 'Archive');
    mkdirSync(root, { recursive: true });
    for (let n = 1; n <= NOTES; n += 1) writeFileSync(join(root, `Note ${n}.md`), `# Note ${n}\n\nLine ${n}.\n`);
    writeJson(join(appDataDir(firstHome), 'folder-roots.json'), [root]);
    writeJson(join(appDataDir(firstHome), 'app-state.json'), { dismissedReleaseNotesVersions: [RELEASE_NOTES_VERSION] });
    const first = await launchApp({ dataHome: firstHome, env: { KESTOVA_CLOUDKIT_CONTAINER: container } });
    try {
      waiting = await notLandedYet(first, 'map_remote_workspace');
      if (waiting) return;
      const linked = await invoke(first, 'add_root_to_icloud', { request: { folderPath: root } });
      assert.equal(linked.ok, true, linked.error);
      const synced = await invoke(first, 'sync_now');
      assert.equal(synced.ok, true, synced.error);
    } finally {
      await first.stop();
    }
    dataHome = freshDataHome();
    writeJson(join(appDataDir(dataHome), 'app-state.json'), { dismissedReleaseNotesVersions: [RELEASE_NOTES_VERSION] });
  });

  after(async () => {
    await app?.stop();
  });

  it('goes on in the folder it left when added again to the same place', async (t) => {
    if (waiting) return t.skip(waiting);
    await startSecond();
    await addHere();
    const folder = join(destination, 'Archive');
    // Quit as soon as the download has written its first notes.
    await until(
      async () => /^Downloading note /.test(await app.driver.executeScript(`return document.querySelector('.remote-folder-status p')?.textContent ?? ''`)),
      30000,
      'the download did not start',
    );
    await app.stop();
    app = null;
    const left = existsSync(folder) ? readdirSync(folder).length : 0;
    if (left === NOTES) return t.skip('the whole download ended before the app quit');

    await startSecond();
    await addHere();
    // Before, the place answered that the folder already exists.
    const added = toasted(app, 'iCloud folder added to this Mac.');
    await until(async () => (await added()) || (await dialogText()).includes('Could not add'), 60000, 'the download did not end');
    assert.ok(await added(), await dialogText());
    assert.equal(readdirSync(folder).length, NOTES);
    for (const n of [1, NOTES / 2, NOTES]) {
      assert.equal(readFileSync(join(folder, `Note ${n}.md`), 'utf8'), `# Note ${n}\n\nLine ${n}.\n`);
    }
    const trees = await invoke(app, 'get_trees');
    assert.ok(trees.value.some((node) => node.path === folder && node.workspaceId), JSON.stringify(trees.value.map((node) => node.path)));
  });
});
