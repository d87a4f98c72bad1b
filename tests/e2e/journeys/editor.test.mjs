// The editor end to end: opening a note never rewrites it, typing saves it after the pause with
// the saved indicator, a note window follows a clean note and writes no app state, an outside
// edit of the lines under unsaved typing keeps both versions for review, and a note that cannot be read is never
// written over; every key typed at once after Ctrl+N goes into the new note, and those typed after
// a click elsewhere while it is made go where the click put the focus; read-only, the editor
// lays a note out as editable. The editor
// outlives the page being drawn again (another language): the same editor keeps the focus, the
// caret, its undo history and every key; a folder made outside draws no lane again, the note's
// folder renamed keeps its editor, caret and undo, and only a view or note switch builds a new one. Also measures opening and typing in a 1 MB note (printed, not asserted).
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import {
  RELEASE_NOTES_VERSION,
  appDataDir,
  chooseInNativeMenu,
  chooseLanguage,
  freshDataHome,
  invoke,
  launchApp,
  pause,
  placeSelection,
  pointerClick,
  selectText,
  until,
  waitFor,
  waitForMainWindowFocus,
  writeJson,
  xdotool,
} from '../harness.mjs';

const SURFACE = '.lane-editor .milkdown .ProseMirror';

/** Waits until the window's editor lane shows an editable visual editor; answers the note's path. */
async function editorReady({ driver }, timeout = 20000, noteEnding = '') {
  await driver.wait(
    async () =>
      driver.executeScript(
        `const surface = document.querySelector(arguments[0]);
         const note = decodeURIComponent(document.querySelector('.lane-editor')?.dataset.note ?? '');
         return surface !== null && surface.getAttribute('contenteditable') === 'true' &&
           !surface.closest('.milkdown-host').hidden && note.endsWith(arguments[1]);`,
        SURFACE,
        noteEnding,
      ),
    timeout,
    'the visual editor did not become editable',
  );
  return driver.executeScript(`return decodeURIComponent(document.querySelector('.lane-editor').dataset.note)`);
}

/** True while the focused editor's caret stands at the end of the first block `arguments[1]` finds. */
const CARET_AT_BLOCK_END = `const surface = document.querySelector(arguments[0]);
  const block = surface.querySelector(arguments[1]);
  const selection = getSelection();
  if (document.activeElement !== surface || !selection.isCollapsed || !block.contains(selection.anchorNode)) return false;
  const after = document.createRange();
  after.setStart(selection.anchorNode, selection.anchorOffset);
  after.setEnd(block, block.childNodes.length);
  return after.toString() === '';`;

/**
 * Clicks at the end of the editor's first text block (or the first block `selector` finds), as
 * the user would, and waits until the caret stands there. A caret put there by script alone can
 * be put back by the editor, which reads the page's selection a moment later on a busy machine.
 */
async function focusEditor({ driver }, selector = 'p, h1, h2, h3, li') {
  const block = await driver.executeScript(`return document.querySelector(arguments[0]).querySelector(arguments[1])`, SURFACE, selector);
  const { width, height } = await block.getRect();
  // Offsets count from the block's centre: this is its last line, just inside its right edge.
  await driver
    .actions({ async: true })
    .move({ origin: block, x: Math.floor(width / 2) - 3, y: Math.floor(height / 2) - 4 })
    .click()
    .perform();
  await waitFor({ driver }, CARET_AT_BLOCK_END, 'the caret at the end of the first block', 10000, SURFACE, selector);
}

/** Sends keys to the focused element as the user would type them. */
async function type({ driver }, text) {
  const active = await driver.switchTo().activeElement();
  await active.sendKeys(text);
}

/**
 * Waits out the longest time after which the editor would have written (the library's 200 ms
 * report plus the 600 ms autosave, with room for a slow machine) and answers whether the file
 * changed. Proving that nothing happens takes a bounded wait: there is no event to wait for.
 */
async function staysUnchanged(path, bytes, ms = 2000) {
  const deadline = Date.now() + ms;
  while (Date.now() < deadline) {
    if (!readFileSync(path).equals(bytes)) return false;
    await pause(50);
  }
  return true;
}

/** A note of at least `size` characters: `heading`, then paragraphs and numbered list items in turn. */
function longNote(heading, size) {
  const paragraph = 'Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore. ';
  const lines = [heading, ''];
  // The length is counted as the lines grow: joining them on every round takes minutes on a busy machine.
  let length = heading.length + 1;
  while (length < size) {
    const item = `- item ${lines.length}`;
    lines.push(paragraph.repeat(4), '', item, '');
    length += paragraph.length * 4 + item.length + 4;
  }
  return lines.join('\n');
}

/**
 * Starts the app on a folder `name` of its own holding `notes` (file name to text), with the
 * first of them open.
 */
async function launchOnNote(name, notes, preferences = {}) {
  const dataHome = freshDataHome();
  const dataDir = appDataDir(dataHome);
  const folder = join(dataHome, name);
  mkdirSync(folder);
  for (const [file, text] of Object.entries(notes)) writeFileSync(join(folder, file), text);
  writeJson(join(dataDir, 'folder-roots.json'), [folder]);
  // Written here, so the release notes are marked as seen here too (their splash takes the keys).
  writeJson(join(dataDir, 'app-state.json'), {
    activeFolder: folder,
    activeFile: join(folder, Object.keys(notes)[0]),
    dismissedReleaseNotesVersions: [RELEASE_NOTES_VERSION],
    ...preferences,
  });
  return launchApp({ dataHome });
}

/**
 * Selects in the visual editor from `[text, offset]` to `[text, offset]`, each text a whole text
 * node (the first one for the start, the last for the end) and each offset a number or 'end'.
 */
async function selectBetween(app, [startText, startOffset], [endText, endOffset]) {
  await placeSelection(
    app,
    `const point = (node, offset) => [node, offset === 'end' ? node.data.length : offset];
     const walker = document.createTreeWalker(surface, NodeFilter.SHOW_TEXT);
     let start = null;
     let end = null;
     for (let node = walker.nextNode(); node; node = walker.nextNode()) {
       if (start === null && node.data === args[0]) start = point(node, args[1]);
       if (node.data === args[2]) end = point(node, args[3]);
     }
     if (!start || !end) throw new Error('not in the editor: ' + (start ? args[2] : args[0]));
     const range = document.createRange();
     range.setStart(...start);
     range.setEnd(...end);
     return range;`,
    startText,
    startOffset,
    endText,
    endOffset,
  );
}

/** Opens the note at `path` from the note list and waits until the editor takes input in it. */
async function openListed(app, path) {
  await app.driver.executeScript(
    `[...document.querySelectorAll('.lane-list [data-file]')].find((entry) => decodeURIComponent(entry.dataset.file) === arguments[0]).click()`,
    path,
  );
  await editorReady(app, 20000, `/${path.slice(path.lastIndexOf('/') + 1)}`);
}

const editorText = ({ driver }) => driver.executeScript(`return document.querySelector(arguments[0])?.innerText ?? ''`, SURFACE);

