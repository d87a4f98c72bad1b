// The folder bar and the note list on a real notes folder: folders and notes shown as written,
// folders created, renamed and deleted through the folder menu (with the name checks, a leading
// dot refused by the page and by the back end), notes renamed and deleted, search with its
// minimum and debounce, sort modes with pinned notes first, the tag and priority menus writing
// the metadata, favourites, a renamed folder keeping its notes' tags, its collapsed children and
// its open note in the editor, and a folder changed outside the app.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { until } from 'selenium-webdriver';
import { appDataDir, element, freshDataHome, invoke, launchApp, mainWindowId, pause, pointerDrag, selectText, waitForMainWindowFocus, writeJson, xdotool } from '../harness.mjs';

/** Writes a note with a fixed modification time (seconds after a fixed day). */
function writeNote(path, text, order) {
  mkdirSync(join(path, '..'), { recursive: true });
  writeFileSync(path, text);
  const when = new Date('2026-03-01T10:00:00Z').getTime() / 1000 + order * 60;
  utimesSync(path, when, when);
}

/** Waits until `script` (a function body run in the page) answers something truthy; answers it. */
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

/** Waits until `read()` answers a value deep-equal to `expected`; fails with the last answer. */
async function eventually(read, expected, timeout = 8000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await read();
    try {
      assert.deepEqual(value, expected);
      return;
    } catch (error) {
      if (Date.now() > deadline) throw error;
    }
    await pause(50);
  }
}

/** The folder bar as lines: depth, name, counts, and marks. */
function treeLines({ driver }) {
  return driver.executeScript(`
    return [...document.querySelectorAll('.tree .tree-item, .tree .favorite-item, .tree .tree-section-heading, .tree .tree-empty')].map((el) => {
      if (el.classList.contains('tree-item')) {
        const marks = (el.classList.contains('is-active') ? '*' : '') + (el.getAttribute('aria-expanded') === 'false' && el.querySelector('button.tree-item-disclosure') ? '+' : '');
        return '  '.repeat(Number(el.dataset.depth)) + el.querySelector('.tree-item-name > span').textContent + ' ' + el.querySelector('.tree-item-counts').textContent + marks;
      }
      if (el.classList.contains('favorite-item')) return '★ ' + el.textContent;
      return '[' + el.textContent.trim() + ']';
    });`);
}

/** The note list as lines: headings in brackets, notes as their titles. */
function listLines({ driver }) {
  return driver.executeScript(`
    return [...document.querySelectorAll('.file-list .file-list-section, .file-list .file-item, .file-list .file-list-empty')].map((el) =>
      el.classList.contains('file-item') ? el.querySelector('.file-item-title').textContent.trim() + (el.classList.contains('is-active') ? ' *' : '') : '[' + el.textContent.trim() + ']');`);
}

const clickIn = ({ driver }, selector, text) =>
  driver.executeScript(
    `const el = [...document.querySelectorAll(arguments[0])].find((e) => arguments[1] === null || e.textContent.includes(arguments[1]));
     if (!el) throw new Error('nothing to click: ' + arguments[0] + ' ' + arguments[1]);
     el.click();`,
    selector,
    text ?? null,
  );

/** Real pointer input at the centre of the element: the native menus open where the pointer is. */
async function pointerAt({ driver }, selector, text, button = '1') {
  const box = await driver.executeScript(
    `const el = [...document.querySelectorAll(arguments[0])].find((e) => arguments[1] === null || e.textContent.includes(arguments[1]));
     const r = el.getBoundingClientRect();
     return { x: r.left + Math.min(r.width / 2, 60), y: r.top + r.height / 2, innerHeight: window.innerHeight };`,
    selector,
    text ?? null,
  );
  const id = mainWindowId();
  const [, height] = xdotool('getwindowgeometry', id).match(/Geometry: \d+x(\d+)/);
  const top = Number(height) - box.innerHeight;
  xdotool('mousemove', '--window', id, String(Math.round(box.x)), String(Math.round(box.y + top)), 'click', button);
}

