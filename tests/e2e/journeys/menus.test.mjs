// Native context menus and the two entries the page's menus carry out themselves: a choice in a
// menu shaped like the folder menu (check items in a submenu, disabled entries) comes back to the
// page, Escape brings nothing; "Open in Terminal" starts the terminal in the folder, and "Show in
// Finder" reaches the file manager on the session bus, or opens the folder when there is none.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, describe, it } from 'node:test';
import { binary, freshDataHome, launchApp, mainWindowId, pause, xdotool } from '../harness.mjs';

const fileManager = join(binary, '..', 'e2e_file_manager');

// The folder menu's shape: a plain entry, a disabled one, the "Sort by" submenu of check items
// with the current mode checked, then the two entries the page carries out itself.
const folderMenu = [
  { type: 'item', id: 'menu-entry-0', text: 'Switch to JIRA view', enabled: true },
  { type: 'separator' },
  { type: 'item', id: 'menu-entry-1', text: 'Share folder [unimplemented]', enabled: false },
  { type: 'separator' },
  {
    type: 'submenu',
    text: 'Sort by',
    items: [
      { type: 'check', id: 'menu-entry-2', text: 'Last edited', checked: false, enabled: true },
      { type: 'check', id: 'menu-entry-3', text: 'Title', checked: true, enabled: true },
      { type: 'separator' },
      { type: 'check', id: 'menu-entry-4', text: 'A-Z', checked: false, enabled: true },
      { type: 'check', id: 'menu-entry-5', text: 'Z-A', checked: true, enabled: true },
    ],
  },
  { type: 'separator' },
  { type: 'item', id: 'menu-entry-6', text: 'Show in Finder', enabled: true },
  { type: 'item', id: 'menu-entry-7', text: 'Open in Terminal', enabled: true },
];

/** Runs a bridge operation in the page: {ok, value} or {ok: false, error}. */
function bridgeCall({ driver }, script, ...args) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     Promise.resolve().then(() => { ${script} }).then(
       (value) => done({ ok: true, value: value ?? null }),
       (error) => done({ ok: false, error: String(error) }));`,
    ...args,
  );
}

/** Waits until `condition()` (which may be async) holds, checking every 25 ms for 5 s. */
async function until(condition, what) {
  const deadline = Date.now() + 5000;
  while (!(await condition())) {
    if (Date.now() > deadline) throw new Error(`${what} did not happen`);
    await pause(25);
  }
}

/** Waits until `path` holds its whole record (the recording programs end it with a newline). */
async function linesOf(path, what) {
  const text = () => (existsSync(path) ? readFileSync(path, 'utf8') : '');
  await until(() => text().endsWith('\n'), what);
  return text().split('\n').filter(Boolean);
}

/** The application's visible windows; a pop-up menu and each open submenu are one each. */
function visibleWindows() {
  try {
    return xdotool('search', '--onlyvisible', '--class', '^kestova$').split('\n').filter(Boolean);
  } catch {
    return []; // xdotool fails when nothing matches
  }
}

/** Waits until `count` menu windows are shown beyond the windows of `before`. */
function menusShown(before, count) {
  return until(() => visibleWindows().filter((id) => !before.includes(id)).length === count, `${count} menu(s) showing`);
}

/**
 * Moves the pointer (`move`: xdotool arguments), then clicks until the menu answers. The toolkit
 * takes a press and release that come within half a second of a menu's opening for the end of
 * the gesture that opened it and keeps the menu open, so an early click is followed by another.
 */
async function clickUntilAnswered(answer, ...move) {
  let settled = false;
  const done = answer.finally(() => {
    settled = true;
  });
  xdotool(...move);
  const deadline = Date.now() + 5000;
  while (!settled) {
    if (Date.now() > deadline) throw new Error('the menu did not answer the click');
    xdotool('click', '1');
    await Promise.race([done, pause(250)]);
  }
  return answer;
}

/**
 * Presses the primary button at (x, y) in the main window until the page got a press: a busy
 * display server can drop a click that comes as the window is still being shown. Presses are
 * further apart than a double click, which would open the note under the pointer in a window.
 */
async function pressInPage({ driver }, x, y) {
  await driver.executeScript(
    'window.__pressed = false; document.addEventListener("mousedown", () => { window.__pressed = true; }, { once: true });',
  );
  xdotool('mousemove', '--window', mainWindowId(), String(x), String(y));
  let pressed = false;
  await until(async () => {
    if (pressed) return true;
    xdotool('click', '1');
    const deadline = Date.now() + 700;
    while (!pressed && Date.now() < deadline) {
      pressed = await driver.executeScript('return window.__pressed');
      if (!pressed) await pause(25);
    }
    return pressed;
  }, 'the press reaching the page');
}

/** A folder of programs that record how they were started (working folder, then arguments). */
function fakePrograms(work, names) {
  const bin = join(work, 'bin');
  mkdirSync(bin, { recursive: true });
  for (const name of names) {
    const script = join(bin, name);
    writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$PWD" "$@" > '${join(work, `${name}.started`)}'\n`);
    chmodSync(script, 0o755);
  }
  return bin;
}