describe('editor', () => {
  let app;
  let note;
  before(async () => {
    app = await launchApp();
    note = await editorReady(app);
  });
  after(async () => app?.stop());

  it('lays the note out read-only as editable, so that the window losing the focus does not lay it out again', async () => {
    // The same surface made read-only, beside the editor: what breaks its lines must not differ.
    const [editable, readOnly] = await app.driver.executeScript(
      `const surface = document.querySelector(arguments[0]);
       const copy = surface.cloneNode(false);
       copy.setAttribute('contenteditable', 'false');
       surface.after(copy);
       const read = (element) => ['line-break', '-webkit-nbsp-mode', 'overflow-wrap', 'white-space'].map((name) => name + ': ' + getComputedStyle(element).getPropertyValue(name));
       const styles = [read(surface), read(copy)];
       copy.remove();
       return styles;`,
      SURFACE,
    );
    assert.deepEqual(readOnly, editable);
  });

  it('leaves a note byte-identical when the caret only moves', async () => {
    const before = readFileSync(note);
    await focusEditor(app);
    const { Key } = await import('selenium-webdriver');
    await type(app, Key.HOME);
    await type(app, Key.ARROW_DOWN + Key.ARROW_DOWN + Key.ARROW_RIGHT + Key.END);
    assert.ok(await staysUnchanged(note, before), 'the note was rewritten without an edit');
  });

  it('saves typing after the pause and shows "Saved", keeping the editor and its caret', async () => {
    await focusEditor(app);
    await app.driver.executeScript(`window.__surface = document.querySelector(arguments[0])`, SURFACE);
    const typedAt = Date.now();
    await type(app, ' typed here');
    await until(() => readFileSync(note, 'utf8').includes(' typed here'), 5000, 'the note was not saved').catch(async (error) => {
      const seen = await app.driver.executeScript(
        `return [document.hasFocus(), document.querySelector(arguments[0])?.getAttribute('contenteditable'),
                 document.activeElement?.className, (document.querySelector(arguments[0])?.innerText ?? '').slice(0, 200)]`,
        SURFACE,
      );
      error.message += ` (page: ${JSON.stringify(seen)})`;
      throw error;
    });
    const savedAfter = Date.now() - typedAt;
    assert.ok(savedAfter >= 600, `saved ${savedAfter} ms after typing, before the autosave delay`);
    // The file is on disk a moment before the page hears that the write went through.
    await until(
      () =>
        app.driver.executeScript(
          `const saved = document.querySelector('.lane-editor .saved-indicator');
           return saved?.classList.contains('is-visible') && saved.textContent === 'Saved';`,
        ),
      1500,
      'the saved indicator did not show',
    );
    // The save's own echo from the file watcher must not rebuild the editor under the caret.
    await pause(700);
    const kept = await app.driver.executeScript(
      `return [window.__surface === document.querySelector(arguments[0]), document.activeElement === window.__surface]`,
      SURFACE,
    );
    assert.deepEqual(kept, [true, true]);
  });

  it('retitles the note-list entry in place while typing, before the save', async () => {
    // Whether the entry was retitled in place is taken when its title changes: on a busy machine
    // the save may come before the journey looks, and the save's list refresh may draw the entry
    // anew, as it may. So may the refresh after the journey before, which can come after this
    // one has begun: the entry that counts is the one shown just before the title changed.
    await app.driver.executeScript(
      `const selector = '.lane-list .file-item[data-file="' + encodeURIComponent(arguments[0]) + '"]';
       let shown = document.querySelector(selector);
       window.__retitledInPlace = null;
       new MutationObserver((_, observer) => {
         const entry = document.querySelector(selector);
         if (!entry?.querySelector('.file-item-title').textContent.includes(' retitled')) {
           shown = entry;
           return;
         }
         observer.disconnect();
         window.__retitledInPlace = entry === shown;
       }).observe(document.body, { subtree: true, childList: true, characterData: true });`,
      note,
    );
    await focusEditor(app);
    await type(app, ' retitled');
    await until(
      () => app.driver.executeScript('return window.__retitledInPlace !== null'),
      20000,
      'the list entry kept its old title',
    );
    assert.equal(await app.driver.executeScript('return window.__retitledInPlace'), true, 'the list was rendered anew instead of updated in place');
    await until(() => readFileSync(note, 'utf8').includes(' retitled'), 20000, 'the note was not saved');
  });

  it('writes unsaved typing before another note opens from the list', async () => {
    await focusEditor(app);
    await type(app, ' left behind');
    const other = await app.driver.executeScript(
      `const items = [...document.querySelectorAll('.lane-list [data-file]')];
       const item = items.find((entry) => decodeURIComponent(entry.dataset.file) !== arguments[0]);
       item.click();
       return decodeURIComponent(item.dataset.file);`,
      note,
    );
    assert.equal(await editorReady(app, 20000, other.slice(other.lastIndexOf('/'))), other);
    assert.ok(readFileSync(note, 'utf8').includes(' left behind'), 'the typing was not written before the switch');
    // Back to the first note for the journeys below.
    await app.driver.executeScript(
      `[...document.querySelectorAll('.lane-list [data-file]')].find((entry) => decodeURIComponent(entry.dataset.file) === arguments[0]).click()`,
      note,
    );
    await editorReady(app, 20000, note.slice(note.lastIndexOf('/')));
  });

  it('keeps both versions when the file changes the lines under unsaved typing, and reviews them line by line', async () => {
    await focusEditor(app);
    await type(app, ' mine');
    // The keys are sent before the page has handled them: the file changes once they are typed.
    await until(async () => / mine/.test(await editorText(app)), 10000, 'the typing did not show');
    const outside = '# Changed elsewhere\n\nThe other version.\n';
    writeFileSync(note, outside);
    await until(
      async () => app.driver.executeScript(`return document.querySelector('.conflict-resolution-dialog [data-conflict-all="incoming"]') !== null`),
      20000,
      'no conflict review was shown',
    );
    assert.equal(readFileSync(note, 'utf8'), outside);
    assert.match(await editorText(app), / mine/);
    const locked = await app.driver.executeScript(
      `return [document.querySelector(arguments[0]).getAttribute('contenteditable'),
               document.querySelector('#markdown-source').readOnly]`,
      SURFACE,
    );
    assert.deepEqual(locked, ['false', true]);
    assert.ok(await staysUnchanged(note, Buffer.from(outside)), 'the outside version was overwritten');
    // Taking every line of the file's side ends the conflict: the editor shows it and takes typing again.
    await app.driver.findElement({ css: '.conflict-resolution-dialog [data-conflict-all="incoming"]' }).click();
    await app.driver.findElement({ css: '[data-conflict-apply]' }).click();
    await until(async () => (await editorText(app)).includes('The other version.'), 5000, 'the file version was not shown');
    await editorReady(app);
    assert.equal(readFileSync(note, 'utf8'), outside);
  });

  it('reviews conflict markers line by line and saves the chosen text', async () => {
    const other = await app.driver.executeScript(
      `return [...document.querySelectorAll('.lane-list .file-item')].map((item) => decodeURIComponent(item.dataset.file)).find((path) => path !== arguments[0])`,
      note,
    );
    writeFileSync(other, 'Shared plan\n<<<<<<< iCloud edit\ncloud words\n=======\nmac words\n>>>>>>> This Mac edit\n');
    await app.driver.executeScript(
      `[...document.querySelectorAll('.lane-list .file-item')].find((item) => decodeURIComponent(item.dataset.file) === arguments[0]).click()`,
      other,
    );
    await until(
      () => app.driver.executeScript(`return document.querySelector('.conflict-resolution-dialog [data-conflict-choice="incoming"]') !== null`),
      10000,
      'the resolver did not open',
    );
    const bar = await app.driver.executeScript(
      `return [document.querySelector('.lane-editor .conflict-resolution-bar')?.textContent, document.querySelector('#markdown-source')?.readOnly]`,
    );
    assert.deepEqual(bar, ['This note has unresolved iCloud changes. Showing this Mac’s version.Resolve conflict', true]);
    // Postponed, the bar stays and reopens the resolver.
    await app.driver.findElement({ css: '.conflict-resolution-dialog footer [data-conflict-later]' }).click();
    await app.driver.findElement({ css: '[data-open-conflict-resolution]' }).click();
    await app.driver.findElement({ css: '.conflict-resolution-dialog [data-conflict-choice="incoming"]' }).click();
    await until(
      () => app.driver.executeScript(`return document.querySelector('[data-conflict-choice="incoming"]')?.getAttribute('aria-pressed') === 'true'`),
      5000,
      'the choice was not shown',
    );
    await app.driver.findElement({ css: '[data-conflict-apply]' }).click();
    await until(() => /^Shared plan\ncloud words\n?$/.test(readFileSync(other, 'utf8')), 5000, 'the resolution was not written');
    await until(
      () =>
        app.driver.executeScript(
          `return document.querySelector('.conflict-resolution-bar, .conflict-resolution-dialog') === null && document.querySelector('#markdown-source')?.readOnly === false`,
        ),
      5000,
      'the note stayed under review',
    );
  });
});

describe('the new-note shortcut', () => {
  let app;
  let folder;
  before(async () => {
    // A folder of some hundred notes, as a user's is: making the new note and listing the folder
    // again takes a moment, in which the first keys are typed.
    const others = Object.fromEntries(Array.from({ length: 400 }, (_, i) => [`Note ${i}.md`, `# Note ${i}\n\nText.\n`]));
    app = await launchOnNote('Notes', { 'Plan.md': '# Plan\n\nLast line\n', ...others });
    folder = dirname(await editorReady(app, 20000, '/Plan.md'));
    await focusEditor(app, 'p');
  });
  after(async () => app?.stop());

  // Each way presses Ctrl+N in the note the one before made, and types without waiting for
  // anything: real keys in one burst, and the driver's key actions in one sequence.
  const ways = [
    {
      name: 'real keys',
      created: 'Untitled.md',
      async press() {
        await waitForMainWindowFocus();
        xdotool('key', 'ctrl+n');
        xdotool('type', '--delay', '40', 'Typed at once');
        xdotool('key', 'Return');
        xdotool('type', '--delay', '40', 'quickly');
      },
    },
    {
      name: "the driver's key actions",
      created: 'Untitled 2.md',
      async press({ driver }) {
        const { Key } = await import('selenium-webdriver');
        await driver.actions().keyDown(Key.CONTROL).sendKeys('n').keyUp(Key.CONTROL).sendKeys('Typed at once', Key.ENTER, 'quickly').perform();
      },
    },
  ];
  for (const way of ways) {
    it(`puts every key typed at once after Ctrl+N into the new note (${way.name})`, async () => {
      const openPath = join(folder, decodeURIComponent(await app.driver.executeScript(`return document.querySelector('.lane-editor').dataset.note`)).split('/').pop());
      const openText = readFileSync(openPath, 'utf8');
      await way.press(app);
      const created = join(folder, way.created);
      await until(() => existsSync(created) && readFileSync(created, 'utf8') === 'Typed at once\n\nquickly', 20000, 'the keys in the new note written').catch(() => {
        assert.fail(`the new note holds ${JSON.stringify(existsSync(created) && readFileSync(created, 'utf8'))}, the note open before ${JSON.stringify(readFileSync(openPath, 'utf8'))}`);
      });
      assert.equal(readFileSync(openPath, 'utf8'), openText, 'the note open before took some of the keys');
    });
  }

  it('types the keys that follow a click on the search button while the new note is made in the search field, not in a note', async () => {
    const openPath = join(folder, decodeURIComponent(await app.driver.executeScript(`return document.querySelector('.lane-editor').dataset.note`)).split('/').pop());
    const openText = readFileSync(openPath, 'utf8');
    await waitForMainWindowFocus();
    xdotool('key', 'ctrl+n');
    await pointerClick(app, '.file-search-button');
    xdotool('type', '--delay', '40', 'Plan');
    const search = () => app.driver.executeScript(`return document.querySelector('.file-search-input')?.value`);
    await until(async () => (await search()) === 'Plan', 20000, 'the keys in the search field').catch(async () => {
      assert.fail(`the search field holds ${JSON.stringify(await search())}, the focus is on ${await app.driver.executeScript('return document.activeElement?.className')}`);
    });
    const created = join(folder, 'Untitled 3.md');
    await until(() => existsSync(created), 20000, 'the new note made');
    await waitFor(app, `return document.querySelector('.lane-editor')?.dataset.note?.endsWith(arguments[0])`, 'the new note open', 20000, encodeURIComponent('/Untitled 3.md'));
    assert.equal(await app.driver.executeScript(`return document.activeElement?.matches('.file-search-input') === true`), true, 'the new note took the focus from the search field');
    assert.equal(readFileSync(created, 'utf8'), '', 'the new note took some of the keys');
    assert.equal(readFileSync(openPath, 'utf8'), openText, 'the note open before took some of the keys');
  });
});

