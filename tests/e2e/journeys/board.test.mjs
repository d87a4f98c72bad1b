// The board view and the page's own drags, with real pointer input: a card dragged to another lane
// moves its file, a card dragged within its lane stores the manual order, a press that moves less
// than the threshold only opens the note, folders dragged among their siblings change only the
// stored child order, a folder dropped on its own child stays, and Markdown files dropped from
// another application are imported by copy and by move after the import dialog.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { Origin } from 'selenium-webdriver/lib/input.js';
import {
  appDataDir,
  binary,
  dragSourceWindow,
  element,
  freshDataHome,
  invoke,
  launchApp,
  mainWindowId,
  pause,
  pointerDrag,
  RELEASE_NOTES_VERSION,
  VISUAL_SURFACE,
  waitForMainWindowFocus,
  writeJson,
  xdotool,
} from '../harness.mjs';

const dragSource = join(binary, '..', 'e2e_drag_source');

function writeNote(path, text, order) {
  mkdirSync(join(path, '..'), { recursive: true });
  writeFileSync(path, text);
  const when = new Date('2026-03-01T10:00:00Z').getTime() / 1000 + order * 60;
  utimesSync(path, when, when);
}

async function waitFor({ driver }, script, what, ...args) {
  let value;
  await driver.wait(
    async () => {
      value = await driver.executeScript(script, ...args);
      return Boolean(value);
    },
    8000,
    `${what} did not happen`,
  );
  return value;
}

/** The board as lines: "lane: card, card" with "*" after the open note. */
function boardLines({ driver }) {
  return driver.executeScript(`
    return [...document.querySelectorAll('.jira-lane')].map((lane) =>
      lane.querySelector('.jira-lane-title').textContent + ': ' +
      [...lane.querySelectorAll('.jira-card')].map((card) =>
        card.querySelector('.jira-card-title').textContent.trim() + (card.classList.contains('is-active') ? ' *' : '')).join(', '));`);
}

/**
 * Holds the page's shell and every card but `moved` by identity, for `expectPatched`: a card move
 * patches the board, so a full render (which draws them all anew) shows there.
 */
function holdElements({ driver }, moved) {
  return driver.executeScript(
    `window.heldElements = { shell: document.querySelector('main.shell'), cards: [...document.querySelectorAll('.jira-card')].filter((card) => !card.textContent.includes(arguments[0])) };`,
    moved,
  );
}

/** The held shell and cards that are no longer the ones drawn (none when the board was patched). */
function redrawnElements({ driver }) {
  return driver.executeScript(`
    const { shell, cards } = window.heldElements;
    return [...(shell === document.querySelector('main.shell') ? [] : ['main.shell']), ...cards.filter((card) => !card.isConnected).map((card) => card.textContent.trim())];`);
}

/** A click with real X input at the element's left part (modifier keys held by xdotool apply). */
async function clickAt({ driver }, selector, text) {
  const box = await driver.executeScript(
    `const el = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.includes(arguments[1]));
     const r = el.getBoundingClientRect();
     return { x: Math.round(r.left + Math.min(r.width / 2, 60)), y: Math.round(r.top + r.height / 2), innerHeight: window.innerHeight };`,
    selector,
    text,
  );
  const id = mainWindowId();
  const [, height] = xdotool('getwindowgeometry', id).match(/Geometry: \d+x(\d+)/);
  xdotool('mousemove', '--window', id, String(box.x), String(box.y + Number(height) - box.innerHeight), 'click', '1');
}

