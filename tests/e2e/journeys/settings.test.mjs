// Settings, release notes, the update notice and telemetry end to end: the splash greets a new
// data folder once and not at the next start, the dialog opens from the native menu and walks its
// tabs by key, the language picker relabels the page and the native menu, the app icon choice is
// saved and shown by every window, and a local HTTPS server stands in for the maker's update and
// telemetry servers.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:https';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { freshDataHome, invoke, launchApp, mainWindowId, pause, xdotool } from '../harness.mjs';

const TELEMETRY_TOKEN = 'ab'.repeat(32);

const readJson = (path) => JSON.parse(readFileSync(path, 'utf8'));
const dataDirOf = (dataHome) => join(dataHome, 'com.orvanto.kestova');

/** Waits until the JSON file `name` in the data folder holds a value that `accepts`, and answers it. */
async function savedJson(dataDir, name, accepts, what) {
  const deadline = Date.now() + 5000;
  for (;;) {
    try {
      const value = readJson(join(dataDir, name));
      if (accepts(value)) return value;
    } catch {
      // not written yet, or caught mid-write
    }
    if (Date.now() > deadline) throw new Error(`${what} was not saved`);
    await pause(50);
  }
}

/** Waits until `script` (a function body answering a value) answers something `accepts`. */
async function until({ driver }, script, accepts, what, timeout = 10000) {
  let last;
  try {
    await driver.wait(async () => accepts((last = await driver.executeScript(script))), timeout);
  } catch (error) {
    error.message = `${what} (last seen: ${JSON.stringify(last)}): ${error.message}`;
    throw error;
  }
  return last;
}

/** Waits until start-up has shown its first note (the tutorial's). */
const started = (app) =>
  until(
    app,
    `const lane = document.querySelector('main.shell .lane-editor');
     return lane !== null && lane.querySelector('.empty-editor') === null;`,
    Boolean,
    'start-up did not show a note',
  );

/** What the splash shows, or null when it is closed. */
const splash = ({ driver }) =>
  driver.executeScript(`
    const dialog = document.querySelector('.release-notes-splash');
    if (!dialog) return null;
    return {
      title: dialog.querySelector('#release-notes-title').textContent,
      warning: dialog.querySelector('.release-notes-warning').textContent,
      first: dialog.querySelector('.release-notes-item').textContent,
      language: dialog.querySelector('.locale-picker-trigger').textContent.trim(),
      focused: document.activeElement?.className ?? '',
    };`);

/** The settings dialog's selected tab, the focused element's tab id and the panel's heading. */
const dialog = ({ driver }) =>
  driver.executeScript(`
    const modal = document.querySelector('.settings-modal');
    if (!modal) return null;
    return {
      title: modal.querySelector('h2').textContent,
      selected: modal.querySelector('.settings-tab[aria-selected="true"]')?.dataset.settingsTab ?? null,
      focused: document.activeElement?.dataset?.settingsTab ?? null,
      heading: modal.querySelector('.settings-tab-panel h3')?.textContent ?? null,
      lang: document.documentElement.lang,
    };`);

/** Real key presses in the focused window. */
const press = (...keys) => xdotool('key', ...keys);

/** Chooses Settings in the application menu of the native menu bar (About, Settings, …). */
async function settingsFromMenu(app) {
  const before = new Set(visibleWindows());
  press('F10');
  await poll(() => (menuWindows(before).length === 1 ? true : undefined), 'F10 opened no menu');
  press('Down', 'Down', 'Return');
  await poll(() => (menuWindows(before).length === 0 ? true : undefined), 'the menu did not close');
  return until(app, `return document.querySelector('.settings-modal') !== null`, Boolean, 'the settings did not open');
}

/** Hash of the X window property _NET_WM_ICON (the pictures the window manager shows), or null. */
function windowIcon(windowId) {
  const text = execFileSync('xprop', ['-id', windowId, '-notype', '-f', '_NET_WM_ICON', '32c', ' = $0+\n', '_NET_WM_ICON'], {
    encoding: 'utf8',
    maxBuffer: 256 << 20,
  });
  if (!text.includes('=')) return null;
  return createHash('sha256').update(text).digest('hex');
}

