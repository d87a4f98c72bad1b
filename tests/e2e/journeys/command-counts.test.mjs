// What everyday work costs the back end, counted in the commands the page sends (the app prints
// each one when WebDriver drives it): a save is one write and one listing, with no read; a sync
// pass that changed nothing tells the page nothing; a note changed on another computer or by
// another program is read once and its folder listed once, into the editor that shows it. The
// container test helper writes the other computer's record.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import {
  appDataDir,
  binary,
  freshDataHome,
  invoke,
  launchApp,
  recordEvents,
  recordedEvents,
  RELEASE_NOTES_VERSION,
  selectText,
  syncContainer,
  until,
  visualReady,
  VISUAL_SURFACE,
  waitForMainWindowFocus,
  writeJson,
} from '../harness.mjs';

const helper = join(dirname(binary), 'tests', 'icloud_container_helper');
const COMMAND_LINE = /^kestova: command (\S+)$/gm;

describe('what work costs the back end', { skip: !existsSync(helper) && 'the container test helper is not built' }, () => {
  let app;
  let container;
  let root;
  let dataDir;
  let plan;

  /** The commands printed since `mark` (an offset into the output), up to the barrier's. */
  function commandsSince(mark) {
    const names = [...app.output().slice(mark).matchAll(COMMAND_LINE)].map((match) => match[1]);
    return names.slice(0, names.lastIndexOf('get_launch_mode'));
  }

  /**
   * Waits until the page has sent `command` after `mark`, then sends a command of its own behind
   * whatever the page sent meanwhile; answers the page's commands up to it, counted by name.
   */
  async function countedAfter(mark, command) {
    await until(() => app.output().slice(mark).includes(`kestova: command ${command}\n`), 15000, `no ${command}`);
    const barrier = await invoke(app, 'get_launch_mode');
    assert.equal(barrier.ok, true, barrier.error);
    await until(() => app.output().slice(mark).includes('kestova: command get_launch_mode\n'), 5000, 'the barrier was not seen');
    const counts = {};
    for (const name of commandsSince(mark)) counts[name] = (counts[name] ?? 0) + 1;
    console.log(`commands: ${JSON.stringify(counts)}`);
    return counts;
  }

  const shown = () => app.driver.executeScript(`return document.querySelector(arguments[0])?.textContent ?? ''`, VISUAL_SURFACE);
  /** Marks the visual editor's surface: a surface built again since has no mark. */
  const markEditor = () => app.driver.executeScript(`document.querySelector(arguments[0]).__keptSurface = true`, VISUAL_SURFACE);
  const editorKept = () =>
    app.driver.executeScript(`return document.querySelector(arguments[0])?.__keptSurface === true`, VISUAL_SURFACE);

  before(async () => {
    const dataHome = freshDataHome();
    dataDir = appDataDir(dataHome);
    root = join(dataHome, 'Notes');
    plan = join(root, 'Plan.md');
    mkdirSync(root, { recursive: true });
    writeFileSync(plan, '# Plan\n\nwritten here\n');
    writeFileSync(join(root, 'Other.md'), '# Other\n');
    writeJson(join(dataDir, 'folder-roots.json'), [root]);
    writeJson(join(dataDir, 'workspace-identities.json'), { syncedWorkspaces: { [root]: 'W' } });
    writeJson(join(dataDir, 'app-state.json'), {
      dismissedReleaseNotesVersions: [RELEASE_NOTES_VERSION],
      activeFolder: root,
      activeFile: plan,
    });
    container = syncContainer(join(dataHome, 'shared', 'container'));
    app = await launchApp({ dataHome, env: { KESTOVA_CLOUDKIT_CONTAINER: container } });
    const synced = await invoke(app, 'sync_now');
    assert.equal(synced.ok, true, synced.error);
    await visualReady(app, 'Plan.md');
    await waitForMainWindowFocus();
  });

  after(async () => {
    await app?.stop();
  });

  it('saves an edit with one write and one listing, and reads nothing', async () => {
    await selectText(app, 'written here', 'after');
    const mark = app.output().length;
    // One key: keys typed slowly (a busy machine) may rightly be saved in more than one write.
    await (await app.driver.switchTo().activeElement()).sendKeys('!');
    await until(() => readFileSync(plan, 'utf8').includes('written here!'), 15000, 'the edit was not saved');
    const counts = await countedAfter(mark, 'list_files');
    assert.deepEqual([counts.write_file, counts.list_files, counts.read_file ?? 0], [1, 1, 0]);
  });

  it('tells the page nothing after a sync pass that changed no local file', async () => {
    await recordEvents(app, ['notes:folder-tree-changed', 'notes:note-file-changed']);
    const synced = await invoke(app, 'sync_now');
    assert.equal(synced.ok, true, synced.error);
    // Events of the pass reach the page before any later answer.
    assert.equal((await invoke(app, 'get_launch_mode')).ok, true);
    assert.deepEqual(await recordedEvents(app), []);
  });

  it('reads a note changed on another computer once, lists its folder once and keeps the editor', async () => {
    const noteId = JSON.parse(readFileSync(join(dataDir, 'workspace-identities.json'), 'utf8')).notes[plan];
    assert.ok(noteId, 'the note has no identifier');
    const query = join(dirname(container), 'query.json');
    const run = (...args) => execFileSync(helper, args, { env: { ...process.env, KESTOVA_CLOUDKIT_CONTAINER: container }, encoding: 'utf8' });
    assert.match(run('query', 'Note', query), /^0 /);
    const parent = JSON.parse(readFileSync(query, 'utf8'))
      .map((record) => JSON.parse(record.payloadJson))
      .filter((payload) => payload.id === noteId)
      .at(-1).revisionId;
    rmSync(query);
    const revision = {
      id: noteId,
      workspaceId: 'W',
      relativePath: 'Plan.md',
      content: '# Plan\n\nchanged on the other computer\n',
      revisionId: '5f1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a0b',
      parentRevisionId: parent,
      revisionCreatedAtMs: Date.now() + 60000,
    };
    assert.match(run('upsert', 'Note', `note:${revision.revisionId}`, JSON.stringify(revision), ''), /^0 /);
    // The events the previous case subscribed to are recorded afresh from here.
    await app.driver.executeScript('window.__recorded = []');
    await markEditor();
    const mark = app.output().length;
    const synced = await invoke(app, 'sync_now');
    assert.equal(synced.ok, true, synced.error);
    await until(async () => (await shown()).includes('changed on the other computer'), 15000, 'the open note did not show the download');
    const counts = await countedAfter(mark, 'list_files');
    assert.deepEqual([counts.read_file, counts.list_files], [1, 1]);
    assert.equal(await editorKept(), true, 'the editor was built again');
    const treeEvents = (await recordedEvents(app)).filter((record) => record.event === 'notes:folder-tree-changed');
    assert.deepEqual(
      treeEvents.map((record) => record.payload),
      [{ folders: [root] }],
    );
  });

  it('reads a note another program changed once, lists its folder once and keeps the editor', async () => {
    // The editor's surface is marked, and the toasts the page shows from now on are collected:
    // the reload's toast comes after everything the page does for the change.
    await markEditor();
    await app.driver.executeScript(
      `window.__toastsShown = [];
       new MutationObserver((changes) => {
         for (const change of changes) for (const node of change.addedNodes) {
           if (node instanceof Element && node.classList.contains('app-toast')) window.__toastsShown.push(node.textContent);
         }
       }).observe(document.body, { childList: true, subtree: true });`,
    );
    const mark = app.output().length;
    writeFileSync(plan, '# Plan\n\nchanged by another program\n');
    await until(async () => (await shown()).includes('changed by another program'), 15000, 'the open note did not show the change');
    await until(
      () => app.driver.executeScript(`return window.__toastsShown.includes('Reloaded note changed outside the app.')`),
      15000,
      'the page did not finish with the change',
    );
    const counts = await countedAfter(mark, 'read_file');
    assert.deepEqual([counts.read_file, counts.list_files ?? 0], [1, 1]);
    assert.equal(await editorKept(), true, 'the editor was built again');
  });
});
