// Images and attachments in a note whose folder is called "Trip (2024)": images shown through the
// note's address and saved back as written (an <img> sample in a code block untouched), the three
// display sizes, cards by type, an audio file with its cover picture played and its note marked,
// files dropped from another application copied beside the note (the drop line showing where),
// an image moved within the note, an image removed with its file, an attachment link removed
// through its menu, a card removed with its file by Backspace on the line below it, and a link to
// another note opening it. Then, in a note of their own: an image chosen in the file chooser from
// the slash menu, copied beside the note and shown; a plain click on a web link opening it in the
// desktop's browser while the caret lands in the link; an image retitled through its menu; a click
// on a card showing the file's folder; Arrow Down onto a card's line, leaving the note as it was,
// and typing after a card. Last, the note list: a note's line of
// attachment counts and its strip of previews, brought up to date while the note is typed; and
// images whose destination stands between angle brackets (a blank in it) counted, shown and kept.
// Then, in a note of two paragraphs: pictures pasted from the clipboard, saved beside the note
// and linked there as dropped images are, a picture dropped between two paragraphs with no
// empty line added, and a folder dropped there refused with the reason, the note left as it was.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { Key, until as driverUntil } from 'selenium-webdriver';
import {
  RELEASE_NOTES_VERSION,
  appDataDir,
  binary,
  chooseInNativeMenu,
  dragSourceWindow,
  element,
  focusWindow,
  freshDataHome,
  launchApp,
  mainWindowId,
  pause,
  placeSelection,
  pointerDrag,
  seeingSlashMenu,
  until,
  waitFor,
  waitForMainWindowFocus,
  writeJson,
  xdotool,
} from '../harness.mjs';

const dragSource = join(binary, '..', 'e2e_drag_source');
const clipboardImage = join(binary, '..', 'e2e_clipboard_image');
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');

/** An ID3v2.3 tag holding one front-cover picture. */
function id3Cover(picture, mime) {
  const body = Buffer.concat([Buffer.from([0]), Buffer.from(`${mime}\0`), Buffer.from([3, 0]), picture]);
  const frame = Buffer.alloc(10);
  frame.write('APIC', 0);
  frame.writeUInt32BE(body.length, 4);
  const size = frame.length + body.length;
  const syncsafe = Buffer.from([(size >> 21) & 0x7f, (size >> 14) & 0x7f, (size >> 7) & 0x7f, size & 0x7f]);
  return Buffer.concat([Buffer.from('ID3'), Buffer.from([3, 0, 0]), syncsafe, frame, body]);
}

/** A WAV file of `seconds` of silence with an "id3 " chunk carrying the cover. */
function wavWithCover(seconds, cover) {
  const rate = 8000;
  const data = Buffer.alloc(rate * seconds * 2);
  const fmt = Buffer.alloc(16);
  fmt.writeUInt16LE(1, 0);
  fmt.writeUInt16LE(1, 2);
  fmt.writeUInt32LE(rate, 4);
  fmt.writeUInt32LE(rate * 2, 8);
  fmt.writeUInt16LE(2, 12);
  fmt.writeUInt16LE(16, 14);
  const chunk = (id, bytes) => {
    const head = Buffer.alloc(8);
    head.write(id, 0);
    head.writeUInt32LE(bytes.length, 4);
    return Buffer.concat([head, bytes, bytes.length % 2 ? Buffer.from([0]) : Buffer.alloc(0)]);
  };
  const body = Buffer.concat([Buffer.from('WAVE'), chunk('fmt ', fmt), chunk('data', data), chunk('id3 ', cover)]);
  const riff = Buffer.alloc(8);
  riff.write('RIFF', 0);
  riff.writeUInt32LE(body.length, 4);
  return Buffer.concat([riff, body]);
}

function write(path, bytes) {
  mkdirSync(join(path, '..'), { recursive: true });
  writeFileSync(path, bytes);
}

async function waitForFile(path, test, what) {
  const deadline = Date.now() + 10000;
  let text = '';
  while (Date.now() < deadline) {
    text = existsSync(path) ? readFileSync(path, 'utf8') : '';
    if (test(text)) return text;
    await pause(100);
  }
  throw new Error(`${what} did not happen; the file reads:\n${text}`);
}

/** A range script for `placeSelection`: the caret at the end of the note's title. */
const AFTER_TITLE = `const range = document.createRange();
  range.selectNodeContents(surface.querySelector('h1'));
  range.collapse(false);
  return range;`;

const clickIn = ({ driver }, selector, text) =>
  driver.executeScript(
    `const el = [...document.querySelectorAll(arguments[0])].find((e) => arguments[1] === null || e.textContent.includes(arguments[1]));
     if (!el) throw new Error('nothing to click: ' + arguments[0] + ' ' + arguments[1]);
     el.click();`,
    selector,
    text ?? null,
  );

/**
 * The window point (for xdotool) of an element's centre, or of a point relative to its box; with
 * `text`, of the first element matching `selector` that reads `text`.
 */
async function screenPoint({ driver }, selector, dx = 0.5, dy = 0.5, text = null) {
  const box = await driver.executeScript(
    `const element = [...document.querySelectorAll(arguments[0])].find((e) => arguments[3] === null || e.textContent === arguments[3]);
     const r = element.getBoundingClientRect();
     return { x: r.left + r.width * arguments[1], y: r.top + r.height * arguments[2], innerHeight: window.innerHeight };`,
    selector,
    dx,
    dy,
    text,
  );
  const [, height] = xdotool('getwindowgeometry', mainWindowId()).match(/Geometry: \d+x(\d+)/);
  return { x: Math.round(box.x), y: Math.round(box.y + Number(height) - box.innerHeight) };
}

/**
 * Drags `files` from another application onto the window point `target`, drops them once the drop
 * line shows there, and runs `dropped` (answering what the drop asks) before the drag's source goes.
 */
