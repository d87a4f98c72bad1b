// Files dragged from another application onto the window: the page hears of them with their
// absolute paths through the bridge, and the webview never navigates to a dropped file.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { binary, dragSourceWindow, freshDataHome, launchApp, mainWindowId, pause, until, xdotool } from '../harness.mjs';

const dragSource = join(binary, '..', 'e2e_drag_source');
const MENU_BAR = 25; // the webview starts below the menu bar

describe('file drops', () => {
  let app;
  let files;

  before(async () => {
    const dataHome = freshDataHome();
    files = [join(dataHome, 'drop test.md'), join(dataHome, 'b.txt')];
    for (const file of files) writeFileSync(file, 'x');
    app = await launchApp({ dataHome });
    await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      window.__drops = [];
      window.__KESTOVA__.window.onDragDrop((event) => window.__drops.push(event)).then(() => done());`);
  });

  after(async () => {
    await app?.stop();
  });

  // Presses on a new drag source, moves over the application's window along `path` (points in
  // the window, or negated points of the screen), and releases after the last point. A source
  // serves one drag: the end of a drop reaches it only later.
  const heard = (match, what) =>
    until(async () => (await app.driver.executeScript('return window.__drops')).some(match), 10000, `${what} did not reach the page`);

  async function drag(path) {
    const source = spawn(dragSource, files, { stdio: 'ignore' });
    const from = await dragSourceWindow();
    const to = mainWindowId();
    xdotool('mousemove', '--window', from, '50', '50');
    xdotool('mousedown', '1');
    for (let i = 0; i < 6; i++) {
      xdotool('mousemove_relative', '15', '10');
      await pause(30);
    }
    // Each point is waited for until the page heard of it: a busy window answers the drag's
    // position messages late, and a release before that drops at the last point it answered.
    for (const [x, y] of path) {
      if (x < 0) {
        xdotool('mousemove', String(-x), String(-y));  // a point outside, on the screen
        await heard((event) => event.type === 'leave', 'the drag leaving the window');
      } else {
        xdotool('mousemove', '--window', to, String(x), String(y));
        await heard((event) => event.position?.x === x && event.position?.y === y - MENU_BAR, `the drag at ${x}, ${y}`);
      }
    }
    xdotool('mouseup', '1');
    if (path.at(-1)[0] >= 0) await heard((event) => event.type === 'drop', 'the drop');
    else await pause(600);
    source.kill();
    await pause(200);
    return app.driver.executeScript('const d = window.__drops; window.__drops = []; return d;');
  }

  it('passes the dropped paths to the page and stays on its page', async () => {
    const events = await drag([[500, 300], [520, 325]]);
    assert.deepEqual(events, [
      { type: 'enter', paths: files, position: { x: 500, y: 300 - MENU_BAR } },
      { type: 'over', position: { x: 520, y: 325 - MENU_BAR } },
      { type: 'drop', paths: files, position: { x: 520, y: 325 - MENU_BAR } },
    ]);
    assert.equal(await app.driver.getCurrentUrl(), 'kestova://localhost/index.html');
  });

  it('reports a drag that leaves without dropping', async () => {
    const events = await drag([[500, 300], [-5, -5]]);
    assert.deepEqual(events.map((e) => e.type), ['enter', 'leave']);
    assert.equal(await app.driver.getCurrentUrl(), 'kestova://localhost/index.html');
  });
});