describe('the editor through renders', () => {
  let app;
  let folder;
  let note;
  before(async () => {
    app = await launchOnNote('Renders', { 'Typing.md': '# Typing\n\nStart', 'Other.md': '# Other\n\nelse\n' });
    note = await editorReady(app, 20000, '/Typing.md');
    folder = note.slice(0, note.lastIndexOf('/'));
  });
  after(async () => app?.stop());

  /** The lanes, the editing surface and the focus now, compared with those marked by `mark`. */
  const mark = () =>
    app.driver.executeScript(
      `window.__lanes = [...document.querySelectorAll('.lane-tree, .lane-list, .lane-editor')];
       window.__surface = document.querySelector(arguments[0]);`,
      SURFACE,
    );
  const compare = () =>
    app.driver.executeScript(
      `const surface = document.querySelector(arguments[0]);
       const lanes = [...document.querySelectorAll('.lane-tree, .lane-list, .lane-editor')];
       const drawnAgain = lanes.map((lane, index) => lane !== window.__lanes[index]);
       return { libraryDrawnAgain: drawnAgain.slice(0, 2).every(Boolean) && lanes.length === 3, laneDrawnAgain: drawnAgain[2],
                sameEditor: window.__surface === surface, focused: document.activeElement === surface };`,
      SURFACE,
    );
  /** The first line of the editor (the heading typed into). */
  const headingText = async () => (await editorText(app)).split('\n')[0];

  it('keeps the same editor, its text, caret, focus, undo and every typed key while the page is drawn again', async () => {
    const { Key } = await import('selenium-webdriver');
    await focusEditor(app);
    await mark();
    // Another language renders the whole page (every text changes) between the keys.
    const chunks = [' one', ' two', ' three', ' four', ' five', ' six', ' seven', ' eight'];
    let typed = '';
    for (const [index, chunk] of chunks.entries()) {
      await type(app, chunk);
      typed += chunk;
      if (index === 1) await chooseLanguage(1);
    }
    // The page is drawn in the language that the document is set to.
    await waitFor(app, `return document.documentElement.lang === 'de'`, 'the switch to German');
    assert.deepEqual(await compare(), { libraryDrawnAgain: true, laneDrawnAgain: true, sameEditor: true, focused: true });
    await until(async () => (await headingText()) === `Typing${typed}`, 5000, 'the editor does not show every key');
    await waitFor(app, CARET_AT_BLOCK_END, 'the caret after the last key', 5000, SURFACE, 'h1');
    // The history typed before the render is the editor's still: undo takes keys back, redo returns them.
    await type(app, Key.chord(Key.CONTROL, 'z'));
    await until(async () => {
      const heading = await headingText();
      return heading.length < `Typing${typed}`.length && `Typing${typed}`.startsWith(heading);
    }, 5000, 'the undo took nothing back');
    await type(app, Key.chord(Key.CONTROL, Key.SHIFT, 'z'));
    await until(async () => (await headingText()) === `Typing${typed}`, 5000, 'the redo did not bring the keys back');
    await until(() => readFileSync(note, 'utf8') === `# Typing${typed}\n\nStart`, 5000, 'the note was not saved with every key').catch(
      (error) => {
        error.message += `: ${JSON.stringify(readFileSync(note, 'utf8'))}`;
        throw error;
      },
    );
  });

  it('keeps the lanes, the same editor and its focus when a folder is made outside', async () => {
    await mark();
    const text = await editorText(app);
    mkdirSync(join(folder, 'Made outside'));
    // An empty folder brings the folder bar its hide-empty switch.
    await waitFor(app, `return document.querySelector('.lane-tree .hide-empty-toggle') !== null`, 'the new folder in the folder bar');
    assert.deepEqual(await compare(), { libraryDrawnAgain: false, laneDrawnAgain: false, sameEditor: true, focused: true });
    assert.equal(await editorText(app), text);
  });

  it('takes a newer text of the open note into the same editor', async () => {
    await mark();
    await until(async () => !(await app.driver.executeScript('return document.querySelector(".lane-editor .saved-indicator.is-visible") !== null')), 5000, 'the save did not settle');
    writeFileSync(note, '# Typing\n\nRewritten outside\n');
    await until(async () => (await editorText(app)).includes('Rewritten outside'), 10000, 'the outside change did not show');
    assert.equal((await compare()).sameEditor, true);
  });

  it('keeps the same editor, its caret and its undo when the note\'s folder is renamed', async () => {
    const { Key } = await import('selenium-webdriver');
    await focusEditor(app, 'h1');
    await mark();
    const heading = await headingText();
    await type(app, ' kept');
    await until(async () => (await headingText()) === `${heading} kept`, 5000, 'the editor does not show the keys');
    // Root menu: board, favourite, rename, remove, create.
    await chooseInNativeMenu(app, '.tree-item', 'Renders', ['Down', 'Down', 'Down', 'Return']);
    await waitFor(app, `return document.querySelector('.input-dialog input') !== null`, 'the name dialog');
    await app.driver.executeScript(
      `document.querySelector('.input-dialog input').value = 'Renders renamed';
       document.querySelector('.input-dialog .dialog-confirm').click();`,
    );
    const moved = join(`${folder} renamed`, 'Typing.md');
    await waitFor(app, `return decodeURIComponent(document.querySelector('.lane-editor')?.dataset.note ?? '') === arguments[0]`, 'the note under its folder\'s new name', 10000, moved);
    assert.equal((await compare()).sameEditor, true);
    // Back in the editor the caret is where the typing left it, and undo takes the typing back.
    await app.driver.executeScript(`document.querySelector(arguments[0]).focus()`, SURFACE);
    await waitFor(app, CARET_AT_BLOCK_END, 'the caret after the typing', 5000, SURFACE, 'h1');
    for (let presses = 0; presses < 8 && (await headingText()) !== heading; presses += 1) {
      const shown = await headingText();
      await type(app, Key.chord(Key.CONTROL, 'z'));
      await until(async () => (await headingText()) !== shown, 5000, 'the undo took nothing back');
    }
    assert.equal(await headingText(), heading);
    await until(() => readFileSync(moved, 'utf8').startsWith(`# ${heading}\n`), 5000, 'the undo was not saved at the note\'s new path');
    note = moved;
  });

  it('builds a new editor only when the view or the note changes', async () => {
    await mark();
    await app.driver.executeScript(`document.querySelector('.editor-view-button[data-editor-view="split"]').click()`);
    await editorReady(app, 20000, '/Typing.md');
    assert.equal((await compare()).sameEditor, false);
    await mark();
    await app.driver.executeScript(
      `[...document.querySelectorAll('.lane-list [data-file]')].find((entry) => decodeURIComponent(entry.dataset.file).endsWith('/Other.md')).click()`,
    );
    await editorReady(app, 20000, '/Other.md');
    assert.equal((await compare()).sameEditor, false);
  });
});

