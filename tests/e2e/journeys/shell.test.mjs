// The shell end to end: the page comes from the embedded table, the bridge reaches the command
// dispatch and back, events arrive, note images are served, and nothing foreign gets in.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { appDataDir, freshDataHome, invoke, launchApp, notLandedYet, writeJson } from '../harness.mjs';

describe('shell', () => {
  let app;
  let notes;

  before(async () => {
    const dataHome = freshDataHome();
    notes = join(dataHome, 'Notes');
    mkdirSync(join(notes, 'images'), { recursive: true });
    writeFileSync(join(notes, 'Trip.md'), '# Trip\n\n![map](images/map.png)\n');
    // A 1 × 1 red PNG.
    writeFileSync(
      join(notes, 'images', 'map.png'),
      Buffer.from(
        'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==',
        'base64',
      ),
    );
    writeJson(join(appDataDir(dataHome), 'folder-roots.json'), [notes]);
    app = await launchApp({ dataHome });
  });

  after(async () => {
    await app?.stop();
  });

  it('loads the page from the embedded table', async () => {
    const { driver } = app;
    assert.equal(await driver.getCurrentUrl(), 'kestova://localhost/index.html');
    assert.equal(await driver.getTitle(), 'Kestova');
    const page = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      fetch('/settings/no-such-page').then(async (r) => done({
        status: r.status,
        type: r.headers.get('content-type'),
        hasMount: (await r.text()).includes('id="app"'),
      }), (e) => done({ error: String(e) }));`);
    assert.deepEqual(page, { status: 200, type: 'text/html; charset=utf-8', hasMount: true });
  });

  it('opens the main window at its configured size', async () => {
    const size = await app.driver.executeScript('return [window.innerWidth, window.outerWidth]');
    // The page fills the width of the 1155-pixel window.
    assert.deepEqual(size, [1155, 1155]);
  });

  it('answers the trees through the bridge', async (t) => {
    const reason = await notLandedYet(app, 'get_trees');
    if (reason) return t.skip(reason);
    const answer = await invoke(app, 'get_trees', {});
    assert.equal(answer.ok, true, answer.error);
    assert.ok(Array.isArray(answer.value));
    assert.ok(answer.value.some((tree) => tree.path === notes));
  });

  it('rejects an unknown command with its name', async () => {
    const answer = await invoke(app, 'no_such_command', {});
    assert.deepEqual(answer, { ok: false, error: 'Command no_such_command not found' });
  });

  it('runs module operations for its own windows', async () => {
    const scale = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      window.__KESTOVA__.window.scaleFactor().then(done, (e) => done('error: ' + e));`);
    assert.equal(scale, 1);
  });

  it('delivers "notes:note-content-saved" after write_file', async (t) => {
    const reason = await notLandedYet(app, 'write_file', { request: {} });
    if (reason) return t.skip(reason);
    const notePath = join(notes, 'Trip.md');
    const event = await app.driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const [path, content] = [arguments[0], arguments[1]];
       window.__KESTOVA__.listen('notes:note-content-saved', (record) => done(record)).then(() =>
         window.__KESTOVA__.invoke('write_file', { request: { filePath: path, content } })
       ).catch((e) => done({ error: String(e) }));`,
      notePath,
      '# Trip\n\nUpdated.\n',
    );
    assert.equal(event.event, 'notes:note-content-saved');
    assert.equal(event.payload.path, notePath);
    assert.equal(event.payload.content, '# Trip\n\nUpdated.\n');
  });

  it('shows a note image through notes-image', async () => {
    const size = await app.driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const img = new Image();
       img.onload = () => done([img.naturalWidth, img.naturalHeight]);
       img.onerror = () => done('failed');
       img.src = 'notes-image://asset?note=' + encodeURIComponent(arguments[0]) + '&src=images%2Fmap.png';`,
      join(notes, 'Trip.md'),
    );
    assert.deepEqual(size, [1, 1]);
  });

  it('opens a note in a window of its own', async () => {
    const { driver } = app;
    const notePath = join(notes, 'Trip.md');
    const main = await driver.getWindowHandle();
    const answer = await invoke(app, 'open_note_window', { request: { filePath: notePath } });
    assert.deepEqual(answer, { ok: true, value: true });
    let handles = [];
    await driver.wait(async () => (handles = await driver.getAllWindowHandles()).length === 2, 5000);
    await driver.switchTo().window(handles.find((h) => h !== main));
    try {
      await driver.wait(async () => (await driver.executeScript('return document.readyState')) === 'complete', 5000);
      const url = await driver.getCurrentUrl();
      assert.equal(url, `kestova://localhost/index.html?note=${encodeURIComponent(notePath)}`);
      const size = await driver.executeScript('return [window.innerWidth, typeof window.__KESTOVA__.invoke]');
      assert.deepEqual(size, [900, 'function']);
      // The note window's page reaches the module operations as the main window's does.
      const scale = await driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        window.__KESTOVA__.window.scaleFactor().then(done, (e) => done('error: ' + e));`);
      assert.equal(scale, 1);
      await driver.close();
    } finally {
      await driver.switchTo().window(main);
    }
  });

  it('gives a frame of another origin nothing', async () => {
    const { driver } = app;
    // A sandboxed frame has an origin of its own ("null"). The driver runs the probe inside it,
    // whatever the page's content-security policy says about scripts.
    const frame = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const frame = document.createElement('iframe');
      frame.sandbox = 'allow-scripts';
      frame.srcdoc = '<p>foreign</p>';
      frame.onload = () => done(frame);
      document.body.append(frame);`);
    await driver.switchTo().frame(frame);
    let report;
    try {
      report = await driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        const report = { origin: String(self.origin), bridge: typeof window.__KESTOVA__ };
        const handlers = window.webkit && window.webkit.messageHandlers;
        const channel = handlers && handlers.kestova;
        const message = JSON.stringify({ kind: 'invoke', name: 'get_trees', args: {}, token: 'guess' });
        (channel ? channel.postMessage(message) : Promise.resolve('no channel'))
          .then((answer) => { report.invoke = String(answer); }, (e) => { report.invoke = 'rejected: ' + e; })
          .then(() => fetch('notes-image://asset?note=%2Fa.md&src=a.png'))
          .then((r) => { report.image = r.status; }, () => { report.image = 'failed'; })
          .then(() => done(report));`);
    } finally {
      await driver.switchTo().defaultContent();
      await driver.executeScript('document.querySelectorAll("iframe").forEach((f) => f.remove())');
    }
    assert.equal(report.origin, 'null');
    assert.equal(report.bridge, 'undefined');
    assert.notEqual(report.invoke, 'no channel');
    assert.match(report.invoke, /Command get_trees not allowed by ACL/);
    assert.equal(report.image, 'failed');
  });

  it('never navigates away from its own origin', async () => {
    const { driver } = app;
    const result = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const frame = document.createElement('iframe');
      frame.src = 'data:text/html,<p id="foreign">foreign</p>';
      document.body.append(frame);
      location.href = 'https://example.com/';
      setTimeout(() => {
        let frameShows = 'nothing';
        try { frameShows = frame.contentDocument.location.href; } catch (e) { frameShows = 'foreign'; }
        frame.remove();
        done({ location: location.href, frameShows });
      }, 500);`);
    assert.deepEqual(result, { location: 'kestova://localhost/index.html', frameShows: 'about:blank' });
  });
});
