// The iCloud workspaces through the running app: a folder is added to iCloud and listed beside a
// workspace another computer made; that workspace is added to this computer as a new folder and
// shows in the sidebar; the inventory reads what iCloud holds; removing the folder from iCloud
// and resetting the other workspace keep every file here; added back, the folder's folders go up
// under its new workspace and the sync finishes.
// The container test helper writes and reads the container as another computer would.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { appDataDir, binary, freshDataHome, invoke, launchApp, pause, RELEASE_NOTES_VERSION, writeJson } from '../harness.mjs';

const helper = join(dirname(binary), 'tests', 'icloud_container_helper');

describe('iCloud workspaces', { skip: !existsSync(helper) && 'the container test helper is not built' }, () => {
  let app;
  let container;
  let dataHome;
  let root;
  let base;

  function runHelper(...args) {
    return execFileSync(helper, args, { env: { ...process.env, KESTOVA_CLOUDKIT_CONTAINER: container }, encoding: 'utf8' });
  }

  /** The payloads of one record type the container holds. */
  function payloads(type) {
    const out = join(dataHome, `query-${type}.json`);
    assert.match(runHelper('query', type, out), /^0 /);
    const list = JSON.parse(readFileSync(out, 'utf8')).map((record) => record.payloadJson);
    rmSync(out);
    return list;
  }

  async function until(check, timeout, what) {
    const deadline = Date.now() + timeout;
    for (;;) {
      if (await check()) return;
      if (Date.now() > deadline) throw new Error(`${what} within ${timeout} ms`);
      await pause(50);
    }
  }

  async function ok(command, request) {
    const answer = await invoke(app, command, request === undefined ? {} : { request });
    assert.equal(answer.ok, true, `${command}: ${answer.error}`);
    return answer.value;
  }

  before(async () => {
    dataHome = freshDataHome();
    const dataDir = appDataDir(dataHome);
    root = join(dataHome, 'Notes');
    base = join(dataHome, 'Added');
    mkdirSync(root, { recursive: true });
    mkdirSync(base, { recursive: true });
    writeFileSync(join(root, 'Plan.md'), '# Plan\n');
    mkdirSync(join(root, 'Empty'));
    writeJson(join(dataDir, 'folder-roots.json'), [root]);
    writeJson(join(dataDir, 'app-state.json'), { dismissedReleaseNotesVersions: [RELEASE_NOTES_VERSION] });
    container = join(dataHome, 'shared', 'container');
    mkdirSync(container, { recursive: true });
    // The other computer's workspace "Travel" (the helper writes into workspace W).
    assert.match(runHelper('upsert', 'Workspace', 'workspace:W', JSON.stringify({ id: 'W', name: 'Travel', syncVersion: '2' }), ''), /^0 /);
    const note = { id: 'n1', workspaceId: 'W', relativePath: 'Rome.md', content: '# Rome\n', revisionId: 'r1', revisionCreatedAtMs: 1000 };
    assert.match(runHelper('upsert', 'Note', 'note:r1', JSON.stringify(note), ''), /^0 /);
    app = await launchApp({ dataHome, env: { KESTOVA_CLOUDKIT_CONTAINER: container } });
  });

  after(async () => {
    await app?.stop();
  });

  it('adds a folder to iCloud and lists it beside the other computer\'s workspace', async () => {
    const trees = await ok('add_root_to_icloud', { folderPath: root });
    assert.ok(trees.find((node) => node.path === root)?.workspaceId, JSON.stringify(trees));
    await ok('sync_now');
    const listed = await ok('get_remote_workspaces');
    assert.deepEqual(
      listed.map((w) => [w.name, w.localPath]),
      [['Notes', root], ['Travel', null]],
    );
  });

  it('adds the other workspace as a new folder that shows in the sidebar', async () => {
    const trees = await ok('map_remote_workspace', { workspaceId: 'W', basePath: base });
    const added = join(base, 'Travel');
    assert.equal(trees.find((node) => node.path === added)?.workspaceId, 'W');
    assert.equal(readFileSync(join(added, 'Rome.md'), 'utf8'), '# Rome\n');
    await until(
      async () =>
        app.driver.executeScript(
          `return [...document.querySelectorAll('.tree-item-name > span')].some((name) => name.textContent === 'Travel')`,
        ),
      10000,
      'the new folder did not show',
    );
    const inventory = await ok('get_icloud_folder_inventory', { folderPath: added });
    assert.deepEqual(inventory, {
      workspaceId: 'W',
      workspaceName: 'Travel',
      entries: [{ path: 'Rome.md', kind: 'note', lastEditedAtMs: 1000 }],
    });
  });

  it('removes a folder from iCloud and resets a workspace, keeping every file', async () => {
    await ok('remove_root_from_icloud', { folderPath: root });
    await ok('sync_now');
    const workspaces = payloads('Workspace').map((text) => JSON.parse(text));
    assert.ok(workspaces.some((w) => w.isDeleted === true && w.name === undefined), JSON.stringify(workspaces));

    assert.equal(await ok('reset_icloud_workspace', { workspaceId: 'W' }), true);
    assert.deepEqual(payloads('Note').filter((text) => JSON.parse(text).workspaceId === 'W'), []);
    assert.deepEqual(await ok('get_remote_workspaces'), []);
    assert.equal(readFileSync(join(root, 'Plan.md'), 'utf8'), '# Plan\n');
    assert.equal(readFileSync(join(base, 'Travel', 'Rome.md'), 'utf8'), '# Rome\n');
    const trees = await ok('get_trees');
    assert.deepEqual(
      trees.filter((node) => node.path === root || node.path === join(base, 'Travel')).map((node) => node.workspaceId),
      [null, null],
    );
  });

  it('adds the folder back to iCloud, and its folders go up under the new workspace', async () => {
    const trees = await ok('add_root_to_icloud', { folderPath: root });
    const workspace = trees.find((node) => node.path === root)?.workspaceId;
    assert.ok(workspace, JSON.stringify(trees));
    // Before, every folder stayed queued as a conflict with the removed workspace's record.
    const synced = await invoke(app, 'sync_now');
    assert.equal(synced.ok, true, synced.error);
    assert.equal((await ok('get_sync_status')).pendingChanges, 0);
    const folders = payloads('Folder')
      .map((text) => JSON.parse(text))
      .filter((folder) => folder.workspaceId === workspace)
      .map((folder) => folder.relativePath)
      .sort();
    assert.deepEqual(folders, ['', 'Empty']);
  });
});