async function iconChanges(windowId, from, what) {
  const deadline = Date.now() + 5000;
  for (;;) {
    const icon = windowIcon(windowId);
    if (icon !== null && icon !== from) return icon;
    if (Date.now() > deadline) throw new Error(`${what} kept its icon`);
    await pause(50);
  }
}

/** Clicks the element `selector` through WebDriver (a real click at its centre). */
async function click({ driver }, selector) {
  await driver.findElement(By.css(selector)).click();
}

/** The ids of the visible X windows. */
function visibleWindows() {
  try {
    return xdotool('search', '--onlyvisible', '--name', '.*').split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

/** Polls `probe` until it answers something other than undefined. */
async function poll(probe, what, timeout = 5000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = probe();
    if (value !== undefined) return value;
    if (Date.now() > deadline) throw new Error(what);
    await pause(50);
  }
}

/**
 * The size of the Edit menu of the native menu bar (third on the bar), whose last item, Select
 * All, follows the language. Opens the bar with F10, moves to the Edit menu, reads the size of
 * the menu window that shows, and closes the menus again.
 */
async function editMenuSize() {
  const before = new Set(visibleWindows());
  const menus = () => menuWindows(before);
  press('F10');
  const [first] = await poll(() => (menus().length === 1 ? menus()[0] : undefined), 'F10 opened no menu');
  press('Right', 'Right');
  let previous = null;
  const size = await poll(() => {
    const open = menus();
    if (open.length !== 1 || open[0][0] === first) return undefined;
    // The same size twice: the menu has its final size.
    const seen = JSON.stringify(open[0][1]);
    if (seen !== previous) {
      previous = seen;
      return undefined;
    }
    return open[0][1];
  }, 'the Edit menu did not open');
  press('Escape', 'Escape', 'Escape');
  await poll(() => (menus().length === 0 ? true : undefined), 'the menus did not close');
  return size;
}

/** The menu windows shown since `before` was taken: [id, [width, height]] each. */
function menuWindows(before) {
  return visibleWindows()
    .filter((id) => !before.has(id))
    .map((id) => [id, xdotool('getwindowgeometry', id).match(/Geometry: (\d+)x(\d+)/).slice(1).map(Number)])
    .filter(([, [width, height]]) => width > 1 && height > 1);
}

/** The path of the first note of the tutorial. */
async function tutorialNote(app) {
  const trees = await invoke(app, 'get_trees');
  const root = trees.value.find((node) => node.isTutorial);
  const files = await invoke(app, 'list_files', { request: { folderPath: root.path } });
  return files.value[0].path;
}

/** A window's X id by its title; the title is a regular expression. */
const windowNamed = (title) =>
  poll(() => {
    try {
      return xdotool('search', '--onlyvisible', '--name', title).split('\n').filter(Boolean)[0] || undefined;
    } catch {
      return undefined;
    }
  }, `no window titled ${title}`);

describe('release notes', () => {
  let app;
  const dataHome = freshDataHome();

  after(async () => {
    await app?.stop();
  });

  it('greet a new data folder, follow their own language, and stay away once dismissed', async () => {
    app = await launchApp({ dataHome, releaseNotes: true });
    await started(app);
    const first = await until(app, 'return document.querySelector(".release-notes-splash") !== null', Boolean, 'no splash');
    assert.ok(first);
    let shown = await until(app, `return document.activeElement?.className ?? ''`, (c) => c === 'release-notes-close', 'focus on close');
    shown = await splash(app);
    assert.equal(shown.title, 'Welcome to version 0.4 of Kestova');
    assert.equal(shown.first, 'careful! Windows version');
    assert.equal(shown.language, 'English');

    // The splash's own language: German entries under the English title and warning.
    await click(app, '.release-notes-language-select .locale-picker-trigger');
    await click(app, '.release-notes-language-select [data-locale-option="de"]');
    shown = await until(app, `return document.querySelector('.release-notes-item')?.textContent`, (t) => t?.includes('Windows-Version'), 'German entries');
    shown = await splash(app);
    assert.equal(shown.title, 'Welcome to version 0.4 of Kestova');
    assert.match(shown.warning, /^This is brand new software/);
    assert.equal(shown.language, 'Deutsch');
    assert.equal(await app.driver.executeScript('return document.documentElement.lang'), 'en');

    press('Escape');
    await until(app, 'return document.querySelector(".release-notes-splash") === null', Boolean, 'Escape did not close the splash');
    const saved = await savedJson(dataDirOf(dataHome), 'app-state.json', (s) => Array.isArray(s.dismissedReleaseNotesVersions), 'the dismissal');
    assert.deepEqual(saved.dismissedReleaseNotesVersions, ['0.4']);
    await app.stop();

    app = await launchApp({ dataHome });
    await started(app);
    // Start-up decides before its first full render with a note; give a late splash a frame.
    await app.driver.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(done));');
    assert.equal(await splash(app), null);
  });
});