describe('note windows', () => {
  let app;
  let main;
  let folder;
  before(async () => {
    app = await launchApp();
    await editorReady(app);
    main = await app.driver.getWindowHandle();
    const trees = await invoke(app, 'get_trees', {});
    folder = trees.value[0].path;
  });
  after(async () => app?.stop());

  /** Opens `path` in a note window and switches the driver to it. */
  async function openWindow(path) {
    const known = new Set(await app.driver.getAllWindowHandles());
    const answer = await invoke(app, 'open_note_window', { request: { filePath: path } });
    assert.ok(answer.ok, answer.error);
    let handle;
    await until(async () => {
      handle = (await app.driver.getAllWindowHandles()).find((entry) => !known.has(entry));
      return handle !== undefined;
    }, 10000, 'no note window opened');
    await app.driver.switchTo().window(handle);
    return handle;
  }

  it('follows a clean note saved by another window and writes no app state', async () => {
    const path = join(folder, 'Shared.md');
    writeFileSync(path, '# Shared\n\nfirst line\n');
    await openWindow(path);
    await editorReady(app);
    await app.driver.executeScript(
      `window.__stateWrites = 0;
       const bridge = window.__KESTOVA__;
       const invoke = bridge.invoke.bind(bridge);
       bridge.invoke = (command, args) => {
         if (command === 'save_app_state') window.__stateWrites += 1;
         return invoke(command, args);
       };`,
    );
    await focusEditor(app);
    await type(app, ' from the window');
    await until(() => readFileSync(path, 'utf8').includes(' from the window'), 5000, 'the note window did not save');
    // A save of the same note from elsewhere replaces the clean text in place.
    await invoke(app, 'write_file', { request: { filePath: path, content: '# Shared\n\nrewritten elsewhere\n' } });
    await until(async () => (await editorText(app)).includes('rewritten elsewhere'), 5000, 'the window did not follow');
    assert.equal(await app.driver.executeScript('return window.__stateWrites'), 0);
    assert.equal(await app.driver.executeScript(`return document.querySelector('.new-note-button')`), null);
    await app.driver.close();
    await app.driver.switchTo().window(main);
  });

  it('keeps underlines and highlight spans through an edit elsewhere', async () => {
    const path = join(folder, 'Marks.md');
    writeFileSync(path, '# Marks\n\nSome <u>underlined</u> and <span style="background-color:#fc0">warm</span> words.\n');
    await openWindow(path);
    await editorReady(app);
    const underline = await app.driver.executeScript(`return document.querySelector(arguments[0] + ' u')?.textContent`, SURFACE);
    assert.equal(underline, 'underlined');
    await focusEditor(app);
    await type(app, ' edited');
    await until(() => readFileSync(path, 'utf8').includes('Marks edited'), 5000, 'the edit was not saved');
    assert.equal(
      readFileSync(path, 'utf8'),
      '# Marks edited\n\nSome <u>underlined</u> and <span style="background-color:#fc0">warm</span> words.\n',
    );
    await app.driver.close();
    await app.driver.switchTo().window(main);
  });

  it('never writes over a note it could not read', async () => {
    const path = join(folder, 'Latin-1.md');
    const bytes = Buffer.from('caf\xe9 au lait\n', 'latin1');
    writeFileSync(path, bytes);
    await openWindow(path);
    await until(
      async () =>
        app.driver.executeScript(
          `return (document.querySelector('.lane-editor .markdown-fallback, .lane-editor .ProseMirror')?.textContent ?? '')
             .includes('Could not load note')`,
        ),
      20000,
      'the load failure was not shown',
    );
    const state = await app.driver.executeScript(
      `const raw = document.querySelector('#markdown-source');
       return [raw.readOnly, document.querySelector('.lane-editor .ProseMirror')?.getAttribute('contenteditable') ?? 'false'];`,
    );
    assert.deepEqual(state, [true, 'false']);
    await app.driver.executeScript(`document.querySelector('#markdown-source').focus()`);
    await type(app, 'overwrite attempt');
    assert.ok(await staysUnchanged(path, bytes), 'the unreadable note was written');
    await app.driver.close();
    await app.driver.switchTo().window(main);
  });
});

describe('an edit changes only its block', () => {
  // Constructs the editor cannot write as the file has them, around a first paragraph typed in.
  const notes = {
    'Front matter.md': '---\ntitle: Setup\ntags: [a, b]\n---\nFirst paragraph with [[Other note]].\n\nSee ![[map.png]] and ^[an aside], [x](<https://example.com/a b>) and \\`tick\\`.\n\n~~~\ncode\n~~~\n',
    'Table.md': 'First paragraph.\n\n| Name      | Value \\| pipe |\n|-----------|:-------------:|\n| a         | **x \\| y**    |\n\n    indented code\n',
    'Tab list.md': 'First paragraph.\n\n- [[Note 1]]\n\t- about 1\n- [[Note 2]]\n\t- about 2\n* star\n+ plus\n\n- [ ] \n- [x] done\n',
    'Nested list.md': 'First paragraph.\n\n- [[Note 1]]\n\t- about 1\n\t\t- deeper 1\n\t- more 1\n- [[Note 2]]\n    - about 2\n',
  };
  let app;
  let folder;
  before(async () => {
    app = await launchOnNote('Spelling', notes);
    folder = (await editorReady(app, 20000, 'Front matter.md')).replace(/\/[^/]*$/, '');
  });
  after(async () => app?.stop());

  /** Opens the note `name`, types `typed` at the end of the block `selector` finds and answers the note's text as saved. */
  async function typeInto(name, selector, typed) {
    const path = join(folder, name);
    const text = readFileSync(path, 'utf8');
    await openListed(app, path);
    await focusEditor(app, selector);
    await type(app, typed);
    // Keys typed slowly (a busy machine) may be saved in more than one write: wait for the last.
    const count = (within) => within.split(typed).length;
    await until(() => count(readFileSync(path, 'utf8')) > count(text), 10000, 'the typing was not saved');
    return readFileSync(path, 'utf8');
  }

  for (const [name, text] of Object.entries(notes)) {
    it(`keeps every byte of ${name} outside the first paragraph`, async () => {
      // The front matter is shown as it stands; the first paragraph is the first text block after it.
      const saved = await typeInto(name, ':scope > p', ' typed');
      const paragraphEnd = text.indexOf('\n\n', text.indexOf('First paragraph'));
      assert.equal(saved, `${text.slice(0, paragraphEnd)} typed${text.slice(paragraphEnd)}`);
    });
  }

  it('keeps every byte of a tab-indented list outside the item typed in', async () => {
    const text = readFileSync(join(folder, 'Tab list.md'), 'utf8');
    // The first nested item: "about 1".
    assert.equal(await typeInto('Tab list.md', 'li li p', ' more'), text.replace('\t- about 1\n', '\t- about 1 more\n'));
  });

  it('writes only the line of a sub-item typed in, and a new sub-item indented with the list\'s tab', async () => {
    const path = join(folder, 'Nested list.md');
    const text = readFileSync(path, 'utf8');
    // The second item of the first list inside an item: "more 1", after "about 1" and its own list.
    const typed = text.replace('\t- more 1\n', '\t- more 1 typed\n');
    assert.equal(await typeInto('Nested list.md', 'ul ul > .milkdown-list-item-block:nth-child(2) p', ' typed'), typed);
    const { Key } = await import('selenium-webdriver');
    await type(app, Key.ENTER + 'new');
    const added = typed.replace('\t- more 1 typed\n', '\t- more 1 typed\n\t- new\n');
    await until(() => readFileSync(path, 'utf8') === added, 10000, 'the new sub-item was not saved').catch(() => {});
    assert.equal(readFileSync(path, 'utf8'), added);
  });
});