async function dropFiles(app, files, target, dropped) {
  const source = spawn(dragSource, files, { stdio: 'ignore' });
  const exited = new Promise((resolve) => source.once('exit', resolve));
  let pressed = false;
  try {
    const from = await dragSourceWindow();
    xdotool('mousemove', '--window', from, '50', '50');
    xdotool('mousedown', '1');
    pressed = true;
    for (let i = 0; i < 6; i++) {
      xdotool('mousemove_relative', '15', '10');
      await pause(30);
    }
    for (const dy of [0, 4]) {
      xdotool('mousemove', '--window', mainWindowId(), String(target.x), String(target.y + dy));
      await pause(150);
    }
    await waitFor(app, `return document.querySelector('.block-preview .visual-image-drop-indicator') !== null`, 'the drop line');
    xdotool('mouseup', '1');
    pressed = false;
    await dropped();
  } finally {
    // A button left down would turn the next journey's press into the end of this drag.
    if (pressed) xdotool('mouseup', '1');
    source.kill();
    // The drag source took the keyboard focus when it opened: the keys the next steps press
    // belong to the main window once the window manager has handed the focus back.
    await exited;
    await waitForMainWindowFocus();
  }
}

async function answerDialog({ driver }, id, text) {
  await waitFor({ driver }, `return document.querySelector('.input-dialog input#' + arguments[0]) !== null`, `the ${id} dialog`, 10000, id);
  await driver.executeScript(
    `const input = document.querySelector('.input-dialog input');
     input.value = arguments[0];
     document.querySelector('.input-dialog .dialog-confirm').click();`,
    text,
  );
}

