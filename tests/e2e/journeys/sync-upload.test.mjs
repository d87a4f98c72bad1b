// A note saved in a folder linked to iCloud reaches the sync container when the user syncs; while
// the container cannot be reached the edit stays queued and goes up on the next sync after it is
// back; a note deleted from the folder reaches it as a deletion; a symbolic link to a note never
// goes up, listed, searched or saved through. The container test helper reads the container as
// another computer would.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, lstatSync, mkdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { appDataDir, binary, freshDataHome, invoke, launchApp, writeJson } from '../harness.mjs';

const helper = join(dirname(binary), 'tests', 'icloud_container_helper');

describe('uploading to the sync container', { skip: !existsSync(helper) && 'the container test helper is not built' }, () => {
  let app;
  let container;
  let note;
  const workspaceId = '6f1c2a52-3d4e-4b8f-9a10-2b3c4d5e6f70';

  /** The records of one type in the container, read by another process. */
  function records(type) {
    const out = join(app.dataHome, `query-${type}.json`);
    const line = execFileSync(helper, ['query', type, out], {
      env: { ...process.env, KESTOVA_CLOUDKIT_CONTAINER: container },
      encoding: 'utf8',
    });
    assert.match(line, /^0 /);
    const list = JSON.parse(readFileSync(out, 'utf8'));
    rmSync(out);
    return list;
  }

  /** The note contents the container holds, oldest revision first. */
  function noteTexts() {
    return records('Note').map((record) => JSON.parse(record.payloadJson).content);
  }

  before(async () => {
    const dataHome = freshDataHome();
    const dataDir = appDataDir(dataHome);
    const root = join(dataHome, 'Notes');
    mkdirSync(root, { recursive: true });
    note = join(root, 'Plan.md');
    writeFileSync(note, '# Plan\n');
    writeJson(join(dataDir, 'folder-roots.json'), [root]);
    writeJson(join(dataDir, 'workspace-identities.json'), { syncedWorkspaces: { [root]: workspaceId } });
    container = join(dataHome, 'shared', 'container');
    app = await launchApp({ dataHome, env: { KESTOVA_CLOUDKIT_CONTAINER: container } });
  });

  after(async () => {
    await app?.stop();
  });

  it('sends a saved note and its workspace up when the user syncs', async () => {
    const saved = await invoke(app, 'write_file', { request: { filePath: note, content: '# Plan\n\nfirst draft\n' } });
    assert.equal(saved.ok, true, saved.error);
    const synced = await invoke(app, 'sync_now');
    assert.equal(synced.ok, true, synced.error);

    assert.ok(noteTexts().includes('# Plan\n\nfirst draft\n'), JSON.stringify(noteTexts()));
    const workspaces = records('Workspace');
    assert.deepEqual(
      workspaces.map((record) => record.recordName),
      [`workspace:${workspaceId}`],
    );
    const status = await invoke(app, 'get_sync_status');
    assert.equal(status.value.pendingChanges, 0);
  });

  it('keeps an edit queued while the container is unreachable and sends it once it is back', async () => {
    const faults = join(container, 'test-faults.json');
    writeFileSync(faults, JSON.stringify({ offline: true }));
    const saved = await invoke(app, 'write_file', { request: { filePath: note, content: '# Plan\n\nsecond draft\n' } });
    assert.equal(saved.ok, true, saved.error);
    const failed = await invoke(app, 'sync_now');
    assert.equal(failed.ok, false);
    assert.equal((await invoke(app, 'get_sync_status')).value.pendingChanges, 1);

    rmSync(faults);
    const synced = await invoke(app, 'sync_now');
    assert.equal(synced.ok, true, synced.error);
    assert.equal((await invoke(app, 'get_sync_status')).value.pendingChanges, 0);
    const texts = noteTexts();
    assert.equal(texts.at(-1), '# Plan\n\nsecond draft\n', JSON.stringify(texts));
    // Each revision is a record of its own: the first draft is still there.
    assert.ok(texts.includes('# Plan\n\nfirst draft\n'));
  });

  it('tells the container when a note is deleted outside the app', async () => {
    rmSync(note);
    const synced = await invoke(app, 'sync_now');
    assert.equal(synced.ok, true, synced.error);
    assert.equal((await invoke(app, 'get_sync_status')).value.pendingChanges, 0);
    const deletions = records('Note').filter((record) => JSON.parse(record.payloadJson).isDeleted === true);
    assert.equal(deletions.length, 1);
    assert.match(deletions[0].recordName, /^note:deleted:[0-9a-f-]+:[0-9a-f-]{36}$/);
  });

  it('keeps a symbolic link to a note out of the container, listed, searched or saved through', async () => {
    const root = dirname(note);
    const target = join(root, 'Special', 'Callouts.md');
    mkdirSync(dirname(target), { recursive: true });
    writeFileSync(target, '# Callouts\n');
    const link = join(root, 'Inbox', 'Callouts link.md');
    mkdirSync(dirname(link), { recursive: true });
    symlinkSync(target, link);
    const listed = await invoke(app, 'list_files', { request: { folderPath: dirname(link) } });
    assert.equal(listed.ok, true, listed.error);
    assert.deepEqual(listed.value.map((file) => file.name), ['Callouts link.md']);
    const found = await invoke(app, 'search_notes', { request: { query: 'callouts' } });
    assert.equal(found.ok, true, found.error);
    const saved = await invoke(app, 'write_file', { request: { filePath: link, content: '# Callouts\n\nedited\n' } });
    assert.equal(saved.ok, true, saved.error);
    const synced = await invoke(app, 'sync_now');
    assert.equal(synced.ok, true, synced.error);

    assert.ok(lstatSync(link).isSymbolicLink());
    assert.equal(readFileSync(target, 'utf8'), '# Callouts\n\nedited\n');
    const paths = records('Note').map((record) => JSON.parse(record.payloadJson).relativePath);
    assert.ok(paths.includes('Special/Callouts.md'), JSON.stringify(paths));
    assert.ok(!paths.some((path) => path?.startsWith('Inbox/')), JSON.stringify(paths));
  });
});
