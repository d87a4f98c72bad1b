// Notes written on another computer reach this one when the user syncs: a new note appears in
// the folder and in the list, the note open in the editor shows the other computer's text, an
// edit of the same line on both computers opens the conflict review with this computer's text in
// the note, and a resolution on either computer ends the review for good; a note that would land
// on a symbolic link leaves the link and its note alone and is reported as not synced.
// The container test helper writes the records as the other computer would.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, lstatSync, mkdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { appDataDir, binary, freshDataHome, invoke, launchApp, pause, pointerClick, RELEASE_NOTES_VERSION, syncContainer, waitFor, writeJson } from '../harness.mjs';

const helper = join(dirname(binary), 'tests', 'icloud_container_helper');
// The helper writes every record into this workspace.
const workspaceId = 'W';

describe('downloading from the sync container', { skip: !existsSync(helper) && 'the container test helper is not built' }, () => {
  let app;
  let container;
  let shared;
  let root;
  let dataDir;

  function runHelper(...args) {
    return execFileSync(helper, args, {
      env: { ...process.env, KESTOVA_CLOUDKIT_CONTAINER: container },
      encoding: 'utf8',
    });
  }

  /** Saves a note revision as another computer would. */
  function putNote(payload) {
    const line = runHelper('upsert', 'Note', `note:${payload.revisionId}`, JSON.stringify(payload), '');
    assert.match(line, /^0 /);
  }

  /** The newest revision id the container holds for the note. */
  function latestRevision(noteId) {
    const out = join(shared, 'query.json');
    assert.match(runHelper('query', 'Note', out), /^0 /);
    const revisions = JSON.parse(readFileSync(out, 'utf8'))
      .map((record) => JSON.parse(record.payloadJson))
      .filter((payload) => payload.id === noteId && payload.revisionId);
    rmSync(out);
    return revisions.at(-1).revisionId;
  }

  async function until(check, timeout, what) {
    const deadline = Date.now() + timeout;
    for (;;) {
      if (await check()) return;
      if (Date.now() > deadline) throw new Error(`${what} within ${timeout} ms`);
      await pause(50);
    }
  }

  const listed = () =>
    app.driver.executeScript(
      `return [...document.querySelectorAll('.lane-list [data-file]')].map((entry) => decodeURIComponent(entry.dataset.file))`,
    );

  before(async () => {
    const dataHome = freshDataHome();
    dataDir = appDataDir(dataHome);
    root = join(dataHome, 'Notes');
    mkdirSync(root, { recursive: true });
    writeFileSync(join(root, 'Plan.md'), '# Plan\n\nwritten here\n');
    writeJson(join(dataDir, 'folder-roots.json'), [root]);
    writeJson(join(dataDir, 'workspace-identities.json'), { syncedWorkspaces: { [root]: workspaceId } });
    writeJson(join(dataDir, 'app-state.json'), {
      dismissedReleaseNotesVersions: [RELEASE_NOTES_VERSION],
      activeFolder: root,
      activeFile: join(root, 'Plan.md'),
    });
    shared = join(dataHome, 'shared');
    mkdirSync(shared, { recursive: true });
    container = syncContainer(join(shared, 'container'));
    app = await launchApp({ dataHome, env: { KESTOVA_CLOUDKIT_CONTAINER: container } });
    const synced = await invoke(app, 'sync_now');
    assert.equal(synced.ok, true, synced.error);
  });

  after(async () => {
    await app?.stop();
  });

  it('brings a note written on another computer into the folder and the list', async () => {
    putNote({
      id: '4b0e6f2c-1d3a-4e5b-8c7d-9e0f1a2b3c4d',
      workspaceId,
      relativePath: 'From elsewhere.md',
      content: '# From elsewhere\n\nwritten on the other computer\n',
      revisionId: '9c8b7a6d-5e4f-4a3b-9c2d-1e0f9a8b7c6d',
      revisionCreatedAtMs: Date.now(),
    });
    const synced = await invoke(app, 'sync_now');
    assert.equal(synced.ok, true, synced.error);
    const arrived = join(root, 'From elsewhere.md');
    assert.equal(readFileSync(arrived, 'utf8'), '# From elsewhere\n\nwritten on the other computer\n');
    await until(async () => (await listed()).includes(arrived), 10000, 'the new note was not listed');
  });

  it('shows the open note with the text another computer gave it', async () => {
    const plan = join(root, 'Plan.md');
    await until(
      async () =>
        app.driver.executeScript(
          `return document.querySelector('.lane-editor .milkdown .ProseMirror')?.textContent.includes('written here') ?? false`,
        ),
      20000,
      'the note did not open',
    );
    const identities = JSON.parse(readFileSync(join(dataDir, 'workspace-identities.json'), 'utf8'));
    const noteId = identities.notes[plan];
    assert.ok(noteId, 'the note has no identifier');
    putNote({
      id: noteId,
      workspaceId,
      relativePath: 'Plan.md',
      content: '# Plan\n\nchanged on the other computer\n',
      revisionId: '0a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d',
      parentRevisionId: latestRevision(noteId),
      revisionCreatedAtMs: Date.now(),
    });
    const synced = await invoke(app, 'sync_now');
    assert.equal(synced.ok, true, synced.error);
    assert.equal(readFileSync(plan, 'utf8'), '# Plan\n\nchanged on the other computer\n');
    await until(
      async () =>
        app.driver.executeScript(
          `return document.querySelector('.lane-editor .milkdown .ProseMirror')?.textContent.includes('changed on the other computer') ?? false`,
        ),
      10000,
      'the open note did not show the downloaded text',
    );
  });

  it('opens the conflict review when both computers changed the same line', async () => {
    const plan = join(root, 'Plan.md');
    const saved = await invoke(app, 'write_file', { request: { filePath: plan, content: '# Plan\n\nmine again\n' } });
    assert.equal(saved.ok, true, saved.error);
    const identities = JSON.parse(readFileSync(join(dataDir, 'workspace-identities.json'), 'utf8'));
    const noteId = identities.notes[plan];
    putNote({
      id: noteId,
      workspaceId,
      relativePath: 'Plan.md',
      content: '# Plan\n\ntheirs again\n',
      revisionId: '7d6c5b4a-3f2e-4d1c-8b0a-9f8e7d6c5b4a',
      parentRevisionId: latestRevision(noteId),
      // Made after the edit here, so the two are merged rather than this computer's kept.
      revisionCreatedAtMs: Date.now() + 60000,
    });
    const synced = await invoke(app, 'sync_now');
    assert.equal(synced.ok, true, synced.error);
    assert.equal(readFileSync(plan, 'utf8'), '# Plan\n\nmine again\n');
    await until(
      async () =>
        app.driver.executeScript(
          `return document.querySelector('.conflict-resolution-dialog, .lane-editor .conflict-resolution-bar') !== null`,
        ),
      10000,
      'no conflict review was offered',
    );
    const conflict = await invoke(app, 'get_note_conflict', { request: { filePath: plan } });
    assert.deepEqual(conflict.value, {
      local: '# Plan\n\nmine again\n',
      base: '# Plan\n\nchanged on the other computer\n',
      incoming: '# Plan\n\ntheirs again\n',
    });
  });

  const reviewShown = () =>
    app.driver.executeScript(`return document.querySelector('.conflict-resolution-dialog, .lane-editor .conflict-resolution-bar') !== null`);
  const editorShows = (text) =>
    app.driver.executeScript(`return document.querySelector('.lane-editor .milkdown .ProseMirror')?.textContent.includes(arguments[0]) ?? false`, text);

  it('ends the review when the other computer resolves the conflict, even by keeping its own line', async () => {
    const plan = join(root, 'Plan.md');
    const noteId = JSON.parse(readFileSync(join(dataDir, 'workspace-identities.json'), 'utf8')).notes[plan];
    putNote({
      id: noteId,
      workspaceId,
      relativePath: 'Plan.md',
      content: '# Plan\n\ntheirs again\n',
      revisionId: '5a4b3c2d-1e0f-4a9b-8c7d-6e5f4a3b2c1d',
      parentRevisionId: latestRevision(noteId),
      revisionCreatedAtMs: Date.now() + 120000,
    });
    const synced = await invoke(app, 'sync_now');
    assert.equal(synced.ok, true, synced.error);
    assert.equal(readFileSync(plan, 'utf8'), '# Plan\n\ntheirs again\n');
    await until(async () => !(await reviewShown()) && (await editorShows('theirs again')), 10000, 'the review stayed open');
    assert.equal((await invoke(app, 'get_note_conflict', { request: { filePath: plan } })).value, null);
  });

  it("keeps this computer's text under a conflict the other computer sends, and a resolution that keeps it stays", async () => {
    const plan = join(root, 'Plan.md');
    const noteId = JSON.parse(readFileSync(join(dataDir, 'workspace-identities.json'), 'utf8')).notes[plan];
    const saved = await invoke(app, 'write_file', { request: { filePath: plan, content: '# Plan\n\nmine third\n' } });
    assert.equal(saved.ok, true, saved.error);
    let synced = await invoke(app, 'sync_now');
    assert.equal(synced.ok, true, synced.error);
    // The other computer met this edit with its own of the same line and sends its text with the
    // conflict, as it keeps it.
    const conflict = { local: '# Plan\n\ntheirs third\n', base: '# Plan\n\ntheirs again\n', incoming: '# Plan\n\nmine third\n' };
    putNote({
      id: noteId,
      workspaceId,
      relativePath: 'Plan.md',
      content: conflict.local,
      conflict,
      revisionId: '3e2d1c0b-9a8f-4e7d-8c6b-5a4f3e2d1c0b',
      parentRevisionId: latestRevision(noteId),
      revisionCreatedAtMs: Date.now() + 180000,
    });
    synced = await invoke(app, 'sync_now');
    assert.equal(synced.ok, true, synced.error);
    assert.equal(readFileSync(plan, 'utf8'), '# Plan\n\nmine third\n');
    await until(async () => (await reviewShown()) && (await editorShows('mine third')), 10000, "the review did not show this computer's text");
    assert.deepEqual((await invoke(app, 'get_note_conflict', { request: { filePath: plan } })).value, {
      local: conflict.incoming,
      base: conflict.base,
      incoming: conflict.local,
    });
    await until(
      async () => app.driver.executeScript(`return document.querySelector('.conflict-resolution-dialog [data-conflict-apply]') !== null`),
      10000,
      'the resolver did not open',
    );
    await pointerClick(app, '.conflict-resolution-dialog [data-conflict-apply]');
    await waitFor(app, `return document.querySelector('.app-toast')?.textContent === 'Conflict resolution saved and ready to sync.'`, 'the resolution toast');
    synced = await invoke(app, 'sync_now');
    assert.equal(synced.ok, true, synced.error);
    assert.equal((await invoke(app, 'get_note_conflict', { request: { filePath: plan } })).value, null);
    assert.equal(readFileSync(plan, 'utf8'), '# Plan\n\nmine third\n');
    assert.equal(await reviewShown(), false, 'the review came back');
    // The resolution went up: the other computer gets it in place of the conflict.
    assert.notEqual(latestRevision(noteId), '3e2d1c0b-9a8f-4e7d-8c6b-5a4f3e2d1c0b');
  });

  it('leaves a symbolic link alone when another computer sends a note to its path', async () => {
    const target = join(root, 'Target.md');
    writeFileSync(target, '# Target\n');
    const link = join(root, 'Linked.md');
    symlinkSync(target, link);
    putNote({
      id: '2a3b4c5d-6e7f-4a8b-9c0d-1e2f3a4b5c6d',
      workspaceId,
      relativePath: 'Linked.md',
      content: '# Linked\n\nfrom the other computer\n',
      revisionId: '3b4c5d6e-7f8a-4b9c-8d0e-2f3a4b5c6d7e',
      revisionCreatedAtMs: Date.now(),
    });
    const synced = await invoke(app, 'sync_now');
    assert.equal(synced.ok, true, synced.error);
    assert.ok(lstatSync(link).isSymbolicLink());
    assert.equal(readFileSync(target, 'utf8'), '# Target\n');
    const status = await invoke(app, 'get_sync_status');
    const skipped = (status.value.notSynced ?? []).find((entry) => entry.item === 'Linked.md');
    assert.match(skipped?.reason ?? JSON.stringify(status.value), /symbolic link/);
  });
});