/** A private session bus with no services of its own; answers {address, stop}. */
async function startSessionBus(work) {
  const config = join(work, 'bus.conf');
  writeFileSync(
    config,
    `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=${work}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default"><allow send_destination="*"/><allow receive_sender="*"/><allow own="*"/></policy>
</busconfig>`,
  );
  const bus = spawn('dbus-daemon', [`--config-file=${config}`, '--nofork', '--nopidfile', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const address = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the session bus did not start')), 5000);
    createInterface({ input: bus.stdout }).once('line', (line) => {
      clearTimeout(timer);
      resolve(line.trim());
    });
    bus.on('error', reject);
  });
  return { address, stop: () => bus.kill('SIGKILL') };
}

describe('menus', () => {
  let app;
  let work;
  let notes;
  let bus;
  let manager;
  const shown = [];

  before(async () => {
    const dataHome = freshDataHome();
    work = mkdtempSync(join(dataHome, 'work-'));
    notes = join(dataHome, 'Notes');
    mkdirSync(join(notes, 'Work'), { recursive: true });
    writeFileSync(join(notes, 'Trip.md'), '# Trip\n');
    bus = await startSessionBus(work);
    manager = spawn(fileManager, [], {
      env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address },
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('the file manager did not start')), 5000);
      createInterface({ input: manager.stdout }).on('line', (line) => {
        if (line === 'ready') {
          clearTimeout(timer);
          resolve();
        } else {
          shown.push(line);
        }
      });
    });
    const bin = fakePrograms(work, ['x-terminal-emulator']);
    app = await launchApp({
      dataHome,
      env: { PATH: `${bin}:${process.env.PATH}`, DBUS_SESSION_BUS_ADDRESS: bus.address },
    });
    await until(() => app.driver.executeScript('return document.hasFocus()'), 'the main window taking the focus');
    // Menus open where the pointer is, from the page's last press.
    await pressInPage(app, 400, 300);
  });

  after(async () => {
    await app?.stop();
    manager?.kill('SIGKILL');
    bus?.stop();
  });

  /** Shows the folder menu and waits until it is on screen; answers {answer, before}. */
  const show = async () => {
    const before = visibleWindows();
    const answer = bridgeCall(app, 'return window.__KESTOVA__.menu.popup(arguments[0]);', folderMenu);
    await menusShown(before, 1);
    return { answer, before };
  };

  const popup = async (keys) => {
    const { answer, before } = await show();
    let open = 1;
    for (const key of keys) {
      xdotool('key', key);
      // Right opens the submenu under the selection; the next key goes to it once it shows.
      if (key === 'Right') await menusShown(before, (open += 1));
    }
    return answer;
  };

  it('answers a check item chosen in a submenu, skipping disabled entries', async () => {
    // Down: the first entry; Down: past the disabled entry to "Sort by"; Right: into it.
    assert.deepEqual(await popup(['Down', 'Down', 'Right', 'Down', 'Down', 'Return']), { ok: true, value: 'menu-entry-4' });
    assert.deepEqual(await popup(['Down', 'Down', 'Down', 'Down', 'Return']), { ok: true, value: 'menu-entry-7' });
  });

  it('answers a click on an entry, and nothing for Escape or a click outside', async () => {
    const clicked = await show();
    // The menu opens below and right of the pointer; its first entry is right under it.
    assert.deepEqual(await clickUntilAnswered(clicked.answer, 'mousemove_relative', '--', '30', '12'), {
      ok: true,
      value: 'menu-entry-0',
    });
    await pressInPage(app, 400, 300);

    assert.deepEqual(await popup(['Escape']), { ok: true, value: null });
    const outside = await show();
    assert.deepEqual(await clickUntilAnswered(outside.answer, 'mousemove', '--window', mainWindowId(), '900', '600'), {
      ok: true,
      value: null,
    });
  });

  it('opens a terminal in the folder, started directly', async () => {
    const folder = join(notes, 'Work');
    const answer = await bridgeCall(
      app,
      'return window.__KESTOVA__.opener.openPath(arguments[0], "Terminal");',
      `${folder}/`,
    );
    assert.deepEqual(answer, { ok: true, value: null });
    // The desktop's chosen terminal knows no option for the folder: it starts in it.
    assert.deepEqual(await linesOf(join(work, 'x-terminal-emulator.started'), 'the terminal'), [folder]);
  });

  it('refuses a terminal for anything but an existing folder, or for another application', async () => {
    const open = (path, withApp) =>
      bridgeCall(app, 'return window.__KESTOVA__.opener.openPath(arguments[0], arguments[1]);', path, withApp);
    const note = join(notes, 'Trip.md');
    assert.deepEqual(await open(note, 'Terminal'), { ok: false, error: `${note} is not a folder.` });
    assert.deepEqual(await open(join(notes, 'Gone'), 'Terminal'), {
      ok: false,
      error: `${join(notes, 'Gone')} does not exist.`,
    });
    assert.deepEqual(await open('Notes', 'Terminal'), { ok: false, error: 'Not allowed to open path Notes' });
    assert.deepEqual(await open(notes, 'Finder'), { ok: false, error: 'Opening with Finder is not supported.' });
  });

  it('shows an item selected in the file manager on the session bus', async () => {
    const note = join(notes, 'Trip.md');
    const reveal = (path) => bridgeCall(app, 'return window.__KESTOVA__.opener.revealItemInDir(arguments[0]);', path);
    assert.deepEqual(await reveal(note), { ok: true, value: null });
    assert.deepEqual(await reveal(`${join(notes, 'Work')}/`), { ok: true, value: null });
    await until(() => shown.length >= 2, 'the file manager showing both items');
    assert.deepEqual(shown, [`ShowItems file://${note}`, `ShowItems file://${join(notes, 'Work')}`]);
    assert.deepEqual(await reveal(join(notes, 'Gone.md')), { ok: false, error: `${join(notes, 'Gone.md')} does not exist.` });
  });
});

