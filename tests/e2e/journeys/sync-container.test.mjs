// A sync container shared by two data folders: the app started with KESTOVA_CLOUDKIT_CONTAINER
// makes the container folder, reports sync as configured and hears of changes that another
// process saves in the container (here the container test helper stands in for the second
// computer); without the variable, sync stays unconfigured and the settings say how to name one;
// with a container that cannot be used, "Sync now" and the settings say which folder and why, and
// the changes stay queued.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import {
  appDataDir,
  binary,
  freshDataHome,
  invoke,
  launchApp,
  openMenuBar,
  pause,
  recordEvents,
  recordedEvents,
  waitFor,
  waitForNewWindows,
  writeJson,
  xdotool,
} from '../harness.mjs';

/** Opens the settings from the application menu (About, Settings, …); they open on the sync tab. */
async function openSettings(app) {
  const before = await openMenuBar();
  xdotool('key', 'Down', 'Down', 'Return');
  await waitForNewWindows(before, 0, 'closing the menu');
  await waitFor(app, `return document.querySelector('.settings-modal [data-sync-now]') !== null`, 'the sync settings');
}

const helper = join(dirname(binary), 'tests', 'icloud_container_helper');

/** The debug lines recorded so far, without their time stamps. */
async function debugLines(app) {
  return ((await recordedEvents(app)) ?? [])
    .filter((record) => record.event === 'notes:sync-debug')
    .map((record) => record.payload.replace(/^\[\d\d:\d\d:\d\d\] /, ''));
}

describe('sync container', () => {
  let app;
  let container;

  before(async () => {
    const dataHome = freshDataHome();
    container = join(dataHome, 'shared', 'container');
    app = await launchApp({ dataHome, env: { KESTOVA_CLOUDKIT_CONTAINER: container } });
  });

  after(async () => {
    await app?.stop();
  });

  it('makes the container folder and reports sync as configured', async () => {
    const status = await invoke(app, 'get_sync_status');
    assert.equal(status.ok, true, status.error);
    assert.equal(status.value.provider, 'cloudkit');
    assert.equal(status.value.configured, true);
    assert.equal(statSync(container).mode & 0o777, 0o700);
  });

  it('hears of a change that another process saved in the container', { skip: !existsSync(helper) && 'the container test helper is not built' }, async () => {
    await recordEvents(app, ['notes:sync-debug']);
    const notified = 'iCloud change notification received; scheduling a coalesced download.';
    const queued = 'Local change queued; waiting 5 seconds for more changes.';
    // The start-up pass may log lines of its own around these on a loaded machine, so what counts
    // is the notification followed by the download it schedules, wherever they fall.
    const heard = (lines) => {
      const at = lines.indexOf(notified);
      return at !== -1 && lines.indexOf(queued, at + 1) !== -1;
    };
    // The app registers for notifications and installs its subscriptions on a thread of its own
    // at start-up: a change saved before that is not announced, so save until one is.
    const deadline = Date.now() + 20000;
    for (let round = 0; ; round += 1) {
      const line = execFileSync(helper, ['upsert', 'Note', `note:${round}`, '{}', ''], {
        env: { ...process.env, KESTOVA_CLOUDKIT_CONTAINER: container },
        encoding: 'utf8',
      });
      assert.match(line, /^0 /);
      const until = Date.now() + 3000;
      while (Date.now() < until && !heard(await debugLines(app))) await pause(100);
      if (heard(await debugLines(app))) break;
      assert.ok(Date.now() < deadline, `no change notification arrived: ${JSON.stringify(await debugLines(app))}`);
    }
  });
});

describe('without a sync container', () => {
  let app;

  before(async () => {
    app = await launchApp({ env: { KESTOVA_CLOUDKIT_CONTAINER: '' } });
  });

  after(async () => {
    await app?.stop();
  });

  it('keeps sync unconfigured', async () => {
    const status = await invoke(app, 'get_sync_status');
    assert.equal(status.ok, true, status.error);
    assert.deepEqual(status.value, { provider: 'cloudkit', configured: false, pendingChanges: 0 });
  });

  it('says in the settings how to name a container on this build', async () => {
    await openSettings(app);
    const line = await waitFor(app, `return document.querySelector('.settings-modal .sync-status-line.is-error')?.textContent ?? null`, 'the sync line');
    assert.match(line, /KESTOVA_CLOUDKIT_CONTAINER/);
    assert.doesNotMatch(line, /signed/);
  });
});

describe('with a sync container that cannot be used', () => {
  let app;
  let container;
  let note;

  before(async () => {
    const dataHome = freshDataHome();
    // Its parent is a file, so the folder can be neither made nor used (whoever runs the test).
    writeFileSync(join(dataHome, 'blocker'), '');
    container = join(dataHome, 'blocker', 'container');
    const notes = join(dataHome, 'Notes');
    mkdirSync(notes);
    note = join(notes, 'Trip.md');
    writeFileSync(note, '# Trip\n');
    writeJson(join(appDataDir(dataHome), 'folder-roots.json'), [notes]);
    app = await launchApp({ dataHome, env: { KESTOVA_CLOUDKIT_CONTAINER: container } });
  });

  after(async () => {
    await app?.stop();
  });

  it('says which folder failed and why when asked to sync, and keeps the changes queued', async () => {
    const before = await invoke(app, 'get_sync_status');
    assert.equal(before.ok, true, before.error);
    assert.equal(before.value.configured, false);
    // The refusal as text (the bridge rejects with an error object, which WebDriver cannot carry).
    const refusal = await app.driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       window.__KESTOVA__.invoke('sync_now', {}).then(() => done(null), (error) => done(String(error?.message ?? error)));`,
    );
    // The pass stops at its first step that needs the container (the download before the upload).
    assert.equal(refusal, `The sync container ${container} cannot be used: Not a directory.`);
    const after = await invoke(app, 'get_sync_status');
    assert.equal(after.value.pendingChanges, before.value.pendingChanges);
  });

  it('says in the settings which folder cannot be used and why', async () => {
    await openSettings(app);
    const line = await waitFor(app, `return document.querySelector('.settings-modal .sync-status-line.is-error')?.textContent ?? null`, 'the sync line');
    assert.equal(line, `The sync container ${container} cannot be used: Not a directory.`);
  });
});
