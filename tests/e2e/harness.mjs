// Starts the real application through WebKitWebDriver and offers the few verbs the journeys
// need. Every app gets a fresh XDG_DATA_HOME; the driver, and the app it launched, are ended by
// their process ids when the journey is done.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Builder, Capabilities, Key } from 'selenium-webdriver';
import { Origin } from 'selenium-webdriver/lib/input.js';

const here = dirname(fileURLToPath(import.meta.url));
export const binary = resolve(process.env.KESTOVA_BINARY ?? join(here, '..', '..', 'build', 'kestova'));

function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolvePort(port));
    });
    server.on('error', reject);
  });
}

function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    Promise.resolve(promise).finally(() => clearTimeout(timer)),
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`${what} took longer than ${ms} ms`)), ms);
    }),
  ]);
}

async function waitForDriver(port) {
  // Every core busy can hold the driver's start for many seconds; the wait ends when it answers.
  const deadline = Date.now() + 30000;
  while (Date.now() < deadline) {
    try {
      const controller = new AbortController();
      const timer = setTimeout(() => controller.abort(), 1000);
      const response = await fetch(`http://127.0.0.1:${port}/status`, { signal: controller.signal });
      clearTimeout(timer);
      if (response.ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('WebKitWebDriver did not start');
}

// The pids of the processes whose parent is `pid`.
function childrenOf(pid) {
  const children = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid) children.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return children;
}

function kill(pid, signal = 'SIGKILL') {
  try {
    process.kill(pid, signal);
  } catch {
    // already gone
  }
}

/** A fresh data home; `prepare(dataDir)` may write files into the app's data folder first. */
export function freshDataHome() {
  const root = process.env.KESTOVA_E2E_WORK ?? '/tmp';
  return mkdtempSync(join(root, 'home-'));
}

/**
 * The sync container of a journey: the given folder, or, when scripts/test-all runs the journeys
 * on its throwaway PostgreSQL server (KESTOVA_TEST_PG_HOST and the others of
 * scripts/test-postgres), a new role of that server, each call its own.
 */
export function syncContainer(folder) {
  const host = process.env.KESTOVA_TEST_PG_HOST;
  if (!host) return folder;
  const database = process.env.KESTOVA_TEST_PG_DATABASE;
  const role = `kestova_e2e_${randomUUID().replaceAll('-', '')}`;
  execFileSync('psql', ['-X', '-q', '-v', 'ON_ERROR_STOP=1', '-h', host, '-U', process.env.KESTOVA_TEST_PG_ADMIN, '-d', database,
    '-c', `CREATE ROLE ${role} LOGIN`, '-c', `GRANT CREATE ON DATABASE ${database} TO ${role}`]);
  return `postgresql://${role}@/${database}?host=${host}`;
}

export function appDataDir(dataHome) {
  const dir = join(dataHome, 'com.orvanto.kestova');
  mkdirSync(dir, { recursive: true });
  return dir;
}

/** The version of the release notes the page carries; a data folder that dismissed it starts without them. */
export const RELEASE_NOTES_VERSION = '0.4';

/**
 * Starts the application in `dataHome` (fresh by default) and returns {driver, dataHome, output,
 * stop}. `output()` is what the driver and the app printed so far. `env` is laid over the app's
 * environment last (it may name a session bus; none is reachable otherwise). A data folder
 * without a saved state starts as if the release notes had been dismissed before, so that they
 * do not cover the page, unless `releaseNotes` is true. `executable` replaces the built app (the
 * benchmarks compare two builds). `wrapper` is a command line the driver (and so the app) is
 * started under, for example one that drops privileges.
 */
export async function launchApp({
  dataHome = freshDataHome(),
  args = [],
  env: extraEnv = {},
  releaseNotes = false,
  executable = binary,
  wrapper = [],
} = {}) {
  if (!existsSync(executable)) throw new Error(`no executable at ${executable}; build it first`);
  const stateFile = join(appDataDir(dataHome), 'app-state.json');
  if (!releaseNotes && !existsSync(stateFile)) {
    writeFileSync(stateFile, JSON.stringify({ dismissedReleaseNotesVersions: [RELEASE_NOTES_VERSION] }));
  }
  const port = await freePort();
  const env = {
    ...process.env,
    XDG_DATA_HOME: dataHome,
    XDG_CACHE_HOME: join(dataHome, 'cache'),
    XDG_CONFIG_HOME: join(dataHome, 'config'),
    GSETTINGS_BACKEND: 'memory',
  };
  delete env.DBUS_SESSION_BUS_ADDRESS;
  Object.assign(env, extraEnv);
  const driverCommand = [...wrapper, 'WebKitWebDriver', `--port=${port}`, '--host=127.0.0.1'];
  const driverProcess = spawn(driverCommand[0], driverCommand.slice(1), {
    env,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  driverProcess.stdout.on('data', (chunk) => (output += chunk));
  driverProcess.stderr.on('data', (chunk) => (output += chunk));
  const stopProcesses = () => {
    for (const child of childrenOf(driverProcess.pid)) kill(child);
    kill(driverProcess.pid);
  };
  try {
    await waitForDriver(port);
    const capabilities = new Capabilities();
    capabilities.set('browserName', 'kestova');
    capabilities.set('webkitgtk:browserOptions', { binary: executable, args });
    const driver = await withTimeout(
      new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities(capabilities).build(),
      // As for the page's load below: a machine with every core busy starts the app slowly.
      60000,
      'starting a session',
    );
    await driver.manage().setTimeouts({ script: 15000 });
    const app = {
      driver,
      dataHome,
      output: () => output,
      async stop() {
        const pids = childrenOf(driverProcess.pid);
        try {
          await withTimeout(driver.quit(), 10000, 'ending the session');
        } catch {
          // ended by pid below
        }
        // The app closes its windows and ends when the session ends; give it a moment.
        const deadline = Date.now() + 5000;
        while (Date.now() < deadline && pids.some((pid) => existsSync(`/proc/${pid}`))) {
          await new Promise((r) => setTimeout(r, 50));
        }
        for (const pid of pids) kill(pid);
        kill(driverProcess.pid);
      },
    };
    await waitForPage(app);
    return app;
  } catch (error) {
    stopProcesses();
    error.message += `\n--- driver and app output ---\n${output}`;
    throw error;
  }
}

/** Waits until the main window's page has loaded. */
export async function waitForPage({ driver }) {
  await driver.wait(
    async () => (await driver.executeScript('return document.readyState')) === 'complete',
    // A machine with every core busy took over 17 s to load the page beside other starts.
    60000,
    'the page did not load',
  );
}

/** Runs `window.__KESTOVA__.invoke(command, args)`; answers {ok, value} or {ok: false, error}. */
export async function invoke({ driver }, command, args = {}) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__KESTOVA__.invoke(arguments[0], arguments[1]).then(
       (value) => done({ ok: true, value }),
       (error) => done({ ok: false, error }));`,
    command,
    args,
  );
}

/**
 * Why `command` cannot run yet, or null when it can: its body has not landed (unknown, or no body
 * in the table), or a managed object it needs is not registered yet.
 */
export async function notLandedYet(app, command, args = {}) {
  const answer = await invoke(app, command, args);
  if (answer.ok) return null;
  if (answer.error === `Command ${command} not found` || answer.error === 'This command is not available yet.') {
    return `${command} has not landed yet`;
  }
  const unmanaged = /^state not managed for field `(\w+)`/.exec(answer.error);
  return unmanaged ? `${command} needs ${unmanaged[1]}, which is not registered yet` : null;
}

export function writeJson(path, value) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, JSON.stringify(value, null, 2));
}

/** Real input through the X server (xdotool), for what WebDriver cannot reach: native menus. */
export function xdotool(...args) {
  return execFileSync('xdotool', args, { encoding: 'utf8' }).trim();
}

export const pause = (ms) => new Promise((r) => setTimeout(r, ms));

/** The window of the test drag source (e2e_drag_source beside the app), once it is mapped. */
export async function dragSourceWindow() {
  const deadline = Date.now() + 10000;
  for (;;) {
    try {
      const id = xdotool('search', '--onlyvisible', '--name', '^drag-source$').split('\n')[0];
      if (id) return id;
    } catch {
      // xdotool fails while nothing matches
    }
    if (Date.now() > deadline) throw new Error('the drag source did not open');
    await pause(50);
  }
}

/** Records the back-end events `names` in the page, for `recordedEvents`. */
export async function recordEvents({ driver }, names) {
  await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__recorded = [];
     Promise.all(arguments[0].map((name) =>
       window.__KESTOVA__.listen(name, (record) => window.__recorded.push(record)))).then(() => done());`,
    names,
  );
}

export async function recordedEvents({ driver }) {
  return driver.executeScript('return window.__recorded');
}

/** The X window id of the application's main window (the largest visible "Kestova" window). */
export function mainWindowId() {
  // A window that closes while xdotool walks the window tree (a drag's icon, a menu) makes the
  // walk fail with BadWindow; walking it again finds the tree without that window.
  const windowGone = (error) => /BadWindow/.test(String(error?.stderr ?? error?.message));
  const area = (id) => {
    try {
      const [, w, h] = xdotool('getwindowgeometry', id).match(/Geometry: (\d+)x(\d+)/) ?? [0, 0, 0];
      return Number(w) * Number(h);
    } catch (error) {
      if (windowGone(error)) return 0;
      throw error;
    }
  };
  for (let attempt = 1; ; attempt++) {
    try {
      const ids = xdotool('search', '--onlyvisible', '--name', '^Kestova$').split('\n').filter(Boolean);
      return ids.sort((a, b) => area(b) - area(a))[0];
    } catch (error) {
      if (attempt >= 5 || !windowGone(error)) throw error;
    }
  }
}

/**
 * Waits until the window manager has given the main window the input focus, so that real key
 * presses (xdotool) reach the page; asks for it once more when it does not come.
 */
export async function waitForMainWindowFocus(timeout = 8000) {
  const deadline = Date.now() + timeout;
  let asked = false;
  for (;;) {
    const id = mainWindowId();
    let active = '';
    try {
      active = xdotool('getactivewindow');
    } catch {
      // no active window yet
    }
    if (id && active === id) return;
    if (Date.now() > deadline) throw new Error('the main window did not get the focus');
    if (id && !asked && Date.now() > deadline - timeout / 2) {
      asked = true;
      try {
        xdotool('windowactivate', id);
      } catch {
        // the window went away meanwhile; the next round looks again
      }
    }
    await pause(50);
  }
}

/**
 * Saves what the main window shows as `name`.png into the folder KESTOVA_E2E_SCREENSHOTS names,
 * for a person to look at; does nothing when it is not set. Waits two frames first, so the
 * picture is not older than the page.
 */
export async function saveScreenshot({ driver }, name) {
  const folder = process.env.KESTOVA_E2E_SCREENSHOTS;
  if (!folder) return;
  await driver.executeAsyncScript(
    'const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done()));',
  );
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, `${name}.png`), await driver.takeScreenshot(), 'base64');
}