describe('an edit changes only what was typed', () => {
  // Spellings the editor's writer does not share, in the line typed in: each case types "Q" after
  // a word and expects that one character more in the file.
  const notes = {
    'Ragged table.md': '| Name      | Value |\n|-----------|------:|\n| alpha     | 1     | extra |\n| beta |\n',
    'Line breaks.md': 'Two spaces  \nA backslash\\\nEnd of it.\n',
    'Underlined.md': 'Heading\n=======\n\nBody text.\n',
    'Wiki link.md': 'See [[Map|the goals]] and ^[an aside] now.\n',
    'Undone.md': 'Two spaces  \nA backslash\\\nFish &amp; chips &copy; 2024.\n',
    'Empty task.md': '- [ ] \n- [ ] second\n',
    'Lists.md': '1) first\n2) second\n\n* star one\n* star two\n\n- alpha\n\t- beta\n\t\t- deep\n\t- back\n- gamma\n',
    'Closed heading.md': '## Closed heading ##\n\nplain words\n',
    'Indented code.md': 'Para\n\n    indented code\n    more\n',
    'Code lines.md': 'Para\n\n    first line\n    second\n',
    'Last word.md': 'Keep this line.\nDelete the last word\n',
    'Footnote.md': 'Text[^1].\n\n[^1]: The note.\n\n[ref]: https://x.y\n\nAfter paragraph [ref].\n',
    'Reference links.md': 'See [one][a] and [two][b] here.\nAnd [the guide] too.\n\n[a]: https://a.example\n[b]: https://b.example\n[the guide]: https://g.example\n',
    'Bracketed text.md': '[alpha][beta][b] here.\n\n[alpha]: https://a.example\n[b]: https://b.example\n',
    'Heading and table.md': '## Head\n\n| Alpha | Beta |\n| --- | --- |\n| 1 | 2 |\n',
    'Aligned table.md': '## Head\n\n| Alpha | Beta |\n|:-:|---|\n| 1 | 2 |\n',
    'Stars.md': '* one\n* two\n',
    'Tab sub-items.md': '- a\n- b\n\t- c\n\t\t- e\n\t- d\n',
    'Tab numbers.md': '1. one\n\t1. sub\n\t2. sub2\n2. two\n',
    'Nested numbers.md': '1) one\n   1) sub\n   2) sub2\n2) two\n',
    'New nested numbers.md': '1) one\n2) two\n3) three\n',
    'Lifted sub-items.md': '- one\n  - two\n  - three\n    * sub\n  - four\n- five\n',
    'Lifted paragraph.md': '- one\n- two\n  - sub\n- three\n',
    'Links side by side.md': '[one](a.md)[two](a.md) and [three](a.md)[four](a.md).\n',
    'Addresses.md': 'Read the page\n',
    'Nested quote.md': '> top\n>> nested\n\nAfter words.\n',
    'Closed join.md': '## Closed ##\n\nBody words.\n',
    'Dashed rule.md': 'Above.\n\n- - -\n\nBelow.\n',
    'Trailing spaces.md': 'Line one \nand a tab\t\n\nNext para   \n',
    'Indented paragraphs.md': '  Two spaces.\n   Three on the next.\n\n One space.\n',
    'Cut items.md': '* one\n* two\n\t* tab child\n\t\t* tab grandchild\n* three\n\n- dash a\n- dash b\n\n1. first\n2. second\n\t- sub\n3. third\n',
    'Maths join.md': '$$\nx^2\n$$\nAfter maths.\n\n```mermaid\ngraph TD\nA-->B\n```\nAfter diagram.\n',
    'Clipped page.md': 'Source: <https://example.com/article-21>\n\nMail <me@example.com> with notes.\n\nSee https://example.org/ab here.\n',
    'Ampersand.md': 'Fish &\n\nChips.\n',
    'Embed.md': '# Recipe\n\n![[pic.png|200]]\n\nSteps.\n',
    'Cut from text.md': '* one\n* two\n\t* tab child\n\t\t* tab grandchild\n* three\n\n- dash a\n- dash b\n',
    'Cut to empty line.md': '* one\n* two\n\t* tab child\n* three\n\npara\n',
    'Break split.md': 'One two  \nthree four\n',
    'Break join.md': 'Above  \n\nKiwi x  \nnext\n',
    'Underscores.md': 'A __bold__ and _aside_ word.\n\nPlain words.\n',
    'Enter undone.md': 'Moon design\r\n-----\r\n\r\nAlpha coffee\r\nplan moon  \r\n\r\nNumber stone\r\n',
    'Heading Enter.md': 'Moon design\n---\n\nAlpha coffee\n',
    'Heading Enter CRLF.md': 'Moon design\r\n=====\r\n\r\nAlpha coffee\r\n',
  };
  const cases = [
    ['a header cell of a table with a short and a long row', 'Ragged table.md', 'Value'],
    ['a row with a cell more than the header', 'Ragged table.md', 'alpha'],
    ['a row with a cell less than the header', 'Ragged table.md', 'beta'],
    ['a line ending in two spaces', 'Line breaks.md', 'spaces'],
    ['a line ending in a backslash', 'Line breaks.md', 'backslash'],
    ['an underlined heading', 'Underlined.md', 'Heading'],
    ['the start of a line of indented code', 'Indented code.md', 'indented', 'before'],
  ];
  let app;
  let folder;
  before(async () => {
    app = await launchOnNote('Spellings', notes);
    folder = (await editorReady(app, 20000, 'Ragged table.md')).replace(/\/[^/]*$/, '');
  });
  after(async () => app?.stop());

  for (const [what, name, word, where = 'after'] of cases) {
    it(`types into ${what} and writes only the typed character`, async () => {
      const path = join(folder, name);
      const text = readFileSync(path, 'utf8');
      if (!decodeURIComponent(await app.driver.executeScript(`return document.querySelector('.lane-editor')?.dataset.note ?? ''`)).endsWith(`/${name}`)) {
        await openListed(app, path);
      }
      await selectText(app, word, where);
      await type(app, 'Q');
      await until(() => readFileSync(path, 'utf8') !== text, 10000, 'the typing was not saved');
      const at = text.indexOf(word) + (where === 'after' ? word.length : 0);
      assert.equal(readFileSync(path, 'utf8'), `${text.slice(0, at)}Q${text.slice(at)}`);
    });
  }

  it('makes a word inside a wiki link and an inline footnote bold, keeping their brackets', async () => {
    const path = join(folder, 'Wiki link.md');
    await openListed(app, path);
    const { Key } = await import('selenium-webdriver');
    for (const [word, expected] of [
      ['goals', 'See [[Map|the **goals**]] and ^[an aside] now.\n'],
      ['aside', 'See [[Map|the **goals**]] and ^[an **aside**] now.\n'],
    ]) {
      const text = readFileSync(path, 'utf8');
      await selectText(app, word);
      await type(app, Key.chord(Key.CONTROL, 'b'));
      await until(() => readFileSync(path, 'utf8') !== text, 10000, `bold on "${word}" was not saved`);
      assert.equal(readFileSync(path, 'utf8'), expected);
    }
  });

  it('makes reference links italic or bold, each keeping its reference and the others theirs', async () => {
    const path = join(folder, 'Reference links.md');
    await openListed(app, path);
    const { Key } = await import('selenium-webdriver');
    const definitions = '\n\n[a]: https://a.example\n[b]: https://b.example\n[the guide]: https://g.example\n';
    for (const [word, key, expected] of [
      ['one', 'i', 'See *[one][a]* and [two][b] here.\nAnd [the guide] too.'],
      ['two', 'b', 'See *[one][a]* and **[two][b]** here.\nAnd [the guide] too.'],
      // The text no longer names its label: the label is written out, so the link keeps its target.
      ['guide', 'i', 'See *[one][a]* and **[two][b]** here.\nAnd [the *guide*][the guide] too.'],
    ]) {
      const text = readFileSync(path, 'utf8');
      await selectText(app, word);
      await type(app, Key.chord(Key.CONTROL, key));
      await until(() => readFileSync(path, 'utf8') !== text, 10000, `the mark on "${word}" was not saved`);
      assert.equal(readFileSync(path, 'utf8'), expected + definitions);
    }
  });

  it('makes a reference link bold after a bracketed text and keeps that text from reading as a link', async () => {
    const path = join(folder, 'Bracketed text.md');
    const text = readFileSync(path, 'utf8');
    await openListed(app, path);
    const { Key } = await import('selenium-webdriver');
    await selectText(app, 'beta');
    await type(app, Key.chord(Key.CONTROL, 'b'));
    await until(() => readFileSync(path, 'utf8') !== text, 10000, 'the bold was not saved');
    assert.equal(readFileSync(path, 'utf8'), '\\[alpha]**[beta][b]** here.\n\n[alpha]: https://a.example\n[b]: https://b.example\n');
  });

  it('edits an address shown as its own text as the address: it stays one, written as before, now the edited one', async () => {
    const path = join(folder, 'Clipped page.md');
    await openListed(app, path);
    const { Key } = await import('selenium-webdriver');
    for (const [word, keys, before, after] of [
      ['article-21', Key.BACK_SPACE, '<https://example.com/article-21>', '<https://example.com/article-2>'],
      ['me', 'x', '<me@example.com>', '<mex@example.com>'],
      ['org/a', 'x', 'https://example.org/ab', 'https://example.org/axb'],
    ]) {
      const text = readFileSync(path, 'utf8');
      await selectText(app, word, 'after');
      await type(app, keys);
      await until(() => readFileSync(path, 'utf8') !== text, 10000, `the edit after "${word}" was not saved`);
      assert.equal(readFileSync(path, 'utf8'), text.replace(before, after));
    }
  });

  it('deletes the last bracket of an embed with Backspace and leaves the brackets before it as they were', async () => {
    const path = join(folder, 'Embed.md');
    const text = readFileSync(path, 'utf8');
    await openListed(app, path);
    const { Key } = await import('selenium-webdriver');
    await selectText(app, '200]]', 'after');
    await type(app, Key.BACK_SPACE);
    await until(() => readFileSync(path, 'utf8') !== text, 10000, 'the Backspace was not saved');
    assert.equal(readFileSync(path, 'utf8'), '# Recipe\n\n![[pic.png|200]\n\nSteps.\n');
  });

  it('saves a space typed at the end of a paragraph after "&" as a space', async () => {
    const path = join(folder, 'Ampersand.md');
    const text = readFileSync(path, 'utf8');
    await openListed(app, path);
    await selectText(app, 'Fish &', 'after');
    await type(app, ' ');
    await until(() => readFileSync(path, 'utf8') !== text, 10000, 'the space was not saved');
    assert.equal(readFileSync(path, 'utf8'), 'Fish & \n\nChips.\n');
  });

  /** Deletes from the middle of the word `from` to the middle of the word `to`, as a selection dragged across them. */
  const deleteAcross = async (from, to) => {
    await placeSelection(
      app,
      `const middle = (word) => {
         const walker = document.createTreeWalker(surface, NodeFilter.SHOW_TEXT);
         for (let node = walker.nextNode(); node; node = walker.nextNode()) {
           const at = node.data.indexOf(word);
           if (at >= 0) return [node, at + (word.length >> 1)];
         }
         throw new Error('not in the editor: ' + word);
       };
       const range = document.createRange();
       range.setStart(...middle(args[0]));
       range.setEnd(...middle(args[1]));
       return range;`,
      from,
      to,
    );
    const { Key } = await import('selenium-webdriver');
    await type(app, Key.BACK_SPACE);
  };

  it('deletes from a heading into a table\'s header cell and leaves the column without an alignment', async () => {
    const path = join(folder, 'Heading and table.md');
    const text = readFileSync(path, 'utf8');
    await openListed(app, path);
    await deleteAcross('Head', 'Alpha');
    await until(() => readFileSync(path, 'utf8') !== text, 10000, 'the deletion was not saved');
    assert.equal(readFileSync(path, 'utf8'), '## Hepha\n\n|  | Beta |\n| --- | --- |\n| 1 | 2 |\n');
  });

  it('deletes from a heading into the header cell of a column aligned to the centre and keeps the column\'s alignment', async () => {
    const path = join(folder, 'Aligned table.md');
    const text = readFileSync(path, 'utf8');
    await openListed(app, path);
    await deleteAcross('Head', 'Alpha');
    await until(() => readFileSync(path, 'utf8') !== text, 10000, 'the deletion was not saved');
    assert.equal(readFileSync(path, 'utf8'), '## Hepha\n\n|  | Beta |\n|:-:|---|\n| 1 | 2 |\n');
  });

  it('gives the file back byte for byte when typing is undone, in lines with explicit breaks and character references', async () => {
    const path = join(folder, 'Undone.md');
    const text = readFileSync(path, 'utf8');
    await openListed(app, path);
    const { Key } = await import('selenium-webdriver');
    for (const word of ['spaces', 'backslash', 'chips']) {
      await selectText(app, word, 'after');
      await type(app, 'Q');
      await until(() => readFileSync(path, 'utf8') !== text, 10000, `the typing after "${word}" was not saved`);
      await type(app, Key.chord(Key.CONTROL, 'z'));
      await until(() => readFileSync(path, 'utf8') === text, 10000, `the undo after "${word}" did not give the file back`).catch(() => {});
      assert.equal(readFileSync(path, 'utf8'), text);
    }
  });

  it('gives the file back byte for byte when a Backspace that joined a paragraph or took a thematic break away is undone', async () => {
    const { Key } = await import('selenium-webdriver');
    // The editor writes a heading without its closing marks, a thematic break as "---" and no white space at the ends of lines.
    for (const [name, word] of [['Closed join.md', 'Body'], ['Dashed rule.md', 'Below'], ['Trailing spaces.md', 'Next']]) {
      const path = join(folder, name);
      const text = readFileSync(path, 'utf8');
      await openListed(app, path);
      await selectText(app, word, 'before');
      await type(app, Key.BACK_SPACE);
      await until(() => readFileSync(path, 'utf8') !== text, 10000, `the Backspace before "${word}" was not saved`);
      await type(app, Key.chord(Key.CONTROL, 'z'));
      await until(() => readFileSync(path, 'utf8') === text, 10000, `the undo before "${word}" did not give the file back`).catch(() => {});
      assert.equal(readFileSync(path, 'utf8'), text, `after the undo before "${word}"`);
    }
  });

  it('after an Enter undone, writes a word typed in the underlined heading above and a Backspace joining the paragraph below as those edits alone', async () => {
    const { Key } = await import('selenium-webdriver');
    const path = join(folder, 'Enter undone.md');
    const text = readFileSync(path, 'utf8');
    await openListed(app, path);
    await selectText(app, 'coffee', 'before');
    await type(app, Key.ENTER);
    await until(() => readFileSync(path, 'utf8') !== text, 10000, 'the Enter was not saved');
    await type(app, Key.chord(Key.CONTROL, 'z'));
    await until(() => readFileSync(path, 'utf8') === text, 10000, 'the undo did not give the file back');
    const headed = 'Moon design kqe\r\n-----\r\n\r\nAlpha coffee\r\nplan moon  \r\n\r\nNumber stone\r\n';
    await selectText(app, 'design', 'after');
    await type(app, ' kqe');
    await until(() => readFileSync(path, 'utf8') !== text, 10000, 'the heading was not saved').catch(() => {});
    await until(() => readFileSync(path, 'utf8') === headed, 10000, 'the heading was not saved as typed').catch(() => {});
    assert.equal(readFileSync(path, 'utf8'), headed);
    await selectText(app, 'Number', 'before');
    await type(app, Key.BACK_SPACE);
    await until(() => readFileSync(path, 'utf8') !== headed, 10000, 'the Backspace was not saved');
    assert.equal(readFileSync(path, 'utf8'), 'Moon design kqe\r\n-----\r\n\r\nAlpha coffee\r\nplan moonNumber stone\r\n');
  });

  it('after Enter at the end of an underlined heading and a word typed below, writes a word typed in the heading on its own line, the underline kept', async () => {
    const { Key } = await import('selenium-webdriver');
    for (const [name, eol] of [['Heading Enter.md', '\n'], ['Heading Enter CRLF.md', '\r\n']]) {
      const path = join(folder, name);
      const text = readFileSync(path, 'utf8');
      const [line, underline] = text.split(eol);
      await openListed(app, path);
      await selectText(app, 'design', 'after');
      await type(app, Key.ENTER);
      await type(app, 'plum');
      const typed = [line, underline, '', 'plum', '', 'Alpha coffee', ''].join(eol);
      await until(() => readFileSync(path, 'utf8') === typed, 10000, `the new paragraph of "${name}" was not saved`);
      await selectText(app, 'design', 'after');
      await type(app, ' kqe');
      const headed = [`${line} kqe`, underline, '', 'plum', '', 'Alpha coffee', ''].join(eol);
      await until(() => readFileSync(path, 'utf8') !== typed, 10000, `the heading of "${name}" was not saved`);
      await until(() => readFileSync(path, 'utf8') === headed, 10000, `the heading of "${name}" was not saved as typed`).catch(() => {});
      assert.equal(readFileSync(path, 'utf8'), headed);
    }
  });

  it('cuts a list item with its sub-items and pastes it into another list or further down its own, keeping its lines', async () => {
    const path = join(folder, 'Cut items.md');
    await openListed(app, path);
    const { Key } = await import('selenium-webdriver');
    // From the end of the item before to the end of the item's last line: the item and its line break.
    for (const [before, last, target, expected] of [
      ['one', 'tab grandchild', 'dash a', '* one\n* three\n\n- dash a\n- two\n\t* tab child\n\t\t* tab grandchild\n- dash b\n\n1. first\n2. second\n\t- sub\n3. third\n'],
      ['first', 'sub', 'third', '* one\n* three\n\n- dash a\n- two\n\t* tab child\n\t\t* tab grandchild\n- dash b\n\n1. first\n3. third\n3. second\n\t- sub\n'],
    ]) {
      const text = readFileSync(path, 'utf8');
      await selectBetween(app, [before, 'end'], [last, 'end']);
      await type(app, Key.chord(Key.CONTROL, 'x'));
      await until(() => readFileSync(path, 'utf8') !== text, 10000, `the cut of the item after "${before}" was not saved`);
      const cut = readFileSync(path, 'utf8');
      await selectText(app, target, 'after');
      await type(app, Key.chord(Key.CONTROL, 'v'));
      await until(() => readFileSync(path, 'utf8') !== cut, 10000, `the paste after "${target}" was not saved`);
      assert.equal(readFileSync(path, 'utf8'), expected);
    }
  });

  it('cuts from inside an item\'s text to the end of its list and pastes at the end of another item, keeping the lines of the sub-items it took', async () => {
    const path = join(folder, 'Cut from text.md');
    const text = readFileSync(path, 'utf8');
    await openListed(app, path);
    const { Key } = await import('selenium-webdriver');
    await selectBetween(app, ['two', 1], ['three', 'end']);
    await type(app, Key.chord(Key.CONTROL, 'x'));
    await until(() => readFileSync(path, 'utf8') !== text, 10000, 'the cut was not saved');
    const cut = readFileSync(path, 'utf8');
    assert.equal(cut, '* one\n* t\n\n- dash a\n- dash b\n');
    await selectText(app, 'dash a', 'after');
    await type(app, Key.chord(Key.CONTROL, 'v'));
    await until(() => readFileSync(path, 'utf8') !== cut, 10000, 'the paste was not saved');
    assert.equal(readFileSync(path, 'utf8'), '* one\n* t\n\n- dash awo\n\t* tab child\n\t\t* tab grandchild\n- three\n- dash b\n');
  });

  it('cuts a list item with its sub-items and pastes it on an empty line: the item alone, its own bullet and lines as they were', async () => {
    const path = join(folder, 'Cut to empty line.md');
    const text = readFileSync(path, 'utf8');
    await openListed(app, path);
    const { Key } = await import('selenium-webdriver');
    // From the end of the item before to the end of the item's last line: the item and its line break.
    await selectBetween(app, ['one', 'end'], ['tab child', 'end']);
    await type(app, Key.chord(Key.CONTROL, 'x'));
    await until(() => readFileSync(path, 'utf8') !== text, 10000, 'the cut was not saved');
    const cut = readFileSync(path, 'utf8');
    assert.equal(cut, '* one\n* three\n\npara\n');
    // An empty line after the paragraph, which the note does not show.
    await selectText(app, 'para', 'after');
    await type(app, Key.ENTER);
    await waitFor(app, `const p = getSelection().focusNode; return p?.nodeName === 'P' && p.textContent === '' && p.previousElementSibling?.textContent === 'para'`, 'the caret on an empty line');
    await type(app, Key.chord(Key.CONTROL, 'v'));
    await until(() => readFileSync(path, 'utf8') !== cut, 10000, 'the paste was not saved');
    // No empty item before it, and the item's own bullet: no list beside it.
    assert.equal(readFileSync(path, 'utf8'), '* one\n* three\n\npara\n\n* two\n\t* tab child\n');
  });

  it('selects a maths block or a diagram on Backspace at the start of the line after it, leaving the line out of its source', async () => {
    const path = join(folder, 'Maths join.md');
    const text = readFileSync(path, 'utf8');
    await openListed(app, path);
    const { Key } = await import('selenium-webdriver');
    for (const [word, source] of [['After maths.', 'x^2'], ['After diagram.', 'graph TD']]) {
      await selectText(app, word, 'before');
      await type(app, Key.BACK_SPACE);
      await waitFor(
        app,
        `return document.querySelector(arguments[0] + ' .ProseMirror-selectednode')?.textContent.includes(arguments[1]) ?? false`,
        `the block before "${word}" selected`,
        10000,
        SURFACE,
        source,
      );
      assert.equal(readFileSync(path, 'utf8'), text, `after the Backspace before "${word}"`);
    }
  });

  it('adds items and moves one in as the note marks and indents its lists', async () => {
    const path = join(folder, 'Lists.md');
    await openListed(app, path);
    const { Key } = await import('selenium-webdriver');
    // Another delimiter or bullet would start another list; the list indented with tabs keeps them.
    for (const [word, where, keys, expected] of [
      ['first', 'after', [Key.ENTER, 'new'], '1) first\n2) new\n3) second\n\n* star one\n* star two\n\n- alpha\n\t- beta\n\t\t- deep\n\t- back\n- gamma\n'],
      ['star', 'before', [Key.ENTER, 'new'], '1) first\n2) new\n3) second\n\n* new\n* star one\n* star two\n\n- alpha\n\t- beta\n\t\t- deep\n\t- back\n- gamma\n'],
      ['gamma', 'after', [Key.TAB], '1) first\n2) new\n3) second\n\n* new\n* star one\n* star two\n\n- alpha\n\t- beta\n\t\t- deep\n\t- back\n\t- gamma\n'],
      ['back', 'after', [Key.TAB], '1) first\n2) new\n3) second\n\n* new\n* star one\n* star two\n\n- alpha\n\t- beta\n\t\t- deep\n\t\t- back\n\t- gamma\n'],
      // The first item made a paragraph: the rest of its list keeps ")".
      ['first', 'after', [Key.chord(Key.SHIFT, Key.TAB)], 'first\n\n1) new\n2) second\n\n* new\n* star one\n* star two\n\n- alpha\n\t- beta\n\t\t- deep\n\t\t- back\n\t- gamma\n'],
    ]) {
      const text = readFileSync(path, 'utf8');
      await selectText(app, word, where);
      await type(app, keys.join(''));
      await until(() => readFileSync(path, 'utf8') === expected, 10000, `the edit at "${word}" was not saved as expected`).catch(() => {});
      assert.equal(readFileSync(path, 'utf8'), expected, `from ${JSON.stringify(text)}`);
    }
  });

  // One key (or keys held together) at a word of a note, the file it must give, and what typing next must give.
  const keyed = [
    ['joins a paragraph to a heading closed with marks without taking the marks into the heading', 'Closed heading.md', 'plain', 'before', 'BACK_SPACE', '## Closed headingplain words\n'],
    ['breaks a line of indented code and keeps the new line in the code', 'Code lines.md', 'first', 'after', 'ENTER', 'Para\n\n    first\n     line\n    second\n'],
    // The space is still the editor's: what is typed next goes after it.
    ['deletes the last word of a paragraph and writes the space left plainly', 'Last word.md', 'word', 'select', 'BACK_SPACE', 'Keep this line.\nDelete the last \n', ['line', 'Keep this line.\nDelete the last line\n']],
    [
      'joins a paragraph to a footnote over a link definition, the definition kept once and the paragraph in the footnote',
      'Footnote.md',
      'After',
      'before',
      'BACK_SPACE',
      'Text[^1].\n\n[^1]: The note.\n\n    After paragraph [ref].\n\n[ref]: https://x.y\n',
    ],
    ['moves an item into a star list\'s item and marks the new list with a star', 'Stars.md', 'two', 'after', 'TAB', '* one\n  * two\n'],
    ['makes an item a paragraph and keeps the tabs of its sub-items', 'Tab sub-items.md', 'b', 'after', ['SHIFT', 'TAB'], '- a\n\nb\n\n- c\n\t- e\n- d\n'],
    ['moves an item into a numbered list indented with tabs and indents it with a tab', 'Tab numbers.md', 'two', 'after', 'TAB', '1. one\n\t1. sub\n\t2. sub2\n\t3. two\n'],
    ['moves an item into a list numbered ")" inside an item and numbers it ")"', 'Nested numbers.md', 'two', 'after', 'TAB', '1) one\n   1) sub\n   2) sub2\n   3) two\n'],
    ['moves an item into a new list inside an item numbered ")" and numbers it ")"', 'New nested numbers.md', 'two', 'after', 'TAB', '1) one\n   1) two\n2) three\n'],
    // The item after it joins its sub-items' list and keeps its "-"; the sub-item takes it.
    ['moves an item out of a sub-list and keeps the bullet of the item after it', 'Lifted sub-items.md', 'three', 'after', ['SHIFT', 'TAB'], '- one\n  - two\n- three\n  - sub\n  - four\n- five\n'],
    // Its sub-item and the item after it are two lists in the editor: the sub-item takes the other bullet.
    ['makes an item a paragraph and keeps its sub-item a list apart from the item after it', 'Lifted paragraph.md', 'two', 'after', ['SHIFT', 'TAB'], '- one\n\ntwo\n\n* sub\n- three\n'],
    // The writer spells the line otherwise before and after the letter: the links stay two each.
    ['types a letter between links side by side to the same target and keeps them apart', 'Links side by side.md', 'and', 'after', 'Q', '[one](a.md)[two](a.md) andQ [three](a.md)[four](a.md).\n'],
    // The paragraph goes into the quote: a ">" line keeps it there rather than in a quote of its own.
    ['joins a paragraph to a quote ending in a nested quote written ">>" and keeps it in the quote', 'Nested quote.md', 'After', 'before', 'BACK_SPACE', '> top\n>> nested\n>\n> After words.\n'],
    ['joins a paragraph to a paragraph whose lines start with spaces and keeps those spaces', 'Indented paragraphs.md', 'One', 'before', 'BACK_SPACE', '  Two spaces.\n   Three on the next.One space.\n'],
    ['breaks a paragraph before the last word of a line ending in two spaces and keeps the line break', 'Break split.md', 'two', 'before', 'ENTER', 'One \n\ntwo  \nthree four\n'],
    // The spaces that ended the paragraph above would read as a space inside the joined line.
    ['joins a paragraph to one ending in two spaces, leaving those out and keeping its own line break', 'Break join.md', 'Kiwi', 'before', 'BACK_SPACE', 'AboveKiwi x  \nnext\n'],
    ['makes a word bold in a note that writes its bold with underscores, with underscores', 'Underscores.md', 'Plain', 'select', ['CONTROL', 'b'], 'A __bold__ and _aside_ word.\n\n__Plain__ words.\n'],
    ['makes a word italic in a note that writes its italics with underscores, with underscores', 'Underscores.md', 'words', 'select', ['CONTROL', 'i'], 'A __bold__ and _aside_ word.\n\n__Plain__ _words_.\n'],
  ];
  for (const [what, name, word, where, key, expected, then] of keyed) {
    it(what, async () => {
      const path = join(folder, name);
      const text = readFileSync(path, 'utf8');
      await openListed(app, path);
      const { Key } = await import('selenium-webdriver');
      await selectText(app, word, where);
      // A key without a name is a character typed.
      await type(app, Array.isArray(key) ? Key.chord(...key.map((name) => Key[name] ?? name)) : (Key[key] ?? key));
      await until(() => readFileSync(path, 'utf8') !== text, 10000, 'the edit was not saved');
      assert.equal(readFileSync(path, 'utf8'), expected);
      if (!then) return;
      await type(app, then[0]);
      await until(() => readFileSync(path, 'utf8') === then[1], 10000, 'what was typed next was not saved as expected');
    });
  }

  it('writes a web address and a mail address typed into a paragraph as typed, without escapes', async () => {
    const path = join(folder, 'Addresses.md');
    await openListed(app, path);
    await selectText(app, 'page', 'after');
    await type(app, ' https://example.com/x or me@example.com');
    const expected = 'Read the page https://example.com/x or me@example.com\n';
    await until(() => readFileSync(path, 'utf8') === expected, 10000, 'the addresses were not saved as typed').catch(() => {});
    assert.equal(readFileSync(path, 'utf8'), expected);
  });

  it('shows an empty task item empty and writes what is typed into it as its text', async () => {
    const path = join(folder, 'Empty task.md');
    await openListed(app, path);
    const first = `document.querySelector(arguments[0]).querySelector('li p')`;
    assert.equal(await app.driver.executeScript(`return ${first}.textContent`, SURFACE), '');
    await focusEditor(app, 'li p');
    await type(app, 'Q');
    await until(() => readFileSync(path, 'utf8') !== '- [ ] \n- [ ] second\n', 10000, 'the typing was not saved');
    assert.equal(readFileSync(path, 'utf8'), '- [ ] Q\n- [ ] second\n');
  });
});

