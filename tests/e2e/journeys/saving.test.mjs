// Saving when it cannot be done and when the file moves on: a full disk and a folder the user
// may not write show why the edit is not saved, keep it in the editor and save it once they can,
// and closing or quitting asks first (closing a note window too); a note the user may not write
// opens read-only; the raw and split views keep a note's CRLF line endings and byte order mark; a
// change on disk under typing merges with it, and one of the same lines opens a review that takes
// up a later change too. Keys typed at once as the window takes the keyboard back, while the note
// is read again, reach the note once, merged with a change another program made meanwhile. A note
// window whose note the main window moved follows it and saves it at its new place; one whose note
// the main window deleted shows it gone and writes nothing back.
//
// The full disk is a small tmpfs this journey mounts (it runs as root, as CI does). Root passes
// every file mode, so the permission cases start the app with that override dropped from its
// capability bounding set; either failing fails the journey.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, renameSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { Key } from 'selenium-webdriver';
import {
  RELEASE_NOTES_VERSION,
  appDataDir,
  chooseInNativeMenu,
  element,
  focusWindow,
  framesPass,
  freshDataHome,
  invoke,
  launchApp,
  mainWindowId,
  pointerClick,
  pointerDrag,
  recordEvents,
  recordedEvents,
  selectText,
  until,
  VISUAL_SURFACE,
  visibleWindowsLargerThanAPixel,
  visualReady,
  waitFor,
  waitForMainWindowFocus,
  waitForNewWindows,
  writeJson,
  xdotool,
} from '../harness.mjs';

/** Root's pass over file modes, dropped for the app so that modes mean for it what they mean for a user. */
const WITHOUT_ROOTS_OVERRIDE = ['setpriv', '--bounding-set', '-dac_override,-dac_read_search', '--'];

/** Starts the app on `folder` (already holding `notes`, file name to text) with `first` open. */
async function launchOn(folder, first, options = {}) {
  const dataHome = options.dataHome ?? freshDataHome();
  const dataDir = appDataDir(dataHome);
  writeJson(join(dataDir, 'folder-roots.json'), [options.root ?? folder]);
  writeJson(join(dataDir, 'app-state.json'), {
    activeFolder: folder,
    activeFile: join(folder, first),
    dismissedReleaseNotesVersions: [RELEASE_NOTES_VERSION],
  });
  return launchApp({ dataHome, wrapper: options.wrapper ?? [] });
}

const saveError = ({ driver }) => driver.executeScript(`return document.querySelector('.lane-editor .save-error-bar')?.textContent ?? ''`);
const savedShown = ({ driver }) =>
  driver.executeScript(`return document.querySelector('.lane-editor .saved-indicator')?.classList.contains('is-visible') === true`);
// Every toast the page shows from now on, in `window.shownToasts`: a toast shows for a few seconds,
// and a slow machine's polls could miss it.
const recordToasts = ({ driver }) =>
  driver.executeScript(
    `window.shownToasts = [];
     new MutationObserver(() => {
       const toast = document.querySelector('.app-toast')?.textContent;
       if (toast && window.shownToasts.at(-1) !== toast) window.shownToasts.push(toast);
     }).observe(document.body, { childList: true, subtree: true, characterData: true });`,
  );
// Waits until the typing ' unsaved words' after "The text." is kept open in the editor under the
// warning of a note deleted outside, or `savedFirst()` says a slow machine saved it before.
const keptOpenWithWarning = (app, savedFirst) =>
  until(
    async () =>
      savedFirst() ||
      (await app.driver.executeScript(
        `return window.shownToasts.includes(arguments[0]) &&
           document.querySelector('.lane-editor .milkdown .ProseMirror')?.textContent.includes('The text. unsaved words')`,
        'This note was deleted outside the app. Unsaved edits are still open.',
      )),
    20000,
    'the typing was not kept open with the warning',
  );
const rawText = ({ driver }) => driver.executeScript(`return document.querySelector('#markdown-source')?.value ?? ''`);

/** Opens the note at `path` from the note list. */
const openListed = ({ driver }, path) =>
  driver.executeScript(
    `[...document.querySelectorAll('.lane-list [data-file]')].find((entry) => decodeURIComponent(entry.dataset.file) === arguments[0]).click()`,
    path,
  );

/**
 * Opens the note at `path` in a window of its own, drives that window while `step` runs (given
 * the window's id on screen, found by `title`), and the main window again after it.
 */
async function inNoteWindow(app, path, title, step) {
  const main = await app.driver.getWindowHandle();
  const known = new Set(await app.driver.getAllWindowHandles());
  const opened = await invoke(app, 'open_note_window', { request: { filePath: path } });
  assert.ok(opened.ok, opened.error);
  let handle;
  await until(async () => (handle = (await app.driver.getAllWindowHandles()).find((entry) => !known.has(entry))) !== undefined, 10000, 'no note window opened');
  await app.driver.switchTo().window(handle);
  try {
    await visualReady(app, path.slice(path.lastIndexOf('/')));
    let windowId;
    await until(() => (windowId = visibleWindowsLargerThanAPixel(title)[0]) !== undefined, 10000, 'the note window on screen');
    await step(windowId);
  } finally {
    await app.driver.switchTo().window(main);
  }
}

/** Switches the editor to `view` and waits for it (and for its visual editor, where it has one). */
async function switchView(app, view, noteEnding) {
  await app.driver.executeScript(`document.querySelector('.editor-view-button[data-editor-view="' + arguments[0] + '"]').click()`, view);
  await waitFor(app, `return document.querySelector('.protyle-shell.view-' + arguments[0]) !== null`, `the ${view} view`, 10000, view);
  if (view !== 'raw') await visualReady(app, noteEnding);
}

/** Types `keys` at the end of the raw field's line that holds `marker`, as the user would. */
/**
 * Types " mine" at the end of `line` until some of it is not saved yet, and answers the line as
 * typed: a change another program makes next must meet typing the autosave has not written, and
 * on a busy machine the autosave may write the first keys before the test can look.
 */