describe('settings dialog', () => {
  let app;
  let dataHome;

  before(async () => {
    dataHome = freshDataHome();
    app = await launchApp({ dataHome });
    await started(app);
  });

  after(async () => {
    await app?.stop();
  });

  it('opens from the native menu on its first tab and walks the tabs by key', async () => {
    await settingsFromMenu(app);
    let state = await until(app, 'return document.activeElement?.dataset?.settingsTab ?? null', (id) => id === 'sync', 'focus on the first tab');
    state = await dialog(app);
    assert.equal(state.selected, 'sync');

    const steps = [
      [['Down'], 'app-icon'],
      [['Right'], 'language'],
      [['End'], 'update'],
      [['Down'], 'sync'], // wraps around
      [['Up'], 'update'],
      [['Left'], 'tutorial'],
      [['Home'], 'sync'],
    ];
    for (const [keys, expected] of steps) {
      press(...keys);
      state = await until(app, 'return document.activeElement?.dataset?.settingsTab ?? null', (id) => id === expected, `${keys} to ${expected}`);
      state = await dialog(app);
      assert.equal(state.selected, expected);
    }

    press('Escape');
    await until(app, 'return document.querySelector(".settings-modal") === null', Boolean, 'Escape did not close the dialog');
  });

  it('switches the language of the page, the native menu and the saved state from the language tab', async () => {
    const englishMenu = await editMenuSize();
    await settingsFromMenu(app);
    await click(app, '[data-settings-tab="language"]');
    // By keyboard: the list opens on the current language, the arrows move, Return chooses.
    await app.driver.executeScript('document.querySelector("[data-locale-picker=app] .locale-picker-trigger").focus()');
    const focusedOption = 'return document.activeElement?.dataset?.localeOption ?? null';
    press('Down');
    await until(app, focusedOption, (code) => code === 'en', 'the list did not open on English');
    press('Down');
    await until(app, focusedOption, (code) => code === 'de', 'Down did not move to Deutsch');
    press('Return');
    const state = await until(app, 'return document.documentElement.lang', (lang) => lang === 'de', 'the page did not switch');
    assert.equal(state, 'de');
    const shown = await dialog(app);
    assert.deepEqual([shown.title, shown.selected, shown.heading], ['Einstellungen', 'language', 'Sprache und Schreibrichtung']);
    const saved = await savedJson(dataDirOf(dataHome), 'app-state.json', (s) => s.locale === 'de', 'the language');
    assert.equal(saved.locale, 'de');
    // "Alles auswählen" is longer than "Select All".
    const germanMenu = await editMenuSize();
    assert.ok(germanMenu[0] > englishMenu[0], `the Edit menu is ${germanMenu[0]} px wide in German, ${englishMenu[0]} px in English`);
    await settingsFromMenu(app);
    await click(app, '[data-settings-tab="language"]');

    await click(app, '[data-locale-picker="app"] .locale-picker-trigger');
    await click(app, '[data-locale-picker="app"] [data-locale-option="en"]');
    await until(app, 'return document.documentElement.lang', (lang) => lang === 'en', 'the page did not switch back');
    press('Escape');
    await until(app, 'return document.querySelector(".settings-modal") === null', Boolean, 'the dialog did not close');
  });

  it('adds and renames a tag in the tags tab and keeps them in the notes metadata', async () => {
    await settingsFromMenu(app);
    await click(app, '[data-settings-tab="tags"]');
    const field = await app.driver.findElement(By.css('form[data-settings-add="tag"] input'));
    await field.sendKeys('Errands', Key.RETURN);
    await until(app, `return document.querySelector('form[data-settings-old-value="Errands"]') !== null`, Boolean, 'the tag was not added');
    // The page is done with the addition (saved, the focus back in the field) before the user
    // goes on: a busy page draws the list and gives the focus back late.
    const tags = async () => (await invoke(app, 'get_metadata')).value?.availableTags;
    await app.driver.wait(async () => (await tags())?.includes('Errands'), 10000, 'the added tag was not saved');
    await until(app, `return document.activeElement?.matches('form[data-settings-add="tag"] input') === true`, Boolean, 'the focus did not come back to the field');
    const rename = await app.driver.findElement(By.css('form[data-settings-old-value="idea"] input'));
    await rename.clear();
    await rename.sendKeys('Ideas', Key.RETURN);
    await until(app, `return document.querySelector('form[data-settings-old-value="Ideas"]') !== null`, Boolean, 'the tag was not renamed');
    await app.driver.wait(async () => JSON.stringify(await tags()) === JSON.stringify(['work', 'private', 'Ideas', 'todo', 'reference', 'Errands']), 5000, 'the tags were not saved');
    press('Escape');
    await until(app, 'return document.querySelector(".settings-modal") === null', Boolean, 'the dialog did not close');
  });

  it('keeps showing the notes of a filtered tag after the tag is renamed in the tags tab', async () => {
    const shownNotes = `return [...document.querySelectorAll('.file-list .file-item')].map((item) => decodeURIComponent(item.dataset.file))`;
    const open = await until(app, `return decodeURIComponent(document.querySelector('.file-item.is-active')?.dataset.file ?? '')`, Boolean, 'no open note');
    await click(app, '.file-item.is-active [data-tags-file]');
    await click(app, '.tag-menu [data-tag="Errands"]');
    press('Escape');
    await click(app, '.folder-filter-button');
    await click(app, '.folder-filter-menu [data-filter-tag="Errands"]');
    press('Escape');
    await until(app, shownNotes, (notes) => JSON.stringify(notes) === JSON.stringify([open]), 'the filter did not narrow the list to the tagged note');

    await settingsFromMenu(app);
    await click(app, '[data-settings-tab="tags"]');
    const rename = await app.driver.findElement(By.css('form[data-settings-old-value="Errands"] input'));
    await rename.clear();
    await rename.sendKeys('Chores', Key.RETURN);
    await until(app, `return document.querySelector('form[data-settings-old-value="Chores"]') !== null`, Boolean, 'the tag was not renamed');
    press('Escape');
    await until(app, 'return document.querySelector(".settings-modal") === null', Boolean, 'the dialog did not close');

    // The filter follows the name: the tagged note stays listed, and the menu shows what filters it.
    await until(app, shownNotes, (notes) => JSON.stringify(notes) === JSON.stringify([open]), 'the renamed tag no longer shows its note');
    await click(app, '.folder-filter-button');
    const chosen = await until(
      app,
      `return [...document.querySelectorAll('.folder-filter-menu [aria-checked="true"]')].map((item) => item.textContent)`,
      (names) => names.length > 0,
      'the filter menu shows nothing chosen',
    );
    assert.deepEqual(chosen, ['Chores']);
    const saved = await savedJson(dataDirOf(dataHome), 'app-state.json', (s) => s.folderFilterTags?.[0] === 'Chores', 'the renamed filter');
    assert.deepEqual(saved.folderFilterTags, ['Chores']);
    await click(app, '.folder-filter-menu .folder-filter-reset');
    press('Escape');
    await until(app, shownNotes, (notes) => notes.length > 1, 'the reset filter did not show every note again');
  });

  it('restores the tutorial notes from the tutorial tab', async () => {
    const tutorial = (await invoke(app, 'get_trees')).value.find((node) => node.isTutorial);
    const first = await tutorialNote(app);
    assert.equal((await invoke(app, 'delete_file', { request: { filePath: first } })).ok, true);
    await settingsFromMenu(app);
    await click(app, '[data-settings-tab="tutorial"]');
    await click(app, '[data-restore-tutorial]');
    const toast = await until(app, `return document.querySelector('.app-toast')?.textContent ?? null`, Boolean, 'no toast');
    assert.equal(toast, 'Tutorial restored.');
    const listed = await invoke(app, 'list_files', { request: { folderPath: tutorial.path } });
    assert.ok(listed.value.some((note) => note.path === first), 'the deleted tutorial note did not come back');
    press('Escape');
    await until(app, 'return document.querySelector(".settings-modal") === null', Boolean, 'the dialog did not close');
  });

  it('saves the app icon choice, shows it on every window and applies it at the next start', async () => {
    const mainHandle = await app.driver.getWindowHandle();
    assert.equal((await invoke(app, 'open_note_window', { request: { filePath: await tutorialNote(app) } })).ok, true);
    const noteWindow = await windowNamed('— Kestova$');
    // The note window's start-up applies the stored icon to every window; let it finish first.
    let handles = [];
    await app.driver.wait(async () => (handles = await app.driver.getAllWindowHandles()).length === 2, 10000, 'no note window');
    await app.driver.switchTo().window(handles.find((handle) => handle !== mainHandle));
    await started(app);
    await app.driver.switchTo().window(mainHandle);
    const mainWindow = mainWindowId();
    const [mainBefore, noteBefore] = await poll(() => {
      const icons = [windowIcon(mainWindow), windowIcon(noteWindow)];
      return icons.every(Boolean) ? icons : undefined;
    }, 'the windows show no icon');
    // The new window took the focus; the menu bar of the main window opens the main window's dialog.
    xdotool('windowactivate', '--sync', mainWindow);

    await settingsFromMenu(app);
    await click(app, '[data-settings-tab="app-icon"]');
    assert.equal(
      await app.driver.executeScript('return document.querySelector(".app-icon-option.is-selected")?.dataset.appIcon'),
      'gray',
    );
    await click(app, '[data-app-icon="classic"]');
    await until(app, 'return document.querySelector(".app-icon-option.is-selected")?.dataset.appIcon', (v) => v === 'classic', 'the choice was not shown');
    const classic = await iconChanges(mainWindow, mainBefore, 'the main window');
    assert.equal(await iconChanges(noteWindow, noteBefore, 'the note window'), classic);
    const saved = await savedJson(dataDirOf(dataHome), 'app-state.json', (s) => s.appIcon === 'classic', 'the app icon');
    assert.equal(saved.appIcon, 'classic');

    await app.stop();
    app = await launchApp({ dataHome });
    await started(app);
    const restarted = mainWindowId();
    await poll(() => (windowIcon(restarted) === classic ? true : undefined), 'the stored icon was not applied at start');
  });
});