describe('two lists with a paragraph between', () => {
  const text = '- first list\n\nBetween the lists.\n\n- second list\n';
  let app;
  let path;
  before(async () => {
    app = await launchOnNote('Lists', { 'Two lists.md': text });
    path = await editorReady(app, 20000, 'Two lists.md');
  });
  after(async () => app?.stop());

  it('stay two lists in the file when the paragraph is emptied', async () => {
    await focusEditor(app, ':scope > p');
    const { Key } = await import('selenium-webdriver');
    await type(app, Key.chord(Key.SHIFT, Key.HOME) + Key.BACK_SPACE);
    await until(() => readFileSync(path, 'utf8') !== text, 10000, 'the deletion was not saved');
    // The second list takes the other bullet, so that the file is read back as the two lists shown.
    assert.equal(readFileSync(path, 'utf8'), '- first list\n\n* second list\n');
    assert.equal(await app.driver.executeScript(`return document.querySelector(arguments[0]).querySelectorAll(':scope > ul').length`, SURFACE), 2);
  });
});

describe('an edit with empty lines shown as paragraphs', () => {
  const text = 'First paragraph.\n\n\nSecond paragraph.\n';
  let app;
  let path;
  before(async () => {
    app = await launchOnNote('Empty lines', { 'Spaced.md': text, 'Deleted.md': text, 'Code.md': '```\ncode\n```\n\n\nafter\n' }, { renderEmptyMarkdownLines: true });
    path = await editorReady(app, 20000, 'Spaced.md');
  });
  after(async () => app?.stop());

  it('writes what is typed into an empty line in its place, set apart from the paragraph before it', async () => {
    // The two empty lines are the two empty paragraphs between the paragraphs of text.
    await focusEditor(app, ':scope > p:nth-child(2)');
    await type(app, 'typed');
    // Keys typed slowly (a busy machine) may be saved in more than one write: wait for the last.
    await until(() => readFileSync(path, 'utf8').includes('typed'), 10000, 'the typing was not saved');
    assert.equal(readFileSync(path, 'utf8'), 'First paragraph.\n\ntyped\n\nSecond paragraph.\n');
  });

  it('removes the empty line whose paragraph is deleted', async () => {
    const deleted = join(path.replace(/\/[^/]*$/, ''), 'Deleted.md');
    await openListed(app, deleted);
    // The second empty line: its stand-in character goes, then the paragraph.
    await focusEditor(app, ':scope > p:nth-child(3)');
    const { Key } = await import('selenium-webdriver');
    await type(app, Key.BACK_SPACE + Key.BACK_SPACE);
    await until(() => readFileSync(deleted, 'utf8') !== text, 10000, 'the deletion was not saved');
    assert.equal(readFileSync(deleted, 'utf8'), 'First paragraph.\n\nSecond paragraph.\n');
  });

  it('writes no stand-in of an empty line joined to the code before it', async () => {
    const code = join(path.replace(/\/[^/]*$/, ''), 'Code.md');
    await openListed(app, code);
    // Backspace at the start of the empty line after the code block, then typing.
    await placeSelection(app, `const p = surface.querySelector(':scope > pre + p'); const r = document.createRange(); r.setStart(p, 0); r.collapse(true); return r;`);
    const { Key } = await import('selenium-webdriver');
    await type(app, Key.BACK_SPACE + 'x');
    await until(() => readFileSync(code, 'utf8').includes('codex'), 10000, 'the typing was not saved');
    assert.equal(readFileSync(code, 'utf8'), '```\ncodex\n```\n\n\nafter\n');
  });
});

