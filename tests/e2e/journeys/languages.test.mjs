// The interface language reaches what a new user reads first: after switching to Japanese from
// the native menu's Language submenu, the note list's "Pinned" and "Notes" headings and its
// "Contains files: …" lines speak it, and so do the titles of the native menus (File, Edit, View,
// Window), which move the menus that open under them.
import assert from 'node:assert/strict';
import { mkdirSync, utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import {
  appDataDir,
  chooseLanguage,
  freshDataHome,
  launchApp,
  openMenuBar,
  RELEASE_NOTES_VERSION,
  saveScreenshot,
  visibleWindowsLargerThanAPixel,
  waitFor,
  waitForNewWindows,
  writeJson,
  xdotool,
} from '../harness.mjs';

/** The note list as lines: headings in brackets, then each note's attachment line. */
const listLines = ({ driver }) =>
  driver.executeScript(`
    return [...document.querySelectorAll('.file-list .file-list-section, .file-list .file-attachment-summary')]
      .map((el) => el.classList.contains('file-list-section') ? '[' + el.textContent.trim() + ']' : el.textContent.trim());`);

/**
 * The left edge of the menu that opens under the bar's fifth title (Window): F10 opens the first
 * menu, four Rights walk to the fifth; its place follows the widths of the titles before it.
 */
async function windowMenuLeft() {
  const before = await openMenuBar();
  xdotool('key', 'Right', 'Right', 'Right', 'Right');
  let left = null;
  let previous = null;
  const deadline = Date.now() + 8000;
  for (;;) {
    const [menu] = visibleWindowsLargerThanAPixel().filter((id) => !before.has(id));
    const place = menu ? Number(xdotool('getwindowgeometry', menu).match(/Position: (-?\d+),/)[1]) : null;
    // The same place twice in a row: the fifth menu is open and at rest.
    if (place !== null && place === previous && place > 200) {
      left = place;
      break;
    }
    previous = place;
    if (Date.now() > deadline) throw new Error('the Window menu did not open');
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  xdotool('key', 'Escape', 'Escape');
  await waitForNewWindows(before, 0, 'closing the menus');
  return left;
}

describe('interface language', () => {
  let app;

  before(async () => {
    const dataHome = freshDataHome();
    const notes = join(dataHome, 'Notes');
    mkdirSync(notes, { recursive: true });
    const write = (name, text, minute) => {
      writeFileSync(join(notes, name), text);
      const when = new Date('2026-03-01T10:00:00Z').getTime() / 1000 + minute * 60;
      utimesSync(join(notes, name), when, when);
    };
    writeFileSync(join(notes, 'pic.png'), Buffer.from('89504e470d0a1a0a', 'hex'));
    write('Pinned.md', '# Pinned note\n\nText.\n', 1);
    // Names with a folder part: a bare "pic.png" would read as a web address.
    write('Pictures.md', '# Pictures\n\n![a picture](./pic.png)\n\n[notes](files/list.txt)\n', 2);
    mkdirSync(join(notes, 'files'));
    writeFileSync(join(notes, 'files', 'list.txt'), 'one\n');
    const dataDir = appDataDir(dataHome);
    writeJson(join(dataDir, 'folder-roots.json'), [notes]);
    writeJson(join(dataDir, 'notes-metadata.json'), { folders: {}, notes: { [join(notes, 'Pinned.md')]: { pinned: true } } });
    writeJson(join(dataDir, 'app-state.json'), {
      activeFolder: notes,
      activeFile: join(notes, 'Pictures.md'),
      attachmentPreviewMode: 'all',
      dismissedReleaseNotesVersions: [RELEASE_NOTES_VERSION],
    });
    app = await launchApp({ dataHome });
    await waitFor(app, `return document.querySelectorAll('.file-list .file-item').length === 2 && document.querySelector('.file-attachment-summary') !== null`, 'the note list', 20000);
  });

  after(async () => {
    await app?.stop();
  });

  it('speaks Japanese in the note list and the native menu titles after switching from the menu', async () => {
    assert.deepEqual(await listLines(app), ['[Pinned]', '[Notes]', 'Contains files: 1 image, 1 other file']);
    const englishLeft = await windowMenuLeft();

    await chooseLanguage(4);
    await waitFor(app, `return document.documentElement.lang === 'ja'`, 'the switch to Japanese');
    await saveScreenshot(app, 'list-in-japanese');
    assert.deepEqual(await listLines(app), ['[ピン留め]', '[ノート]', 'ファイルを含む: 画像 1 件, その他のファイル 1 件']);
    const japaneseLeft = await windowMenuLeft();
    assert.notEqual(japaneseLeft, englishLeft, 'the menu titles kept their English widths');

    await chooseLanguage(0);
    await waitFor(app, `return document.documentElement.lang === 'en'`, 'the switch back to English');
    assert.equal(await windowMenuLeft(), englishLeft);
  });
});
