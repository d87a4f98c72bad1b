// What a hostile or unlucky data folder must not do to the running app: a damaged state file is
// kept aside and the user is told, never silently replaced by defaults.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { appDataDir, freshDataHome, invoke, launchApp } from '../harness.mjs';

/** Waits until the page shows a toast matching `pattern`, and answers its text. */
async function toastMatching({ driver }, pattern, what) {
  let text = '';
  await driver.wait(
    async () => {
      text = await driver.executeScript(`return document.querySelector('.app-toast')?.textContent ?? ''`);
      return pattern.test(text);
    },
    10000,
    `no toast told of ${what} (last: "${text}")`,
  );
  return text;
}

/** The bytes of each file in `dir` kept aside for `name`. */
function keptCopies(dir, name) {
  return readdirSync(dir)
    .filter((entry) => entry.startsWith(`${name}.invalid-`))
    .map((entry) => readFileSync(join(dir, entry), 'utf8'));
}

describe('damaged state files', () => {
  const damagedMetadata = '{"notes": {"abc": {"tags": ["work"]';
  let app;
  let dataDir;

  before(async () => {
    const dataHome = freshDataHome();
    dataDir = appDataDir(dataHome);
    writeFileSync(join(dataDir, 'notes-metadata.json'), damagedMetadata);
    app = await launchApp({ dataHome });
  });

  after(async () => {
    await app?.stop();
  });

  it('keeps a damaged notes-metadata.json aside at start-up and says so', async () => {
    const text = await toastMatching(
      app,
      /^notes-metadata\.json could not be read and was kept as .*notes-metadata\.json\.invalid-\d+\.$/,
      'the damaged metadata',
    );
    const keptAs = text.slice(text.indexOf(' was kept as ') + 13, -1);
    assert.equal(readFileSync(keptAs, 'utf8'), damagedMetadata);
    assert.deepEqual(keptCopies(dataDir, 'notes-metadata.json'), [damagedMetadata]);
  });

  it('keeps a root list damaged while running before a new root replaces it', async () => {
    const damagedRoots = '["/home/someone/Notes", "/home/some';
    writeFileSync(join(dataDir, 'folder-roots.json'), damagedRoots);
    const folder = join(dataDir, '..', 'New notes');
    mkdirSync(folder, { recursive: true });
    const added = await invoke(app, 'add_root', { request: { folderPath: folder } });
    assert.equal(added.ok, true, added.error);
    await toastMatching(app, /^folder-roots\.json could not be read and was kept as /, 'the damaged root list');
    assert.deepEqual(keptCopies(dataDir, 'folder-roots.json'), [damagedRoots]);
  });

  it('refuses an app state nested without end', async () => {
    const file = join(dataDir, 'app-state.json');
    const answer = await app.driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const state = JSON.parse('['.repeat(20000) + ']'.repeat(20000));
       window.__KESTOVA__.invoke('save_app_state', { request: { state } }).then(
         () => done('saved'), (error) => done(String(error)));`,
    );
    assert.equal(answer, 'The document is nested more than 64 levels deep.');
    // The page may have saved its own state meanwhile; never the refused one.
    if (existsSync(file)) assert.ok(readFileSync(file, 'utf8').length < 10000);
  });
});