describe('a 1 MB note', () => {
  let app;
  let original;
  before(async () => {
    original = longNote('# Big note', 1024 * 1024);
    app = await launchOnNote('Big notes', { 'Big.md': original });
  });
  after(async () => app?.stop());

  it('opens and takes keystrokes (figures printed)', async () => {
    const { driver } = app;
    const path = await editorReady(app, 60000, 'Big.md');
    // From the start of the page's navigation to the first moment the editor took input.
    const openToEditable = await driver.executeScript('return performance.now()');
    await focusEditor(app);
    await driver.executeScript(
      `window.__keyTimes = [];
       const surface = document.querySelector(arguments[0]);
       surface.addEventListener('keydown', () => { window.__keyAt = performance.now(); }, true);
       surface.addEventListener('input', () => {
         const at = window.__keyAt;
         requestAnimationFrame(() => requestAnimationFrame(() => window.__keyTimes.push(performance.now() - at)));
       });`,
      SURFACE,
    );
    // Typed as one burst, as a person types: the editor's Markdown report waits for a pause.
    await type(app, 'typing in a big note');
    // A loaded machine (the sanitised suite builds beside the journeys) slows a note this size
    // several times over, so its waits are long; they end as soon as the condition holds.
    await until(async () => (await driver.executeScript('return window.__keyTimes.length')) >= 15, 60000, 'keystrokes were not painted');
    const times = (await driver.executeScript('return window.__keyTimes')).sort((a, b) => a - b);
    const median = times[Math.floor(times.length / 2)];
    console.log(
      `1 MB note: page start to editable ${Math.round(openToEditable)} ms; keystroke to paint median ${median.toFixed(1)} ms, max ${times.at(-1).toFixed(1)} ms`,
    );
    assert.ok(statSync(path).size > 1000000);
    // The typing went into the heading: the list entry's title follows it.
    let title = '';
    await until(
      async () => {
        title = await driver.executeScript(`return document.querySelector('.file-list .file-item.is-active .file-item-title')?.textContent ?? ''`);
        return title.includes('typing in a big note');
      },
      60000,
      'the list title did not follow the typing',
    ).catch(async (error) => {
      const { heading, readIn } = await driver.executeScript(
        `return { heading: document.querySelector(arguments[0] + ' h1')?.textContent,
                  readIn: performance.getEntriesByName('visual-loaded').length > 0 }`,
        SURFACE,
      );
      const saved = readFileSync(path, 'utf8');
      error.message +=
        ` (the list title "${title}", the editor's heading "${heading}", the file's first line` +
        ` "${saved.slice(0, saved.indexOf('\n'))}", the note ${readIn ? 'read in whole' : 'still being read in'})`;
      throw error;
    });
    await until(() => readFileSync(path, 'utf8').includes('typing in a big note'), 60000, 'the big note was not saved').catch(async (error) => {
      const readIn = await driver.executeScript(`return performance.getEntriesByName('visual-loaded').length > 0`);
      const saved = readFileSync(path, 'utf8');
      error.message += ` (the file's first line "${saved.slice(0, saved.indexOf('\n'))}", the note ${readIn ? 'read in whole' : 'still being read in'})`;
      throw error;
    });
    // Typed while the rest of the note was still being read into the editor: the save holds all of it.
    const saved = readFileSync(path, 'utf8');
    const items = (text) => text.match(/^- item \d+$/gm);
    assert.deepEqual(items(saved), items(original));
    // In one run: the caret stayed where the keys put it while parts came in.
    assert.match(saved.slice(0, saved.indexOf('\n')), /typing in a big note/);
  });
});