describe('menus without a file manager', () => {
  let app;
  let opened;
  let notes;

  before(async () => {
    const dataHome = freshDataHome();
    const work = mkdtempSync(join(dataHome, 'work-'));
    notes = join(dataHome, 'Notes');
    mkdirSync(notes, { recursive: true });
    writeFileSync(join(notes, 'Trip.md'), '# Trip\n');
    // The desktop's default application for folders records the address it was given.
    const bin = fakePrograms(work, ['open-folder']);
    opened = join(work, 'open-folder.started');
    mkdirSync(join(dataHome, 'applications'), { recursive: true });
    writeFileSync(
      join(dataHome, 'applications', 'kestova-test-folders.desktop'),
      `[Desktop Entry]\nType=Application\nName=Folders\nExec=${join(bin, 'open-folder')} %u\nMimeType=inode/directory;\nNoDisplay=true\n`,
    );
    mkdirSync(join(dataHome, 'config'), { recursive: true });
    writeFileSync(
      join(dataHome, 'config', 'mimeapps.list'),
      '[Default Applications]\ninode/directory=kestova-test-folders.desktop\n',
    );
    // No session bus: none in the environment, and none in a fresh runtime folder.
    const runtime = join(work, 'runtime');
    mkdirSync(runtime, { mode: 0o700 });
    app = await launchApp({ dataHome, env: { XDG_RUNTIME_DIR: runtime } });
  });

  after(async () => {
    await app?.stop();
  });

  it('opens the folder that holds the item instead', async () => {
    const answer = await app.driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       window.__KESTOVA__.opener.revealItemInDir(arguments[0]).then(() => done('shown'), (e) => done(String(e)));`,
      join(notes, 'Trip.md'),
    );
    assert.equal(answer, 'shown');
    // The application gets the folder as a path or as its file address.
    const [, folder] = await linesOf(opened, 'opening the folder');
    assert.equal(folder.replace(/^file:\/\//, ''), notes);
  });
});