function visibleWindows() {
  try {
    return xdotool('search', '--onlyvisible', '--name', '^Kestova$').split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

/** Right-clicks an element, waits for the native menu, then presses `keys`. */
async function nativeMenu(app, selector, text, keys, button = '3') {
  const before = visibleWindows();
  await pointerAt(app, selector, text, button);
  const deadline = Date.now() + 5000;
  while (visibleWindows().length <= before.length) {
    if (Date.now() > deadline) throw new Error('the menu did not open');
    await pause(50);
  }
  for (const key of keys) xdotool('key', key);
}

/** Answers the text of the alert that appears, and closes it. */
async function alertText({ driver }) {
  await driver.wait(until.alertIsPresent(), 5000, 'no alert');
  const alert = await driver.switchTo().alert();
  const text = await alert.getText();
  await alert.accept();
  return text;
}

/** Types into the open text dialog and confirms. */
async function answerDialog({ driver }, text) {
  await waitFor({ driver }, `return document.querySelector('.input-dialog input') !== null`, 'the text dialog');
  await driver.executeScript(
    `const input = document.querySelector('.input-dialog input');
     input.value = arguments[0];
     document.querySelector('.input-dialog .dialog-confirm').click();`,
    text,
  );
}

/** Confirms the open confirmation dialog; answers its title and message. */
async function confirmDialog({ driver }) {
  const text = await waitFor(
    { driver },
    `const d = document.querySelector('.input-dialog h2'); return d && [d.textContent, document.querySelector('.input-dialog p').textContent];`,
    'the confirmation',
  );
  await driver.executeScript(`document.querySelector('.input-dialog .dialog-confirm').click();`);
  return text;
}

const driver = (app) => app.driver;

async function metadata(app) {
  const answer = await invoke(app, 'get_metadata');
  assert.equal(answer.ok, true, answer.error);
  return answer.value;
}

describe('folder bar and note list', () => {
  let app;
  let root;

  before(async () => {
    const dataHome = freshDataHome();
    const dataDir = appDataDir(dataHome);
    root = join(dataHome, 'Notes');
    writeNote(join(root, 'Alpha.md'), '# Alpha\n\nfirst letter', 3);
    writeNote(join(root, 'Beta.md'), '# Beta\n\nsecond letter', 2);
    writeNote(join(root, 'Gamma 10.md'), 'Gamma ten alphabet', 1);
    writeNote(join(root, 'Gamma 9.md'), 'Gamma nine', 4);
    writeNote(join(root, 'R&D <x>', '<b>&.md'), '', 1);
    writeNote(join(root, 'Projects', 'Plan.md'), '# Plan\n', 1);
    writeNote(join(root, 'Projects', 'Deep', 'Idea.md'), '# Idea alpha\n', 1);
    mkdirSync(join(root, 'Empty'));
    writeJson(join(dataDir, 'folder-roots.json'), [root]);
    app = await launchApp({ dataHome });
    await waitFor(app, `return document.querySelector('.file-list .file-item.is-active') !== null`, 'the first note');
    await waitForMainWindowFocus();
  });

  after(async () => {
    await app?.stop();
  });

  it('shows the sections and folders with their counts and names exactly as written', async () => {
    await clickIn(app, '.tree-item', 'Notes');
    await waitFor(app, `return document.querySelectorAll('.file-list .file-item').length === 4 && document.querySelector('.file-list .file-item.is-active') !== null`, 'the root listed and its first note open');
    assert.deepEqual(await treeLines(app), [
      '[Tutorial]',
      'Tutorial 22 / 41',
      '  LaTeX 19 / 19',
      '[Notes]',
      'Notes 4 / 7*',
      '  Empty 0 / 0',
      '  Projects 1 / 2',
      '    Deep 1 / 1',
      '  R&D <x> 1 / 1',
    ]);
    // The list is painted before its first note is opened, so the open note's mark may follow.
    await eventually(() => listLines(app), ['Gamma nine *', 'Alpha', 'Beta', 'Gamma ten alphabet']);
    await clickIn(app, '.tree-item', 'R&D <x>');
    await waitFor(app, `return document.querySelector('.file-item.is-active .file-item-preview')?.textContent === '<b>&.md'`, 'the odd note open');
    // The title rule takes ">" for a quote mark; the file name beside it stays as written.
    assert.deepEqual(await listLines(app), ['<b & *']);
    await clickIn(app, '.tree-item', 'Notes');
    await waitFor(app, `return document.querySelectorAll('.file-list .file-item').length === 4 && document.querySelector('.file-list .file-item.is-active') !== null`, 'the root listed and its first note open');
  });

  it('hides empty folders on request', async () => {
    await clickIn(app, '.hide-empty-toggle');
    await waitFor(app, `return !document.querySelector('.tree').textContent.includes('Empty')`, 'hiding');
    await clickIn(app, '.hide-empty-toggle');
    await waitFor(app, `return document.querySelector('.tree').textContent.includes('Empty')`, 'showing');
  });

  it('creates, renames and deletes a folder through its menu, checking the name first', async () => {
    // Root menu: board, favourite, rename, remove, create.
    await nativeMenu(app, '.tree-item', 'Notes', ['Down', 'Down', 'Down', 'Down', 'Down', 'Return']);
    await answerDialog(app, 'a/b');
    assert.equal(await alertText(app), 'A folder name cannot contain / or \\.');
    await nativeMenu(app, '.tree-item', 'Notes', ['Down', 'Down', 'Down', 'Down', 'Down', 'Return']);
    await answerDialog(app, '..');
    assert.equal(await alertText(app), '“.” and “..” are reserved folder names.');
    await nativeMenu(app, '.tree-item', 'Notes', ['Down', 'Down', 'Down', 'Down', 'Down', 'Return']);
    await answerDialog(app, '   ');
    assert.equal(await alertText(app), 'A folder name cannot be empty.');
    // A folder whose name starts with a dot is hidden: the app would lose it and its notes.
    await nativeMenu(app, '.tree-item', 'Notes', ['Down', 'Down', 'Down', 'Down', 'Down', 'Return']);
    await answerDialog(app, '.hidden');
    assert.equal(await alertText(app), 'A folder name cannot start with a dot.');
    await nativeMenu(app, '.tree-item', 'Notes', ['Down', 'Down', 'Down', 'Down', 'Down', 'Return']);
    await answerDialog(app, 'Inbox');
    await waitFor(app, `return document.querySelector('.tree').textContent.includes('Inbox')`, 'the new folder');

    // Subfolder menu: board, favourite, rename, delete.
    await nativeMenu(app, '.tree-item', 'Inbox', ['Down', 'Down', 'Down', 'Return']);
    await answerDialog(app, '.hidden');
    assert.equal(await alertText(app), 'A folder name cannot start with a dot.');
    // The back end refuses it too, whoever asks.
    assert.deepEqual(await invoke(app, 'rename_folder', { request: { folderPath: join(root, 'Inbox'), folderName: '.hidden' } }), {
      ok: false,
      error: 'A folder name cannot start with a dot.',
    });
    assert.deepEqual(await invoke(app, 'create_folder', { request: { parentFolderPath: root, folderName: '.hidden' } }), {
      ok: false,
      error: 'A folder name cannot start with a dot.',
    });
    assert.equal(existsSync(join(root, '.hidden')), false);
    assert.equal(existsSync(join(root, 'Inbox')), true);
    await nativeMenu(app, '.tree-item', 'Inbox', ['Down', 'Down', 'Down', 'Return']);
    await answerDialog(app, 'Archive');
    await waitFor(app, `return document.querySelector('.tree').textContent.includes('Archive')`, 'the renamed folder');
    await nativeMenu(app, '.tree-item', 'Archive', ['Down', 'Down', 'Down', 'Down', 'Return']);
    assert.deepEqual(await confirmDialog(app), [
      'Delete folder?',
      'Delete “Archive” and everything inside it? This cannot be undone.',
    ]);
    await waitFor(app, `return !document.querySelector('.tree').textContent.includes('Archive')`, 'the deleted folder');
  });

  it('searches all notes from three characters on, 250 ms after the last keystroke', async () => {
    await clickIn(app, '.file-search-button');
    await waitFor(app, `return document.activeElement?.classList.contains('file-search-input')`, 'the search bar');
    // Every state the list passes through is recorded in the page, so the short-lived
    // "Searching…" is seen however slowly the test itself is scheduled.
    await driver(app).executeScript(`
      window.__searchField = document.querySelector('.file-search-input');
      window.__lanes = [...document.querySelectorAll('.lane-tree, .lane-list, .file-list')];
      window.__listStates = [];
      const record = () => {
        const lines = [...document.querySelectorAll('.file-list .file-list-section, .file-list .file-item, .file-list .file-list-empty')].map((el) =>
          el.classList.contains('file-item') ? el.querySelector('.file-item-title').textContent.trim() : '[' + el.textContent.trim() + ']');
        const line = document.querySelector('.file-search-input')?.value + ': ' + lines.join(' | ');
        if (window.__listStates.at(-1) !== line) window.__listStates.push(line);
      };
      window.__listObserver = new MutationObserver(record);
      window.__listObserver.observe(document.body, { childList: true, subtree: true, characterData: true });`);
    // Real key presses, as a person types (composition and all). They go to the window with the X
    // focus, so make sure it is ours.
    await waitForMainWindowFocus();
    xdotool('type', '--delay', '40', 'al');
    await waitFor(app, `return document.querySelector('.file-search-input').value === 'al'`, 'typing');
    assert.deepEqual(await listLines(app), ['[Type at least 3 characters]']);
    // Three letters, then a fourth at once: "Searching…" from the third on, then the results.
    xdotool('type', 'ph');
    await waitFor(app, `return document.querySelector('.file-search-input').value === 'alph'`, 'typing');
    await waitFor(app, `return document.querySelector('.file-list .file-item') !== null`, 'the results');
    const states = await driver(app).executeScript(`window.__listObserver.disconnect(); return window.__listStates;`);
    assert.ok(states.includes('alp: [Searching…]'), states.join('\n'));
    assert.deepEqual(await listLines(app), ['Alpha', 'Gamma ten alphabet', 'Idea alpha']);
    // The folder bar shows the folders holding results, with their result counts.
    await eventually(() => treeLines(app), ['Notes 2 / 3*', '  Projects 0 / 1', '    Deep 1 / 1']);
    // The typing went into one field, which kept the focus; the lanes around it were patched.
    assert.deepEqual(
      await driver(app).executeScript(`return [
        document.querySelector('.file-search-input') === window.__searchField,
        document.activeElement === window.__searchField,
        [...document.querySelectorAll('.lane-tree, .lane-list, .file-list')].every((lane, index) => lane === window.__lanes[index]),
      ]`),
      [true, true, true],
    );
    // A folder narrows the results to its subtree and opens nothing.
    await clickIn(app, '.tree-item', 'Projects');
    await eventually(() => listLines(app), ['Idea alpha']);
    // A result in another folder opens that folder.
    await clickIn(app, '.file-item', 'Idea alpha');
    await waitFor(app, `return [...document.querySelectorAll('.tree-item.is-active')].some((el) => el.textContent.includes('Deep'))`, 'the result\'s folder');
    // The opened result takes the focus; then the user goes back to the search field.
    await waitFor(app, `return document.activeElement?.matches('.file-item.is-active')`, 'the result focused');
    await driver(app).executeScript(`document.querySelector('.file-search-input').focus()`);
    await waitFor(app, `return document.activeElement?.classList.contains('file-search-input')`, 'the search field focused');
    await waitForMainWindowFocus();
    xdotool('key', 'Escape');
    await waitFor(app, `return document.querySelector('.file-search-input') === null`, 'the search closed');
    await eventually(() => listLines(app), ['Idea alpha *']);
    await clickIn(app, '.tree-item', 'Notes');
    await waitFor(app, `return document.querySelectorAll('.file-list .file-item').length === 4 && document.querySelector('.file-list .file-item.is-active') !== null`, 'the root listed and its first note open');
  });

  it('sorts by the chosen mode, pinned notes first', async () => {
    // Note menu: favourite, pin.
    await nativeMenu(app, '.file-item', 'Beta', ['Down', 'Down', 'Return']);
    await waitFor(app, `return document.querySelector('.file-list-section')?.textContent === 'Pinned'`, 'the pin');
    assert.deepEqual(await listLines(app), ['[Pinned]', 'Beta *', '[Notes]', 'Gamma nine', 'Alpha', 'Gamma ten alphabet']);
    // Sort menu: newest, oldest, title A-Z, title Z-A, file name A-Z, file name Z-A.
    await nativeMenu(app, '.file-sort-button', null, ['Down', 'Down', 'Down', 'Return'], '1');
    await waitFor(app, `return document.querySelectorAll('.file-list-section')[1]?.textContent.startsWith('Sorting')`, 'title order');
    assert.deepEqual(await listLines(app), ['[Pinned]', 'Beta *', '[Sorting by: Title, A-Z]', 'Alpha', 'Gamma nine', 'Gamma ten alphabet']);
    await nativeMenu(app, '.file-sort-button', null, ['Down', 'Down', 'Down', 'Down', 'Down', 'Down', 'Return'], '1');
    await waitFor(app, `return document.querySelectorAll('.file-list-section')[1]?.textContent.includes('Filename')`, 'file name order');
    // Digit runs compare by value: "Gamma 10" after "Gamma 9", so first when descending.
    assert.deepEqual(await listLines(app), ['[Pinned]', 'Beta *', '[Sorting by: Filename, Z-A]', 'Gamma ten alphabet', 'Gamma nine', 'Alpha']);
    const stored = await metadata(app);
    assert.equal(stored.folders[root].sortMode, 'filename-desc');
    assert.equal(stored.notes[join(root, 'Beta.md')].pinned, true);
    await nativeMenu(app, '.file-sort-button', null, ['Down', 'Return'], '1');
    await waitFor(app, `return document.querySelectorAll('.file-list-section')[1]?.textContent === 'Notes'`, 'newest first');
  });

  it('tags a note and sets its priority from the pills, writing the metadata', async () => {
    const alpha = join(root, 'Alpha.md');
    await clickIn(app, '.file-item .tags-pill', null);
    await waitFor(app, `return document.querySelector('.tag-menu') !== null`, 'the tag menu');
    const note = await driver(app).executeScript(`return decodeURIComponent(document.querySelector('.tag-menu').closest('[data-file]').dataset.file)`);
    await clickIn(app, '.tag-menu [data-tag]', 'idea');
    await waitFor(app, `return document.querySelector('.file-item-tags')?.textContent === 'idea'`, 'the tag');
    // "Work" is the existing "work"; "Urgent" is new.
    for (const typed of ['Work', 'Urgent']) {
      await driver(app).executeScript(
        `const input = document.querySelector('.tag-menu-input'); input.value = arguments[0];
         input.form.requestSubmit();`,
        typed,
      );
      await waitFor(app, `return document.querySelector('.file-item-tags')?.textContent.includes(arguments[0])`, 'the typed tag', typed === 'Work' ? 'work' : 'Urgent');
    }
    xdotool('key', 'Escape');
    await waitFor(app, `return document.querySelector('.tag-menu') === null`, 'the menu closed');
    let stored = await metadata(app);
    assert.deepEqual(stored.notes[note].tags, ['idea', 'work', 'Urgent']);
    assert.deepEqual(stored.availableTags, ['work', 'private', 'idea', 'todo', 'reference', 'Urgent']);

    await clickIn(app, `.file-item[data-file="${encodeURIComponent(alpha)}"] .priority-pill`, null);
    await waitFor(app, `return document.querySelector('.priority-menu') !== null`, 'the priority menu');
    const items = await driver(app).executeScript(`return [...document.querySelectorAll('.priority-menu [data-priority]')].map((e) => e.textContent)`);
    assert.deepEqual(items, ['now', 'high', 'medium', 'low', 'none']);
    await clickIn(app, '.priority-menu [data-priority]', 'high');
    const pill = await waitFor(
      app,
      `const p = document.querySelector(arguments[0] + ' .priority-pill'); return p?.textContent === 'high' && [p.className, p.style.getPropertyValue('--priority-color')];`,
      'the priority',
      `.file-item[data-file="${encodeURIComponent(alpha)}"]`,
    );
    assert.deepEqual(pill, ['pill priority-pill has-priority priority-high', '#ff8200']);
    stored = await metadata(app);
    assert.equal(stored.notes[alpha].priority, 'high');

    // The folder filter keeps the folders holding a note with that priority.
    await clickIn(app, '.folder-filter-button');
    await clickIn(app, '.folder-filter-menu [data-filter-priority]', 'high');
    await waitFor(app, `return !document.querySelector('.tree').textContent.includes('Projects')`, 'the filtered tree');
    assert.deepEqual(await listLines(app), ['Alpha *']);
    await clickIn(app, '.folder-filter-reset');
    await waitFor(app, `return document.querySelector('.tree').textContent.includes('Projects')`, 'the whole tree');
    xdotool('key', 'Escape');
  });

  it('marks favourites and lists them in their own section', async () => {
    // Note menu: favourite.
    await nativeMenu(app, '.file-item', 'Gamma nine', ['Down', 'Return']);
    await waitFor(app, `return document.querySelector('.favorite-item') !== null`, 'the favourite');
    // Root menu: board, favourite.
    await nativeMenu(app, '.tree-item', 'Projects', ['Down', 'Down', 'Return']);
    await waitFor(app, `return document.querySelectorAll('.favorite-item').length === 2`, 'the favourite folder');
    const lines = await treeLines(app);
    assert.deepEqual(lines.slice(0, 3), ['[Favorites]', '★ Projects', '★ Gamma nine']);
    const stored = await metadata(app);
    assert.equal(stored.notes[join(root, 'Gamma 9.md')].favorite, true);
    assert.equal(stored.notes[join(root, 'Gamma 9.md')].favoriteTitle, 'Gamma nine');
    assert.equal(stored.folders[join(root, 'Projects')].favorite, true);
    await clickIn(app, '.favorite-item', 'Gamma nine');
    await waitFor(app, `return document.querySelector('.file-item.is-active')?.textContent.includes('Gamma nine')`, 'the favourite note opened');
    // The favourite note's own menu has the one entry "Unfavorite note".
    await nativeMenu(app, '.favorite-item', 'Gamma nine', ['Down', 'Return']);
    await waitFor(app, `return document.querySelectorAll('.favorite-item').length === 1`, 'the favourite removed');
    assert.equal((await metadata(app)).notes[join(root, 'Gamma 9.md')]?.favorite, undefined);
    // The focus left with the item; it goes on to the item that took its place, the first folder.
    const focused = await waitFor(
      app,
      `const e = document.activeElement; return e?.matches('.lane-tree .tree-item, .lane-tree .favorite-item') ? e.textContent : null;`,
      'the focus in the folder bar',
    );
    assert.equal(focused, 'Tutorial22 / 41');
    await clickIn(app, '.favorite-item', 'Projects');
    await waitFor(app, `return document.querySelector('.file-item.is-active')?.textContent.includes('Plan')`, 'the favourite folder opened');
    // "Unfavorite folder" from the favourite's own menu: the focus goes on as for a note.
    await nativeMenu(app, '.favorite-item', 'Projects', ['Down', 'Down', 'Return']);
    await waitFor(app, `return document.querySelector('.favorite-item') === null`, 'the favourite folder removed');
    assert.equal((await metadata(app)).folders[join(root, 'Projects')]?.favorite, undefined);
    const after = await waitFor(
      app,
      `const e = document.activeElement; return e?.matches('.lane-tree .tree-item, .lane-tree .favorite-item') ? e.textContent : null;`,
      'the focus in the folder bar after "Unfavorite folder"',
    );
    assert.equal(after, 'Tutorial22 / 41');
    // A favourite again, as the journeys below expect it.
    await nativeMenu(app, '.tree-item', 'Projects', ['Down', 'Down', 'Return']);
    await waitFor(app, `return document.querySelector('.favorite-item')?.textContent.includes('Projects')`, 'the favourite folder back');
  });

  it('selects notes with Ctrl and Shift clicks', async () => {
    await clickIn(app, '.tree-item', 'Notes');
    await waitFor(app, `return document.querySelectorAll('.file-list .file-item').length === 4 && document.querySelector('.file-list .file-item.is-active') !== null`, 'the root listed and its first note open');
    const selected = () =>
      driver(app).executeScript(`return [...document.querySelectorAll('.file-item.is-selected .file-item-title')].map((e) => e.textContent.trim())`);
    await pointerAt(app, '.file-item', 'Gamma nine');
    await waitFor(app, `return document.querySelector('.file-item.is-active')?.textContent.includes('Gamma nine')`, 'opened');
    xdotool('keydown', 'shift');
    await pointerAt(app, '.file-item', 'Gamma ten');
    xdotool('keyup', 'shift');
    await waitFor(app, `return document.querySelectorAll('.file-item.is-selected').length === 3`, 'the range');
    assert.deepEqual(await selected(), ['Gamma nine', 'Alpha', 'Gamma ten alphabet']);
    xdotool('keydown', 'ctrl');
    await pointerAt(app, '.file-item', 'Alpha');
    xdotool('keyup', 'ctrl');
    await waitFor(app, `return document.querySelectorAll('.file-item.is-selected').length === 2`, 'the toggle');
    assert.deepEqual(await selected(), ['Gamma nine', 'Gamma ten alphabet']);
  });

  it('renames and deletes the open note, then opens its neighbour', async () => {
    await clickIn(app, '.tree-item', 'Notes');
    await waitFor(app, `return document.querySelectorAll('.file-list .file-item').length === 4 && document.querySelector('.file-list .file-item.is-active') !== null`, 'the root listed and its first note open');
    await clickIn(app, '.file-item', 'Gamma ten');
    await waitFor(app, `return document.querySelector('.file-item.is-active')?.textContent.includes('Gamma ten')`, 'opened');
    // Note menu: favourite, pin, show, rename.
    await nativeMenu(app, '.file-item', 'Gamma ten', ['Down', 'Down', 'Down', 'Down', 'Return']);
    const prefilled = await waitFor(app, `return document.querySelector('.input-dialog input')?.value`, 'the name dialog');
    assert.equal(prefilled, 'Gamma 10.md');
    await answerDialog(app, 'Delta');
    await waitFor(app, `return [...document.querySelectorAll('.file-item-preview')].some((e) => e.textContent === 'Delta.md')`, 'the renamed note');
    assert.ok(existsSync(join(root, 'Delta.md')));
    // The editor follows the note to its new name (it waited for a load that never came): it shows
    // the note, and what is typed is saved under the new name.
    await waitFor(app, `return document.querySelector('.lane-editor .empty-editor') === null && document.querySelector('.lane-editor .milkdown .ProseMirror[contenteditable="true"]')?.textContent === 'Gamma ten alphabet'`, 'the renamed note in the editor');
    await selectText(app, 'Gamma ten alphabet', 'after');
    await (await driver(app).switchTo().activeElement()).sendKeys(' renamed');
    await eventually(() => readFileSync(join(root, 'Delta.md'), 'utf8'), 'Gamma ten alphabet renamed', 10000);

    // Note menu: favourite, pin, show, rename, duplicate.
    await nativeMenu(app, '.file-item', 'Gamma ten', ['Down', 'Down', 'Down', 'Down', 'Down', 'Return']);
    await waitFor(app, `return document.querySelectorAll('.file-list .file-item').length === 5`, 'the copy');
    const copy = await waitFor(app, `return document.querySelector('.file-item.is-active .file-item-preview')?.textContent`, 'the copy opened');
    assert.notEqual(copy, 'Delta.md');
    await clickIn(app, '.file-delete-button');
    await confirmDialog(app);
    await waitFor(app, `return document.querySelectorAll('.file-list .file-item').length === 4`, 'the copy deleted');
    await clickIn(app, '.file-item', 'Gamma ten');
    await waitFor(app, `return document.querySelector('.file-item.is-active')?.textContent.includes('Delta.md')`, 'the renamed note opened');

    const before = await listLines(app);
    await clickIn(app, '.file-delete-button');
    assert.deepEqual(await confirmDialog(app), ['Move note to Recently Deleted?', 'Move "Delta.md" to Recently Deleted?']);
    await waitFor(app, `return ![...document.querySelectorAll('.file-item-preview')].some((e) => e.textContent === 'Delta.md')`, 'the deleted note');
    assert.ok(!existsSync(join(root, 'Delta.md')));
    const after = await listLines(app);
    // The note that stood at the deleted one's place, or the last one, is open now.
    const index = before.findIndex((line) => line.endsWith('*'));
    assert.equal(after[Math.min(index, after.length - 1)].endsWith('*'), true, after.join(' | '));
    await waitFor(app, `return [...document.querySelectorAll('.tree-item')].some((e) => e.textContent.includes('Recently deleted'))`, 'the bin');
  });

  it('restores a note from Recently deleted and deletes the rest for good', async () => {
    const openBin = async () => {
      await clickIn(app, '.tree-item', 'Recently deleted');
      await waitFor(app, `return document.querySelector('.file-item.is-active') !== null && document.querySelector('.file-delete-button')?.getAttribute('aria-label') === 'Delete note permanently'`, 'the bin opened');
    };
    await openBin();
    const labels = await driver(app).executeScript(`return [...document.querySelectorAll('.file-toolbar button')].map((b) => b.getAttribute('aria-label'))`);
    assert.ok(!labels.includes('Search for notes') && !labels.includes('Sort by…'), labels.join(' | '));
    // The bin's note menu: restore, show, delete for good.
    await nativeMenu(app, '.file-item', 'Delta.md', ['Down', 'Return']);
    await waitFor(app, `return document.querySelector('.tree-item.is-active')?.textContent.includes('Notes') && document.querySelector('.file-item.is-active')?.textContent.includes('Delta.md')`, 'the restored note');
    assert.ok(existsSync(join(root, 'Delta.md')));

    await openBin();
    for (;;) {
      const remaining = await driver(app).executeScript(`return document.querySelectorAll('.file-list .file-item').length`);
      const name = await driver(app).executeScript(`return document.querySelector('.file-item.is-active .file-item-preview').textContent`);
      await clickIn(app, '.file-delete-button');
      assert.deepEqual(await confirmDialog(app), ['Delete note permanently?', `Permanently delete "${name}"? This cannot be undone.`]);
      if (remaining === 1) break;
      await waitFor(app, `return document.querySelectorAll('.file-list .file-item').length === arguments[0]`, 'one less', remaining - 1);
    }
    // The last note gone, the bin leaves the tree and no folder stays selected.
    await waitFor(app, `return ![...document.querySelectorAll('.tree-item')].some((e) => e.textContent.includes('Recently deleted'))`, 'the bin gone');
    assert.equal(await driver(app).executeScript(`return document.querySelector('.tree-item.is-active')`), null);
    assert.deepEqual(await listLines(app), []);
  });

  it('keeps tags, favourites and collapsed children under a renamed folder', async () => {
    const plan = join(root, 'Projects', 'Plan.md');
    await clickIn(app, '.tree-item', 'Projects');
    await waitFor(app, `return document.querySelector('.file-item.is-active')?.textContent.includes('Plan')`, 'the folder opened');
    await clickIn(app, `.file-item[data-file="${encodeURIComponent(plan)}"] .tags-pill`, null);
    await clickIn(app, '.tag-menu [data-tag]', 'todo');
    await waitFor(app, `return document.querySelector('.file-item-tags')?.textContent === 'todo'`, 'the tag');
    xdotool('key', 'Escape');
    await clickIn(app, '.tree-item .tree-item-disclosure', null);
    await driver(app).executeScript(
      `[...document.querySelectorAll('.tree-item')].find((e) => e.textContent.includes('Projects')).querySelector('.tree-item-disclosure').click()`,
    );
    await waitFor(app, `return !document.querySelector('.tree').textContent.includes('Deep')`, 'collapsed');
    await nativeMenu(app, '.tree-item', 'Projects', ['Down', 'Down', 'Down', 'Return']);
    await answerDialog(app, 'Plans');
    await waitFor(app, `return document.querySelector('.tree').textContent.includes('Plans')`, 'the renamed folder');
    const lines = await treeLines(app);
    assert.ok(lines.includes('  Plans 1 / 2*+'), lines.join('\n'));
    assert.ok(!lines.some((line) => line.includes('Deep')));
    assert.ok(lines.includes('★ Plans'));
    const stored = await metadata(app);
    assert.deepEqual(stored.notes[join(root, 'Plans', 'Plan.md')].tags, ['todo']);
    assert.equal(stored.folders[join(root, 'Plans')].favorite, true);
    assert.deepEqual(await listLines(app), ['Plan *']);
    // The open note went with its folder: the editor shows it under its new path.
    await waitFor(
      app,
      `const lane = document.querySelector('.lane-editor');
       return lane?.dataset.note === arguments[0] && !lane.querySelector('.empty-editor') && lane.querySelector('.ProseMirror h1')?.textContent === 'Plan';`,
      'the moved note in the editor',
      encodeURIComponent(join(root, 'Plans', 'Plan.md')),
    );
  });

  it('restores a note deleted from a folder renamed since, into the folder under its new name', async () => {
    writeNote(join(root, 'Plans', 'Old idea.md'), '# Old idea\n', 6);
    await waitFor(app, `return [...document.querySelectorAll('.file-item-preview')].some((e) => e.textContent === 'Old idea.md')`, 'the new note listed');
    await clickIn(app, '.file-item', 'Old idea');
    await waitFor(app, `return document.querySelector('.file-item.is-active')?.textContent.includes('Old idea')`, 'the note opened');
    await clickIn(app, '.file-delete-button');
    await confirmDialog(app);
    await waitFor(app, `return ![...document.querySelectorAll('.file-item-preview')].some((e) => e.textContent === 'Old idea.md')`, 'the note deleted');
    await nativeMenu(app, '.tree-item', 'Plans', ['Down', 'Down', 'Down', 'Return']);
    await answerDialog(app, 'Plans 2026');
    await waitFor(app, `return document.querySelector('.tree').textContent.includes('Plans 2026')`, 'the renamed folder');
    await clickIn(app, '.tree-item', 'Recently deleted');
    await waitFor(app, `return [...document.querySelectorAll('.file-item-preview')].some((e) => e.textContent === 'Old idea.md')`, 'the deleted note in the bin');
    // The bin's note menu: restore, show, delete for good.
    await nativeMenu(app, '.file-item', 'Old idea', ['Down', 'Return']);
    await waitFor(app, `return document.querySelector('.tree-item.is-active')?.textContent.includes('Plans 2026') && document.querySelector('.file-item.is-active')?.textContent.includes('Old idea')`, 'the restored note');
    assert.equal(readFileSync(join(root, 'Plans 2026', 'Old idea.md'), 'utf8'), '# Old idea\n');
  });

  it('follows folders created and deleted outside the app', async () => {
    mkdirSync(join(root, 'From outside'));
    writeNote(join(root, 'From outside', 'Hello.md'), '# Hello\n', 5);
    await waitFor(app, `return document.querySelector('.tree').textContent.includes('From outside')`, 'the new folder');
    await clickIn(app, '.tree-item', 'From outside');
    await waitFor(app, `return document.querySelector('.file-item.is-active')?.textContent.includes('Hello')`, 'its note');
    rmSync(join(root, 'From outside'), { recursive: true });
    await waitFor(app, `return document.querySelector('.app-toast')?.textContent === 'A notes folder was deleted outside the app.'`, 'the toast');
    assert.deepEqual(await listLines(app), []);
    assert.ok(!(await treeLines(app)).some((line) => line.includes('From outside')));
  });

  // The tutorial is rebuilt at every start: what was moved into it would be deleted then.
  it('refuses a note or a folder dragged from a root into the tutorial, which keeps them in the root', async () => {
    await clickIn(app, '.tree-item', 'Notes');
    await waitFor(app, `return [...document.querySelectorAll('.file-list .file-item')].some((e) => e.textContent.includes('Beta'))`, 'the root listed');
    const tutorial = await element(app, '.tree-item[data-depth="0"]', 'Tutorial');
    // Pressed on its title: the tag pill beside it is a button of its own.
    await pointerDrag(app, await element(app, '.file-item .file-item-title', 'Beta'), tutorial);
    assert.equal(await alertText(app), 'Notes cannot be moved into the tutorial: it is reset when Kestova starts.');
    await pointerDrag(app, await element(app, '.tree-item', 'Plans 2026'), tutorial);
    assert.equal(await alertText(app), 'Folders cannot be moved into the tutorial: it is reset when Kestova starts.');
    assert.ok(existsSync(join(root, 'Beta.md')));
    assert.ok(existsSync(join(root, 'Plans 2026')));
    assert.ok((await listLines(app)).includes('Beta *'));
    assert.ok((await treeLines(app)).includes('  Plans 2026 2 / 3+'));
  });

  it('hides the tutorial from its heading\'s options menu', async () => {
    await driver(app).executeScript(`
      const heading = document.querySelector('.tutorial-heading');
      const r = heading.getBoundingClientRect();
      heading.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: r.left + 20, clientY: r.top + 5 }));`);
    await waitFor(app, `return document.querySelector('.tutorial-context-menu') !== null`, 'the options menu');
    await clickIn(app, '.hide-tutorial-item');
    await waitFor(app, `return document.querySelector('.app-toast')?.textContent === 'Tutorial hidden.'`, 'the toast');
    assert.ok(!(await treeLines(app)).includes('[Tutorial]'));
  });

  it('opens a note in a window of its own on a double click', async () => {
    await clickIn(app, '.tree-item', 'Notes');
    await waitFor(app, `return document.querySelector('.file-list .file-item') !== null`, 'the root listed');
    const before = (await driver(app).getAllWindowHandles()).length;
    await driver(app).executeScript(
      `document.querySelector('.file-list .file-item .file-item-title').dispatchEvent(new MouseEvent('dblclick', { bubbles: true }))`,
    );
    await driver(app).wait(async () => (await driver(app).getAllWindowHandles()).length === before + 1, 8000, 'no note window');
  });
});

describe('adding a notes folder', () => {
  let app;
  let picked;

  before(async () => {
    const dataHome = freshDataHome();
    picked = join(dataHome, 'Picked');
    writeNote(join(picked, 'First.md'), '# First\n', 1);
    // The chooser opens on the working folder (the GTK setting), which is the folder to pick.
    const settings = join(dataHome, 'config', 'glib-2.0', 'settings');
    mkdirSync(settings, { recursive: true });
    writeFileSync(join(settings, 'keyfile'), "[org/gtk/settings/file-chooser]\nstartup-mode='cwd'\n");
    const cwd = process.cwd();
    process.chdir(picked);
    try {
      app = await launchApp({ dataHome, env: { GSETTINGS_BACKEND: 'keyfile' } });
    } finally {
      process.chdir(cwd);
    }
    await waitFor(app, `return document.querySelector('.tree-item.is-active') !== null`, 'the first folder open');
  });

  after(async () => {
    await app?.stop();
  });

  /** Clicks "Add folder" and waits for the chooser titled "Add notes folder". */
  async function openChooser() {
    await clickIn(app, '.add-folder-button');
    const deadline = Date.now() + 8000;
    for (;;) {
      try {
        return xdotool('search', '--onlyvisible', '--name', '^Add notes folder$').split('\n')[0];
      } catch {
        if (Date.now() > deadline) throw new Error('the folder chooser did not open');
        await pause(50);
      }
    }
  }

  it('changes nothing when the chooser is cancelled', async () => {
    const before = await treeLines(app);
    await openChooser();
    xdotool('key', 'Escape');
    await driver(app).wait(async () => {
      try {
        xdotool('search', '--onlyvisible', '--name', '^Add notes folder$');
        return false;
      } catch {
        return true;
      }
    }, 5000);
    assert.deepEqual(await treeLines(app), before);
  });

  it('adds the chosen folder as a root and shows it', async () => {
    await openChooser();
    xdotool('key', 'alt+o');
    await waitFor(app, `return document.querySelector('.tree').textContent.includes('Picked')`, 'the new root');
    assert.ok((await treeLines(app)).includes('Picked 1 / 1'));
    const trees = await invoke(app, 'get_trees');
    assert.ok(trees.value.some((rootNode) => rootNode.path === picked));
  });
});

describe('search results after a found note is renamed, moved or deleted', () => {
  let app;
  let root;

  before(async () => {
    const dataHome = freshDataHome();
    root = join(dataHome, 'Notes');
    writeNote(join(root, 'Plans', 'Harbour.md'), '# Harbour\n\nthe lighthouse keeper', 3);
    writeNote(join(root, 'Trips', 'Coast.md'), '# Coast\n\na lighthouse on the cliff', 2);
    writeNote(join(root, 'Ideas', 'Beacon.md'), '# Beacon\n\na lighthouse of my own', 1);
    writeJson(join(appDataDir(dataHome), 'folder-roots.json'), [root]);
    app = await launchApp({ dataHome });
    await waitFor(app, `return document.querySelector('.tree-item') !== null`, 'the folder bar');
    await waitForMainWindowFocus();
  });

  after(async () => {
    await app?.stop();
  });

  /** The shown results as their folder and file name. */
  const results = ({ driver }) =>
    driver.executeScript(`return [...document.querySelectorAll('.file-list .file-item')].map((item) => decodeURIComponent(item.dataset.file).split('/').slice(-2).join('/'))`);

  it('lists a renamed or moved note where it is now and drops a deleted one, each opening as shown', async () => {
    await clickIn(app, '.file-search-button');
    await waitFor(app, `return document.activeElement?.classList.contains('file-search-input')`, 'the search bar');
    xdotool('type', '--delay', '40', 'lighthouse');
    await eventually(() => results(app), ['Plans/Harbour.md', 'Trips/Coast.md', 'Ideas/Beacon.md']);

    // Note menu: favourite, pin, show, rename.
    await nativeMenu(app, '.file-item', 'Harbour', ['Down', 'Down', 'Down', 'Down', 'Return']);
    await answerDialog(app, 'Port');
    await eventually(() => results(app), ['Plans/Port.md', 'Trips/Coast.md', 'Ideas/Beacon.md']);
    await clickIn(app, '.file-item', 'Harbour');
    await waitFor(app, `return document.querySelector('.lane-editor .milkdown .ProseMirror')?.textContent.includes('the lighthouse keeper')`, 'the renamed result opened');

    // Dropped onto a folder of the search tree.
    await pointerDrag(app, await element(app, '.file-item', 'Harbour'), await element(app, '.tree-item', 'Ideas'));
    await eventually(() => results(app), ['Ideas/Port.md', 'Trips/Coast.md', 'Ideas/Beacon.md']);
    assert.ok(existsSync(join(root, 'Ideas', 'Port.md')));
    await clickIn(app, '.file-item', 'Beacon');
    await waitFor(app, `return document.querySelector('.lane-editor .milkdown .ProseMirror')?.textContent.includes('of my own')`, 'another result opened');
    await clickIn(app, '.file-item', 'Harbour');
    await waitFor(app, `return document.querySelector('.lane-editor .milkdown .ProseMirror')?.textContent.includes('the lighthouse keeper')`, 'the moved result opened');

    // Note menu: favourite, pin, show, rename, duplicate, delete.
    await nativeMenu(app, '.file-item', 'Coast', ['Down', 'Down', 'Down', 'Down', 'Down', 'Down', 'Return']);
    await confirmDialog(app);
    await eventually(() => results(app), ['Ideas/Port.md', 'Ideas/Beacon.md']);
    assert.ok(!existsSync(join(root, 'Trips', 'Coast.md')));
  });
});
