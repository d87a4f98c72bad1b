// Start-up end to end: the page's first screen on an empty data folder and on a tutorial left
// changed by an earlier run, the stored state it takes over (language, selection, window bounds)
// and the whole state it writes back, a stored note opened at start in the visual editor with its
// image and attachment card, the language chosen from the native menu bar, and the error page when
// a start-up command fails.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import {
  appDataDir,
  freshDataHome,
  invoke,
  launchApp,
  mainWindowId,
  openMenuBar,
  pause,
  readUntil,
  visibleWindowsLargerThanAPixel,
  waitForMainWindowFocus,
  waitForNewWindows,
  writeJson,
  RELEASE_NOTES_VERSION,
  xdotool,
} from '../harness.mjs';

const readJson = (path) => JSON.parse(readFileSync(path, 'utf8'));

/** Waits until app-state.json holds a state that `accepts`, and answers it. */
async function savedState(dataDir, accepts, what) {
  const file = join(dataDir, 'app-state.json');
  const deadline = Date.now() + 5000;
  for (;;) {
    try {
      const state = readJson(file);
      if (accepts(state)) return state;
    } catch {
      // not written yet, or caught mid-write
    }
    if (Date.now() > deadline) throw new Error(`${what} was not saved`);
    await pause(50);
  }
}

/**
 * Waits until start-up has shown its first note: until then the editor lane asks for one. Every
 * journey below starts with the tutorial, so there always is a note to show. With every core
 * busy a start takes up to tens of seconds; it is slower, not failed.
 */
async function firstNoteShown({ driver }) {
  await driver.wait(
    async () =>
      driver.executeScript(
        `const lane = document.querySelector('main.shell .lane-editor');
         return document.querySelector('.startup-error') !== null ||
           (lane !== null && lane.querySelector('.empty-editor') === null);`,
      ),
    60000,
    'start-up did not show a note',
  );
}

/** The lanes and labels the page drew, and the document's language. */
function screen({ driver }) {
  return driver.executeScript(`
    const shell = document.querySelector('main.shell');
    return {
      lang: document.documentElement.lang,
      dir: document.documentElement.dir,
      lanes: ['.lane-tree', '.lane-list', '.lane-editor'].map((s) => Boolean(shell?.querySelector(s))),
      error: document.querySelector('.startup-error') !== null,
      folders: shell?.querySelector('nav.tree')?.getAttribute('aria-label') ?? null,
      listWidth: shell?.style.getPropertyValue('--file-list-width') ?? null,
    };`);
}

/** Moves the main window with the window manager, which makes the page save its state. */
function moveWindow(x, y) {
  xdotool('windowmove', '--sync', mainWindowId(), String(x), String(y));
}