function visibleWindows() {
  try {
    return xdotool('search', '--onlyvisible', '--name', '^Kestova$').split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

/** Right-clicks an element with real input, waits for the native menu, then presses `keys`. */
async function nativeMenu(app, selector, text, keys) {
  const before = visibleWindows();
  const box = await app.driver.executeScript(
    `const el = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.includes(arguments[1]));
     const r = el.getBoundingClientRect();
     return { x: Math.round(r.left + Math.min(r.width / 2, 60)), y: Math.round(r.top + r.height / 2), innerHeight: window.innerHeight };`,
    selector,
    text,
  );
  const id = mainWindowId();
  const [, height] = xdotool('getwindowgeometry', id).match(/Geometry: \d+x(\d+)/);
  xdotool('mousemove', '--window', id, String(box.x), String(box.y + Number(height) - box.innerHeight), 'click', '3');
  await app.driver.wait(async () => visibleWindows().length > before.length, 5000, 'the menu did not open');
  for (const key of keys) xdotool('key', key);
}

async function metadata(app) {
  const answer = await invoke(app, 'get_metadata');
  assert.equal(answer.ok, true, answer.error);
  return answer.value;
}

describe('board and drags', () => {
  let app;
  let root;
  let dataHome;
  let dataDir;

  before(async () => {
    dataHome = freshDataHome();
    dataDir = appDataDir(dataHome);
    root = join(dataHome, 'Notes');
    writeNote(join(root, 'Board', 'Loose.md'), '# Loose\n', 1);
    writeNote(join(root, 'Board', 'Todo', 'Apple.md'), '# Apple\n', 5);
    writeNote(join(root, 'Board', 'Todo', 'Banana.md'), '# Banana\n', 4);
    writeNote(join(root, 'Board', 'Todo', 'Cherry.md'), '# Cherry\n', 3);
    writeNote(join(root, 'Board', 'Done', 'Date.md'), '# Date\n', 2);
    writeNote(join(root, 'Folders', 'One', 'first.md'), '# first\n', 1);
    writeNote(join(root, 'Folders', 'One', 'Child', 'inner.md'), '# inner\n', 1);
    writeNote(join(root, 'Folders', 'Three', 'third.md'), '# third\n', 1);
    writeNote(join(root, 'Folders', 'Two', 'second.md'), '# second\n', 1);
    writeNote(join(dataHome, 'Other', 'elsewhere.md'), '# elsewhere\n', 1);
    writeJson(join(dataDir, 'folder-roots.json'), [root, join(dataHome, 'Other')]);
    // The editor hidden: the board takes the window's width, so every lane is in view.
    // The state is written here, so the release notes are marked as seen here too: their modal
    // splash would otherwise take every press meant for the board.
    writeJson(join(dataDir, 'app-state.json'), {
      jiraEditorHidden: true,
      tutorialCollapsed: true,
      dismissedReleaseNotesVersions: [RELEASE_NOTES_VERSION],
    });
    writeJson(join(dataDir, 'notes-metadata.json'), { folders: { [join(root, 'Board')]: { jiraView: true } }, notes: {} });
    app = await launchApp({ dataHome });
    await waitFor(app, `return document.querySelector('.tree-item') !== null`, 'the folder bar', 60000);
    await waitForMainWindowFocus();
    await app.driver.executeScript(
      `[...document.querySelectorAll('.tree-item')].find((e) => e.textContent.includes('Board')).click();`,
    );
    await waitFor(app, `return document.querySelectorAll('.jira-card').length === 5`, 'the board');
  });

  after(async () => {
    await app?.stop();
  });

  it('shows the unassigned lane first, then the subfolders', async () => {
    assert.deepEqual(await boardLines(app), ['Unassigned: Loose', 'Done: Date', 'Todo: Apple, Banana, Cherry']);
  });

  it('opens a note pressed and released within the threshold, moving nothing', async () => {
    const card = await element(app, '.jira-card', 'Banana');
    const actions = app.driver.actions({ async: true });
    await actions.move({ origin: card }).press().move({ origin: Origin.POINTER, x: 3, y: 0 }).release().perform();
    await waitFor(app, `return document.querySelector('.jira-card.is-active')?.textContent.includes('Banana')`, 'Banana opened');
    assert.ok(existsSync(join(root, 'Board', 'Todo', 'Banana.md')));
    assert.deepEqual(await boardLines(app), ['Unassigned: Loose', 'Done: Date', 'Todo: Apple, Banana *, Cherry']);
  });

  it('stores the manual order when a card moves within its lane', async () => {
    const cherry = await element(app, '.jira-card', 'Cherry');
    const apple = await element(app, '.jira-card', 'Apple');
    await holdElements(app, 'Cherry');
    await pointerDrag(app, cherry, apple, { toY: -12 });
    await waitFor(app, `return document.querySelector('.jira-lane:last-child .jira-card')?.textContent.includes('Cherry')`, 'the new order');
    assert.deepEqual(await redrawnElements(app), []);
    assert.deepEqual(await boardLines(app), ['Unassigned: Loose', 'Done: Date', 'Todo: Cherry, Apple, Banana *']);
    const todo = join(root, 'Board', 'Todo');
    const stored = (await metadata(app)).folders[todo];
    assert.deepEqual(stored.noteOrder, ['Cherry', 'Apple', 'Banana'].map((name) => join(todo, `${name}.md`)));
  });

  it('moves the file when a card moves to another lane', async () => {
    const apple = await element(app, '.jira-card', 'Apple');
    const done = await element(app, '.jira-lane', 'Done');
    await holdElements(app, 'Apple');
    await app.driver
      .actions({ async: true })
      .move({ origin: apple })
      .press()
      .move({ origin: Origin.POINTER, x: 0, y: 8, duration: 30 })
      .move({ origin: done, x: 0, y: 60, duration: 100 })
      .perform();
    // Under the pointer: a copy of the card, the lane marked, the card itself faded.
    const marks = await app.driver.executeScript(`
      const preview = document.querySelector('.note-drag-preview');
      const box = preview.getBoundingClientRect();
      const lane = document.querySelector('.jira-lane.is-note-drop-target .jira-lane-title');
      return { fixed: getComputedStyle(preview).position, narrow: box.width > 0 && box.width <= 300,
        lane: lane && lane.textContent, dragging: document.querySelector('.is-dragging-note').textContent.includes('Apple'),
        path: preview.hasAttribute('data-file') }`);
    assert.deepEqual(marks, { fixed: 'fixed', narrow: true, lane: 'Done', dragging: true, path: false });
    await app.driver.actions({ async: true }).move({ origin: done, x: 1, y: 60, duration: 20 }).release().perform();
    await waitFor(app, `return [...document.querySelectorAll('.jira-lane')][1]?.textContent.includes('Apple')`, 'the card in Done');
    assert.ok(existsSync(join(root, 'Board', 'Done', 'Apple.md')));
    assert.ok(!existsSync(join(root, 'Board', 'Todo', 'Apple.md')));
    assert.deepEqual(await boardLines(app), ['Unassigned: Loose', 'Done: Date, Apple', 'Todo: Cherry, Banana *']);
    assert.deepEqual(await redrawnElements(app), []);
    const stored = (await metadata(app)).folders;
    assert.deepEqual(stored[join(root, 'Board', 'Done')].noteOrder, ['Date', 'Apple'].map((name) => join(root, 'Board', 'Done', `${name}.md`)));
  });

  it('reorders a folder among its siblings, changing only the stored child order', async () => {
    const folders = join(root, 'Folders');
    const three = await element(app, '.tree-item', 'Three');
    const one = await element(app, '.tree-item[data-depth="2"]', 'One');
    await pointerDrag(app, three, one, { toY: -6 });
    await waitFor(
      app,
      `return [...document.querySelectorAll('.tree-item[data-depth="2"]')].map((e) => e.textContent).join(' ').match(/Three.*One.*Two/)`,
      'the new order',
    );
    const stored = (await metadata(app)).folders[folders];
    assert.deepEqual(stored.childFolderOrder, ['Three', 'One', 'Two'].map((name) => join(folders, name)));
    assert.deepEqual(readdirSync(folders).sort(), ['One', 'Three', 'Two']);
  });

  it('leaves a folder dropped on its own child where it is', async () => {
    const one = await element(app, '.tree-item[data-depth="2"]', 'One');
    const child = await element(app, '.tree-item', 'Child');
    const actions = app.driver.actions({ async: true });
    await actions.move({ origin: one }).press().move({ origin: Origin.POINTER, x: 0, y: 8, duration: 30 }).move({ origin: child, duration: 100 }).perform();
    // The drag runs, but its own child is no place for the folder.
    assert.deepEqual(
      await app.driver.executeScript(`return [...document.querySelectorAll('.is-dragging-folder, .is-folder-drop-target, .drop-before, .drop-after')].map((e) => e.className)`),
      ['tree-item is-dragging-folder'],
    );
    await app.driver.actions({ async: true }).release().perform();
    await waitFor(app, `return document.querySelector('.is-dragging-folder') === null`, 'the drag ended');
    assert.ok(existsSync(join(root, 'Folders', 'One', 'Child', 'inner.md')));
    assert.deepEqual(readdirSync(join(root, 'Folders')).sort(), ['One', 'Three', 'Two']);
  });

  /** Drags `files` from another application onto the element, then answers the import dialog. */
  async function dropFiles(files, selector, text, choice) {
    const box = await app.driver.executeScript(
      `const el = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.includes(arguments[1]));
       const r = el.getBoundingClientRect();
       return { x: Math.round(r.left + 40), y: Math.round(r.top + r.height / 2), innerHeight: window.innerHeight };`,
      selector,
      text,
    );
    const to = mainWindowId();
    const [, height] = xdotool('getwindowgeometry', to).match(/Geometry: \d+x(\d+)/);
    const top = Number(height) - box.innerHeight;
    const source = spawn(dragSource, files, { stdio: 'ignore' });
    const exited = new Promise((resolve) => source.once('exit', resolve));
    try {
      const from = await dragSourceWindow();
      xdotool('mousemove', '--window', from, '50', '50');
      xdotool('mousedown', '1');
      for (let i = 0; i < 6; i++) {
        xdotool('mousemove_relative', '15', '10');
        await pause(30);
      }
      for (const dy of [0, 2]) {
        xdotool('mousemove', '--window', to, String(box.x), String(box.y + top + dy));
        await pause(150);
      }
      xdotool('mouseup', '1');
      const title = await waitFor(app, `return document.querySelector('.import-dialog h2')?.textContent`, 'the import dialog');
      await app.driver.executeScript(`document.querySelector(arguments[0]).click();`, choice === 'copy' ? '.import-copy' : '.import-move');
      return title;
    } finally {
      source.kill();
      // The drag source took the keyboard focus when it opened: keys pressed after the drop
      // belong to the main window once the window manager has handed the focus back.
      await exited;
      await waitForMainWindowFocus();
    }
  }

  it('imports dropped Markdown files into a folder by copy and by move', async () => {
    const inbox = join(dataHome, 'incoming');
    const copied = [join(inbox, 'Upper.MD'), join(inbox, 'picture.png'), join(inbox, 'lower.md')];
    for (const file of copied) writeNote(file, '# dropped\n', 1);
    const title = await dropFiles(copied, '.tree-item', 'Two', 'copy');
    assert.equal(title, 'Import 2 Markdown files?');
    await waitFor(app, `return document.querySelector('.app-toast')?.textContent === 'Copied 2 Markdown files.'`, 'the copy toast');
    const two = join(root, 'Folders', 'Two');
    assert.deepEqual(readdirSync(two).sort(), ['Upper.MD', 'lower.md', 'second.md'].sort());
    assert.ok(copied.every((file) => existsSync(file)));

    const moved = [join(inbox, 'Moved.md')];
    writeNote(moved[0], '# moved\n', 1);
    assert.equal(await dropFiles(moved, '.tree-item', 'Three', 'move'), 'Import 1 Markdown file?');
    await waitFor(app, `return document.querySelector('.app-toast')?.textContent === 'Moved 1 Markdown file.'`, 'the move toast');
    assert.ok(existsSync(join(root, 'Folders', 'Three', 'Moved.md')));
    assert.ok(!existsSync(moved[0]));
  });

  it('walks the cards with the arrow keys, opening each', async () => {
    await app.driver.executeScript(`[...document.querySelectorAll('.jira-card')].find((e) => e.textContent.includes('Date')).click();`);
    await waitFor(app, `return document.activeElement?.matches('.jira-card.is-active') && document.activeElement.textContent.includes('Date')`, 'Date focused');
    const active = (name) => waitFor(app, `return document.querySelector('.jira-card.is-active')?.textContent.includes(arguments[0]) && document.activeElement?.classList.contains('is-active')`, `${name} open`, name);
    await waitForMainWindowFocus();
    xdotool('key', 'Down');
    await active('Apple');
    xdotool('key', 'Right');
    await active('Banana');
    xdotool('key', 'Left');
    await active('Apple');
    xdotool('key', 'ctrl+Left');
    await waitFor(app, `return document.activeElement?.matches('.tree-item.is-active')`, 'the board folder focused');
  });

  it('moves a lane with its arrow button and stores the lane order', async () => {
    await app.driver.executeScript(`[...document.querySelectorAll('.jira-lane')].find((e) => e.querySelector('.jira-lane-title').textContent === 'Todo').querySelector('[data-jira-lane-move="left"]').click();`);
    await waitFor(app, `return [...document.querySelectorAll('.jira-lane-title')].map((e) => e.textContent).join() === 'Unassigned,Todo,Done'`, 'the lane moved');
    const board = join(root, 'Board');
    const stored = (await metadata(app)).folders[board];
    assert.deepEqual(stored.jiraLaneOrder, [`${board}::unassigned`, join(board, 'Todo'), join(board, 'Done')]);
  });

  it('widens the lanes from the layout menu, which stays open until Escape', async () => {
    await app.driver.executeScript(`document.querySelector('.jira-layout-button').click();`);
    await waitFor(app, `return document.querySelector('.jira-layout-menu') !== null`, 'the layout menu');
    await app.driver.executeScript(`document.querySelector('[data-jira-lane-width="large"]').click();`);
    await waitFor(app, `return document.querySelector('.jira-lane')?.getBoundingClientRect().width === 436`, 'wide lanes');
    assert.ok(await app.driver.executeScript(`return document.querySelector('.jira-layout-menu .settings-menu-row-help').textContent === 'Large'`));
    xdotool('key', 'Escape');
    await waitFor(app, `return document.querySelector('.jira-layout-menu') === null`, 'the menu closed');
  });

  it('brings the hidden editor back at its minimum width', async () => {
    await app.driver.executeScript(`document.querySelector('.jira-editor-reveal').click();`);
    await waitFor(app, `return document.querySelector('.jira-editor-reveal') === null`, 'the editor shown');
    const width = await app.driver.executeScript(`return Math.round(document.querySelector('.lane-editor').getBoundingClientRect().width)`);
    assert.equal(width, 290);
  });

  it('shows the strip that brings the editor back as soon as the board is dragged over the editor', async () => {
    const handle = await app.driver.findElement({ css: '.lane-resizer-list' });
    await app.driver
      .actions({ async: true })
      .move({ origin: handle })
      .press()
      .move({ origin: Origin.POINTER, x: 10, y: 0, duration: 50 })
      .move({ origin: Origin.POINTER, x: 30, y: 0, duration: 50 })
      .release()
      .perform();
    await waitFor(app, `return document.querySelector('.lane-editor').getBoundingClientRect().width === 0`, 'the editor hidden');
    await waitFor(app, `return document.querySelector('.jira-editor-reveal')?.getBoundingClientRect().width > 0`, 'the strip shown');
    await app.driver.executeScript(`document.querySelector('.jira-editor-reveal').click();`);
    await waitFor(app, `return Math.round(document.querySelector('.lane-editor').getBoundingClientRect().width) === 290`, 'the editor back');
  });

  it('resizes the folder lane no wider than 520 px', async () => {
    const handle = await app.driver.findElement({ css: '.lane-resizer-tree' });
    const actions = app.driver.actions({ async: true });
    await actions.move({ origin: handle }).press().move({ origin: Origin.POINTER, x: 100, y: 0, duration: 50 }).move({ origin: Origin.POINTER, x: 300, y: 0, duration: 50 }).release().perform();
    await waitFor(app, `return Math.round(document.querySelector('.lane-tree').getBoundingClientRect().width) === 520`, 'the clamped width');
    assert.equal(await app.driver.executeScript(`return document.body.classList.contains('is-resizing-lanes')`), false);
  });

  it('moves the selected notes of the list onto a folder of the folder bar', async () => {
    await app.driver.executeScript(`[...document.querySelectorAll('.tree-item')].find((e) => e.textContent.includes('Two')).click();`);
    await waitFor(app, `return document.querySelectorAll('.file-list .file-item').length === 3`, 'the folder listed');
    await clickAt(app, '.file-item', 'second');
    await waitFor(app, `return document.querySelector('.file-item.is-active')?.textContent.includes('second')`, 'the first opened');
    xdotool('keydown', 'ctrl');
    await clickAt(app, '.file-item', 'Upper');
    xdotool('keyup', 'ctrl');
    await waitFor(app, `return document.querySelectorAll('.file-item.is-selected').length === 2`, 'two selected');
    const second = await element(app, '.file-item', 'Upper');
    const one = await element(app, '.tree-item[data-depth="2"]', 'One');
    await pointerDrag(app, second, one);
    await waitFor(app, `return document.querySelectorAll('.file-list .file-item').length === 1`, 'the notes moved');
    assert.deepEqual(readdirSync(join(root, 'Folders', 'One')).filter((name) => name.endsWith('.md') || name.endsWith('.MD')).sort(), ['Upper.MD', 'first.md', 'second.md']);
  });

  it('reorders the roots when a root is dragged above another', async () => {
    const other = await element(app, '.tree-item[data-depth="0"]', 'Other');
    const notes = await element(app, '.tree-item[data-depth="0"]', 'Notes');
    await pointerDrag(app, other, notes, { toY: -6 });
    await waitFor(app, `return [...document.querySelectorAll('.tree-item[data-depth="0"]')].map((e) => e.querySelector('.tree-item-name').textContent).join().startsWith('Other')`, 'the new order');
    assert.deepEqual(JSON.parse(readFileSync(join(dataDir, 'folder-roots.json'), 'utf8')), [join(dataHome, 'Other'), root]);
  });

  it('switches a folder to the board and back from its folder menu', async () => {
    await app.driver.executeScript(`[...document.querySelectorAll('.tree-item[data-depth="1"]')].find((e) => e.textContent.includes('Folders')).click();`);
    await waitFor(app, `return document.querySelector('.tree-item.is-active')?.textContent.includes('Folders')`, 'the folder opened');
    // Subfolder menu: the board switch comes first.
    await nativeMenu(app, '.tree-item[data-depth="1"]', 'Folders', ['Down', 'Return']);
    await waitFor(app, `return document.querySelector('.jira-board') !== null`, 'the board');
    // No notes directly inside: no "Unassigned" lane; cards by their titles, newest first.
    assert.deepEqual(await boardLines(app), ['One: dropped, first, second', 'Three: moved, third', 'Two: dropped']);
    await nativeMenu(app, '.tree-item[data-depth="1"]', 'Folders', ['Down', 'Return']);
    await waitFor(app, `return document.querySelector('.jira-board') === null && document.querySelector('.file-list') !== null`, 'the list');
  });

  it('gives the page the first press after a native menu took the right button\'s release', async () => {
    // The menu grabs the pointer on the press, so the release reaches the menu, not the page.
    const before = visibleWindows();
    const box = await app.driver.executeScript(
      `const el = [...document.querySelectorAll('.tree-item[data-depth="1"]')].find((e) => e.textContent.includes('Folders'));
       const r = el.getBoundingClientRect();
       return { x: Math.round(r.left + Math.min(r.width / 2, 60)), y: Math.round(r.top + r.height / 2), innerHeight: window.innerHeight };`,
    );
    const id = mainWindowId();
    const [, height] = xdotool('getwindowgeometry', id).match(/Geometry: \d+x(\d+)/);
    xdotool('mousemove', '--window', id, String(box.x), String(box.y + Number(height) - box.innerHeight), 'mousedown', '3');
    await app.driver.wait(async () => visibleWindows().length > before.length, 5000, 'the menu did not open');
    xdotool('mouseup', '3');
    xdotool('key', 'Escape');
    await app.driver.wait(async () => visibleWindows().length === before.length, 5000, 'the menu did not close');
    await app.driver.executeScript(`window.pressesSeen = []; document.addEventListener('pointerdown', (event) => window.pressesSeen.push(event.button), { capture: true, once: true });`);
    const item = await element(app, '.tree-item[data-depth="1"]', 'Folders');
    await app.driver.actions({ async: true }).move({ origin: item }).press().release().perform();
    await waitFor(app, `return window.pressesSeen.length === 1 && window.pressesSeen[0] === 0`, 'the press seen by the page');
  });

  it('creates a note first in its lane', async () => {
    await app.driver.executeScript(`[...document.querySelectorAll('.tree-item')].find((e) => e.textContent.includes('Board')).click();`);
    await waitFor(app, `return document.querySelector('.jira-board') !== null`, 'the board');
    const done = join(root, 'Board', 'Done');
    const before = readdirSync(done);
    await app.driver.executeScript(
      `[...document.querySelectorAll('.jira-lane')].find((e) => e.querySelector('.jira-lane-title').textContent === 'Done').querySelector('.jira-create-note').click();`,
    );
    await waitFor(app, `return document.querySelectorAll('.jira-card').length === 6`, 'the new card');
    const created = readdirSync(done).filter((name) => !before.includes(name));
    assert.equal(created.length, 1);
    const stored = (await metadata(app)).folders[done];
    assert.equal(stored.noteOrder[0], join(done, created[0]));
  });

  it('moves the open note\'s card within its lane, the page and the note\'s editor kept', async () => {
    await app.driver.executeScript(`[...document.querySelectorAll('.jira-card')].find((e) => e.textContent.includes('Cherry')).click();`);
    await waitFor(app, `return document.querySelector('.jira-card.is-active')?.textContent.includes('Cherry') && document.querySelector('${VISUAL_SURFACE}')?.textContent.includes('Cherry')`, 'Cherry opened');
    // The editor takes most of the window: the lane is brought into view, its cards' middles the cards' own.
    const { from, to } = await waitFor(
      app,
      `const card = (name) => [...document.querySelectorAll('.jira-card')].find((e) => e.textContent.includes(name));
       card('Cherry').scrollIntoView({ block: 'nearest', inline: 'start' });
       const middle = (element) => {
         const box = element.getBoundingClientRect();
         const point = { x: Math.round(box.left + Math.min(box.width / 2, 120)), y: Math.round(box.top + box.height / 2) };
         return element.contains(document.elementFromPoint(point.x, point.y)) ? point : null;
       };
       const [from, to] = [middle(card('Cherry')), middle(card('Banana'))];
       return from && to && { from, to: { x: to.x, y: to.y + 12 } };`,
      'both cards in view',
    );
    await holdElements(app, 'Cherry');
    await app.driver.executeScript(`window.heldEditor = document.querySelector('${VISUAL_SURFACE}');`);
    const actions = app.driver.actions({ async: true });
    actions.move({ origin: Origin.VIEWPORT, ...from }).press();
    for (const step of [2, 4, 8]) actions.move({ origin: Origin.VIEWPORT, x: from.x, y: from.y + step, duration: 20 });
    actions.move({ origin: Origin.VIEWPORT, ...to, duration: 120 }).move({ origin: Origin.VIEWPORT, x: to.x + 1, y: to.y, duration: 20 }).release();
    await actions.perform();
    await waitFor(app, `return [...document.querySelectorAll('.jira-lane')].find((e) => e.textContent.includes('Banana'))?.lastElementChild?.textContent.includes('Cherry')`, 'Cherry after Banana');
    assert.deepEqual(await boardLines(app), ['Unassigned: Loose', 'Todo: Banana, Cherry *', 'Done: Untitled, Date, Apple']);
    const todo = join(root, 'Board', 'Todo');
    assert.deepEqual((await metadata(app)).folders[todo].noteOrder, ['Banana', 'Cherry'].map((name) => join(todo, `${name}.md`)));
    assert.deepEqual(await redrawnElements(app), []);
    assert.equal(await app.driver.executeScript(`return window.heldEditor === document.querySelector('${VISUAL_SURFACE}') && window.heldEditor.isConnected`), true);
  });

  it('leaves the focus on the first root shown after a folder is deleted from its menu, the tutorial folded', async () => {
    mkdirSync(join(root, 'Scrap'));
    await waitFor(app, `return [...document.querySelectorAll('.tree-item[data-depth="1"]')].some((e) => e.textContent.includes('Scrap'))`, 'the new folder');
    // Subfolder menu: board switch, favourite, rename, delete.
    await nativeMenu(app, '.tree-item[data-depth="1"]', 'Scrap', ['Down', 'Down', 'Down', 'Down', 'Return']);
    await waitFor(app, `return document.querySelector('.input-dialog .dialog-confirm') !== null`, 'the confirmation');
    await app.driver.executeScript(`document.querySelector('.input-dialog .dialog-confirm').click();`);
    await waitFor(app, `return ![...document.querySelectorAll('.tree-item')].some((e) => e.textContent.includes('Scrap'))`, 'the folder deleted');
    const focused = await waitFor(app, `return document.activeElement?.matches('.tree-item') ? decodeURIComponent(document.activeElement.dataset.folder) : null`, 'the focus on a folder');
    assert.equal(focused, join(dataHome, 'Other'));
    assert.ok(!existsSync(join(root, 'Scrap')));
  });
});