describe('images and attachments in notes', () => {
  let app;
  let folder;
  let note;
  let incoming;
  const fence = '```html\n<img src="images/beach day.png" alt="sample">\n```';

  before(async () => {
    const dataHome = freshDataHome();
    const root = join(dataHome, 'Notes');
    folder = join(root, 'Trip (2024)');
    note = join(folder, 'Day.md');
    write(join(folder, 'images', 'beach day.png'), PNG);
    // Large enough to be pressed on (the PNG above is one pixel).
    write(join(folder, 'images', 'second.svg'), '<svg xmlns="http://www.w3.org/2000/svg" width="120" height="80"><rect width="120" height="80" fill="teal"/></svg>');
    write(join(folder, 'attachments', 'budget.xlsx'), Buffer.alloc(1536, 1));
    write(join(folder, 'attachments', 'song.wav'), wavWithCover(4, id3Cover(PNG, 'image/png')));
    write(
      note,
      `# Day\n\n![beach](images/beach%20day.png)\n\nMiddle text\n\n![second](images/second.svg)\n\n${fence}\n\n[Budget](attachments/budget.xlsx)\n\n[Song](attachments/song.wav)\n\nSee [the other day](Other.md)\n`,
    );
    write(join(folder, 'Other.md'), '# Other day\n\nQuiet.\n');
    incoming = join(dataHome, 'incoming');
    write(join(incoming, 'photo one.png'), PNG);
    write(join(incoming, 'report.pdf'), '%PDF-1.4');
    writeJson(join(appDataDir(dataHome), 'folder-roots.json'), [root]);
    app = await launchApp({ dataHome });
    // A machine with every core busy takes tens of seconds to draw the first page.
    await waitFor(app, `return document.querySelector('.tree-item') !== null`, 'the folder bar', 60000);
    await clickIn(app, '.tree-item', 'Trip (2024)');
    await waitFor(app, `return [...document.querySelectorAll('.file-list .file-item')].some((e) => e.textContent.includes('Day'))`, 'the note list');
    await clickIn(app, '.file-list .file-item', 'Day');
    // Editable once the window has the focus; a loaded machine takes a while for the first editor.
    await waitForMainWindowFocus();
    await waitFor(
      app,
      `const surface = document.querySelector('.milkdown-host .ProseMirror');
       return surface?.getAttribute('contenteditable') === 'true' && surface.querySelector('img.visual-editor-image-node') !== null;`,
      'the visual editor',
      20000,
    );
    // The note, short, is read whole as the editor is made; its late redraws come after it shows:
    // the code sample's colours and the song's cover picture. The first steps place the caret by
    // script and count on neither coming after them.
    await waitFor(
      app,
      `const surface = document.querySelector('.milkdown-host .ProseMirror');
       return surface.querySelector('pre [class*="sh__token--"]') !== null && surface.querySelector('[data-highlight-pending]') === null &&
         surface.querySelector('.visual-audio-attachment-card-content.has-audio-cover-art') !== null;`,
      'the code colours and the cover picture',
      20000,
    );
  });

  after(async () => {
    await app?.stop();
  });

  it('loads images through the note address and saves them back as written', async () => {
    const loaded = await waitFor(
      app,
      `const img = document.querySelector('.ProseMirror img.visual-editor-image-node');
       return img && img.complete && img.naturalWidth > 0 && img.getAttribute('src');`,
      'the image load',
    );
    assert.match(loaded, /^notes-image:\/\/asset\?note=[^()]*Trip%20%282024%29[^()]*&src=images%2Fbeach%2520day\.png$/);
    // An edit makes the editor write the note: the image targets and the code sample stay as written.
    await placeSelection(app, AFTER_TITLE);
    await app.driver.actions().sendKeys(' one').perform();
    const saved = await waitForFile(note, (text) => text.startsWith('# Day one'), 'the save');
    assert.ok(saved.includes('![beach](images/beach%20day.png)'), saved);
    assert.ok(saved.includes(fence), saved);
    assert.ok(!saved.includes('notes-image:'), saved);
  });

  it('shows the three display sizes', async () => {
    for (const [label, mode] of [['50%', 'half'], ['Thumbnails', 'thumbnail'], ['Full size', 'full']]) {
      await clickIn(app, '.image-display-button');
      await waitFor(app, `return document.querySelector('.image-display-menu') !== null`, 'the display menu');
      await clickIn(app, '.image-display-menu [data-image-display-mode]', label);
      await waitFor(
        app,
        `return document.querySelector('.block-preview.image-display-' + arguments[0] + ' .ProseMirror img.visual-editor-image-node') !== null`,
        `the ${mode} display`,
        10000,
        mode,
      );
    }
    const thumbnail = await app.driver.executeScript(`return document.querySelector('.image-display-full') !== null`);
    assert.equal(thumbnail, true);
  });

  it('shows cards by type and plays the audio file with its cover', async (t) => {
    const cards = await waitFor(
      app,
      `const cards = [...document.querySelectorAll('.ProseMirror .visual-attachment-card-content')];
       return cards.length === 2 && cards.some((c) => c.classList.contains('has-audio-cover-art')) &&
         cards.map((c) => c.dataset.attachmentName + ' | ' + c.dataset.attachmentMeta);`,
      'the cards',
    );
    assert.deepEqual(cards, ['Budget | Excel spreadsheet', 'Song | .wav audio']);
    // A real click: the webview plays media only on a user's gesture.
    const play = await screenPoint(app, '.visual-audio-decoration-play');
    xdotool('mousemove', '--window', mainWindowId(), String(play.x), String(play.y), 'click', '1');
    const marks = await waitFor(
      app,
      `const item = document.querySelector('.file-item.is-audio-playing-note');
       const folder = document.querySelector('.tree-item.is-audio-playing-folder .folder-audio-indicator.is-visible');
       return item && folder && [item.querySelector('.file-item-title').textContent.trim(), folder.closest('.tree-item').querySelector('.tree-item-name > span').textContent];`,
      'the playing marks',
    ).catch(() => 'refused');
    if (marks === 'refused') {
      // Some machines have no way to play sound (no audio output): the refusal is logged and the
      // card offers "Play" again.
      assert.match(app.output(), /Failed to play attachment audio/);
      const label = await app.driver.executeScript(`return document.querySelector('.visual-audio-decoration-play').getAttribute('aria-label')`);
      assert.equal(label, 'Play audio');
      t.diagnostic('this machine cannot play audio; playback marks not checked');
      return;
    }
    assert.deepEqual(marks, ['Day one', 'Trip (2024)']);
    await clickIn(app, '.visual-audio-decoration-stop');
    await waitFor(app, `return document.querySelector('.is-audio-playing-note, .is-audio-playing-folder') === null`, 'the stop');
  });

  it('copies files dropped from another application beside the note', async () => {
    const target = await screenPoint(app, '.ProseMirror p', 0.5, 0.5);
    await dropFiles(app, [join(incoming, 'photo one.png'), join(incoming, 'report.pdf')], target, async () => {
      await answerDialog(app, 'image-folder-name', 'images');
      await answerDialog(app, 'attachment-folder-name', 'attachments');
    });
    const saved = await waitForFile(note, (text) => text.includes('](attachments/report.pdf)'), 'the insert');
    assert.ok(saved.includes('![photo one](images/photo%20one.png)'), saved);
    assert.ok(existsSync(join(folder, 'images', 'photo one.png')));
    assert.ok(existsSync(join(folder, 'attachments', 'report.pdf')));
    await waitFor(app, `return document.querySelector('.visual-image-drop-indicator') === null`, 'the drop line to go');
  });

  it('moves an image within the note by dragging it', async () => {
    await app.driver.executeScript(`
      [...document.querySelectorAll('.ProseMirror p')].find((e) => e.textContent === 'Middle text').scrollIntoView({ block: 'center' });`);
    const start = await screenPoint(app, '.ProseMirror img[alt="second"]');
    const target = await screenPoint(app, '.ProseMirror p:has(+ p img[alt="second"])', 0.5, 0.1);
    const win = mainWindowId();
    xdotool('mousemove', '--window', win, String(start.x), String(start.y));
    xdotool('mousedown', '1');
    for (let i = 1; i <= 5; i++) {
      const x = start.x + ((target.x - start.x) * i) / 5;
      const y = start.y + ((target.y - start.y) * i) / 5;
      xdotool('mousemove', '--window', win, String(Math.round(x)), String(Math.round(y)));
      await pause(60);
    }
    xdotool('mouseup', '1');
    const saved = await waitForFile(
      note,
      (text) => text.indexOf('![second](images/second.svg)') >= 0 && text.indexOf('![second](images/second.svg)') < text.indexOf('Middle text'),
      'the move',
    );
    assert.equal(saved.split('![second](images/second.svg)').length, 2, saved);
  });

  it('removes an image and deletes its file through the image menu', async () => {
    await chooseInNativeMenu(app, '.ProseMirror img[alt="second"]', null, ['Down', 'Down', 'Return']);
    await waitForFile(note, (text) => !text.includes('images/second.svg'), 'the removal');
    await until(() => !existsSync(join(folder, 'images', 'second.svg')), 5000, 'the image file deleted');
    assert.equal(existsSync(join(folder, 'images', 'second.svg')), false);
    assert.equal(existsSync(join(folder, 'images', 'beach day.png')), true);
  });

  it('removes an attachment link through its menu and keeps the file', async () => {
    // "Show in Finder", a separator, "Remove attachment".
    await chooseInNativeMenu(app, '.ProseMirror .visual-attachment-card-content', 'Budget', ['Down', 'Down', 'Return']);
    const message = await waitFor(app, `return document.querySelector('.input-dialog')?.textContent`, 'the remove dialog');
    assert.match(message, /Remove attachment\?/);
    assert.match(message, /Remove "Budget" from this note\?/);
    await clickIn(app, '.input-dialog .dialog-confirm', 'Keep file');
    const saved = await waitForFile(note, (text) => !text.includes('budget.xlsx'), 'the removal');
    assert.ok(saved.includes('[Song](attachments/song.wav)'), saved);
    assert.equal(existsSync(join(folder, 'attachments', 'budget.xlsx')), true);
  });

  it('asks before Backspace removes the card above the empty line, and deletes its file when told', async () => {
    const { driver } = app;
    await waitForMainWindowFocus();
    await waitFor(app, `return document.querySelector('.milkdown-host .ProseMirror')?.getAttribute('contenteditable') === 'true'`, 'an editable note');
    await placeSelection(
      app,
      `const node = [...surface.querySelectorAll('p')].find((p) => p.textContent.startsWith('See ')).firstChild;
       const range = document.createRange();
       range.setStart(node, 0);
       range.collapse(true);
       return range;`,
    );
    const keys = async (...sequence) => (await driver.switchTo().activeElement()).sendKeys(...sequence);
    // An empty line right below the card's line, with the caret in it.
    await keys(Key.ENTER, Key.ARROW_UP, Key.BACK_SPACE);
    const message = await waitFor(app, `return document.querySelector('.input-dialog')?.textContent`, 'the remove dialog');
    assert.match(message, /Remove "Song" from this note\?/);
    await clickIn(app, '.input-dialog .dialog-delete-file', 'Delete file');
    const saved = await waitForFile(note, (text) => !text.includes('song.wav'), 'the removal');
    assert.ok(saved.includes('See [the other day](Other.md)'), saved);
    assert.equal(existsSync(join(folder, 'attachments', 'song.wav')), false);
  });

  it('opens the note a link points to', async () => {
    await clickIn(app, '.ProseMirror a[href="Other.md"]');
    await waitFor(
      app,
      `return document.querySelector('.milkdown-host .ProseMirror h1')?.textContent === 'Other day' &&
         document.querySelector('.file-item.is-selected, .file-item[aria-selected="true"]')?.textContent.includes('Other day')`,
      'the linked note',
    );
  });
});