/** The visible top-level windows named "Kestova" (a native menu adds one while it is open). */
export function visibleWindows() {
  try {
    return xdotool('search', '--onlyvisible', '--name', '^Kestova$').split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

/**
 * Real pointer input on the first element matching `selector` (whose text contains `text`, when
 * given), near its left edge: presses `button` there (1 left, 3 right).
 */
export async function pointerClick({ driver }, selector, text = null, button = '1') {
  const box = await driver.executeScript(
    `const el = [...document.querySelectorAll(arguments[0])].find((e) => arguments[1] === null || e.textContent.includes(arguments[1]));
     if (!el) throw new Error('nothing to point at: ' + arguments[0]);
     el.scrollIntoView({ block: 'center' });
     const r = el.getBoundingClientRect();
     return { x: r.left + Math.min(r.width / 2, 60), y: r.top + Math.min(r.height / 2, 12), innerHeight: window.innerHeight };`,
    selector,
    text,
  );
  const id = mainWindowId();
  const [, height] = xdotool('getwindowgeometry', id).match(/Geometry: \d+x(\d+)/);
  const top = Number(height) - box.innerHeight;
  xdotool('mousemove', '--window', id, String(Math.round(box.x)), String(Math.round(box.y + top)), 'click', button);
}

/** Right-clicks the element with the real pointer, waits for the native menu, then presses `keys`. */
export async function chooseInNativeMenu(app, selector, text, keys) {
  const before = visibleWindows().length;
  await pointerClick(app, selector, text, '3');
  const deadline = Date.now() + 5000;
  while (visibleWindows().length <= before) {
    if (Date.now() > deadline) throw new Error('the menu did not open');
    await pause(50);
  }
  for (const key of keys) xdotool('key', key);
}

/** Visible windows named `name` larger than a pixel (GTK keeps 1×1 helper windows beside menus). */
export function visibleWindowsLargerThanAPixel(name = '^Kestova$') {
  let ids = [];
  try {
    ids = xdotool('search', '--onlyvisible', '--name', name).split('\n').filter(Boolean);
  } catch {
    return []; // xdotool fails when nothing matches
  }
  return ids.filter((id) => {
    try {
      const [, width, height] = xdotool('getwindowgeometry', id).match(/Geometry: (\d+)x(\d+)/).map(Number);
      return width > 1 && height > 1;
    } catch {
      return false; // gone meanwhile
    }
  });
}

/**
 * Waits until exactly `count` (or, with `atLeast`, at least `count`) of the application's windows
 * that were not in `before` are visible (native menus opening or closing); answers them.
 */
export async function waitForNewWindows(before, count, what, { atLeast = false, timeout = 8000 } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const opened = visibleWindowsLargerThanAPixel().filter((id) => !before.has(id));
    if (opened.length === count || (atLeast && opened.length > count)) return opened;
    if (Date.now() > deadline) throw new Error(`${what}: ${opened.length} menus open, not ${count}`);
    await pause(50);
  }
}

/**
 * Opens the menu bar's first menu (F10); answers the windows that were visible before it. A busy
 * display server can lose the press; F10 is pressed again only while no menu has opened, since
 * a second press on an open menu bar closes it.
 */
export async function openMenuBar() {
  await waitForMainWindowFocus();
  const before = new Set(visibleWindowsLargerThanAPixel());
  for (let attempt = 1; ; attempt++) {
    xdotool('key', 'F10');
    try {
      await waitForNewWindows(before, 1, 'the menu bar', { timeout: attempt < 3 ? 2500 : 8000 });
      return before;
    } catch (error) {
      const opened = visibleWindowsLargerThanAPixel().filter((id) => !before.has(id)).length;
      if (opened === 1) return before; // it opened just as the wait gave up
      if (attempt >= 3 || opened > 0) throw error;
    }
  }
}

/** Chooses the `index`-th language (0 English … 4 Japanese) in the application menu's Language submenu. */
export async function chooseLanguage(index) {
  const before = await openMenuBar();
  xdotool('key', 'Down', 'Down', 'Down', 'Right');
  await waitForNewWindows(before, 2, 'the Language submenu');
  for (let step = 0; step < index; step += 1) xdotool('key', 'Down');
  xdotool('key', 'Return');
  await waitForNewWindows(before, 0, 'closing the menus');
}

/** Polls `read` until `done(value)` holds; answers the last value (the caller asserts on it). */
export async function readUntil(read, done, timeout = 8000) {
  const deadline = Date.now() + timeout;
  let value = await read();
  while (!done(value) && Date.now() < deadline) {
    await pause(50);
    value = await read();
  }
  return value;
}

/**
 * Runs `step` on the visual editor's slash menu; a failure of it says what the menu and the
 * editor showed at that moment (whether the menu is shown, its items, box and hovered item, the
 * focused element, the caret's block and the editor's text), so that a failure seen once explains itself.
 */
export async function seeingSlashMenu({ driver }, step) {
  try {
    return await step();
  } catch (error) {
    const seen = await driver
      .executeScript(
        `const menu = document.querySelector('.milkdown-slash-menu');
         const box = menu?.getBoundingClientRect();
         const selection = getSelection();
         const caret = selection.rangeCount > 0 ? selection.getRangeAt(0).startContainer : null;
         const block = caret && (caret.nodeType === 1 ? caret : caret.parentElement)?.closest('p, h1, h2, h3, h4, h5, h6, li');
         return JSON.stringify({
           menu: menu && {
             show: menu.dataset.show ?? null,
             items: menu.querySelectorAll('.menu-groups li[data-index]').length,
             box: [box.left, box.top, box.width, box.height].map(Math.round),
             hovered: menu.querySelector('li.hover')?.textContent.trim() ?? null,
             tab: menu.querySelector('.tab-group li.selected')?.textContent.trim() ?? null,
           },
           focused: document.activeElement?.className ?? null,
           caretBlock: block?.outerHTML.slice(0, 200) ?? null,
           text: document.querySelector(arguments[0])?.innerText ?? null,
         });`,
        VISUAL_SURFACE,
      )
      .catch((failure) => `unreadable (${failure.message})`);
    error.message += `\nthe slash menu and the editor then: ${seen}`;
    throw error;
  }
}

/** Waits until `script` (run in the page) answers something truthy; answers it. */
export async function waitFor({ driver }, script, what, timeout = 10000, ...args) {
  let value;
  await driver.wait(
    async () => {
      value = await driver.executeScript(script, ...args);
      return Boolean(value);
    },
    timeout,
    `${what} did not happen`,
  );
  return value;
}

/** The visual editor's editing surface in the main window. */
export const VISUAL_SURFACE = '.lane-editor .milkdown .ProseMirror';

/** Waits for an editable visual editor showing the note whose path ends with `ending`. */
export const visualReady = (app, ending) =>
  waitFor(
    app,
    `const surface = document.querySelector(arguments[0]);
     const note = decodeURIComponent(document.querySelector('.lane-editor')?.dataset.note ?? '');
     return surface !== null && surface.getAttribute('contenteditable') === 'true' &&
       !surface.closest('.milkdown-host').hidden && note.endsWith(arguments[1]);`,
    'an editable visual editor',
    20000,
    VISUAL_SURFACE,
    ending,
  );

/** How long a wait for the page's frames may take: on a machine with every core busy the first frame after a resize or an editor's opening has taken seconds. */
const FRAMES_TIMEOUT_MS = 60000;

/**
 * Waits until the page has drawn `count` frames from now, each followed by a task (so that timers
 * the page set for "after this frame" have run), polling from here: a wait inside one page
 * script would be cut off by the script timeout when frames come slowly.
 */
export async function framesPass(app, count = 2) {
  await app.driver.executeScript(
    `const wait = { left: arguments[0] };
     window.__framesWait = wait;
     const next = () => requestAnimationFrame(() => setTimeout(() => {
       wait.left -= 1;
       if (wait.left > 0) next();
     }, 0));
     next();`,
    count,
  );
  await waitFor(app, `return window.__framesWait.left === 0`, `${count} frames of the page`, FRAMES_TIMEOUT_MS);
}

/**
 * Puts the selection that `rangeScript` makes (a function body given `surface` and `args`,
 * answering a Range) in the visual editor, focusing it in the same step as a click would, and
 * checks two frames later that the editor kept it: the editor lives on through the page's
 * renders, so nothing is placed twice. The wait polls the page until its frames have come,
 * however slowly they come.
 */
export async function placeSelection(app, rangeScript, ...args) {
  const { driver } = app;
  await driver.executeScript(
    `const args = [...arguments].slice(1);
     const surface = document.querySelector(arguments[0]);
     const make = (surface, args) => { ${rangeScript} };
     const range = make(surface, args);
     surface.focus();
     getSelection().removeAllRanges();
     getSelection().addRange(range);
     // A point as its block and the text before it there, the same whichever node spells it.
     window.__selectionPoint = (node, offset) => {
       const block = (node.nodeType === 1 ? node : node.parentElement).closest('p, h1, h2, h3, h4, h5, h6, li, td, th, pre');
       if (!block) return null;
       const before = document.createRange();
       before.selectNodeContents(block);
       before.setEnd(node, offset);
       return [block, before.toString().length];
     };
     window.__wantedSelection = [
       window.__selectionPoint(range.startContainer, range.startOffset),
       window.__selectionPoint(range.endContainer, range.endOffset),
     ];`,
    VISUAL_SURFACE,
    ...args,
  );
  await framesPass(app);
  const kept = await driver.executeScript(
    `const now = getSelection();
     const describe = (point) => point === null ? 'nowhere in a block' : point[0].tagName.toLowerCase() + ' "' + point[0].textContent.slice(0, 30) + '" at ' + point[1];
     const [start, end] = window.__wantedSelection;
     const wanted = describe(start) + ' to ' + describe(end);
     if (now.rangeCount === 0) return 'no selection (wanted ' + wanted + ')';
     const kept = now.getRangeAt(0);
     const same = (a, b) => a !== null && b !== null && a[0] === b[0] && a[1] === b[1];
     const keptStart = window.__selectionPoint(kept.startContainer, kept.startOffset);
     const keptEnd = window.__selectionPoint(kept.endContainer, kept.endOffset);
     if (same(keptStart, start) && same(keptEnd, end)) return true;
     const active = document.activeElement;
     return 'it is at ' + describe(keptStart) + ' to ' + describe(keptEnd) + ', wanted ' + wanted +
       (start?.[0].isConnected === false ? ' (the wanted block left the page)' : '') +
       '; focus on ' + (active ? active.tagName.toLowerCase() + '.' + [...active.classList].join('.') : 'nothing');`,
  );
  if (kept !== true) throw new Error(`the editor did not keep the selection put in it: ${kept}`);
}

/**
 * Selects the first occurrence of `text` in the visual editor (`where` "select"), or puts the
 * caret just "before" or "after" it, through `placeSelection`; fails when the editor does not keep it.
 */
export function selectText(app, text, where = 'select') {
  return placeSelection(
    app,
    `const walker = document.createTreeWalker(surface, NodeFilter.SHOW_TEXT);
     for (let node = walker.nextNode(); node; node = walker.nextNode()) {
       const at = node.data.indexOf(args[0]);
       if (at < 0) continue;
       const range = document.createRange();
       range.setStart(node, args[1] === 'after' ? at + args[0].length : at);
       range.setEnd(node, args[1] === 'before' ? at : at + args[0].length);
       if (args[1] === 'after') range.collapse(true);
       return range;
     }
     throw new Error('not in the editor: ' + args[0]);`,
    text,
    where,
  ).catch((error) => {
    throw new Error(`the editor did not keep the selection ${where} "${text}" (${error.message.split('\n')[0]})`);
  });
}

/** Polls `check` until it holds; fails with "{what} within {timeout} ms". */
export async function until(check, timeout, what) {
  const deadline = Date.now() + timeout;
  for (;;) {
    if (await check()) return;
    if (Date.now() > deadline) throw new Error(`${what} within ${timeout} ms`);
    await pause(25);
  }
}

/** Waits until the window has the keyboard focus, asking the window manager once if it does not come. */
export async function focusWindow(id) {
  const active = () => {
    try {
      return xdotool('getactivewindow') === id;
    } catch {
      return false;
    }
  };
  const deadline = Date.now() + 3000;
  while (!active() && Date.now() < deadline) await pause(50);
  if (!active()) xdotool('windowactivate', id);
  await until(active, 8000, 'the dialog did not take the focus');
}

/** The element matching `selector` whose text contains `text`. */
export function element({ driver }, selector, text) {
  return driver.executeScript(
    `const el = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.includes(arguments[1]));
     if (!el) throw new Error('nothing found: ' + arguments[0] + ' ' + arguments[1]);
     return el;`,
    selector,
    text,
  );
}

/**
 * Presses on `from` (offset from its centre), moves in small steps to `to` (offset from its
 * centre) and releases: a real pointer drag through WebDriver.
 */
export async function pointerDrag({ driver }, from, to, { fromY = 0, toX = 0, toY = 0 } = {}) {
  const actions = driver.actions({ async: true });
  actions.move({ origin: from, x: 0, y: fromY }).press();
  for (const step of [3, 6, 10]) actions.move({ origin: Origin.POINTER, x: 0, y: step > 6 ? 4 : 2, duration: 20 });
  actions.move({ origin: to, x: toX, y: toY, duration: 120 });
  actions.move({ origin: to, x: toX + 1, y: toY, duration: 20 });
  actions.release();
  await actions.perform();
}

/**
 * Puts `text` on the clipboard as a copy in another program would: from a text field of the page,
 * with the copy key, and waits until the clipboard holds it.
 */
export async function copyText(app, text) {
  await app.driver.executeScript(
    `const field = document.createElement('textarea');
     field.id = 'copied-text';
     field.value = arguments[0];
     document.body.append(field);
     field.focus();
     field.select();`,
    text,
  );
  await (await app.driver.switchTo().activeElement()).sendKeys(Key.chord(Key.CONTROL, 'c'));
  const held = await readUntil(
    () =>
      app.driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         window.__KESTOVA__.clipboard.readText().then(done, () => done(null));`,
      ),
    (seen) => seen === text,
  );
  await app.driver.executeScript(`document.getElementById('copied-text').remove()`);
  assert.equal(held, text, 'the text did not reach the clipboard');
}