/**
 * A local HTTPS server standing in for the maker's update and telemetry servers: it serves the
 * versions document with `latest` as the newest version and records the telemetry pings.
 */
async function startMakerServer() {
  const folder = mkdtempSync(join(process.env.KESTOVA_E2E_WORK ?? '/tmp', 'tls-'));
  const key = join(folder, 'key.pem');
  const cert = join(folder, 'cert.pem');
  execFileSync('openssl', [
    'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-days', '2',
    '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1', '-keyout', key, '-out', cert,
  ], { stdio: 'ignore' });
  const maker = { latest: '9.1.0', pings: [], cert, url: '' };
  const server = createServer({ key: readFileSync(key), cert: readFileSync(cert) }, (request, response) => {
    let body = '';
    request.on('data', (chunk) => (body += chunk));
    request.on('end', () => {
      if (request.method === 'GET' && request.url === '/api/versions.json') {
        response.writeHead(200, { 'content-type': 'application/json' });
        // This build reads the Linux member of the versions document.
        response.end(JSON.stringify({ versions: { linux: maker.latest } }));
      } else if (request.method === 'POST' && request.url === '/telemetry') {
        maker.pings.push({ authorization: request.headers.authorization, ...JSON.parse(body) });
        response.writeHead(204);
        response.end();
      } else {
        response.writeHead(404);
        response.end();
      }
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  maker.url = `https://127.0.0.1:${server.address().port}`;
  maker.close = () => new Promise((resolve) => server.close(resolve));
  return maker;
}

describe('update notice and telemetry', () => {
  let app;
  let maker;
  let dataHome;
  const launch = () =>
    launchApp({
      dataHome,
      env: {
        KESTOVA_UPDATE_URL: maker.url,
        KESTOVA_TELEMETRY_URL: maker.url,
        KESTOVA_TELEMETRY_TOKEN: TELEMETRY_TOKEN,
        KESTOVA_TEST_CA_FILE: maker.cert,
      },
    });

  before(async () => {
    maker = await startMakerServer();
    dataHome = freshDataHome();
    app = await launch();
    await started(app);
  });

  after(async () => {
    await app?.stop();
    await maker?.close();
  });

  it('shows the notice of a newer version at start and sends the due pings', async () => {
    const notice = await until(
      app,
      `return document.querySelector('.update-notification')?.innerText.replace(/\\s+/g, ' ').trim() ?? null`,
      Boolean,
      'no update notice',
    );
    assert.match(notice, /^A new version of Kestova is available: 9\.1\.0\. You have 0\.4\.0\./);
    await poll(() => (maker.pings.length >= 2 ? true : undefined), 'the pings did not arrive');
    assert.deepEqual(maker.pings.map((ping) => ping.event), ['app_install', 'activity_ping']);
    assert.equal(maker.pings[0].authorization, `Bearer ${TELEMETRY_TOKEN}`);
  });

  it('checks by hand from the update tab without touching the notice', async () => {
    maker.latest = '0.4.0';
    await settingsFromMenu(app);
    await click(app, '[data-settings-tab="update"]');
    await click(app, '[data-check-for-updates]');
    const outcome = await until(app, `return document.querySelector('.settings-update-outcome')?.textContent ?? null`, Boolean, 'no outcome');
    assert.equal(outcome, 'Kestova 0.4.0 is up to date.');
    assert.ok(await app.driver.executeScript(`return document.querySelector('.update-notification') !== null`));

    maker.latest = '0.5';
    await click(app, '[data-check-for-updates]');
    const newer = await until(app, `return document.querySelector('.settings-update-outcome')?.textContent ?? ''`, (text) => text.startsWith('Version'), 'no newer version');
    assert.match(newer, /^Version 0\.5 is available\. You have 0\.4\.0\./);
    press('Escape');
    await until(app, 'return document.querySelector(".settings-modal") === null', Boolean, 'the dialog did not close');

    await click(app, '[data-close-update-notification]');
    await until(app, `return document.querySelector('.update-notification') === null`, Boolean, 'the notice stayed');
  });

  it('stops the pings when telemetry is switched off', async () => {
    await settingsFromMenu(app);
    await click(app, '[data-settings-tab="telemetry"]');
    assert.equal(await app.driver.executeScript('return document.querySelector("[data-telemetry-enabled]").checked'), true);
    await click(app, '[data-telemetry-enabled]');
    const saved = await savedJson(dataDirOf(dataHome), 'telemetry.json', (state) => state.enabled === false, 'the telemetry choice');
    assert.equal(saved.consentAsked, true);
    await until(app, 'return document.querySelector("[data-telemetry-enabled]")?.checked', (checked) => checked === false, 'the box stayed checked');

    // The next day's start would ping again were telemetry on; make the day's ping due.
    const file = join(dataDirOf(dataHome), 'telemetry.json');
    const state = readJson(file);
    delete state.lastDailyPingDate;
    writeFileSync(file, JSON.stringify(state));
    const sent = maker.pings.length;
    await app.stop();
    app = await launch();
    await started(app);
    // Commands run one after the other, and start-up asks for the pings before it lists the
    // notes it shows: a ping would have been sent by now.
    assert.equal(maker.pings.length, sent);
  });
});