/** The application's visible windows larger than a pixel, by window class (dialogs have no fixed title). */
function appWindows() {
  try {
    return xdotool('search', '--onlyvisible', '--class', '^kestova$')
      .split('\n')
      .filter(Boolean)
      .filter((id) => {
        try {
          const [, width, height] = xdotool('getwindowgeometry', id).match(/Geometry: (\d+)x(\d+)/).map(Number);
          return width > 1 && height > 1;
        } catch {
          return false; // gone meanwhile
        }
      });
  } catch {
    return []; // xdotool fails when nothing matches
  }
}

describe('the file chooser, cards and web links in a note', () => {
  // Large enough to be pressed on.
  const PICTURE = '<svg xmlns="http://www.w3.org/2000/svg" width="160" height="90"><rect width="160" height="90" fill="navy"/></svg>';
  const PLAN = '# Plan\n\nSee [the harbour site](https://example.com/harbour) first.\n\n[Tide table](files/tides.pdf)\n\n';
  let app;
  let folder;
  let note;
  let opened;
  let shownFolder;

  before(async () => {
    const dataHome = freshDataHome();
    const root = join(dataHome, 'Notes');
    folder = join(root, 'Harbour');
    note = join(folder, 'Plan.md');
    write(note, `${PLAN}last line\n`);
    write(join(folder, 'files', 'tides.pdf'), '%PDF-1.4');
    write(join(folder, 'Tasks.md'), '# Tasks\n\n- [ ] buy rope\n- [ ] check tides\n');
    write(join(folder, 'Gear.md'), '# Gear\n\nPack [Tide table](files/tides.pdf) today\n');
    // The chooser opens on the working folder (the GTK setting): the folder holding the picture.
    const pictures = join(dataHome, 'pictures');
    write(join(pictures, 'quay side.svg'), PICTURE);
    const settings = join(dataHome, 'config', 'glib-2.0', 'settings');
    mkdirSync(settings, { recursive: true });
    writeFileSync(join(settings, 'keyfile'), "[org/gtk/settings/file-chooser]\nstartup-mode='cwd'\n");
    // The desktop's browser for https addresses and its application for folders (there is no
    // file manager on a session bus) record the address they were given.
    opened = join(dataHome, 'browser.opened');
    shownFolder = join(dataHome, 'folders.opened');
    for (const [name, record, type] of [['browser', opened, 'x-scheme-handler/https'], ['folders', shownFolder, 'inode/directory']]) {
      const program = join(dataHome, name);
      writeFileSync(program, `#!/bin/sh\nprintf '%s\\n' "$@" >> '${record}'\n`);
      chmodSync(program, 0o755);
      write(
        join(dataHome, 'applications', `kestova-test-${name}.desktop`),
        `[Desktop Entry]\nType=Application\nName=${name}\nExec=${program} %u\nMimeType=${type};\nNoDisplay=true\n`,
      );
    }
    write(
      join(dataHome, 'config', 'mimeapps.list'),
      '[Default Applications]\nx-scheme-handler/https=kestova-test-browser.desktop\ninode/directory=kestova-test-folders.desktop\n',
    );
    const runtime = join(dataHome, 'runtime');
    mkdirSync(runtime, { mode: 0o700 });
    const dataDir = appDataDir(dataHome);
    writeJson(join(dataDir, 'folder-roots.json'), [root]);
    // The note opens at start: a click in the list could lose to the folder opening its first note.
    writeJson(join(dataDir, 'app-state.json'), {
      activeFolder: folder,
      activeFile: note,
      dismissedReleaseNotesVersions: [RELEASE_NOTES_VERSION],
    });
    const cwd = process.cwd();
    process.chdir(pictures);
    try {
      app = await launchApp({ dataHome, env: { GSETTINGS_BACKEND: 'keyfile', XDG_RUNTIME_DIR: runtime } });
    } finally {
      process.chdir(cwd);
    }
    // Editable once the window has the focus and has read the note again.
    await waitForMainWindowFocus();
    await waitFor(
      app,
      `const surface = document.querySelector('.milkdown-host .ProseMirror');
       return surface?.getAttribute('contenteditable') === 'true' && surface.textContent.includes('last line');`,
      'an editable note',
      20000,
    );
  });

  after(async () => {
    await app?.stop();
  });

  it('inserts an image chosen in the file chooser from the slash menu', async () => {
    const { driver } = app;
    await placeSelection(
      app,
      `const node = [...surface.querySelectorAll('p')].find((p) => p.textContent === 'last line').firstChild;
       const range = document.createRange();
       range.setStart(node, node.data.length);
       range.collapse(true);
       return range;`,
    );
    await (await driver.switchTo().activeElement()).sendKeys(Key.ENTER, '/');
    let chooser = [];
    await seeingSlashMenu(app, async () => {
      await waitFor(app, `return document.querySelector('.milkdown-slash-menu[data-show="true"] li[data-index]') !== null`, 'the slash menu');
      // Down to the "Image" item of the "Media" group, then Enter.
      const index = await driver.executeScript(
        `return [...document.querySelectorAll('.milkdown-slash-menu li[data-index]')].find((li) => li.textContent.trim().endsWith('Image')).dataset.index`,
      );
      const before = new Set(appWindows());
      await (await driver.switchTo().activeElement()).sendKeys(...Array(Number(index)).fill(Key.ARROW_DOWN), Key.ENTER);
      await until(() => (chooser = appWindows().filter((id) => !before.has(id))).length > 0, 8000, 'the file chooser did not open');
    });
    // The first file of the folder, then "Open"; again while the chooser is still there (its list
    // fills in the background, and "Open" without a selection does nothing).
    const gone = () => !appWindows().includes(chooser[0]);
    for (let attempt = 0; ; attempt += 1) {
      await focusWindow(chooser[0]);
      xdotool('key', 'Home');
      xdotool('key', 'alt+o');
      try {
        await until(gone, 2000, 'the chooser did not close');
        break;
      } catch (error) {
        if (attempt === 4) throw error;
      }
    }
    await answerDialog(app, 'image-folder-name', 'images');
    const saved = await waitForFile(note, (text) => text.includes('![quay side](images/quay%20side.svg)'), 'the insert');
    // The slash typed to open the menu is gone; the image has a paragraph of its own below.
    assert.equal(saved, `${PLAN}last line\n\n![quay side](images/quay%20side.svg)\n`);
    assert.ok(existsSync(join(folder, 'images', 'quay side.svg')));
    assert.deepEqual(readFileSync(join(folder, 'images', 'quay side.svg'), 'utf8'), PICTURE);
    const shown = await waitFor(
      app,
      `const img = document.querySelector('.ProseMirror img.visual-editor-image-node[alt="quay side"]');
       return img && img.complete && img.naturalWidth > 0 && new URL(img.src).searchParams.get('src');`,
      'the image shown',
    );
    assert.equal(shown, 'images/quay%20side.svg');
  });

  it('opens a web link in the browser on a plain click, the caret landing in the link', async () => {
    const { driver } = app;
    const link = await screenPoint(app, '.ProseMirror a[href="https://example.com/harbour"]', 0.3, 0.5);
    xdotool('mousemove', '--window', mainWindowId(), String(link.x), String(link.y), 'click', '1');
    await until(() => existsSync(opened) && readFileSync(opened, 'utf8').endsWith('\n'), 8000, 'the browser was not started');
    assert.deepEqual(readFileSync(opened, 'utf8').split('\n').filter(Boolean), ['https://example.com/harbour']);
    assert.equal(await driver.getCurrentUrl(), 'kestova://localhost/index.html');
    // The press put the caret into the link's text, where it can be edited.
    const caret = await waitFor(
      app,
      `const selection = getSelection();
       const node = selection.anchorNode;
       return selection.isCollapsed && node && (node.nodeType === 1 ? node : node.parentElement).closest('a')?.getAttribute('href');`,
      'the caret in the link',
    );
    assert.equal(caret, 'https://example.com/harbour');
    assert.ok(readFileSync(note, 'utf8').startsWith(PLAN));
  });

  it('retitles an image through its menu', async () => {
    // "Remove image (keep file)", "Remove image and delete file", "Edit image title".
    await chooseInNativeMenu(app, '.ProseMirror img[alt="quay side"]', null, ['Down', 'Down', 'Down', 'Return']);
    const value = await waitFor(app, `return document.querySelector('.input-dialog input#image-title')?.value`, 'the title dialog');
    assert.equal(value, 'quay side');
    await answerDialog(app, 'image-title', ' Quay at dawn ');
    const saved = await waitForFile(note, (text) => text.includes('![Quay at dawn]'), 'the new title');
    assert.equal(saved, `${PLAN}last line\n\n![Quay at dawn](images/quay%20side.svg "Quay at dawn")\n`);
  });

  it('still shows an image whose title was given quotes when the editor is drawn again', async () => {
    const { driver } = app;
    await chooseInNativeMenu(app, '.ProseMirror img[alt="Quay at dawn"]', null, ['Down', 'Down', 'Down', 'Return']);
    await answerDialog(app, 'image-title', 'Quay "at dawn"');
    const saved = await waitForFile(note, (text) => text.includes('![Quay "at dawn"]'), 'the quoted title');
    assert.equal(saved, `${PLAN}last line\n\n![Quay "at dawn"](images/quay%20side.svg "Quay \\"at dawn\\"")\n`);
    // The raw view and back: the visual editor is made again from the note's text.
    await driver.executeScript(`document.querySelector('.editor-view-button[data-editor-view="raw"]').click()`);
    await waitFor(app, `return document.querySelector('.protyle-shell.view-raw') !== null`, 'the raw view');
    await driver.executeScript(`document.querySelector('.editor-view-button[data-editor-view="rendered"]').click()`);
    const shown = await waitFor(
      app,
      `const img = document.querySelector('.ProseMirror img.visual-editor-image-node[alt="Quay \\\\"at dawn\\\\""]');
       return img && img.complete && img.naturalWidth > 0 && new URL(img.src).searchParams.get('src');`,
      'the image shown again',
    );
    assert.equal(shown, 'images/quay%20side.svg');
    assert.equal(readFileSync(note, 'utf8'), saved);
  });

  it('shows the file of a card in its folder on a click', async () => {
    await waitFor(app, `return document.querySelector('.ProseMirror .visual-attachment-card-content')?.dataset.attachmentMeta`, 'the card');
    const card = await screenPoint(app, '.ProseMirror .visual-attachment-card-content', 0.3, 0.5);
    xdotool('mousemove', '--window', mainWindowId(), String(card.x), String(card.y), 'click', '1');
    await until(() => existsSync(shownFolder) && readFileSync(shownFolder, 'utf8').endsWith('\n'), 8000, 'the folder was not shown');
    const [shown] = readFileSync(shownFolder, 'utf8').split('\n');
    assert.equal(shown.replace(/^file:\/\//, ''), join(folder, 'files'));
    assert.deepEqual(readFileSync(opened, 'utf8').split('\n').filter(Boolean), ['https://example.com/harbour']);
  });

  it('types the words after a link outside it', async () => {
    const { driver } = app;
    await placeSelection(
      app,
      `const text = surface.querySelector('a[href="https://example.com/harbour"]').lastChild;
       const range = document.createRange();
       range.setStart(text, text.data.length);
       range.collapse(true);
       return range;`,
    );
    await (await driver.switchTo().activeElement()).sendKeys(' now');
    const saved = await waitForFile(note, (text) => text.includes(' now'), 'the typing');
    assert.ok(saved.startsWith('# Plan\n\nSee [the harbour site](https://example.com/harbour) now first.\n'), saved);
  });

  it('moves the caret down after the card of the next line without changing the note', async () => {
    const { driver } = app;
    const lines = `return [...document.querySelectorAll('.milkdown-host .ProseMirror > *')].map((e) => e.textContent)`;
    const before = readFileSync(note, 'utf8');
    const shape = await driver.executeScript(lines);
    await placeSelection(
      app,
      `const line = [...surface.querySelectorAll('p')].find((p) => p.textContent.startsWith('See '));
       const range = document.createRange();
       range.selectNodeContents(line);
       range.collapse(false);
       return range;`,
    );
    await (await driver.switchTo().activeElement()).sendKeys(Key.ARROW_DOWN);
    // The caret ends the card's line: nothing of that line after it.
    await waitFor(
      app,
      `const selection = getSelection();
       const line = selection.focusNode && (selection.focusNode.nodeType === 1 ? selection.focusNode : selection.focusNode.parentElement).closest('.ProseMirror > p');
       if (!selection.isCollapsed || !line?.querySelector('.visual-attachment-card-content')) return false;
       const rest = document.createRange();
       rest.setStart(selection.focusNode, selection.focusOffset);
       rest.setEnd(line, line.childNodes.length);
       return rest.toString() === '';`,
      'the caret after the card',
    );
    assert.deepEqual(await driver.executeScript(lines), shape);
    assert.equal(readFileSync(note, 'utf8'), before);
    // The first key takes the caret onto a new line of its own after the card; the rest is typed there.
    await (await driver.switchTo().activeElement()).sendKeys('x');
    await waitFor(
      app,
      `const node = getSelection().focusNode;
       const line = node && (node.nodeType === 1 ? node : node.parentElement).closest('.ProseMirror > p');
       return Boolean(line && line.textContent === '' && line.previousElementSibling?.querySelector('.visual-attachment-card-content'));`,
      'the new line after the card',
    );
    await (await driver.switchTo().activeElement()).sendKeys('Low tide at noon');
    const saved = await waitForFile(note, (text) => text.includes('Low tide at noon'), 'the typing');
    assert.equal(saved, before.replace('[Tide table](files/tides.pdf)\n', '[Tide table](files/tides.pdf)\n\nLow tide at noon\n'));
  });

  it('joins a task item onto the line above with Backspace at its start', async () => {
    const { driver } = app;
    await clickIn(app, '.file-list .file-item', 'Tasks');
    await waitFor(
      app,
      `const surface = document.querySelector('.milkdown-host .ProseMirror');
       return surface?.getAttribute('contenteditable') === 'true' && surface.textContent.includes('check tides');`,
      'the tasks note',
      20000,
    );
    await placeSelection(
      app,
      `const paragraph = [...surface.querySelectorAll('li p')].find((p) => p.textContent === 'check tides');
       const range = document.createRange();
       range.setStart(paragraph.firstChild, 0);
       range.collapse(true);
       return range;`,
    );
    await (await driver.switchTo().activeElement()).sendKeys(Key.BACK_SPACE);
    const saved = await waitForFile(join(folder, 'Tasks.md'), (text) => text.includes('buy ropecheck tides'), 'the join');
    assert.equal(saved, '# Tasks\n\n- [ ] buy ropecheck tides\n');
  });

  it('types a character right after a card inside its line, outside the link', async () => {
    const { driver } = app;
    await clickIn(app, '.file-list .file-item', 'Gear');
    await waitFor(
      app,
      `const surface = document.querySelector('.milkdown-host .ProseMirror');
       return surface?.getAttribute('contenteditable') === 'true' && surface.querySelector('p .visual-attachment-card-content') !== null;`,
      'the gear note',
      20000,
    );
    // Where Arrow Down onto the line would leave it: at the end of the card's own text.
    await placeSelection(
      app,
      `const text = surface.querySelector('.visual-attachment-card-content').lastChild;
       const range = document.createRange();
       range.setStart(text, text.data.length);
       range.collapse(true);
       return range;`,
    );
    await (await driver.switchTo().activeElement()).sendKeys('s');
    const saved = await waitForFile(join(folder, 'Gear.md'), (text) => text.includes(')s'), 'the typing');
    assert.equal(saved, '# Gear\n\nPack [Tide table](files/tides.pdf)s today\n');
  });
});

describe('attachments in the note list', () => {
  // Destinations between angle brackets, as the app itself writes a source with a blank.
  const SPACED =
    '# Spaced\n\n![raw one](<shelf photos/raw one.png>)\n\n![titled](<shelf photos/raw one.png> "On the shelf")\n\n<img src="shelf photos/raw one.png" alt="tagged">\n';
  // Brackets escaped in a description, as the app writes a title it was given.
  const FIGURE = String.raw`# Figure

![Fig \[1\]](<shelf photos/raw one.png> "Fig \[1]")
`;
  let app;
  let folder;

  before(async () => {
    const dataHome = freshDataHome();
    folder = join(dataHome, 'Shelf');
    write(join(folder, 'Album.md'), '# Album\n\n![one](images/one.png)\n\n![two](./two.png)\n\n[Archive](files/archive.zip)\n');
    // A bare file name with a dot reads as a web address, not as a file beside the note.
    write(join(folder, 'Bare.md'), '# Bare\n\n![bare](bare.png)\n');
    write(join(folder, 'Spaced.md'), SPACED);
    write(join(folder, 'Figure.md'), FIGURE);
    write(join(folder, 'shelf photos', 'raw one.png'), PNG);
    write(join(folder, 'images', 'one.png'), PNG);
    write(join(folder, 'two.png'), PNG);
    write(join(folder, 'bare.png'), PNG);
    write(join(folder, 'files', 'archive.zip'), Buffer.alloc(64));
    const dataDir = appDataDir(dataHome);
    writeJson(join(dataDir, 'folder-roots.json'), [folder]);
    writeJson(join(dataDir, 'app-state.json'), {
      activeFolder: folder,
      activeFile: join(folder, 'Album.md'),
      attachmentPreviewMode: 'all',
      dismissedReleaseNotesVersions: [RELEASE_NOTES_VERSION],
    });
    app = await launchApp({ dataHome });
  });

  after(async () => {
    await app?.stop();
  });

  /** The list item of `name`: its summary, and each preview as "image <alt> loaded" or "file <text> <title>". */
  const item = (name) =>
    app.driver.executeScript(
      `const item = [...document.querySelectorAll('.file-list .file-item')].find((e) => e.querySelector('.file-item-title')?.textContent.trim() === arguments[0]);
       if (!item) return null;
       return {
         summary: item.querySelector('.file-attachment-summary')?.textContent ?? '',
         previews: [...item.querySelectorAll('.file-attachment-preview')].map((p) =>
           p.tagName === 'IMG' ? 'image ' + p.alt + ' ' + (p.complete && p.naturalWidth > 0) : 'file ' + p.textContent + ' ' + p.title),
       };`,
      name,
    );

  it('shows the counts and previews of the files a note refers to', async () => {
    const expected = {
      summary: 'Contains files: 2 images, 1 other file',
      previews: ['image one.png true', 'image two.png true', 'file .zip archive.zip'],
    };
    let shown;
    // The previews are read through the back end, which a loaded machine answers slowly.
    await until(async () => JSON.stringify((shown = await item('Album'))) === JSON.stringify(expected), 30000, 'the album\'s line and strip').catch(
      (error) => {
        error.message += `: ${JSON.stringify(shown)}`;
        throw error;
      },
    );
    assert.deepEqual(await item('Bare'), { summary: '', previews: [] });
  });

  it('brings them up to date while the note is typed', async () => {
    const { driver } = app;
    await driver.executeScript(`document.querySelector('.editor-view-button[data-editor-view="raw"]').click()`);
    await waitFor(app, `return document.querySelector('.protyle-shell.view-raw #markdown-source') !== null`, 'the raw view');
    await driver.executeScript(
      `const field = document.querySelector('#markdown-source');
       field.focus();
       field.setSelectionRange(field.value.length, field.value.length);`,
    );
    await (await driver.switchTo().activeElement()).sendKeys('\n![three](images/one.png)\n![four](images/four.png)');
    // Each image counts, but a source written twice is one preview; the new one has no file yet.
    const expected = {
      summary: 'Contains files: 4 images, 1 other file',
      previews: ['image one.png true', 'image two.png true', 'image four.png false', 'file .zip archive.zip'],
    };
    let shown;
    await until(async () => JSON.stringify((shown = await item('Album'))) === JSON.stringify(expected), 10000, 'the new line and strip').catch(
      (error) => {
        error.message += `: ${JSON.stringify(shown)}`;
        throw error;
      },
    );
  });

  it('shows images whose destination is between angle brackets or holds a blank in a tag, and keeps them as written', async () => {
    const { driver } = app;
    const expected = { summary: 'Contains files: 3 images', previews: ['image raw one.png true'] };
    let shown;
    await until(async () => JSON.stringify((shown = await item('Spaced'))) === JSON.stringify(expected), 30000, 'the spaced note\'s line and strip').catch(
      (error) => {
        error.message += `: ${JSON.stringify(shown)}`;
        throw error;
      },
    );
    await driver.executeScript(`document.querySelector('.editor-view-button[data-editor-view="rendered"]').click()`);
    await clickIn(app, '.file-list .file-item', 'Spaced');
    await waitForMainWindowFocus();
    const sources = await waitFor(
      app,
      `const surface = document.querySelector('.milkdown-host .ProseMirror');
       const images = [...(surface?.querySelectorAll('img.visual-editor-image-node') ?? [])];
       return surface?.getAttribute('contenteditable') === 'true' && surface.querySelector('h1')?.textContent === 'Spaced' &&
         images.length === 3 && images.every((img) => img.complete && img.naturalWidth > 0) &&
         images.map((img) => new URL(img.src).protocol + ' ' + new URL(img.src).searchParams.get('src'));`,
      'the three images shown',
      20000,
    );
    assert.deepEqual(sources, Array(3).fill('notes-image: shelf photos/raw one.png'));
    await placeSelection(app, AFTER_TITLE);
    await (await driver.switchTo().activeElement()).sendKeys(' two');
    const saved = await waitForFile(join(folder, 'Spaced.md'), (text) => text.startsWith('# Spaced two'), 'the save');
    assert.equal(saved, SPACED.replace('# Spaced', '# Spaced two'));
  });

  it('keeps an image with brackets in its description when the note moves to another folder', async () => {
    const expected = { summary: 'Contains files: 1 image', previews: ['image raw one.png true'] };
    let shown;
    await until(async () => JSON.stringify((shown = await item('Figure'))) === JSON.stringify(expected), 30000, 'the figure note\'s line and strip').catch(
      (error) => {
        error.message += `: ${JSON.stringify(shown)}`;
        throw error;
      },
    );
    const note = await element(app, '.file-list .file-item', 'Figure');
    const images = await element(app, '.tree-item', 'images');
    await pointerDrag(app, note, images);
    const moved = join(folder, 'images', 'Figure.md');
    const relinked = FIGURE.replace('<shelf photos/raw one.png>', '<../shelf%20photos/raw%20one.png>');
    // The note is moved first, then its links are written anew.
    await until(() => existsSync(moved) && readFileSync(moved, 'utf8') === relinked, 10000, 'the note was not moved with its link');
  });
});

describe('pasted and dropped files between two paragraphs', () => {
  const TEXT = 'Alpha para.\n\nBeta para.\n';
  let app;
  let folder;
  let note;
  let incoming;

  before(async () => {
    const dataHome = freshDataHome();
    const root = join(dataHome, 'Notes');
    folder = join(root, 'Min');
    note = join(folder, 'Drop.md');
    write(note, TEXT);
    incoming = join(dataHome, 'incoming');
    write(join(incoming, 'pasted.png'), PNG);
    write(join(incoming, 'dropped pic.png'), PNG);
    write(join(incoming, 'a folder', 'inside.txt'), 'x');
    const dataDir = appDataDir(dataHome);
    writeJson(join(dataDir, 'folder-roots.json'), [root]);
    writeJson(join(dataDir, 'app-state.json'), { activeFolder: folder, activeFile: note, dismissedReleaseNotesVersions: [RELEASE_NOTES_VERSION] });
    app = await launchApp({ dataHome });
    await waitForMainWindowFocus();
    await waitFor(
      app,
      `const surface = document.querySelector('.milkdown-host .ProseMirror');
       return surface?.getAttribute('contenteditable') === 'true' && surface.textContent.includes('Beta para.');`,
      'an editable note',
      20000,
    );
  });

  after(async () => {
    await app?.stop();
  });

  /** The caret at the end of the paragraph that reads `text`. */
  const caretAfter = (text) =>
    placeSelection(
      app,
      `const node = [...surface.querySelectorAll('p')].find((p) => p.textContent === args[0]).firstChild;
       const range = document.createRange();
       range.setStart(node, node.data.length);
       range.collapse(true);
       return range;`,
      text,
    );

  /** Runs `step` while another program holds the picture of `file` on the clipboard. */
  async function withClipboardImage(file, step) {
    const owner = spawn(clipboardImage, [file], { stdio: ['ignore', 'pipe', 'inherit'] });
    const exited = new Promise((resolve) => owner.once('exit', resolve));
    try {
      await new Promise((resolve, reject) => {
        owner.stdout.once('data', resolve);
        owner.once('exit', () => reject(new Error('the clipboard owner ended')));
      });
      await step();
    } finally {
      owner.kill();
      await exited;
    }
  }

  /** Width and height of a PNG file. */
  const pngSize = (path) => {
    const bytes = readFileSync(path);
    assert.equal(bytes.subarray(0, 8).toString('latin1'), '\x89PNG\r\n\x1a\n', `${path} is no PNG`);
    return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
  };

  it('saves pasted pictures beside the note and links them as a drop does', async () => {
    await withClipboardImage(join(incoming, 'pasted.png'), async () => {
      await caretAfter('Alpha para.');
      xdotool('key', 'Return', 'ctrl+v');
      await answerDialog(app, 'image-folder-name', 'images');
      let saved = await waitForFile(note, (text) => text.includes('](images/image.png)'), 'the paste');
      assert.equal(saved, 'Alpha para.\n\n![image](images/image.png)\n\nBeta para.\n');
      // A second picture takes the next free name.
      xdotool('key', 'Return', 'ctrl+v');
      await answerDialog(app, 'image-folder-name', 'images');
      saved = await waitForFile(note, (text) => text.includes('](images/image%202.png)'), 'the second paste');
      assert.equal(saved, 'Alpha para.\n\n![image](images/image.png)\n\n![image](images/image%202.png)\n\nBeta para.\n');
    });
    assert.deepEqual(pngSize(join(folder, 'images', 'image.png')), [1, 1]);
    assert.deepEqual(pngSize(join(folder, 'images', 'image 2.png')), [1, 1]);
    const shown = await waitFor(
      app,
      `const images = [...document.querySelectorAll('.ProseMirror img.visual-editor-image-node')];
       return images.length === 2 && images.every((img) => img.complete && img.naturalWidth > 0) && images.map((img) => new URL(img.src).searchParams.get('src'));`,
      'the pasted pictures shown',
    );
    assert.deepEqual(shown, ['images/image.png', 'images/image%202.png']);
  });

  it('drops a picture between two paragraphs without an empty line the user did not type', async () => {
    const before = readFileSync(note, 'utf8');
    const target = await screenPoint(app, '.ProseMirror p', 0.5, 0.3, 'Beta para.');
    await dropFiles(app, [join(incoming, 'dropped pic.png')], target, () => answerDialog(app, 'image-folder-name', 'images'));
    const saved = await waitForFile(note, (text) => text.includes('](images/dropped%20pic.png)'), 'the drop');
    assert.equal(saved, before.replace('\n\nBeta para.', '\n\n![dropped pic](images/dropped%20pic.png)\n\nBeta para.'));
    assert.deepEqual(readFileSync(join(folder, 'images', 'dropped pic.png')), PNG);
    // Nor does the editor show an empty paragraph around it, which a later edit would write.
    const blocks = await app.driver.executeScript(
      `return [...document.querySelector('.milkdown-host .ProseMirror').children].map((b) => b.querySelector('img.visual-editor-image-node')?.alt ?? b.textContent);`,
    );
    assert.deepEqual(blocks.slice(-2), ['dropped pic', 'Beta para.']);
    assert.ok(!blocks.includes(''), JSON.stringify(blocks));
  });

  it('refuses a dropped folder with the reason and leaves the note as it was', async () => {
    const { driver } = app;
    const before = readFileSync(note, 'utf8');
    const blocksNow = () =>
      driver.executeScript(`return [...document.querySelector('.milkdown-host .ProseMirror').children].map((b) => b.querySelector('img.visual-editor-image-node')?.alt ?? b.textContent);`);
    const blocks = await blocksNow();
    const target = await screenPoint(app, '.ProseMirror p', 0.5, 0.3, 'Beta para.');
    let alert = '';
    await dropFiles(app, [join(incoming, 'a folder')], target, async () => {
      await answerDialog(app, 'attachment-folder-name', 'attachments');
      await driver.wait(driverUntil.alertIsPresent(), 10000, 'no alert');
      const shown = await driver.switchTo().alert();
      alert = await shown.getText();
      await shown.accept();
    });
    assert.equal(alert, 'Could not insert file. Only files can be attached to notes.');
    assert.deepEqual(await blocksNow(), blocks);
    assert.equal(readFileSync(note, 'utf8'), before);
    assert.ok(!existsSync(join(folder, 'attachments', 'a folder')));
  });
});
