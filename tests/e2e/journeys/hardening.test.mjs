// What a hostile or unlucky data folder must not do to the running app: a damaged state file is
// kept aside and the user is told, never silently replaced by defaults.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { spawn } from 'node:child_process';
import { after, before, describe, it } from 'node:test';
import {
  appDataDir,
  binary,
  freshDataHome,
  invoke,
  launchApp,
  mainWindowId,
  pause,
  readUntil,
  recordEvents,
  visibleWindowsLargerThanAPixel,
  waitFor,
  xdotool,
} from '../harness.mjs';

/** How long the writes and the read of a note of megabytes may take on a machine with every core busy. */
const LARGE_NOTE_TIMEOUT_MS = 60000;

/** How long a start on a machine with every core busy may take to tell of a damaged file. */
const TOAST_TIMEOUT_MS = 30000;

/** How long a bare start may take to show its window on a machine with every core busy. */
const WINDOW_TIMEOUT_MS = 60000;

/** Waits until the page shows a toast matching `pattern`, and answers its text. */
async function toastMatching({ driver }, pattern, what) {
  let text = '';
  await driver.wait(
    async () => {
      text = await driver.executeScript(`return document.querySelector('.app-toast')?.textContent ?? ''`);
      return pattern.test(text);
    },
    TOAST_TIMEOUT_MS,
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

  it('keeps the order of a page’s writes to one note, and carries a large note whole', async () => {
    const root = join(dataDir, '..', 'Order');
    mkdirSync(root, { recursive: true });
    assert.equal((await invoke(app, 'add_root', { request: { folderPath: root } })).ok, true);
    await recordEvents(app, ['notes:note-content-saved']);
    // Started here and waited for by polling: on a busy machine carrying the large note to and
    // fro takes longer than a page script may run.
    await app.driver.executeScript(
      `const [filePath] = arguments;
       const api = window.__KESTOVA__;
       const large = '# Large\\n' + 'Ünïcödé 漢字 ✓ "quoted" \\\\ line\\n'.repeat(200000);
       window.__large = large;
       window.__ordered = null;
       // Not awaited one by one: the calls leave together and must be applied in order.
       const calls = [1, 2, 3].map((n) => api.invoke('write_file', { request: { filePath, content: 'v' + n } }));
       calls.push(api.invoke('write_file', { request: { filePath, content: large } }));
       calls.push(api.invoke('read_file', { request: { filePath } }));
       Promise.all(calls).then(
         (answers) => (window.__ordered = { same: answers[4] === large, size: large.length }),
         (error) => (window.__ordered = { error: String(error) }));`,
      join(root, 'Ordered.md'),
    );
    const answer = await waitFor(app, `return window.__ordered`, 'the writes and the read', LARGE_NOTE_TIMEOUT_MS);
    assert.deepEqual(answer, { same: true, size: answer.size });
    assert.ok(answer.size > 4_000_000);
    // The saved events come whole and in order, the large one too. Only their count is polled:
    // fetching the recorded events whole would carry megabytes through the driver on each poll.
    await waitFor(app, `return window.__recorded.length === 4`, 'the saved events', LARGE_NOTE_TIMEOUT_MS);
    const saved = await app.driver.executeScript(
      `return window.__recorded.map((record) =>
         record.payload.content === window.__large ? 'large' : record.payload.content);`,
    );
    assert.deepEqual(saved, ['v1', 'v2', 'v3', 'large']);
  });

  it('refuses an app state nested without end', async () => {
    const file = join(dataDir, 'app-state.json');
    const answer = await app.driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const state = JSON.parse('{"a":'.repeat(20000) + '1' + '}'.repeat(20000));
       window.__KESTOVA__.invoke('save_app_state', { request: { state } }).then(
         () => done('saved'), (error) => done(String(error)));`,
    );
    assert.equal(answer, 'The document is nested more than 64 levels deep.');
    // The page may have saved its own state meanwhile; never the refused one.
    if (existsSync(file)) assert.ok(readFileSync(file, 'utf8').length < 10000);
  });
});

/** Starts the executable itself (no WebDriver) on `dataHome`; answers {process, output, exited}. */
function startBare(dataHome, args = []) {
  const env = {
    ...process.env,
    XDG_DATA_HOME: dataHome,
    XDG_CACHE_HOME: join(dataHome, 'cache'),
    XDG_CONFIG_HOME: join(dataHome, 'config'),
    GSETTINGS_BACKEND: 'memory',
  };
  delete env.DBUS_SESSION_BUS_ADDRESS;
  const child = spawn(binary, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (chunk) => (output += chunk));
  child.stderr.on('data', (chunk) => (output += chunk));
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  return { process: child, output: () => output, exited };
}

/** The ids of the visible X windows named exactly `name`. */
function visibleWindowsNamed(name) {
  return visibleWindowsLargerThanAPixel(`^${name}$`);
}

/** The X window id of the visible window named exactly `name`, once there is one. */
async function windowNamed(name, what) {
  const deadline = Date.now() + WINDOW_TIMEOUT_MS;
  for (;;) {
    const ids = visibleWindowsNamed(name);
    if (ids.length > 0) return ids[0];
    if (Date.now() > deadline) throw new Error(`${what} did not appear`);
    await pause(50);
  }
}

describe('a start-up that fails', () => {
  const cases = [
    {
      what: 'a damaged sync database',
      file: 'workspace-sync.sqlite3',
      prepare: (path) => writeFileSync(path, 'SQLite format 3\0'.padEnd(4096, 'x')),
      message: (path) => `${path}: file is not a database`,
    },
    {
      what: 'a folder where a state file belongs',
      file: 'tutorial-dismissed.json',
      prepare: (path) => mkdirSync(join(path, 'inside'), { recursive: true }),
      message: (path) => `${path}: Is a directory`,
    },
  ];
  for (const c of cases) {
    it(`shows ${c.what} in a window, leaves it as it was and ends`, async () => {
      const dataHome = freshDataHome();
      const path = join(appDataDir(dataHome), c.file);
      c.prepare(path);
      // Nothing is made beside it either: no journal, no copy kept aside.
      const besideIt = () => readdirSync(appDataDir(dataHome)).filter((name) => name.startsWith(c.file));
      const content = () => (existsSync(join(path, 'inside')) ? 'folder' : readFileSync(path, 'latin1'));
      const original = content();
      const app = startBare(dataHome);
      try {
        const dialog = await windowNamed('Kestova could not start', 'the failure window');
        const line = `start-up failed: ${c.message(path)}`;
        // The line is written before the window opens, but may reach the pipe later.
        const deadline = Date.now() + 5000;
        while (!app.output().includes(line) && Date.now() < deadline) await pause(50);
        assert.ok(app.output().includes(line), app.output());
        xdotool('windowactivate', '--sync', dialog, 'key', '--clearmodifiers', 'Escape');
        assert.equal(await app.exited, 1);
      } finally {
        app.process.kill('SIGKILL');
      }
      assert.equal(content(), original);
      assert.deepEqual(besideIt(), [c.file]);
    });
  }
});

describe('a second start on the same data folder', () => {
  let app;

  before(async () => {
    app = await launchApp();
  });

  after(async () => {
    await app?.stop();
  });

  it('brings the running window to the front and ends without a window of its own', async () => {
    const main = mainWindowId();
    xdotool('windowminimize', '--sync', main);
    assert.deepEqual(await readUntil(() => visibleWindowsNamed('Kestova'), (ids) => ids.length === 0), []);
    const second = startBare(app.dataHome);
    try {
      assert.equal(await second.exited, 0, second.output());
    } finally {
      second.process.kill('SIGKILL');
    }
    assert.match(second.output(), /Kestova is already running on .*; its window was brought to the front\./);
    await windowNamed('Kestova', 'the raised main window');
    assert.equal(mainWindowId(), main);
    // The first instance still answers.
    assert.equal((await invoke(app, 'get_launch_mode')).value, 'normal');
  });

  it('lets the demo, which has a data folder of its own, run beside it', async () => {
    const demo = startBare(app.dataHome, ['--demo']);
    try {
      await app.driver.wait(
        async () => visibleWindowsNamed('Kestova').length >= 2 || demo.process.exitCode !== null,
        30000,
        'the demo did not open its window',
      );
      assert.equal(demo.process.exitCode, null, demo.output());
    } finally {
      demo.process.kill('SIGTERM');
      await demo.exited;
    }
  });
});
