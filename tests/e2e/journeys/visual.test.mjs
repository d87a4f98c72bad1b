// The visual editor's own gestures on a real note: the slash menu opens on its first item below the caret's line,
// or above it near the bottom of the pane, always inside the pane, with the hovered item in view;
// a block moves by its drag handle, pressed however slowly, and the move saves its own lines
// alone, past a table the writer would spell otherwise too; the caret
// stays in a new task item when completed tasks move down under it; the link tooltip shows for the
// first hover over a link, which loads the editor's menus; a table's row and column buttons cover
// none of its text, a column added by them leaves every other cell as the note spelled it, and a row
// added to a table without outer pipes is spaced as the row above it, text typed into its empty cell keeping the cell's width. Pasted text keeps what the note had: lines pasted into a table cell stay in the
// cell, a pasted table's columns keep no alignment, and a fence cut and pasted, or passed by a moved
// block, keeps its whole opening line; Ctrl+E over inline HTML keeps the tags. In a note with front
// matter, a cut, a paste, typing and Backspace after Select All act on the body and keep the front
// matter, and the caret never rests in the front matter. A paragraph added at the end of a
// callout's text leaves the list under it where it was.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { Key, Origin } from 'selenium-webdriver';
import {
  appDataDir,
  copyText,
  framesPass,
  freshDataHome,
  launchApp,
  pause,
  placeSelection,
  readUntil,
  RELEASE_NOTES_VERSION,
  seeingSlashMenu,
  selectText,
  until,
  visualReady,
  waitFor,
  writeJson,
} from '../harness.mjs';

const SURFACE = '.lane-editor .milkdown .ProseMirror';
/** How long the pointer rests on a block handle before a slow press (the handles fade 1 s after the pointer last moved). */
const SLOW_PRESS_MS = 2500;

/** Puts the caret at the end of the first text node holding `text` and focuses the editor. */
const caretAfter = (app, text) => selectText(app, text, 'after');

const keys = async ({ driver }, ...sequence) => (await driver.switchTo().activeElement()).sendKeys(...sequence);

/**
 * Presses Escape in the focused element; again when no key reached the page within a second (a
 * busy display can lose a synthesised key), never after one did.
 */
async function pressEscape(app) {
  await app.driver.executeScript(
    `window.__escaped = false;
     addEventListener('keydown', (event) => { if (event.key === 'Escape') window.__escaped = true; }, { capture: true, once: true });`,
  );
  for (let press = 1; ; press++) {
    await keys(app, Key.ESCAPE);
    if (await readUntil(() => app.driver.executeScript('return window.__escaped'), Boolean, 1000)) return;
    if (press === 3) throw new Error('no Escape reached the page');
  }
}

/** Opens `name` of the journey's folder and waits for its editor. */
/** Waits until `read()` gives `expected` (a save lands a moment after the key), then compares the two, so that a miss shows both texts. */
async function fileBecomes(read, expected) {
  await until(() => read() === expected, 10000, 'the file did not become the expected text').catch(() => {});
  assert.equal(read(), expected);
}

async function openNote(app, name) {
  await app.driver.executeScript(
    `document.querySelector('.file-list .file-item[data-file$="' + arguments[0] + '"]').click()`,
    encodeURIComponent(name),
  );
  await visualReady(app, `/${name}`);
  // The note as the user meets it, drawn: its list items put back, in their first frame, the
  // selection they were made with, and a caret placed before that frame would be moved.
  await framesPass(app, 2);
}

// Completed tasks above a nested list, one list in Markdown: typing in the nested item moves them.
const UNDERLINED = '# S\n\nSetext Heading\n==============\n\n- [x] done\n- [ ] open\n\n- a\n    - b\n';

// A table spelled as people write it by hand: padded cells, a spaced delimiter row with its alignments.
const PADDED_TABLE = '# Padded\n\n| Name  | Qty |\n| :---- | --: |\n| apple | 1   |\n| pear  | 22  |\n';

// A table written without outer pipes, its pipes lined up.
const BARE_TABLE = '# Bare\n\nName  | Qty\n----- | :-:\napple | 3\n';

const CELLS = '# Cells\n\n| Name | Qty |\n|:-----|----:|\n| apple | 1 |\n| pear | 22 |\n';
const PASTED_CELLS = '# Pasted cells\n\n| Name | Qty |\n|:-----|----:|\n| apple | 1 |\n| pear | 22 |\n';
const FENCE = '# Fence\n\npara a\n\n```python title="x.py"\nprint(1)\n```\n\npara c\n';

const FRONT = '---\ntitle: T\ntags: [a, b]\n---\n';
const FRONTED = `${FRONT}First line.\n\nSecond line.\n`;

const LIST_MOVES = '# List moves\n\n* one\n* two\n\t* tab child\n* three\n\npara line\n\n- dash a\n- dash b\n';

const CALLOUT = '> [!note] T\n> body\n> - nested\n';

// A table the writer would spell otherwise (its delimiter row, the pipe in code, the short row), and a list indented with tabs.
const CROSSING = '# Crossing\n\n| Left | Center | Right |\n|:-----|:------:|------:|\n| a \\| b | `x|y` | 3 |\n| ragged |\n\nbelow\n\n- parent\n\t- tab child\n- parent two\n\nafter\n';