async function typeNotSavedYet(path, line, typeAfter, shown) {
  for (let attempt = 1; readFileSync(path, 'utf8').includes(line); attempt++) {
    assert.ok(attempt <= 5, 'every typing was saved before another program could change the note');
    await typeAfter(line);
    line += ' mine';
    await shown(line);
  }
  return line;
}

async function typeInRaw(app, marker, keys) {
  await app.driver.executeScript(
    `const field = document.querySelector('#markdown-source');
     const line = field.value.indexOf(arguments[0]);
     const end = field.value.indexOf('\\n', line);
     field.focus();
     field.setSelectionRange(end, end);`,
    marker,
  );
  await (await app.driver.switchTo().activeElement()).sendKeys(keys);
}

/** Presses `key` in the main window and answers the windows that opened for it (the question). */
async function pressForQuestion(key) {
  await waitForMainWindowFocus();
  const before = new Set(visibleWindowsLargerThanAPixel());
  xdotool('key', key);
  return { before, opened: await waitForNewWindows(before, 1, `the question after ${key}`) };
}

describe('saving', () => {
  describe('on a full disk', () => {
    let app;
    let mountPoint;
    let note;
    const filler = () => join(mountPoint, 'filler');
    before(async () => {
      const dataHome = freshDataHome();
      mountPoint = join(dataHome, 'Small disk');
      mkdirSync(mountPoint);
      // Fails the journey (never skips it) where no file system can be mounted.
      execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=256k,mode=0755', 'tmpfs', mountPoint]);
      note = join(mountPoint, 'Full.md');
      writeFileSync(note, '# Full\n\nFirst line.\n');
      app = await launchOn(mountPoint, 'Full.md', { dataHome });
      await visualReady(app, '/Full.md');
      await switchView(app, 'raw');
      try {
        writeFileSync(filler(), Buffer.alloc(1024 * 1024, 1));
      } catch (error) {
        if (error.code !== 'ENOSPC') throw error;
      }
    });
    after(async () => {
      await app?.stop();
      if (mountPoint) execFileSync('umount', ['--lazy', mountPoint]);
    });

    it('shows why the edit is not saved, keeps it, and asks before closing or quitting', async () => {
      await typeInRaw(app, 'First line.', ' Typed on a full disk.');
      await until(async () => (await saveError(app)).includes('No space left on device'), 10000, 'the failed save was not shown');
      assert.equal(await savedShown(app), false, '"Saved" shows although the save failed');
      assert.equal(readFileSync(note, 'utf8'), '# Full\n\nFirst line.\n');
      assert.match(await rawText(app), /First line\. Typed on a full disk\./);

      for (const key of ['ctrl+w', 'ctrl+q']) {
        const { before } = await pressForQuestion(key);
        // Cancel is the question's default answer: the window and the edit stay.
        xdotool('key', 'Escape');
        await waitForNewWindows(before, 0, `the question after ${key} closing`);
        assert.match(await rawText(app), /Typed on a full disk\./, `the edit was lost after ${key}`);
      }
    });

    it('saves the kept edit once there is room again, and what is typed after it', async () => {
      rmSync(filler());
      // Tried again after a pause that grows with each failure: at most 2 + 4 + 8 + 16 s here.
      await until(() => readFileSync(note, 'utf8').includes('Typed on a full disk.'), 40000, 'the kept edit was not saved');
      await until(async () => (await saveError(app)) === '', 5000, 'the failure stayed on screen');
      await typeInRaw(app, 'Typed on a full disk.', ' And more.');
      await until(
        () => readFileSync(note, 'utf8') === '# Full\n\nFirst line. Typed on a full disk. And more.\n',
        10000,
        'the later typing was not saved with the earlier',
      );
      // Nothing unsaved: closing asks nothing (the app ends with its last window).
      await waitForMainWindowFocus();
      xdotool('key', 'ctrl+q');
      await until(() => visibleWindowsLargerThanAPixel().length === 0, 10000, 'the app did not quit');
    });
  });

  describe('where the user may not write', () => {
    let app;
    let folder;
    let locked;
    before(async () => {
      const dataHome = freshDataHome();
      folder = join(dataHome, 'Notes');
      locked = join(folder, 'Locked');
      mkdirSync(locked, { recursive: true });
      writeFileSync(join(folder, 'Open.md'), '# Open\n\nText.\n');
      writeFileSync(join(folder, 'Read only.md'), '# Read only\n\nKeep me.\n');
      chmodSync(join(folder, 'Read only.md'), 0o444);
      writeFileSync(join(locked, 'Inside.md'), '# Inside\n\nIn a locked folder.\n');
      chmodSync(locked, 0o555);
      app = await launchOn(folder, 'Open.md', { dataHome, wrapper: WITHOUT_ROOTS_OVERRIDE });
      await visualReady(app, '/Open.md');
      await switchView(app, 'raw');
    });
    after(async () => {
      await app?.stop();
      if (locked) chmodSync(locked, 0o755);
    });

    it('runs the app without root\'s override of file modes', () => {
      const pids = execFileSync('pgrep', ['-f', '^[^ ]*kestova( |$)'], { encoding: 'utf8' }).split('\n').filter(Boolean);
      // Another run's app can end between the listing and the read: it is not ours.
      const environ = (pid) => {
        try {
          return readFileSync(`/proc/${pid}/environ`, 'utf8');
        } catch {
          return '';
        }
      };
      const ours = pids.filter((pid) => environ(pid).includes(app.dataHome));
      assert.equal(ours.length, 1, 'the app process was not found');
      const bounding = BigInt(`0x${/CapBnd:\s*([0-9a-f]+)/.exec(readFileSync(`/proc/${ours[0]}/status`, 'utf8'))[1]}`);
      assert.equal(bounding & 0b110n, 0n, 'the app may still override file modes');
    });

    it('opens a note the user may not write read-only and never replaces it', async () => {
      const path = join(folder, 'Read only.md');
      await openListed(app, path);
      await waitFor(
        app,
        `return document.querySelector('.lane-editor .read-only-note-bar') !== null && document.querySelector('#markdown-source')?.readOnly === true`,
        'the note opened read-only',
        20000,
      );
      await typeInRaw(app, 'Keep me.', ' Typed anyway.');
      await app.driver.executeScript(`document.querySelector('.editor-view-button[data-editor-view="rendered"]').click()`);
      await waitFor(
        app,
        `const surface = document.querySelector('.lane-editor .milkdown .ProseMirror');
         return surface !== null && surface.textContent.includes('Keep me.') && surface.getAttribute('contenteditable') === 'false';`,
        'the visual editor showing the note read-only',
        20000,
      );
      await switchView(app, 'raw');
      await waitFor(app, `return document.querySelector('#markdown-source')?.value.includes('Keep me.')`, 'the text in the raw view', 5000);
      assert.equal(readFileSync(path, 'utf8'), '# Read only\n\nKeep me.\n');
      assert.equal(statSync(path).mode & 0o777, 0o444);
    });

    it('shows why a save into a folder that became locked failed, keeps the edit and saves it once allowed', async () => {
      const open = join(folder, 'Open.md');
      await openListed(app, open);
      await waitFor(app, `return document.querySelector('#markdown-source')?.value.includes('Text.') && !document.querySelector('#markdown-source').readOnly`, 'the open note', 20000);
      await switchView(app, 'raw');
      chmodSync(folder, 0o555);
      try {
        await typeInRaw(app, 'Text.', ' Not yet allowed.');
        await until(async () => (await saveError(app)).includes('Permission denied'), 10000, 'the refused save was not shown');
        assert.equal(await savedShown(app), false);
        assert.equal(readFileSync(open, 'utf8'), '# Open\n\nText.\n');
      } finally {
        chmodSync(folder, 0o755);
      }
      await until(() => readFileSync(open, 'utf8') === '# Open\n\nText. Not yet allowed.\n', 40000, 'the kept edit was not saved');
    });

    it('asks before closing a note window whose edit could not be saved, and closes it without asking once saved', async () => {
      const path = join(folder, 'Own window.md');
      writeFileSync(path, '# Own window\n\nText.\n');
      await inNoteWindow(app, path, 'Own window.* — Kestova$', async (windowId) => {
        await switchView(app, 'raw');
        chmodSync(folder, 0o555);
        try {
          await typeInRaw(app, 'Text.', ' Typed in its own window.');
          await until(async () => (await saveError(app)).includes('Permission denied'), 10000, 'the refused save was not shown');
          const before = new Set(visibleWindowsLargerThanAPixel());
          await focusWindow(windowId);
          xdotool('key', 'ctrl+w');
          await waitForNewWindows(before, 1, 'the question before closing the note window');
          // Cancel is the question's default answer: the window and its edit stay.
          xdotool('key', 'Escape');
          await waitForNewWindows(before, 0, 'the question closing');
          assert.deepEqual(visibleWindowsLargerThanAPixel('Own window.* — Kestova$'), [windowId], 'the note window closed');
          assert.match(await rawText(app), /Typed in its own window\./);
          assert.equal(readFileSync(path, 'utf8'), '# Own window\n\nText.\n');
        } finally {
          chmodSync(folder, 0o755);
        }
        await until(() => readFileSync(path, 'utf8') === '# Own window\n\nText. Typed in its own window.\n', 40000, 'the kept edit was not saved');
        await until(async () => (await saveError(app)) === '', 5000, 'the failure stayed on screen');
        // Saved: closing asks nothing.
        const before = new Set(visibleWindowsLargerThanAPixel());
        await focusWindow(windowId);
        xdotool('key', 'ctrl+w');
        await until(() => visibleWindowsLargerThanAPixel('Own window.* — Kestova$').length === 0, 10000, 'the saved note window did not close');
        assert.deepEqual(visibleWindowsLargerThanAPixel().filter((id) => !before.has(id)), [], 'a question came although nothing was unsaved');
      });
    });
  });

  describe('line endings and outside changes', () => {
    let app;
    let folder;
    before(async () => {
      const dataHome = freshDataHome();
      folder = join(dataHome, 'Notes');
      mkdirSync(folder);
      writeFileSync(join(folder, 'Windows.md'), '\uFEFF# Windows\r\n\r\nFirst.\r\nSecond.\r\n');
      const paragraphs = Array.from({ length: 10 }, (_, i) => `Paragraph ${i + 1}.`);
      writeFileSync(join(folder, 'Shared.md'), `# Shared\n\n${paragraphs.join('\n\n')}\n`);
      writeFileSync(join(folder, 'Other.md'), '# Other\n');
      app = await launchOn(folder, 'Windows.md', { dataHome });
      await visualReady(app, '/Windows.md');
    });
    after(async () => app?.stop());

    for (const view of ['raw', 'split']) {
      it(`keeps CRLF and the byte order mark when typing in the ${view} view`, async () => {
        const path = join(folder, 'Windows.md');
        await switchView(app, view, '/Windows.md');
        await typeInRaw(app, 'First.', ` ${view}`);
        await typeInRaw(app, 'Second.', `${Key.ENTER}New line.`);
        await until(() => readFileSync(path, 'utf8').includes(`New line.`), 10000, 'the typing was not saved');
        const text = readFileSync(path, 'utf8');
        assert.ok(text.startsWith('\uFEFF# Windows\r\n\r\nFirst.'), JSON.stringify(text));
        assert.equal(text.replace(/\r\n/g, '').includes('\n'), false, `a bare LF in ${JSON.stringify(text)}`);
        assert.match(text, new RegExp(`First\\. ${view}\\r\\nSecond\\.\\r\\nNew line\\.\\r\\n`));
        await switchView(app, 'raw');
        await app.driver.executeScript(
          `const field = document.querySelector('#markdown-source');
           field.value = field.value.replace(/\\nNew line\\./, '').replace(/ (raw|split)/, '');
           field.dispatchEvent(new Event('input', { bubbles: true }));`,
        );
        await until(() => readFileSync(path, 'utf8') === '\uFEFF# Windows\r\n\r\nFirst.\r\nSecond.\r\n', 10000, 'the note was not set back');
      });
    }

    it('merges a change on disk into the typing in other lines, without losing a key or asking', async () => {
      const path = join(folder, 'Shared.md');
      await openListed(app, path);
      await switchView(app, 'rendered', '/Shared.md');
      await selectText(app, 'Paragraph 3.', 'after');
      const typist = await app.driver.switchTo().activeElement();
      await typist.sendKeys(' typed');
      await until(() => readFileSync(path, 'utf8').includes('Paragraph 3. typed'), 10000, 'the first typing was not saved');
      // The download lands while the user goes on typing.
      await typist.sendKeys(' on');
      writeFileSync(path, readFileSync(path, 'utf8').replace('Paragraph 9.', 'Paragraph 9 from elsewhere.'));
      await typist.sendKeys(' and on');
      await until(
        () => {
          const text = readFileSync(path, 'utf8');
          return text.includes('Paragraph 9 from elsewhere.') && text.includes('typed on and on');
        },
        20000,
        'the merged text was not saved',
      );
      const shown = await app.driver.executeScript(
        `return [document.querySelector('.conflict-resolution-dialog, .conflict-resolution-bar') === null,
                 document.querySelector('.lane-editor .milkdown .ProseMirror').innerText]`,
      );
      assert.equal(shown[0], true, 'a clean merge asked the user');
      assert.match(shown[1], /Paragraph 9 from elsewhere\./);
      assert.match(shown[1], /typed on and on/);
      // Another note still opens.
      await openListed(app, join(folder, 'Other.md'));
      await visualReady(app, '/Other.md');
    });

    for (const outside of ['renamed', 'deleted']) {
      it(`keeps typing not saved yet when the open note is ${outside} outside the app, and writes it on leaving`, async () => {
        const path = join(folder, `Going ${outside}.md`);
        const moved = join(folder, `Gone ${outside}.md`);
        writeFileSync(path, `# Going ${outside}\n\nThe text.\n`);
        await waitFor(app, `return [...document.querySelectorAll('.lane-list [data-file]')].some((entry) => decodeURIComponent(entry.dataset.file) === arguments[0])`, 'the new note in the list', 20000, path);
        await openListed(app, path);
        await switchView(app, 'rendered', `/Going ${outside}.md`);
        await selectText(app, 'The text.', 'after');
        await recordToasts(app);
        await (await app.driver.switchTo().activeElement()).sendKeys(' unsaved words');
        // Before the autosave: the file goes while the words are only in the editor (a slow
        // machine may let the autosave come first, and then nothing was at stake).
        const savedEarly = readFileSync(path, 'utf8').includes('unsaved words');
        if (outside === 'renamed') renameSync(path, moved);
        else rmSync(path);
        const savedFirst = () => savedEarly || (existsSync(moved) && readFileSync(moved, 'utf8').includes('unsaved words'));
        await keptOpenWithWarning(app, savedFirst);
        await openListed(app, join(folder, 'Other.md'));
        await visualReady(app, '/Other.md');
        // The words are in a file: the note written again where it was.
        await until(
          () => savedFirst() || (existsSync(path) && readFileSync(path, 'utf8') === `# Going ${outside}\n\nThe text. unsaved words\n`),
          10000,
          'the typing was lost',
        );
      });
    }

    for (const view of ['raw', 'split']) {
      it(`keeps the keyboard and the caret in the ${view} view's text when another program rewrites the note`, async () => {
        const path = join(folder, `Rewritten ${view}.md`);
        writeFileSync(path, `# Rewritten ${view}\n\nFirst line.\nSecond line.\n`);
        await waitFor(app, `return [...document.querySelectorAll('.lane-list [data-file]')].some((entry) => decodeURIComponent(entry.dataset.file) === arguments[0])`, 'the new note in the list', 20000, path);
        await openListed(app, path);
        await switchView(app, view, `/Rewritten ${view}.md`);
        await waitFor(app, `return document.querySelector('#markdown-source')?.value.includes('Second line.')`, 'the note in the field', 20000);
        // The caret after "Second", nothing typed yet.
        await app.driver.executeScript(
          `const field = document.querySelector('#markdown-source');
           const at = field.value.indexOf('Second') + 'Second'.length;
           field.focus();
           field.setSelectionRange(at, at);`,
        );
        // Another program writes a temporary file and renames it over the note: a line before the caret changes.
        writeFileSync(`${path}.tmp~`, readFileSync(path, 'utf8').replace('First line.', 'First line, rewritten.'));
        renameSync(`${path}.tmp~`, path);
        await until(async () => (await rawText(app)).includes('First line, rewritten.'), 20000, 'the rewritten text did not show');
        assert.equal(
          await app.driver.executeScript(`return document.activeElement === document.querySelector('#markdown-source')`),
          true,
          'the text field lost the keyboard',
        );
        await (await app.driver.switchTo().activeElement()).sendKeys(' typed');
        const expected = `# Rewritten ${view}\n\nFirst line, rewritten.\nSecond typed line.\n`;
        await until(() => readFileSync(path, 'utf8') === expected, 10000, 'the keys did not land at the caret');
      });
    }

    it('saves the typing again once a note another editor moved away comes back written anew', async () => {
      const path = join(folder, 'Moved away.md');
      writeFileSync(path, '# Moved away\n\nThe text.\n\nThe end.\n');
      await waitFor(app, `return [...document.querySelectorAll('.lane-list [data-file]')].some((entry) => decodeURIComponent(entry.dataset.file) === arguments[0])`, 'the new note in the list', 20000, path);
      await openListed(app, path);
      await switchView(app, 'raw');
      await waitFor(app, `return document.querySelector('#markdown-source')?.value.includes('The end.')`, 'the note in the field', 20000);
      await recordToasts(app);
      await typeInRaw(app, 'The text.', ' unsaved words');
      // The other editor saves: the note is moved aside, written anew once the app has seen it
      // gone, and the old one removed.
      const savedEarly = readFileSync(path, 'utf8').includes('unsaved words');
      renameSync(path, `${path}~`);
      await until(
        () =>
          app.driver.executeScript(
            `return window.shownToasts.some((toast) => toast === arguments[0] || toast === arguments[1])`,
            'This note was deleted outside the app. Unsaved edits are still open.',
            'The open note was deleted outside the app.',
          ),
        20000,
        'the note was not seen gone',
      );
      writeFileSync(path, readFileSync(`${path}~`, 'utf8').replace('The end.', 'The end, from the other editor.'));
      rmSync(`${path}~`);
      // A slow machine may have saved the typing before the move: then nothing was at stake.
      const keptOpen = await app.driver.executeScript(`return window.shownToasts.includes(arguments[0])`, 'This note was deleted outside the app. Unsaved edits are still open.');
      if (savedEarly || !keptOpen) return;
      await until(
        () => readFileSync(path, 'utf8') === '# Moved away\n\nThe text. unsaved words\n\nThe end, from the other editor.\n',
        15000,
        'the typing was not saved with the other editor\'s change',
      );
      assert.match(await rawText(app), /The text\. unsaved words[\s\S]*from the other editor/);
    });

    it('writes what was typed in a note window closed at once, without asking', async () => {
      const path = join(folder, 'Closed at once.md');
      writeFileSync(path, '# Closed at once\n\nStripes.\n');
      await inNoteWindow(app, path, '^Closed at once — Kestova$', async (windowId) => {
        await focusWindow(windowId);
        await selectText(app, 'Stripes.', 'after');
        await (await app.driver.switchTo().activeElement()).sendKeys(' QQQ0');
        await waitFor(app, `return document.querySelector('.lane-editor .milkdown .ProseMirror')?.textContent.includes('Stripes. QQQ0')`, 'the typing on screen', 5000);
        // Closed by the window manager, as Alt+F4 or the title bar's button does, before the
        // editor hands the typing over (200 ms) and the autosave writes it (600 ms).
        const before = new Set(visibleWindowsLargerThanAPixel());
        xdotool('key', 'alt+F4');
        await until(() => visibleWindowsLargerThanAPixel('^Closed at once — Kestova$').length === 0, 10000, 'the note window did not close');
        assert.deepEqual(visibleWindowsLargerThanAPixel().filter((id) => !before.has(id)), [], 'a question came although the typing could be written');
        assert.equal(readFileSync(path, 'utf8'), '# Closed at once\n\nStripes. QQQ0\n');
      });
    });

    it('takes a second change on disk into the open review of the lines under typing', async () => {
      const path = join(folder, 'Shared.md');
      await openListed(app, path);
      await switchView(app, 'raw');
      await waitFor(app, `return document.querySelector('#markdown-source')?.value.includes('Paragraph 5.')`, 'the note in the raw view', 20000);
      const base = readFileSync(path, 'utf8');
      await waitForMainWindowFocus();
      const typed = await typeNotSavedYet(
        path,
        'Paragraph 5.',
        (line) => typeInRaw(app, line, ' mine'),
        (line) => until(async () => (await rawText(app)).includes(line), 10000, 'the typing did not show'),
      );
      writeFileSync(path, base.replace('Paragraph 5.', 'Paragraph 5 from elsewhere.'));
      const dialogHas = (text) =>
        app.driver.executeScript(`return document.querySelector('.conflict-resolution-dialog')?.textContent.includes(arguments[0]) === true`, text);
      /** Where the keyboard is: "review", "text" and its caret, "bar button" or the tag name. */
      const focus = () =>
        app.driver.executeScript(`
          const element = document.activeElement;
          if (element?.closest('.conflict-resolution-dialog')) return 'review';
          if (element?.id === 'markdown-source') return element.selectionStart === element.selectionEnd ? 'text ' + element.selectionEnd : 'text selection';
          if (element?.matches('[data-open-conflict-resolution]')) return 'bar button';
          return element?.tagName ?? 'nothing';`);
      await until(() => dialogHas('from elsewhere'), 20000, 'no review of the conflicting lines');
      // The review takes the keyboard from the text, as a dialog does.
      await until(async () => (await focus()) === 'review', 10000, `the review did not take the focus (${await focus()})`);
      // The file changes again while the review is open: the review offers its newest text.
      const again = base.replace('Paragraph 5.', 'Paragraph 5 changed again.');
      writeFileSync(path, again);
      await until(() => dialogHas('changed again'), 20000, 'the review did not take the second change');
      assert.equal(await dialogHas('from elsewhere'), false, 'the review still offers the first change');
      assert.match(await rawText(app), /Paragraph 5\. mine/);
      assert.equal(readFileSync(path, 'utf8'), again);
      assert.equal(await focus(), 'review');
      // Each way out hands the focus back to where it was as the review opened: the text with its
      // caret, or the bar's button that opened it.
      const caret = (await rawText(app)).indexOf(typed) + typed.length;
      await waitForMainWindowFocus();
      await pointerClick(app, '.conflict-resolution-dialog footer [data-conflict-later]');
      await until(async () => (await focus()) !== 'review', 10000, 'Review later left the review open');
      assert.equal(await focus(), `text ${caret}`);
      await pointerClick(app, '[data-open-conflict-resolution]');
      await until(async () => (await focus()) === 'review', 10000, `the review opened again without the focus (${await focus()})`);
      await pointerClick(app, '.conflict-resolution-dialog .conflict-resolution-close');
      await until(async () => (await focus()) !== 'review', 10000, 'the close button left the review open');
      assert.equal(await focus(), 'bar button');
      xdotool('key', 'Return');
      await until(async () => (await focus()) === 'review', 10000, `Return on the bar's button did not open the review with the focus (${await focus()})`);
      await app.driver.findElement({ css: '.conflict-resolution-dialog [data-conflict-all="incoming"]' }).click();
      await app.driver.findElement({ css: '[data-conflict-apply]' }).click();
      await until(
        async () => (await rawText(app)).includes('Paragraph 5 changed again.') && !(await rawText(app)).includes(' mine'),
        10000,
        'the chosen side was not shown',
      );
      assert.equal(readFileSync(path, 'utf8'), again);
      assert.match(await focus(), /^text \d+$/);
    });

    it('hands the keyboard back from the review of lines under typing in the visual view', async () => {
      const path = join(folder, 'Visual.md');
      writeFileSync(path, '# Visual\n\nFirst line.\n\nSecond line.\n');
      await waitFor(
        app,
        `return [...document.querySelectorAll('.lane-list [data-file]')].some((entry) => decodeURIComponent(entry.dataset.file) === arguments[0])`,
        'the new note listed',
        20000,
        path,
      );
      await openListed(app, path);
      await switchView(app, 'rendered', '/Visual.md');
      await waitForMainWindowFocus();
      await selectText(app, 'First line.', 'after');
      const typed = await typeNotSavedYet(
        path,
        'First line.',
        async () => (await app.driver.switchTo().activeElement()).sendKeys(' mine'),
        (line) => waitFor(app, `return document.querySelector(arguments[0])?.textContent.includes(arguments[1])`, 'the typing on screen', 10000, VISUAL_SURFACE, line),
      );
      writeFileSync(path, '# Visual\n\nFirst line from elsewhere.\n\nSecond line.\n');
      /** Where the keyboard is: "review", "text" (the visual editor, its caret collapsed), "bar button" or the tag name. */
      const focus = () =>
        app.driver.executeScript(`
          const element = document.activeElement;
          if (element?.closest('.conflict-resolution-dialog')) return 'review';
          if (element?.closest(arguments[0])) return getSelection().isCollapsed ? 'text' : 'text selection';
          if (element?.matches('[data-open-conflict-resolution]')) return 'bar button';
          return element?.tagName ?? 'nothing';`, VISUAL_SURFACE);
      await until(async () => (await focus()) === 'review', 20000, 'no review holding the focus').catch(async (error) => {
        // What the window showed, to tell a review that never opened from one without the keyboard.
        const open = await app.driver.executeScript(`return document.querySelector('.conflict-resolution-dialog') !== null`);
        throw new Error(`${error.message}: review ${open ? 'open' : 'not open'}, keyboard on ${await focus()}, file ${JSON.stringify(readFileSync(path, 'utf8'))}`);
      });
      // The note stays read-only under the postponed conflict, and its visual editor cannot take
      // the focus: the bar's button that opens the review again has it.
      await pointerClick(app, '.conflict-resolution-dialog footer [data-conflict-later]');
      await until(async () => (await focus()) !== 'review', 10000, 'Review later left the review open');
      assert.equal(await focus(), 'bar button');
      xdotool('key', 'Return');
      await until(async () => (await focus()) === 'review', 10000, `Return on the bar's button did not open the review with the focus (${await focus()})`);
      await pointerClick(app, '.conflict-resolution-dialog [data-conflict-apply]');
      await until(async () => (await focus()) !== 'review', 10000, 'Apply left the review open');
      assert.equal(await focus(), 'text');
      await until(() => readFileSync(path, 'utf8') === `# Visual\n\n${typed}\n\nSecond line.\n`, 10000, 'the resolution was not saved');
    });
  });

  describe('the open note\'s folder moved or deleted by another program', () => {
    for (const outside of ['moved', 'deleted']) {
      it(`keeps typing not saved yet open, with the warning, when the folder is ${outside}`, async () => {
        const root = join(freshDataHome(), 'Notes');
        const trip = join(root, `Trip ${outside}`);
        mkdirSync(trip, { recursive: true });
        const path = join(trip, 'Plan.md');
        writeFileSync(path, '# Plan\n\nThe text.\n');
        const app = await launchOn(trip, 'Plan.md', { root });
        try {
          await visualReady(app, '/Plan.md');
          await selectText(app, 'The text.', 'after');
          await recordToasts(app);
          await (await app.driver.switchTo().activeElement()).sendKeys(' unsaved words');
          // Before the autosave, or nothing was at stake (a slow machine may save first).
          const savedEarly = readFileSync(path, 'utf8').includes('unsaved words');
          const elsewhere = join(root, `Elsewhere ${outside}`);
          if (outside === 'moved') renameSync(trip, elsewhere);
          else rmSync(trip, { recursive: true });
          const savedFirst = () => savedEarly || (existsSync(join(elsewhere, 'Plan.md')) && readFileSync(join(elsewhere, 'Plan.md'), 'utf8').includes('unsaved words'));
          await keptOpenWithWarning(app, savedFirst);
        } finally {
          await app.stop();
        }
      });
    }
  });

  describe('typing as the window takes the keyboard back', () => {
    let app;
    let folder;
    before(async () => {
      folder = join(freshDataHome(), 'Back');
      mkdirSync(folder, { recursive: true });
      writeFileSync(join(folder, 'Back.md'), '# Back\n\nFirst line.\n');
      writeFileSync(join(folder, 'Away.md'), '# Away\n\nElse.\n');
      app = await launchOn(folder, 'Back.md');
      await visualReady(app, '/Back.md');
    });
    after(async () => app?.stop());

    // The main window is away in a note window, and comes back with the next words typed at once
    // (as Alt+Tab and typing on does).
    for (const view of ['raw', 'rendered']) {
      it(`types every key pressed at once as the main window comes back into the note in the ${view} view`, async () => {
        const path = join(folder, 'Back.md');
        const before = readFileSync(path, 'utf8');
        const line = before.match(/First line\.( back)*/)[0];
        const typed = ' back';
        const typedLine = `${line}${typed}`;
        await switchView(app, view, '/Back.md');
        if (view === 'raw') {
          await waitFor(app, `return document.querySelector('#markdown-source')?.value.includes(arguments[0])`, 'the note in the raw view', 20000, line);
          await app.driver.executeScript(
            `const field = document.querySelector('#markdown-source');
             const at = field.value.indexOf(arguments[0]) + arguments[0].length;
             field.focus();
             field.setSelectionRange(at, at);`,
            line,
          );
        } else await selectText(app, line, 'after');
        const expected = before.replace(line, typedLine);
        await inNoteWindow(app, join(folder, 'Away.md'), '^Away — Kestova$', async (windowId) => {
          await focusWindow(windowId);
          xdotool('windowactivate', '--sync', mainWindowId());
          xdotool('type', '--delay', '40', typed);
        });
        const shown = () => app.driver.executeScript(`return document.querySelector('#markdown-source')?.value ?? document.querySelector(arguments[0])?.innerText`, VISUAL_SURFACE);
        await until(() => readFileSync(path, 'utf8') === expected, 15000, 'the keys were not saved').catch(async () => {
          assert.fail(`the note shows ${JSON.stringify(await shown())} and holds ${JSON.stringify(readFileSync(path, 'utf8'))}`);
        });
        // Shown as saved, once, and nothing asks.
        assert.equal(await app.driver.executeScript(`return document.querySelector('.conflict-resolution-dialog, .conflict-resolution-bar') === null`), true, 'a clean merge asked the user');
        const text = await shown();
        assert.equal(text.split(typedLine).length - 1, 1, `the note shows ${JSON.stringify(text)}`);
      });
    }
  });

  describe('quitting at once', () => {
    let app;
    let note;
    before(async () => {
      const folder = join(freshDataHome(), 'Notes');
      mkdirSync(folder, { recursive: true });
      note = join(folder, 'Quit at once.md');
      writeFileSync(note, '# Quit at once\n\nStripes.\n');
      app = await launchOn(folder, 'Quit at once.md');
      await visualReady(app, '/Quit at once.md');
    });
    after(async () => {
      await app?.stop();
    });

    it('writes what was typed just before Ctrl+Q, without asking', async () => {
      await waitForMainWindowFocus();
      await selectText(app, 'Stripes.', 'after');
      await (await app.driver.switchTo().activeElement()).sendKeys(' QQQ1');
      await waitFor(app, `return document.querySelector('.lane-editor .milkdown .ProseMirror')?.textContent.includes('Stripes. QQQ1')`, 'the typing on screen', 5000);
      // Before the editor hands the typing over (200 ms) and the autosave writes it (600 ms).
      const before = new Set(visibleWindowsLargerThanAPixel());
      xdotool('key', 'ctrl+q');
      await until(
        () => visibleWindowsLargerThanAPixel().filter((id) => !before.has(id)).length > 0 || visibleWindowsLargerThanAPixel().length === 0,
        10000,
        'the app did not quit',
      );
      assert.deepEqual(visibleWindowsLargerThanAPixel(), [], 'a question came although the typing could be written');
      assert.equal(readFileSync(note, 'utf8'), '# Quit at once\n\nStripes. QQQ1\n');
    });
  });

  describe('a note window whose note the main window moved or deleted', () => {
    let app;
    let folder;
    let main;
    before(async () => {
      const dataHome = freshDataHome();
      folder = join(dataHome, 'Notes');
      mkdirSync(join(folder, 'Elsewhere'), { recursive: true });
      writeFileSync(join(folder, 'Stay.md'), '# Stay\n\nStays.\n');
      writeFileSync(join(folder, 'Wander.md'), '# Wander\n\nWalks about.\n');
      writeFileSync(join(folder, 'Gone.md'), '# Gone\n\nSoon deleted.\n');
      app = await launchOn(folder, 'Stay.md', { dataHome });
      await visualReady(app, '/Stay.md');
      main = await app.driver.getWindowHandle();
    });
    after(() => app?.stop());

    it('follows its note into the folder it was dragged to, and saves what is typed there', async () => {
      const from = join(folder, 'Wander.md');
      const to = join(folder, 'Elsewhere', 'Wander.md');
      await inNoteWindow(app, from, '^Wander — Kestova$', async (windowId) => {
        const noteWindow = await app.driver.getWindowHandle();
        await app.driver.switchTo().window(main);
        await pointerDrag(app, await element(app, '.file-list .file-item', 'Wander'), await element(app, '.tree-item', 'Elsewhere'));
        await until(() => existsSync(to) && !existsSync(from), 10000, 'the note was not moved');
        await app.driver.switchTo().window(noteWindow);
        await focusWindow(windowId);
        await visualReady(app, '/Elsewhere/Wander.md');
        await selectText(app, 'Walks about.', 'after');
        await (await app.driver.switchTo().activeElement()).sendKeys(' Followed.');
        await until(() => existsSync(to) && readFileSync(to, 'utf8') === '# Wander\n\nWalks about. Followed.\n', 10000, 'the typing was not saved at the new place');
        assert.equal(existsSync(from), false, 'the note was written back where it was');
      });
    });

    it('shows its note deleted when the main window moved it to Recently deleted, and writes nothing back', async () => {
      const path = join(folder, 'Gone.md');
      await inNoteWindow(app, path, '^Gone — Kestova$', async (windowId) => {
        const noteWindow = await app.driver.getWindowHandle();
        await app.driver.switchTo().window(main);
        await openListed(app, path);
        await waitFor(app, `return document.querySelector('.file-item.is-active')?.textContent.includes('Gone')`, 'the note open in the main window', 10000);
        await app.driver.executeScript(`document.querySelector('.file-delete-button').click()`);
        await waitFor(app, `return document.querySelector('.input-dialog .dialog-confirm') !== null`, 'the question', 5000);
        await app.driver.executeScript(`document.querySelector('.input-dialog .dialog-confirm').click()`);
        await until(() => !existsSync(path), 10000, 'the note was not deleted');
        await app.driver.switchTo().window(noteWindow);
        await waitFor(
          app,
          `return document.querySelector('.app-toast')?.textContent === 'This note was deleted in another window.' && document.querySelector('.lane-editor .ProseMirror') === null`,
          'the note shown deleted',
          10000,
        );
        // Typing goes nowhere: the window holds no note to write.
        await focusWindow(windowId);
        xdotool('type', '--delay', '20', 'ghost');
        await until(() => app.driver.executeScript(`return document.hasFocus()`), 5000, 'the note window took no focus');
        assert.equal(await app.driver.executeScript(`return document.querySelector('.lane-editor .ProseMirror') === null`), true, 'an editor came back');
        assert.equal(existsSync(path), false, 'the deleted note was written back');
      });
    });
  });

  describe('a note window whose folder the main window renamed, moved or deleted', () => {
    let app;
    let folder;
    let main;
    before(async () => {
      const dataHome = freshDataHome();
      folder = join(dataHome, 'Notes');
      for (const name of ['Trip', 'Crate', 'Doomed', join('Attic', 'Shelf')]) mkdirSync(join(folder, name), { recursive: true });
      writeFileSync(join(folder, 'Stay.md'), '# Stay\n\nStays.\n');
      writeFileSync(join(folder, 'Trip', 'Plan.md'), '# Plan\n\nPacking list.\n');
      writeFileSync(join(folder, 'Crate', 'Box.md'), '# Box\n\nFull of books.\n');
      writeFileSync(join(folder, 'Doomed', 'Last.md'), '# Last\n\nFinal words.\n');
      app = await launchOn(folder, 'Stay.md', { dataHome });
      await visualReady(app, '/Stay.md');
      main = await app.driver.getWindowHandle();
    });
    after(() => app?.stop());

    /** Types `keys` after `text` in the note window, then turns to the main window (the typing maybe not saved yet). */
    async function typeThenTurnToMain(windowId, text, keys) {
      await focusWindow(windowId);
      await selectText(app, text, 'after');
      await (await app.driver.switchTo().activeElement()).sendKeys(keys);
      await app.driver.switchTo().window(main);
    }

    /** The main window in front, for its native folder menu. */
    async function mainInFront() {
      xdotool('windowactivate', mainWindowId());
      await waitForMainWindowFocus();
    }

    /** Back in the note window: it shows the note at `ending` and saves what is typed after `text` at `path`. */
    async function followedAndSaving(noteWindow, windowId, ending, text, keys, path, expected) {
      await app.driver.switchTo().window(noteWindow);
      await focusWindow(windowId);
      await visualReady(app, ending);
      await selectText(app, text, 'after');
      await (await app.driver.switchTo().activeElement()).sendKeys(keys);
      await until(() => existsSync(path) && readFileSync(path, 'utf8') === expected, 10000, 'the typing was not saved at the new place');
    }

    it('follows its note when the folder is renamed, with what was typed, and saves it there', async () => {
      const to = join(folder, 'Journey', 'Plan.md');
      await inNoteWindow(app, join(folder, 'Trip', 'Plan.md'), '^Plan — Kestova$', async (windowId) => {
        const noteWindow = await app.driver.getWindowHandle();
        await typeThenTurnToMain(windowId, 'Packing list.', ' Socks.');
        await mainInFront();
        await chooseInNativeMenu(app, '.tree-item', 'Trip', ['Down', 'Down', 'Down', 'Return']);
        await waitFor(app, `return document.querySelector('.input-dialog input') !== null`, 'the name question', 5000);
        await app.driver.executeScript(
          `document.querySelector('.input-dialog input').value = 'Journey'; document.querySelector('.input-dialog .dialog-confirm').click();`,
        );
        await until(() => existsSync(join(folder, 'Journey')) && !existsSync(join(folder, 'Trip')), 10000, 'the folder was not renamed');
        await followedAndSaving(noteWindow, windowId, '/Journey/Plan.md', 'Socks.', ' Boots.', to, '# Plan\n\nPacking list. Socks. Boots.\n');
        assert.equal(existsSync(join(folder, 'Trip')), false, 'the old folder was made again');
      });
    });

    it('follows its note when the folder is dragged into another one, with what was typed, and saves it there', async () => {
      const to = join(folder, 'Attic', 'Shelf', 'Crate', 'Box.md');
      await inNoteWindow(app, join(folder, 'Crate', 'Box.md'), '^Box — Kestova$', async (windowId) => {
        const noteWindow = await app.driver.getWindowHandle();
        // The drag goes through WebDriver: the note window keeps the focus, and the typing is
        // likely still unsaved when the folder moves. (A folder dropped on a sibling is put
        // beside it: the target lies one level deeper.)
        await typeThenTurnToMain(windowId, 'Full of books.', ' Heavy.');
        await pointerDrag(app, await element(app, '.tree-item', 'Crate'), await element(app, '.tree-item', 'Shelf'));
        await until(() => existsSync(join(folder, 'Attic', 'Shelf', 'Crate')) && !existsSync(join(folder, 'Crate')), 10000, 'the folder was not moved');
        await followedAndSaving(noteWindow, windowId, '/Attic/Shelf/Crate/Box.md', 'Heavy.', ' Sealed.', to, '# Box\n\nFull of books. Heavy. Sealed.\n');
        assert.equal(existsSync(join(folder, 'Crate')), false, 'the old folder was made again');
      });
    });

    it('shows its note deleted when the folder is deleted, and a later tree change takes it for nothing else', async () => {
      const path = join(folder, 'Doomed', 'Last.md');
      await inNoteWindow(app, path, '^Last — Kestova$', async (windowId) => {
        const noteWindow = await app.driver.getWindowHandle();
        await recordToasts(app);
        await typeThenTurnToMain(windowId, 'Final words.', ' Really.');
        await mainInFront();
        await chooseInNativeMenu(app, '.tree-item', 'Doomed', ['Down', 'Down', 'Down', 'Down', 'Return']);
        await waitFor(app, `return document.querySelector('.input-dialog .dialog-confirm') !== null`, 'the question', 5000);
        await app.driver.executeScript(`document.querySelector('.input-dialog .dialog-confirm').click()`);
        await until(() => !existsSync(join(folder, 'Doomed')), 10000, 'the folder was not deleted');
        await app.driver.switchTo().window(noteWindow);
        // Saved when the main window took the focus, the note closes, as one deleted in the main
        // window does; with the typing unsaved it would stay open with a warning.
        await waitFor(
          app,
          `const toast = window.shownToasts.at(-1) ?? '';
           return toast.startsWith('This note was deleted in another window.') &&
             (document.querySelector('.lane-editor .ProseMirror') === null) === !toast.includes('Unsaved edits');`,
          'the note shown deleted',
          10000,
        );
        const editorShown = () => app.driver.executeScript(`return document.querySelector('.lane-editor .ProseMirror') !== null`);
        const shown = await editorShown();
        // The next change of the trees finds the window's folder gone: it is no folder deleted
        // outside the app, and what the window still shows stays.
        await recordEvents(app, ['notes:folder-tree-changed']);
        mkdirSync(join(folder, 'Fresh'));
        // A machine with every core busy can take many seconds to tell the tree change.
        await until(async () => (await recordedEvents(app)).length > 0, 30000, 'no tree change reached the note window');
        await framesPass(app, 3);
        assert.deepEqual(
          await app.driver.executeScript(`return window.shownToasts.filter((toast) => !toast.startsWith('This note was deleted in another window.'))`),
          [],
        );
        assert.equal(await editorShown(), shown, 'the tree change closed the note');
        assert.equal(existsSync(join(folder, 'Doomed')), false, 'the deleted folder was made again');
      });
    });
  });
});