describe('a long note left while it is read in', () => {
  let app;
  let original;
  before(async () => {
    // Long enough to be read into the editor in parts, short enough for a quick journey.
    original = longNote('# Long note', 250 * 1024);
    app = await launchOnNote('Long notes', { 'Long.md': original, 'Other.md': '# Other note\n\nShort.\n' });
  });
  after(async () => app?.stop());

  it('writes the typing with the whole note and opens the other note', async () => {
    const { driver } = app;
    const path = await editorReady(app, 60000, 'Long.md');
    await focusEditor(app);
    await type(app, ' typed early');
    // Keys pause the reading-in; the click comes while the rest of the note is still to be read.
    const readingIn = await driver.executeScript(`return performance.getEntriesByName('visual-loaded').length === 0`);
    await driver.executeScript(
      `[...document.querySelectorAll('.lane-list .file-item')].find((item) => decodeURIComponent(item.dataset.file).endsWith('Other.md')).click()`,
    );
    await editorReady(app, 60000, 'Other.md');
    await waitFor(app, `return (document.querySelector(arguments[0])?.innerText ?? '').includes('Short.')`, 'the other note shown', 20000, SURFACE);
    // The whole note with the typing, nothing else changed (in a note this long the file's own
    // spaces at line ends are kept only for its first few hundred blocks, as for any edit).
    await until(() => readFileSync(path, 'utf8') !== original, 30000, 'the long note was not saved');
    const lineEndsTrimmed = (text) => text.replace(/ +$/gm, '');
    assert.equal(lineEndsTrimmed(readFileSync(path, 'utf8')), lineEndsTrimmed(original.replace('# Long note', '# Long note typed early')));
    if (!readingIn) console.log('long note journey: the note was read in whole before the click (the quicker path was taken)');
  });
});