describe('visual editor gestures', () => {
  let app;
  let folder;
  const notePath = (name) => join(folder, name);

  before(async () => {
    const dataHome = freshDataHome();
    folder = join(dataHome, 'Gestures');
    mkdirSync(folder);
    writeFileSync(notePath('Short.md'), '# Short\n\nfirst line\n');
    const long = ['# Long', ''];
    for (let index = 1; index <= 60; index += 1) long.push(`line ${index}`, '');
    writeFileSync(notePath('Long.md'), long.join('\n'));
    writeFileSync(notePath('Moves.md'), '# Moves\n\nalpha\n\nbeta\n\ngamma\n');
    writeFileSync(notePath('Tasks.md'), '# Tasks\n\n- [x] done\n- [ ] open\n');
    writeFileSync(notePath('Ticks.md'), '# Ticks\n\n- [ ] first\n- [ ] second\n');
    writeFileSync(notePath('Underlined.md'), UNDERLINED);
    writeFileSync(notePath('Cells.md'), CELLS);
    writeFileSync(notePath('Padded table.md'), PADDED_TABLE);
    writeFileSync(notePath('Bare table.md'), BARE_TABLE);
    writeFileSync(notePath('Front matter.md'), FRONTED);
    writeFileSync(notePath('Front caret.md'), FRONTED);
    writeFileSync(notePath('Front moves.md'), FRONTED);
    writeFileSync(notePath('Callout.md'), CALLOUT);
    writeFileSync(notePath('Crossing.md'), CROSSING);
    writeFileSync(notePath('List moves.md'), LIST_MOVES);
    writeFileSync(notePath('Out moves.md'), '# Out\n\n* one\n* two\n\t* tab child\n\npara\n');
    writeFileSync(notePath('Numbered moves.md'), '# Numbered moves\n\n* one\n* two\n\t* tab child\n* three\n\n1. first\n2. second\n');
    writeFileSync(notePath('Grid.md'), '# Grid\n\n| name | size |\n| --- | --- |\n| cell | 2 |\n');
    writeFileSync(notePath('Plain.md'), '# Plain\n\nplain words here\n');
    writeFileSync(notePath('Linked.md'), '# Linked\n\nsee [the site](https://example.com/page) today\n');
    writeFileSync(notePath('Pasted cells.md'), PASTED_CELLS);
    writeFileSync(notePath('Pasted table.md'), '# Pasted table\n\npara\n');
    writeFileSync(notePath('Keys.md'), '# Keys\n\nPress <kbd>Ctrl</kbd> now.\n');
    writeFileSync(notePath('Fence.md'), FENCE);
    writeFileSync(notePath('Slash.md'), '# Slash\n\nfirst\n');
    writeFileSync(notePath('Formula.md'), '# Formula\n\nfirst\n');
    const dataDir = appDataDir(dataHome);
    writeJson(join(dataDir, 'folder-roots.json'), [folder]);
    writeJson(join(dataDir, 'app-state.json'), {
      activeFolder: folder,
      activeFile: notePath('Short.md'),
      visualBlockHandles: true,
      dismissedReleaseNotesVersions: [RELEASE_NOTES_VERSION],
    });
    app = await launchApp({ dataHome });
    // Editable only once the window has the focus.
    await visualReady(app, '/Short.md');
  });
  after(async () => app?.stop());

  /** Where the open slash menu, its list, the caret's line and the pane are (window coordinates). */
  const slashMenuGeometry = () =>
    waitFor(
      app,
      `const menu = document.querySelector('.milkdown-slash-menu[data-show="true"]');
       const items = menu?.querySelectorAll('.menu-groups li[data-index]') ?? [];
       if (!menu || items.length === 0 || menu.getBoundingClientRect().height === 0) return null;
       const caret = getSelection().getRangeAt(0).startContainer;
       const block = (caret.nodeType === 1 ? caret : caret.parentElement).closest('p');
       const box = (element) => { const r = element.getBoundingClientRect(); return { top: r.top, bottom: r.bottom, left: r.left, right: r.right }; };
       // The caret's line: the empty paragraph's content box.
       const style = getComputedStyle(block);
       const line = box(block);
       line.top += parseFloat(style.paddingTop) + parseFloat(style.borderTopWidth);
       line.bottom -= parseFloat(style.paddingBottom) + parseFloat(style.borderBottomWidth);
       return { menu: box(menu), line, pane: box(document.querySelector('.block-preview')) };`,
      'the slash menu',
    );

  it('shows the link tooltip for the first hover over a link, the editor\'s menus loaded by it', async () => {
    // First of the journeys, so that the menus' script is not loaded yet either. The pointer
    // rests outside the editor while the note opens: the hover below is its first.
    const list = await app.driver.executeScript(`const r = document.querySelector('.file-list').getBoundingClientRect(); return { x: Math.round(r.left + 20), y: Math.round(r.bottom - 10) };`);
    await app.driver.actions({ async: true }).move({ origin: Origin.VIEWPORT, ...list }).perform();
    await openNote(app, 'Linked.md');
    // The preview shows only while the editor has the focus; the caret is put away from the link.
    await caretAfter(app, 'today');
    assert.equal(await app.driver.executeScript(`return document.querySelector('.milkdown-link-preview')`), null, 'the menus are not in before the hover');
    const link = await app.driver.executeScript(
      `const r = document.querySelector(arguments[0] + ' a').getBoundingClientRect(); return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`,
      SURFACE,
    );
    // One move, straight onto the link, and the pointer then rests there.
    await app.driver.actions({ async: true }).move({ origin: Origin.VIEWPORT, ...link, duration: 0 }).perform();
    await waitFor(
      app,
      `return document.querySelector('.milkdown-link-preview[data-show="true"]')?.textContent.includes('https://example.com/page')`,
      'the link tooltip',
    );
    // The journeys after it start in the note the app opened with.
    await openNote(app, 'Short.md');
  });

  it('opens the slash menu 10 px below the caret line, inside the pane, and types no slash', () => seeingSlashMenu(app, async () => {
    await caretAfter(app, 'first line');
    await keys(app, Key.ENTER, '/');
    // The second placement (on the next frame) may still move it: wait until it rests.
    let geometry = await slashMenuGeometry();
    await until(async () => {
      const again = await slashMenuGeometry();
      const rested = JSON.stringify(again) === JSON.stringify(geometry);
      geometry = again;
      return rested;
    }, 5000, 'the menu did not come to rest');
    const { menu, line, pane } = geometry;
    assert.ok(Math.abs(menu.top - (line.bottom + 10)) <= 2, `menu top ${menu.top}, line bottom ${line.bottom}`);
    assert.ok(menu.left >= pane.left + 8 - 1 && menu.right <= pane.right - 8 + 1, 'the menu leaves the pane sideways');
    assert.ok(menu.bottom <= pane.bottom - 8 + 1, 'the menu runs past the bottom of the pane');
    await pressEscape(app);
    await waitFor(app, `return document.querySelector('.milkdown-slash-menu[data-show="true"]') === null`, 'the menu closed');
    const text = await app.driver.executeScript(`return document.querySelector(arguments[0]).innerText`, SURFACE);
    assert.ok(!text.includes('/'), `a slash was typed into the note: ${JSON.stringify(text)}`);
  }));

  it('opens it above the caret line near the bottom of the pane and keeps the hovered item in view', () => seeingSlashMenu(app, async () => {
    await openNote(app, 'Long.md');
    await caretAfter(app, 'line 60');
    await keys(app, Key.ENTER);
    // The new last line sits at the bottom of the pane once the editor scrolled it into view.
    await waitFor(
      app,
      `const paragraphs = document.querySelectorAll(arguments[0] + ' p');
       const last = paragraphs[paragraphs.length - 1].getBoundingClientRect();
       return document.querySelector('.block-preview').getBoundingClientRect().bottom - last.bottom < 200;`,
      'the caret near the bottom',
      5000,
      SURFACE,
    );
    await keys(app, '/');
    let geometry = await slashMenuGeometry();
    await until(async () => {
      const again = await slashMenuGeometry();
      const rested = JSON.stringify(again) === JSON.stringify(geometry);
      geometry = again;
      return rested;
    }, 5000, 'the menu did not come to rest');
    const { menu, line, pane } = geometry;
    assert.ok(Math.abs(menu.bottom - (line.top - 10)) <= 2, `menu bottom ${menu.bottom}, line top ${line.top}`);
    assert.ok(menu.top >= pane.top + 8 - 1, 'the menu runs past the top of the pane');

    // Down to the last item: it is shown inside the list, with room to spare.
    const count = await app.driver.executeScript(`return document.querySelectorAll('.milkdown-slash-menu .menu-groups li[data-index]').length`);
    for (let index = 1; index < count; index += 1) await keys(app, Key.ARROW_DOWN);
    await waitFor(
      app,
      `const list = document.querySelector('.milkdown-slash-menu .menu-groups');
       const item = list.querySelector('li.hover');
       if (!item || item.dataset.index !== String(arguments[0] - 1)) return false;
       const a = item.getBoundingClientRect(), b = list.getBoundingClientRect();
       return a.top >= b.top && a.bottom <= b.bottom;`,
      'the last item hovered and in view',
      5000,
      count,
    );
    await pressEscape(app);
  }));

  it('opens the slash menu on its first item, whatever was hovered when it last closed', () => seeingSlashMenu(app, async () => {
    const file = () => readFileSync(notePath('Slash.md'), 'utf8');
    const hovered = (label) =>
      waitFor(app, `return document.querySelector('.milkdown-slash-menu[data-show="true"] li.hover')?.textContent.trim() === arguments[0]`, `"${label}" hovered`, 5000, label);
    await openNote(app, 'Slash.md');
    await caretAfter(app, 'first');
    await keys(app, Key.ENTER, '/');
    await hovered('Text');
    // Closed on "Heading 4", it opens again on "Text".
    await keys(app, Key.ARROW_DOWN, Key.ARROW_DOWN, Key.ARROW_DOWN, Key.ARROW_DOWN);
    await hovered('Heading 4');
    await pressEscape(app);
    await waitFor(app, `return document.querySelector('.milkdown-slash-menu[data-show="true"]') === null`, 'the menu closed');
    await keys(app, '/');
    await hovered('Text');
    await keys(app, Key.ARROW_DOWN, Key.ARROW_DOWN);
    await hovered('Heading 2');
    await keys(app, Key.ENTER);
    await waitFor(app, `return document.querySelector('.milkdown-slash-menu[data-show="true"]') === null`, 'the menu closed');
    await keys(app, 'two', Key.ENTER, '/');
    await hovered('Text');
    await keys(app, Key.ENTER);
    await keys(app, 'plain');
    await fileBecomes(file, '# Slash\n\nfirst\n\n## two\n\nplain\n');
  }));

  it('types after a formula it just closed, opens its source with Backspace, and saves it as typed, to show it again when the note reopens', async () => {
    const file = () => readFileSync(notePath('Formula.md'), 'utf8');
    await openNote(app, 'Formula.md');
    await caretAfter(app, 'first');
    await keys(app, ' $y$');
    const formula = (shown) =>
      waitFor(app, `return (document.querySelector(arguments[0] + ' .github-inline-math-preview') !== null) === arguments[1]`, shown ? 'the formula' : 'the source', 10000, SURFACE, shown);
    await formula(true);
    // Backspace takes the closing dollar: the source shows, to be edited, and closes again.
    await keys(app, Key.BACK_SPACE);
    await formula(false);
    await keys(app, '$');
    await formula(true);
    await keys(app, ' z');
    await fileBecomes(file, '# Formula\n\nfirst $y$ z\n');
    await openNote(app, 'Plain.md');
    await openNote(app, 'Formula.md');
    await waitFor(app, `return document.querySelector(arguments[0] + ' .github-inline-math-preview') !== null`, 'the formula shown again', 10000, SURFACE);
    const paragraph = await app.driver.executeScript(`return document.querySelector(arguments[0] + ' p').textContent`, SURFACE);
    assert.ok(!paragraph.includes('$y$'), `the dollars show: ${paragraph}`);
  });

  it('draws a table with its controls from the first paint, and shows the toolbar for the first selection in a note', async () => {
    await app.driver.executeScript(
      `document.querySelector('.file-list .file-item[data-file$="' + arguments[0] + '"]').click()`,
      encodeURIComponent('Grid.md'),
    );
    // Judged in the first check that sees the table's text: no plain table drawn before.
    const drawn = await waitFor(
      app,
      `const surface = document.querySelector(arguments[0]);
       if (!surface || !surface.textContent.includes('cell')) return null;
       return { block: surface.querySelector('table')?.closest('.milkdown-table-block') != null };`,
      'the table',
      10000,
      SURFACE,
    );
    assert.deepEqual(drawn, { block: true });

    await openNote(app, 'Plain.md');
    await selectText(app, 'plain words');
    await waitFor(app, `return document.querySelector('.milkdown-toolbar[data-show="true"]') !== null`, 'the selection toolbar');
  });

  /** The window box of the paragraph holding `text`. */
  const paragraphBox = (text) =>
    app.driver.executeScript(
      `const p = [...document.querySelectorAll(arguments[0] + ' p')].find((el) => el.textContent === arguments[1]);
       const r = p.getBoundingClientRect();
       return { left: r.left, top: r.top, width: r.width, height: r.height };`,
      SURFACE,
      text,
    );

  /**
   * Hovers the paragraph holding `text` until the kit's drag handle shows beside its block;
   * answers the handle's middle. (The kit looks at the pointer at most every 200 ms and places
   * the handle only after it looked, so a handle already showing can still stand beside a block
   * the pointer passed on its way, for as long as a busy machine takes: a press there would take
   * that block, or miss the handle as it moves on. The handles fade out a second after the
   * pointer last moved unless it rests on one, and moving onto the handle wakes them again.)
   */
  async function handleBeside(text) {
    let handle = null;
    let nudge = 0;
    await until(async () => {
      nudge = 1 - nudge;
      const box = await paragraphBox(text);
      await app.driver
        .actions({ async: true })
        .move({ origin: Origin.VIEWPORT, x: Math.round(box.left + 20 + nudge), y: Math.round(box.top + box.height / 2) })
        .perform();
      // A press on the handle takes the block at the handle's height across the middle of the surface.
      handle = await app.driver.executeScript(
        `const handle = document.querySelector('.milkdown-host .milkdown-block-handle[data-show="true"] .operation-item:last-child');
         const r = handle?.getBoundingClientRect();
         if (!r || r.width === 0) return null;
         const middle = { x: r.left + r.width / 2, y: r.top + r.height / 2 };
         const surface = document.querySelector(arguments[0]).getBoundingClientRect();
         const at = document.elementFromPoint(surface.left + surface.width / 2, middle.y);
         const block = at?.closest('li') ?? at?.closest('p');
         const own = block?.tagName === 'LI' ? block.querySelector('p') : block;
         return own?.textContent === arguments[1] ? middle : null;`,
        SURFACE,
        text,
      );
      return handle !== null;
    }, 20000, `the block handle did not show beside "${text}"`);
    return handle;
  }

  /**
   * Drags the block by its handle at `handle` onto `box`, `fraction` of the way down it (above
   * the block in its upper half, below it in its lower half), and lets go once the drop indicator
   * shows.
   */
  async function dragHandleOnto(handle, box, fraction) {
    const actions = () => app.driver.actions({ async: true });
    await actions()
      .move({ origin: Origin.VIEWPORT, x: Math.round(handle.x) - 3, y: Math.round(handle.y) })
      .move({ origin: Origin.VIEWPORT, x: Math.round(handle.x), y: Math.round(handle.y) })
      .press()
      .move({ origin: Origin.VIEWPORT, x: Math.round(handle.x), y: Math.round(handle.y + 8) })
      .move({ origin: Origin.VIEWPORT, x: Math.round(box.left + 20), y: Math.round(box.top + box.height * fraction) })
      .perform();
    try {
      await waitFor(app, `return document.querySelector('.block-preview .visual-image-drop-indicator') !== null`, 'the drop indicator');
    } finally {
      // A button left held would reach the journeys after this one.
      await actions().release().perform();
    }
  }

  it('moves a block by its handle below another and saves the note', async () => {
    await openNote(app, 'Moves.md');
    const actions = () => app.driver.actions({ async: true });
    // Hovering the block wakes the handles and puts the kit's handle beside it.
    const handle = await handleBeside('alpha');
    const gamma = await paragraphBox('gamma');
    await actions()
      .move({ origin: Origin.VIEWPORT, x: Math.round(handle.x) - 3, y: Math.round(handle.y) })
      .move({ origin: Origin.VIEWPORT, x: Math.round(handle.x), y: Math.round(handle.y) })
      .perform();
    // A slow press: the pointer rests on the handle well past the time the handles fade after
    // the pointer last moved, by the page's clock; the handle must wait for it.
    await app.driver.executeScript('window.__restingSince = performance.now()');
    await waitFor(app, `return performance.now() - window.__restingSince > arguments[0]`, 'the pointer resting on the handle', 20000, SLOW_PRESS_MS);
    assert.equal(
      await app.driver.executeScript(`return document.querySelector('.milkdown-host.is-block-handles-visible .milkdown-block-handle') !== null`),
      true,
      'the handle faded under the resting pointer',
    );
    await actions()
      .press()
      .move({ origin: Origin.VIEWPORT, x: Math.round(handle.x), y: Math.round(handle.y + 8) })
      .move({ origin: Origin.VIEWPORT, x: Math.round(gamma.left + 20), y: Math.round(gamma.top + gamma.height * 0.8) })
      .perform();
    await waitFor(app, `return document.querySelector('.block-preview .visual-image-drop-indicator') !== null`, 'the drop indicator');
    await actions().release().perform();
    await waitFor(app, `return document.querySelector('.visual-image-drop-indicator') === null`, 'the indicator gone');
    await until(() => readFileSync(notePath('Moves.md'), 'utf8') === '# Moves\n\nbeta\n\ngamma\n\nalpha\n', 5000, 'the move was not saved');
  });

  it('leaves the note alone when the handle is released before the pointer moved', async () => {
    const before = readFileSync(notePath('Moves.md'), 'utf8');
    const actions = () => app.driver.actions({ async: true });
    const handle = await handleBeside('beta');
    await actions()
      .move({ origin: Origin.VIEWPORT, x: Math.round(handle.x) - 3, y: Math.round(handle.y) })
      .move({ origin: Origin.VIEWPORT, x: Math.round(handle.x), y: Math.round(handle.y) })
      .press()
      .move({ origin: Origin.VIEWPORT, x: Math.round(handle.x + 2), y: Math.round(handle.y + 1) })
      .release()
      .perform();
    assert.equal(await app.driver.executeScript(`return document.querySelector('.visual-image-drop-indicator')`), null);
    // A move would have changed the document at the release already.
    const order = await app.driver.executeScript(`return [...document.querySelectorAll(arguments[0] + ' p')].map((p) => p.textContent)`, SURFACE);
    assert.deepEqual(order.filter(Boolean), ['beta', 'gamma', 'alpha']);
    assert.equal(readFileSync(notePath('Moves.md'), 'utf8'), before);
  });

  it('moves a block past a table by its handle with every other line of the note as it was, and undo puts it back', async () => {
    const file = () => readFileSync(notePath('Crossing.md'), 'utf8');
    await openNote(app, 'Crossing.md');
    const handle = await handleBeside('below');
    // The table drawn, not the hidden one the kit keeps for dragging rows and columns.
    const table = await app.driver.executeScript(
      `const r = [...document.querySelectorAll(arguments[0] + ' table')].map((t) => t.getBoundingClientRect()).find((box) => box.height > 0);
       return { left: r.left, top: r.top, height: r.height };`,
      SURFACE,
    );
    // The upper half of the table: above it.
    await dragHandleOnto(handle, table, 0.2);
    const moved = CROSSING.replace('below\n\n', '').replace('| Left', 'below\n\n| Left');
    await until(() => file() === moved, 10000, 'the move did not save the paragraph\'s own line above the table, the rest as it was');
    await keys(app, Key.chord(Key.CONTROL, 'z'));
    await until(() => file() === CROSSING, 10000, 'the undo did not give the note back');
  });

  it('moves a list item with tab-indented sub-items out of its list and into another by its handle, writing only its own lines', async () => {
    const file = () => readFileSync(notePath('List moves.md'), 'utf8');
    await openNote(app, 'List moves.md');
    /** Drags the item holding `text` by its handle onto the lower half of the block holding `onto`. */
    const drag = async (text, onto) => dragHandleOnto(await handleBeside(text), await paragraphBox(onto), 0.8);
    // Out of its list, below the paragraph: a list of its own, with its own bullet.
    await drag('two', 'para line');
    const out = '# List moves\n\n* one\n* three\n\npara line\n\n* two\n\t* tab child\n\n- dash a\n- dash b\n';
    await until(() => file() === out, 10000, 'the item moved out of its list was not saved with its own lines alone');
    // Into the other list: that list's bullet, its sub-item as it was.
    await drag('two', 'dash a');
    const into = '# List moves\n\n* one\n* three\n\npara line\n\n- dash a\n- two\n\t* tab child\n- dash b\n';
    await until(() => file() === into, 10000, 'the item moved into the other list was not saved with its own lines alone');
  });

  it('moves a bulleted item with tab-indented sub-items into a numbered list by its handle, writing only its own lines', async () => {
    const file = () => readFileSync(notePath('Numbered moves.md'), 'utf8');
    await openNote(app, 'Numbered moves.md');
    await dragHandleOnto(await handleBeside('two'), await paragraphBox('first'), 0.8);
    // The number of its place, its sub-item as it was, the blank line between the lists kept; the
    // item after it takes its new number, as it does after an item added by Enter.
    await fileBecomes(file, '# Numbered moves\n\n* one\n* three\n\n1. first\n2. two\n\t* tab child\n3. second\n');
    // The item after it moved out in turn: the item moved in keeps its lines.
    await dragHandleOnto(await handleBeside('second'), await paragraphBox('one'), 0.8);
    await fileBecomes(file, '# Numbered moves\n\n* one\n* second\n* three\n\n1. first\n2. two\n\t* tab child\n');
  });

  it('moves a list item out of its list below the paragraph that ends the note by its handle, keeping its own bullet and lines', async () => {
    const file = () => readFileSync(notePath('Out moves.md'), 'utf8');
    await openNote(app, 'Out moves.md');
    await dragHandleOnto(await handleBeside('two'), await paragraphBox('para'), 0.8);
    await fileBecomes(file, '# Out\n\n* one\n\npara\n\n* two\n\t* tab child\n');
  });

  it('keeps the caret in a new task item when the completed task above it moves down', async () => {
    await openNote(app, 'Tasks.md');
    await caretAfter(app, 'done');
    await keys(app, Key.ENTER);
    // The report moves the completed task below the open ones and rebuilds the document.
    await waitFor(
      app,
      `const items = [...document.querySelectorAll(arguments[0] + ' li')].map((li) => li.textContent.replace(/[\\u200B-\\u200D\\u2060]/g, ''));
       return items.length === 3 && items[2] === 'done';`,
      'the completed task moved down',
      5000,
      SURFACE,
    );
    await keys(app, 'next');
    await until(
      () => readFileSync(notePath('Tasks.md'), 'utf8') === '# Tasks\n\n- [ ] next\n- [ ] open\n- [x] done\n',
      5000,
      'the typing did not land in the new item',
    );
  });

  it('keeps typing in an underlined heading after typing moved completed tasks, and undoes both', async () => {
    const file = () => readFileSync(notePath('Underlined.md'), 'utf8');
    await openNote(app, 'Underlined.md');
    await caretAfter(app, 'b');
    await keys(app, 'Y');
    const moved = '# S\n\nSetext Heading\n==============\n\n- [ ] open\n- [x] done\n\n- a\n    - bY\n';
    await until(() => file() === moved, 10000, 'the typing did not move the completed task down');
    await caretAfter(app, 'Setext Heading');
    await keys(app, 'S');
    await until(() => file() === moved.replace('Setext Heading', 'Setext HeadingS'), 10000, 'the letter did not land in the heading');
    await keys(app, Key.chord(Key.CONTROL, 'z'));
    await until(() => file() === moved, 10000, 'the undo did not take the letter back');
    await keys(app, Key.chord(Key.CONTROL, 'z'));
    await until(() => file() === UNDERLINED, 10000, 'the undo did not take back the typing and the move');
  });

  it('puts a line break in a table cell with Shift+Enter, and Tab in the last cell types nothing', async () => {
    const file = () => readFileSync(notePath('Cells.md'), 'utf8');
    await openNote(app, 'Cells.md');
    await caretAfter(app, 'apple');
    await keys(app, Key.chord(Key.SHIFT, Key.ENTER));
    await keys(app, 'x');
    const broken = CELLS.replace('| apple |', '| apple<br>x |');
    await until(() => file() === broken, 10000, 'Shift+Enter did not put a break in the cell');
    await caretAfter(app, '22');
    await keys(app, Key.TAB, 'Z');
    await until(() => file() === broken.replace('| 22 |', '| 22Z |'), 10000, 'Tab in the last cell typed into it');
  });

  it('shows a row\'s delete button beside the table\'s text, and a column\'s buttons above it, covering none of it', async () => {
    await openNote(app, 'Cells.md');
    await caretAfter(app, 'pear');
    /**
     * Presses the handle of `role` beside the cell holding `text`; answers the box of its buttons,
     * the pane's and the boxes of the lines of text in `scope` (the heading above the table too).
     */
    const buttonsOf = async (role, text, scope) => {
      await until(async () => {
        const cell = await app.driver.executeScript(
          `const r = [...document.querySelectorAll(arguments[0] + ' :is(td, th)')].find((c) => c.textContent === arguments[1]).getBoundingClientRect();
           return { x: Math.round(r.left + 12), y: Math.round(r.top + 12) };`,
          SURFACE,
          text,
        );
        await app.driver.actions({ async: true }).move({ origin: Origin.VIEWPORT, ...cell }).perform();
        const handle = await app.driver.executeScript(
          `const r = document.querySelector('.milkdown-table-block .cell-handle[data-role="' + arguments[0] + '"][data-show="true"]')?.getBoundingClientRect();
           return r && r.width > 0 ? { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) } : null;`,
          role,
        );
        if (!handle) return false;
        await app.driver.actions({ async: true }).move({ origin: Origin.VIEWPORT, ...handle }).click().perform();
        return app.driver.executeScript(
          `return document.querySelector('.milkdown-table-block .cell-handle[data-role="' + arguments[0] + '"] .button-group[data-show="true"]') !== null`,
          role,
        );
      }, 10000, `the ${role} buttons did not show`);
      return app.driver.executeScript(
        `const box = (r) => ({ left: r.left, right: r.right, top: r.top, bottom: r.bottom });
         const group = document.querySelector('.milkdown-table-block .cell-handle[data-role="' + arguments[0] + '"] .button-group');
         const walker = document.createTreeWalker(document.querySelector(arguments[1]), NodeFilter.SHOW_TEXT);
         const lines = [];
         for (let node = walker.nextNode(); node; node = walker.nextNode()) {
           if (!node.parentElement.closest(arguments[2]) || node.data.trim() === '') continue;
           const range = document.createRange();
           range.selectNodeContents(node);
           for (const r of range.getClientRects()) lines.push({ text: node.data, ...box(r) });
         }
         return { group: box(group.getBoundingClientRect()), pane: box(document.querySelector('.block-preview').getBoundingClientRect()), lines };`,
        role,
        SURFACE,
        scope,
      );
    };
    const overlaps = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    // The row's button stands above the row's handle, over the row before it; the column's over
    // the block before the table, which has no room to spare beside the table at this size.
    for (const [role, text, scope] of [['row-drag-handle', 'pear', 'h1, td, th'], ['col-drag-handle', 'Name', 'td, th']]) {
      const { group, pane, lines } = await buttonsOf(role, text, scope);
      assert.deepEqual(lines.filter((line) => overlaps(line, group)).map((line) => line.text), [], `the ${role} buttons cover text`);
      assert.ok(group.left >= pane.left && group.right <= pane.right, `the ${role} buttons leave the pane`);
    }
  });

  it('adds a column by the table\'s button with every other cell, and the delimiter row, as the note spelled them', async () => {
    const file = () => readFileSync(notePath('Padded table.md'), 'utf8');
    await openNote(app, 'Padded table.md');
    await caretAfter(app, 'pear');
    // The pointer at the right edge of the last header cell shows the button that adds a column there.
    const headerCells = () => app.driver.executeScript(`return document.querySelectorAll(arguments[0] + ' th').length`, SURFACE);
    await until(async () => {
      // One click only: a column already added ends the wait.
      if ((await headerCells()) > 2) return true;
      const edge = await app.driver.executeScript(
        `const r = [...document.querySelectorAll(arguments[0] + ' th')].find((c) => c.textContent === 'Qty').getBoundingClientRect();
         return { x: Math.round(r.right - 3), y: Math.round(r.top + r.height / 2) };`,
        SURFACE,
      );
      await app.driver.actions({ async: true }).move({ origin: Origin.VIEWPORT, ...edge }).perform();
      const button = await app.driver.executeScript(
        `const r = document.querySelector('.milkdown-table-block [data-role="y-line-drag-handle"][data-show="true"] .add-button')?.getBoundingClientRect();
         return r && r.width > 0 ? { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) } : null;`,
      );
      if (!button) return false;
      await app.driver.actions({ async: true }).move({ origin: Origin.VIEWPORT, ...button }).click().perform();
      return (await headerCells()) > 2;
    }, 10000, 'the column was not added');
    await until(
      () => file() === '# Padded\n\n| Name  | Qty |     |\n| :---- | --: | --- |\n| apple | 1   |     |\n| pear  | 22  |     |\n',
      10000,
      `the new column rewrote the table's other cells: ${JSON.stringify(file())}`,
    );
  });

  it('adds a row by the table\'s button to a table written without outer pipes in the table\'s own spacing, and text typed into its cell keeps the width', async () => {
    const file = () => readFileSync(notePath('Bare table.md'), 'utf8');
    await openNote(app, 'Bare table.md');
    await caretAfter(app, 'apple');
    // The pointer at the bottom edge of the last row's first cell shows the button that adds a row there.
    const rows = () => app.driver.executeScript(`return document.querySelectorAll(arguments[0] + ' tr').length`, SURFACE);
    await until(async () => {
      // One click only: a row already added ends the wait.
      if ((await rows()) > 2) return true;
      const edge = await app.driver.executeScript(
        `const r = [...document.querySelectorAll(arguments[0] + ' td')].find((c) => c.textContent === 'apple').getBoundingClientRect();
         return { x: Math.round(r.left + r.width / 2), y: Math.round(r.bottom - 3) };`,
        SURFACE,
      );
      await app.driver.actions({ async: true }).move({ origin: Origin.VIEWPORT, ...edge }).perform();
      const button = await app.driver.executeScript(
        `const r = document.querySelector('.milkdown-table-block [data-role="x-line-drag-handle"][data-show="true"] .add-button')?.getBoundingClientRect();
         return r && r.width > 0 ? { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) } : null;`,
      );
      if (!button) return false;
      await app.driver.actions({ async: true }).move({ origin: Origin.VIEWPORT, ...button }).click().perform();
      return (await rows()) > 2;
    }, 10000, 'the row was not added');
    // Its pipes under those of the row above; its first cell, being empty, opens with one.
    await fileBecomes(file, `${BARE_TABLE}|     |  \n`);
    // Text typed into the new row's empty first cell keeps the cell's width: the pipes stay lined up.
    const cell = await app.driver.executeScript(
      // The table drawn, not the hidden one the kit keeps for dragging rows and columns.
      `const table = [...document.querySelectorAll(arguments[0] + ' table')].find((t) => t.getBoundingClientRect().height > 0);
       const r = [...table.querySelectorAll('tr')].at(-1).querySelector('td').getBoundingClientRect();
       return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`,
      SURFACE,
    );
    await app.driver.actions({ async: true }).move({ origin: Origin.VIEWPORT, ...cell }).click().perform();
    await waitFor(
      app,
      `const at = getSelection().focusNode;
       const row = (at?.nodeType === 1 ? at : at?.parentElement)?.closest('td')?.closest('tr');
       return row != null && row.nextElementSibling === null;`,
      'the caret in the new row',
    );
    await keys(app, 'x');
    await fileBecomes(file, `${BARE_TABLE}| x   |  \n`);
  });

  it('pastes two paragraphs, then two lines, into a table cell as one line of the cell', async () => {
    const file = () => readFileSync(notePath('Pasted cells.md'), 'utf8');
    await openNote(app, 'Pasted cells.md');
    let expected = PASTED_CELLS;
    for (const [word, text, row] of [
      ['pear', 'plain A\n\nplain B', '| pearplain A<br>plain B | 22 |'],
      ['apple', 'line1\nline2', '| appleline1<br>line2 | 1 |'],
    ]) {
      await copyText(app, text);
      await caretAfter(app, word);
      await keys(app, Key.chord(Key.CONTROL, 'v'));
      expected = expected.replace(new RegExp(`^\\| ${word} .*$`, 'm'), row);
      await fileBecomes(file, expected);
    }
  });

  it('pastes a Markdown table whose columns have no alignment without giving them one', async () => {
    const file = () => readFileSync(notePath('Pasted table.md'), 'utf8');
    await openNote(app, 'Pasted table.md');
    await copyText(app, '| q | r |\n|---|---|\n| 1 | 2 |');
    await caretAfter(app, 'para');
    await keys(app, Key.chord(Key.CONTROL, 'v'));
    await until(() => file().includes('| 1 | 2 |'), 10000, 'the pasted table was not saved');
    assert.equal(file(), '# Pasted table\n\npara\n\n| q | r |\n|---|---|\n| 1 | 2 |\n');
  });

  it('makes a selection holding inline HTML code with Ctrl+E and keeps the tags', async () => {
    const file = () => readFileSync(notePath('Keys.md'), 'utf8');
    await openNote(app, 'Keys.md');
    // From the start of the paragraph to the end of "Ctrl", across the opening tag.
    await placeSelection(
      app,
      `const paragraph = surface.querySelector('p');
       const walker = document.createTreeWalker(paragraph, NodeFilter.SHOW_TEXT);
       const texts = [];
       for (let node = walker.nextNode(); node; node = walker.nextNode()) texts.push(node);
       const last = texts.find((node) => node.data === 'Ctrl');
       const range = document.createRange();
       range.setStart(texts[0], 0);
       range.setEnd(last, last.data.length);
       return range;`,
    );
    await keys(app, Key.chord(Key.CONTROL, 'e'));
    await until(() => file() !== '# Keys\n\nPress <kbd>Ctrl</kbd> now.\n', 10000, 'the code was not saved');
    assert.equal(file(), '# Keys\n\n`Press `<kbd>`Ctrl`</kbd> now.\n');
  });

  it('keeps a fence\'s whole opening line when it is cut and pasted and when a block moves past it', async () => {
    const file = () => readFileSync(notePath('Fence.md'), 'utf8');
    await openNote(app, 'Fence.md');
    // The fence with the paragraphs around it, cut and pasted back in their place.
    await placeSelection(
      app,
      `const text = (word) => [...surface.querySelectorAll('p')].find((p) => p.textContent === word).firstChild;
       const range = document.createRange();
       range.setStart(text('para a'), 0);
       range.setEnd(text('para c'), 'para c'.length);
       return range;`,
    );
    await keys(app, Key.chord(Key.CONTROL, 'x'));
    await until(() => !file().includes('print(1)'), 10000, 'the cut was not saved');
    await keys(app, Key.chord(Key.CONTROL, 'v'));
    await until(() => file().includes('print(1)'), 10000, 'the paste was not saved');
    assert.equal(file(), FENCE);

    // "para a" moved below "para c", past the fence.
    await dragHandleOnto(await handleBeside('para a'), await paragraphBox('para c'), 0.8);
    const moved = FENCE.replace('para a\n\n', '').replace('para c\n', 'para c\n\npara a\n');
    await fileBecomes(file, moved);
  });

  it('takes back a ticked task and its move down with one undo, and redoes them with one redo after an undo too many', async () => {
    await openNote(app, 'Ticks.md');
    await caretAfter(app, 'second');
    const box = await app.driver.executeScript(
      `const item = [...document.querySelectorAll(arguments[0] + ' li')].find((li) => li.textContent.includes('first'));
       const r = item.querySelector('.label-wrapper').getBoundingClientRect();
       return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`,
      SURFACE,
    );
    await app.driver.actions({ async: true }).move({ origin: Origin.VIEWPORT, ...box }).press().release().perform();
    await until(() => readFileSync(notePath('Ticks.md'), 'utf8') === '# Ticks\n\n- [ ] second\n- [x] first\n', 10000, 'the ticked task did not move down');
    await keys(app, Key.chord(Key.CONTROL, 'z'));
    await until(() => readFileSync(notePath('Ticks.md'), 'utf8') === '# Ticks\n\n- [ ] first\n- [ ] second\n', 10000, 'the undo did not take the tick back');
    // An undo more finds nothing of the user's to take back (the caret was put in before the
    // tick), and one redo does both again.
    await keys(app, Key.chord(Key.CONTROL, 'z'));
    await keys(app, Key.chord(Key.CONTROL, Key.SHIFT, 'z'));
    await until(() => readFileSync(notePath('Ticks.md'), 'utf8') === '# Ticks\n\n- [ ] second\n- [x] first\n', 10000, 'the redo did not tick it again');
  });

  it('cuts, pastes over, types over and deletes the body alone after Select All in a note with front matter', async () => {
    const file = () => readFileSync(notePath('Front matter.md'), 'utf8');
    await openNote(app, 'Front matter.md');
    await caretAfter(app, 'Second line.');
    await keys(app, Key.chord(Key.CONTROL, 'a'));
    await keys(app, Key.chord(Key.CONTROL, 'x'));
    await fileBecomes(file, FRONT);
    // What the cut copied is the body: pasted over everything, it comes back after the front
    // matter, and the note is again what it was before the cut, byte for byte.
    await keys(app, Key.chord(Key.CONTROL, 'a'));
    await keys(app, Key.chord(Key.CONTROL, 'v'));
    await fileBecomes(file, FRONTED);
    await keys(app, Key.chord(Key.CONTROL, 'a'));
    await keys(app, 'New');
    await fileBecomes(file, `${FRONT}New\n`);
    await keys(app, Key.chord(Key.CONTROL, 'a'));
    await keys(app, Key.BACK_SPACE);
    await fileBecomes(file, FRONT);
  });

  it('keeps the caret out of the front matter: what is typed after Up from the first line or Ctrl+Home goes to the start of the body', async () => {
    const file = () => readFileSync(notePath('Front caret.md'), 'utf8');
    await openNote(app, 'Front caret.md');
    await caretAfter(app, 'First line.');
    await keys(app, Key.ARROW_UP);
    await keys(app, 'U');
    const up = FRONTED.replace('First', 'UFirst');
    await fileBecomes(file, up);
    await caretAfter(app, 'Second line.');
    await keys(app, Key.chord(Key.CONTROL, Key.HOME));
    await keys(app, 'H');
    const home = FRONTED.replace('First', 'HUFirst');
    await fileBecomes(file, home);
  });

  it('offers no handle and no language on the front matter, and puts a block dropped above it at the top of the body', async () => {
    const file = () => readFileSync(notePath('Front moves.md'), 'utf8');
    await openNote(app, 'Front moves.md');
    const front = await app.driver.executeScript(
      `const r = document.querySelector(arguments[0] + ' pre').getBoundingClientRect();
       return { left: r.left, top: r.top, width: r.width, height: r.height };`,
      SURFACE,
    );
    assert.equal(await app.driver.executeScript(`return document.querySelector(arguments[0] + ' pre .code-block-language-select')`, SURFACE), null, 'the front matter offers a language');
    // The handle wakes beside the body, then the pointer rests over the front matter until the
    // kit has looked at it (it looks at most every 200 ms): no handle shows there.
    await handleBeside('Second line.');
    const actions = () => app.driver.actions({ async: true });
    await actions().move({ origin: Origin.VIEWPORT, x: Math.round(front.left + 20), y: Math.round(front.top + front.height / 2) }).perform();
    await app.driver.executeScript('window.__restingSince = performance.now()');
    await waitFor(app, `return performance.now() - window.__restingSince > 600`, 'the pointer resting on the front matter');
    await actions().move({ origin: Origin.VIEWPORT, x: Math.round(front.left + 21), y: Math.round(front.top + front.height / 2) }).perform();
    await app.driver.executeScript('window.__restingSince = performance.now()');
    await waitFor(app, `return performance.now() - window.__restingSince > 600`, 'the pointer resting on the front matter');
    assert.equal(
      await app.driver.executeScript(`return document.querySelector('.milkdown-host .milkdown-block-handle[data-show="true"]') !== null`),
      false,
      'a handle shows beside the front matter',
    );
    // The upper half of the front matter: above it.
    await dragHandleOnto(await handleBeside('Second line.'), front, 0.2);
    await fileBecomes(file, `${FRONT}Second line.\n\nFirst line.\n`);
  });

  it('adds a paragraph with Enter at the end of a callout\'s text and keeps the list under it where it was', async () => {
    const file = () => readFileSync(notePath('Callout.md'), 'utf8');
    await openNote(app, 'Callout.md');
    await caretAfter(app, 'body');
    await keys(app, Key.ENTER);
    await keys(app, 'x');
    // The new paragraph after an empty line of the quote, and no empty line between it and the list.
    const added = CALLOUT.replace('> body\n', '> body\n>\n> x\n');
    await fileBecomes(file, added);
  });
});