/** The main window's outer size and position as the page reads them, and the work area. */
function outerBounds({ driver }) {
  return driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const w = window.__KESTOVA__.window;
    Promise.all([w.outerSize(), w.outerPosition(), w.availableMonitors()]).then(
      ([size, position, monitors]) => done({ ...size, ...position, workArea: monitors[0].workArea }),
      (e) => done({ error: String(e) }));`);
}

/** The outer bounds once the window manager has carried out the resize that `done` waits for. */
async function settledBounds(app, done) {
  let bounds;
  const deadline = Date.now() + 3000;
  while (!done((bounds = await outerBounds(app))) && Date.now() < deadline) await pause(50);
  return bounds;
}

describe('start-up on an empty data folder', () => {
  let app;
  let dataDir;
  let tutorial;

  before(async () => {
    const dataHome = freshDataHome();
    dataDir = join(dataHome, 'com.orvanto.kestova');
    tutorial = join(dataDir, 'tutorial');
    app = await launchApp({ dataHome });
    await firstNoteShown(app);
  });

  after(async () => {
    await app?.stop();
  });

  it('draws the three lanes in English, not the error page', async () => {
    assert.deepEqual(await screen(app), {
      lang: 'en',
      dir: 'ltr',
      lanes: [true, true, true],
      error: false,
      folders: 'Markdown folders',
      listWidth: '350px',
    });
  });

  it('writes the tutorial and lists it as the only root', async () => {
    const trees = await invoke(app, 'get_trees');
    assert.equal(trees.ok, true, trees.error);
    assert.deepEqual(
      trees.value.map(({ name, path, isTutorial, isRecentlyDeleted, noteCount, totalNoteCount, children }) => ({
        name,
        path,
        isTutorial,
        isRecentlyDeleted,
        noteCount,
        totalNoteCount,
        children: children.map((child) => [child.name, child.noteCount]),
      })),
      [
        {
          name: 'Tutorial',
          path: tutorial,
          isTutorial: true,
          isRecentlyDeleted: false,
          noteCount: 22,
          totalNoteCount: 41,
          children: [['LaTeX', 19]],
        },
      ],
    );
    assert.equal(readJson(join(dataDir, 'tutorial-dismissed.json')), false);
    assert.match(readFileSync(join(tutorial, 'Onboarding Kestova 0.3.md'), 'utf8'), /^# Quick start for Kestova 0\.3/);
  });

  it('opens a tutorial note first, and saves that selection with the moved window', async () => {
    const listed = await invoke(app, 'list_files', { request: { folderPath: tutorial } });
    assert.equal(listed.ok, true, listed.error);
    moveWindow(120, 90);
    const saved = await savedState(dataDir, (state) => state.windowBounds?.x === 120, 'the moved window');
    assert.equal(saved.activeFolder, tutorial);
    assert.ok(
      listed.value.some((note) => note.path === saved.activeFile),
      `${saved.activeFile} is not a note of the tutorial`,
    );
    assert.equal(saved.locale, 'en');
    assert.equal(saved.windowBounds.y, 90);
  });
});

describe('start-up on a tutorial changed by an earlier run', () => {
  let app;
  let dataDir;
  let tutorial;
  let calculus;

  before(async () => {
    const dataHome = freshDataHome();
    dataDir = appDataDir(dataHome);
    tutorial = join(dataDir, 'tutorial');
    calculus = join(tutorial, 'LaTeX', '08 - Calculus.md');
    // The last run edited and added tutorial notes, hid the tutorial, and left a note of it open
    // in German. The state file is in the wrapped form, with a width out of range and a key the
    // page does not know.
    mkdirSync(join(tutorial, 'LaTeX'), { recursive: true });
    writeFileSync(join(tutorial, 'Demo.md'), '# My own demo\n');
    writeFileSync(join(tutorial, 'Scratch.md'), '# Scratch\n');
    writeJson(join(dataDir, 'tutorial-dismissed.json'), true);
    writeJson(join(dataDir, 'app-state.json'), {
      state: {
        locale: 'de',
        activeFolder: join(tutorial, 'LaTeX'),
        activeFile: calculus,
        fileListWidth: 900,
        retiredPreference: true,
      },
    });
    app = await launchApp({ dataHome });
    await firstNoteShown(app);
  });

  after(async () => {
    await app?.stop();
  });

  it('rebuilds the tutorial from scratch and shows it again', async () => {
    assert.equal(readFileSync(join(tutorial, 'Demo.md'), 'utf8').split('\n')[0], '# Demo feature');
    assert.equal(existsSync(join(tutorial, 'Scratch.md')), false);
    assert.equal(readJson(join(dataDir, 'tutorial-dismissed.json')), false);
    const trees = await invoke(app, 'get_trees');
    assert.equal(trees.ok, true, trees.error);
    assert.deepEqual(
      trees.value.map((tree) => [tree.name, tree.path, tree.totalNoteCount]),
      [['Tutorial', tutorial, 41]],
    );
  });

  it('starts in the stored language with the stored note list width, clamped', async () => {
    assert.deepEqual(await screen(app), {
      lang: 'de',
      dir: 'ltr',
      lanes: [true, true, true],
      error: false,
      folders: 'Markdown-Ordner',
      listWidth: '620px',
    });
  });

  it('reopens the stored note, and saves the whole state flat', async () => {
    moveWindow(140, 100);
    const saved = await savedState(dataDir, (state) => state.windowBounds?.x === 140, 'the moved window');
    assert.equal(saved.activeFolder, join(tutorial, 'LaTeX'));
    assert.equal(saved.activeFile, calculus);
    assert.equal(saved.locale, 'de');
    assert.equal(saved.fileListWidth, 620);
    assert.equal('state' in saved, false);
    assert.equal('retiredPreference' in saved, false);
  });
});

describe('start-up on a stored note with an image and an attachment', () => {
  let app;
  let note;

  before(async () => {
    const dataHome = freshDataHome();
    const dataDir = appDataDir(dataHome);
    const folder = join(dataHome, 'Notes', 'Trip');
    note = join(folder, 'Day.md');
    mkdirSync(join(folder, 'images'), { recursive: true });
    mkdirSync(join(folder, 'attachments'), { recursive: true });
    writeFileSync(join(folder, 'images', 'dot.svg'), '<svg xmlns="http://www.w3.org/2000/svg" width="40" height="20"><rect width="40" height="20"/></svg>');
    writeFileSync(join(folder, 'attachments', 'budget.xlsx'), Buffer.alloc(64, 1));
    writeFileSync(note, '# Day\n\n![dot](images/dot.svg)\n\n[Budget](attachments/budget.xlsx)\n');
    mkdirSync(dataDir, { recursive: true });
    writeJson(join(dataDir, 'folder-roots.json'), [join(dataHome, 'Notes')]);
    writeJson(join(dataDir, 'app-state.json'), {
      activeFolder: folder,
      activeFile: note,
      dismissedReleaseNotesVersions: [RELEASE_NOTES_VERSION],
    });
    app = await launchApp({ dataHome });
  });

  after(async () => {
    await app?.stop();
  });

  // The image and card plug-ins load their part of the editor library with the editor: the first
  // editor must wait for them rather than come up without them.
  it('builds the editor with its image and card plug-ins and takes typing at once', async () => {
    const { driver } = app;
    let shown = null;
    await driver
      .wait(async () => {
        shown = await driver.executeScript(`
          const surface = document.querySelector('.milkdown-host .ProseMirror');
          return surface && {
            images: surface.querySelectorAll('img.visual-editor-image-node').length,
            cards: [...surface.querySelectorAll('.visual-attachment-card-content')].map((card) => card.dataset.attachmentName),
          };`);
        return shown?.images === 1 && shown.cards.length === 1;
      }, 15000)
      .catch(() => {});
    assert.deepEqual(shown, { images: 1, cards: ['Budget'] });
    await driver.executeScript(`
      const heading = document.querySelector('.milkdown-host .ProseMirror h1');
      const range = document.createRange();
      range.selectNodeContents(heading);
      range.collapse(false);
      getSelection().removeAllRanges();
      getSelection().addRange(range);
      heading.closest('.ProseMirror').focus();`);
    await driver.actions().sendKeys(' one').perform();
    const deadline = Date.now() + 5000;
    let text = readFileSync(note, 'utf8');
    while (!text.startsWith('# Day one') && Date.now() < deadline) {
      await pause(50);
      text = readFileSync(note, 'utf8');
    }
    assert.equal(text, '# Day one\n\n![dot](images/dot.svg)\n\n[Budget](attachments/budget.xlsx)\n');
  });
});

describe('language from the native menu', () => {
  let app;
  let dataDir;

  // Opens the application menu (F10), walks `keys` to the menu they open and answers its size;
  // then closes the menus.
  const openedMenu = async (keys) => {
    const before = await openMenuBar();
    const [first] = await waitForNewWindows(before, 1, 'the menu bar');
    let menu = first;
    if (keys.length > 0) {
      xdotool('key', ...keys);
      const deadline = Date.now() + 8000;
      for (;;) {
        const opened = visibleWindowsLargerThanAPixel().filter((id) => !before.has(id));
        if (opened.length === 1 && opened[0] !== first) {
          menu = opened[0];
          break;
        }
        if (Date.now() > deadline) throw new Error('the menu did not open');
        await pause(50);
      }
    }
    const size = xdotool('getwindowgeometry', menu).match(/Geometry: (\d+)x(\d+)/).slice(1).map(Number);
    xdotool('key', 'Escape', 'Escape', 'Escape');
    await waitForNewWindows(before, 0, 'closing the menus');
    return size;
  };
  // The Edit menu, third on the bar, ends with Select All, whose label follows the language.
  const editMenu = () => openedMenu(['Right', 'Right']);
  /**
   * The Edit menu's size once `ready` holds for it: the shell relabels the menu after the page,
   * and a relabel rebuilds the menu bar, closing a menu open at that moment; such a look is
   * closed and taken again.
   */
  const editMenuOnce = async (ready) => {
    const deadline = Date.now() + 8000;
    for (;;) {
      let size = null;
      try {
        size = await editMenu();
      } catch (error) {
        if (Date.now() > deadline) throw error;
        await closeMenus();
        continue;
      }
      if (ready(size) || Date.now() > deadline) return size;
    }
  };
  /** Presses Escape, one at a time, until only the main window is left. */
  const closeMenus = async () => {
    for (let presses = 0; visibleWindowsLargerThanAPixel().length > 1; presses++) {
      if (presses === 4) throw new Error('the menus did not close');
      xdotool('key', 'Escape');
      await readUntil(() => visibleWindowsLargerThanAPixel().length, (count) => count <= 1, 1000);
    }
  };
  // Application menu: About, Settings, Language (English, Deutsch, 简体中文, 繁體中文, 日本語).
  const chooseLanguage = async (position) => {
    const before = await openMenuBar();
    xdotool('key', 'Down', 'Down', 'Down', 'Right');
    await waitForNewWindows(before, 2, 'the language menu');
    xdotool('key', ...Array(position).fill('Down'), 'Return');
    await waitForNewWindows(before, 0, 'choosing a language');
  };
  const language = async (lang) => {
    await app.driver.wait(async () => (await screen(app)).lang === lang, 5000, `the page did not switch to ${lang}`);
    return screen(app);
  };

  before(async () => {
    const dataHome = freshDataHome();
    dataDir = join(dataHome, 'com.orvanto.kestova');
    app = await launchApp({ dataHome });
    await firstNoteShown(app);
    await waitForMainWindowFocus();
  });

  after(async () => {
    await app?.stop();
  });

  it('switches the page, the menu labels and the saved language, and back', async () => {
    // The start-up relabel can still be on its way on a busy machine and close the first look.
    const english = await editMenuOnce(() => true);

    await chooseLanguage(1);
    const german = await language('de');
    assert.equal(german.folders, 'Markdown-Ordner');
    assert.equal((await savedState(dataDir, (state) => state.locale === 'de', 'German')).locale, 'de');
    // "Alles auswählen" is longer than "Select All".
    const germanMenu = await editMenuOnce((size) => size[0] > english[0]);
    assert.ok(germanMenu[0] > english[0], `the Edit menu is ${germanMenu[0]} px wide in German, ${english[0]} px in English`);

    await chooseLanguage(4);
    assert.equal((await language('ja')).folders, 'Markdown フォルダ');
    // The menu is relabelled as the language is chosen, before the choice is saved.
    await savedState(dataDir, (state) => state.locale === 'ja', 'Japanese');
    assert.notDeepEqual(await editMenuOnce((size) => size[0] !== english[0] || size[1] !== english[1]), english);

    await chooseLanguage(0);
    assert.equal((await language('en')).folders, 'Markdown folders');
    assert.equal((await savedState(dataDir, (state) => state.locale === 'en', 'English')).locale, 'en');
    assert.deepEqual(await editMenuOnce((size) => size[0] === english[0] && size[1] === english[1]), english);
  });
});

describe('stored window bounds', () => {
  it('brings the main window back at its stored outer size and place, and keeps that size', async () => {
    const dataHome = freshDataHome();
    const dataDir = appDataDir(dataHome);
    writeJson(join(dataDir, 'app-state.json'), { windowBounds: { width: 1240, height: 760, x: 100, y: 80 } });
    const app = await launchApp({ dataHome });
    try {
      await firstNoteShown(app);
      const shown = await settledBounds(app, (bounds) => bounds.width === 1240);
      assert.deepEqual([shown.width, shown.height, shown.x, shown.y], [1240, 760, 100, 80]);
      // What the page saves after a move is what the next launch restores: the same size.
      moveWindow(150, 120);
      const saved = await savedState(dataDir, (state) => state.windowBounds?.x === 150, 'the moved window');
      assert.deepEqual(saved.windowBounds, { width: 1240, height: 760, x: 150, y: 120 });
    } finally {
      await app.stop();
    }
  });

  it('brings a window stored off every monitor back where it can be grabbed', async () => {
    const dataHome = freshDataHome();
    writeJson(join(appDataDir(dataHome), 'app-state.json'), {
      windowBounds: { width: 1000, height: 700, x: 5000, y: 4000 },
    });
    const app = await launchApp({ dataHome });
    try {
      await firstNoteShown(app);
      const shown = await settledBounds(app, (bounds) => bounds.width === 1000);
      const area = { ...shown.workArea.position, ...shown.workArea.size };
      const overlap = (start, length, areaStart, areaLength) =>
        Math.max(0, Math.min(start + length, areaStart + areaLength) - Math.max(start, areaStart));
      assert.equal([shown.width, shown.height].join('x'), '1000x700');
      assert.ok(overlap(shown.x, shown.width, area.x, area.width) >= 64, `window at x ${shown.x}`);
      assert.ok(overlap(shown.y, shown.height, area.y, area.height) >= 32, `window at y ${shown.y}`);
    } finally {
      await app.stop();
    }
  });
});

describe('start-up failure', () => {
  let app;

  before(async () => {
    // The metadata file cannot be written where a folder of its name stands, so the metadata
    // step of start-up fails.
    const dataHome = freshDataHome();
    mkdirSync(join(appDataDir(dataHome), 'notes-metadata.json'));
    app = await launchApp({ dataHome });
  });

  after(async () => {
    await app?.stop();
  });

  it('shows "Kestova could not start" with the failing step’s message', async () => {
    const { driver } = app;
    await firstNoteShown(app);
    const metadata = await invoke(app, 'get_metadata');
    assert.equal(metadata.ok, false);
    assert.notEqual(metadata.error.trim(), '');
    const page = await driver.executeScript(`
      const alert = document.querySelector('#app > main.shell > section.startup-error');
      return {
        role: alert?.getAttribute('role'),
        heading: alert?.querySelector('h1')?.textContent,
        message: alert?.querySelector('p')?.textContent,
        lanes: document.querySelectorAll('.lane').length,
      };`);
    assert.deepEqual(page, { role: 'alert', heading: 'Kestova could not start', message: metadata.error, lanes: 0 });
  });
});
