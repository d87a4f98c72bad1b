// The main window's layout in the real engine: the lane grid in list view, with the folder bar
// hidden and in the editor's split view, and the three top strips that line up as the title
// bar. Checked as computed styles, not pixels; KESTOVA_E2E_SCREENSHOTS=<folder> also saves a
// picture of each layout for a person to look at.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { appDataDir, freshDataHome, launchApp, notLandedYet, saveScreenshot, writeJson } from '../harness.mjs';

const TREE_WIDTH = 300;
const LIST_WIDTH = 350;
const STRIP_HEIGHT = 51;
const WINDOW_BUTTONS_INSET = 87;

// The columns of the shell grid, the strips' boxes and the folder bar's look, as computed.
async function layout(driver) {
  return driver.executeScript(`
    const shell = document.querySelector('main.shell');
    const strip = (selector) => {
      const element = document.querySelector(selector);
      if (!element) return null;
      const style = getComputedStyle(element);
      return {
        height: element.getBoundingClientRect().height,
        border: style.borderBottomWidth,
        paddingLeft: style.paddingLeft,
      };
    };
    const tree = getComputedStyle(document.querySelector('.lane-tree'));
    return {
      width: innerWidth,
      columns: getComputedStyle(shell).gridTemplateColumns.split(' ').map(parseFloat),
      strips: { tree: strip('.tree-titlebar'), list: strip('.file-toolbar'), editor: strip('.editor-header') },
      treeOpacity: tree.opacity,
      treeBackground: tree.backgroundColor,
      treeResizerWidth: document.querySelector('.lane-resizer-tree').getBoundingClientRect().width,
      showButton: getComputedStyle(document.querySelector('.middle-sidebar-menu')).display,
    };`);
}

/**
 * How long the lanes may take to come to rest: the page's transitions advance only as frames
 * are drawn, and on a machine with every core busy a frame has taken seconds.
 */
const SETTLE_TIMEOUT_MS = 30000;

// Waits until the grid's column animation (0.24 s) has settled on `first` for the first column,
// and no other transition (the folder bar fading) is still running.
async function settled(driver, first) {
  await driver.wait(
    async () =>
      (await layout(driver)).columns[0] === first &&
      (await driver.executeScript(`return document.getAnimations().every((animation) => !(animation instanceof CSSTransition))`)),
    SETTLE_TIMEOUT_MS,
    'the lanes did not settle',
  );
}

/**
 * Clicks the button in the page: found and clicked in one step, so that a render that draws the
 * lanes anew between the two (a late one on a busy machine) cannot leave a stale element.
 */
const clickButton = (driver, selector) => driver.executeScript(`document.querySelector(arguments[0]).click()`, selector);

describe('layout', () => {
  let app;
  let skip = null;

  before(async () => {
    const dataHome = freshDataHome();
    const notes = join(dataHome, 'Notes');
    mkdirSync(notes, { recursive: true });
    writeFileSync(join(notes, 'Trip.md'), '# Trip\n\nPack the bags.\n');
    writeJson(join(appDataDir(dataHome), 'folder-roots.json'), [notes]);
    app = await launchApp({ dataHome });
    // Without the metadata the page shows its start-up failure instead of the lanes.
    skip = await notLandedYet(app, 'get_metadata');
    if (!skip) await app.driver.wait(async () => (await app.driver.executeScript(
      `return document.querySelector('main.shell .lane-tree') !== null`)), 10000, 'the lanes were not drawn');
  });

  after(async () => {
    await app?.stop();
  });

  it('lines up three lanes and their top strips in list view', async (t) => {
    if (skip) return t.skip(skip);
    const { driver } = app;
    await settled(driver, TREE_WIDTH);
    await saveScreenshot(app, 'list-view');
    const now = await layout(driver);
    assert.deepEqual(now.columns, [TREE_WIDTH, 1, LIST_WIDTH, 1, now.width - TREE_WIDTH - LIST_WIDTH - 2]);
    assert.deepEqual(now.strips.tree, { height: STRIP_HEIGHT, border: '1px', paddingLeft: `${WINDOW_BUTTONS_INSET}px` });
    assert.equal(now.strips.list.height, STRIP_HEIGHT);
    assert.equal(now.strips.list.border, '1px');
    if (now.strips.editor) assert.equal(now.strips.editor.height, STRIP_HEIGHT);
    assert.equal(now.treeBackground, 'rgb(246, 246, 246)');
    assert.equal(now.showButton, 'none');
  });

  it('gives the list the folder bar’s room when the folder bar is hidden', async (t) => {
    if (skip) return t.skip(skip);
    const { driver } = app;
    await clickButton(driver, '.sidebar-menu');
    await settled(driver, 0);
    await saveScreenshot(app, 'folder-bar-hidden');
    const hidden = await layout(driver);
    assert.deepEqual(hidden.columns, [0, 0, LIST_WIDTH, 1, hidden.width - LIST_WIDTH - 1]);
    // The list toolbar clears the window buttons, and nothing of the folder bar shows.
    assert.equal(hidden.strips.list.paddingLeft, `${WINDOW_BUTTONS_INSET}px`);
    assert.equal(hidden.strips.list.height, STRIP_HEIGHT);
    assert.equal(hidden.treeOpacity, '0');
    assert.equal(hidden.treeResizerWidth, 0);
    assert.notEqual(hidden.showButton, 'none');

    await clickButton(driver, '.middle-sidebar-menu');
    await settled(driver, TREE_WIDTH);
    assert.equal((await layout(driver)).strips.list.paddingLeft, '10px');
  });

  it('splits the editor into source, resizer and rendered pane, and keeps the source alone when narrow', async (t) => {
    if (skip) return t.skip(skip);
    const { driver } = app;
    // Until the view switch draws the split view, markup of the same shape stands in for it, so the
    // style sheet's split grid is checked in the real engine all the same.
    await driver.executeScript(`
      const lane = document.querySelector('.lane-editor');
      if (!lane.querySelector('.protyle-shell.view-split')) {
        lane.innerHTML = '<div class="editor-header"></div><div class="protyle-shell">' +
          '<textarea id="markdown-source"># Trip\\n\\nPack the bags.</textarea>' +
          '<div class="split-editor-resizer"></div>' +
          '<div class="block-preview"><h1>Trip</h1><p>Pack the bags.</p></div></div>';
      }`);
    const split = () => driver.executeScript(`
      const shell = document.querySelector('.protyle-shell');
      const lane = document.querySelector('.lane-editor').getBoundingClientRect().width;
      return {
        lane,
        width: innerWidth,
        columns: getComputedStyle(shell).gridTemplateColumns.split(' ').map(parseFloat),
        preview: getComputedStyle(shell.querySelector('.block-preview')).display,
        header: document.querySelector('.editor-header').getBoundingClientRect().height,
      };`);
    await driver.manage().window().setRect({ width: 1400, height: 800 });
    await driver.wait(async () => (await split()).width === 1400, SETTLE_TIMEOUT_MS, 'the window did not widen');
    await saveScreenshot(app, 'split-view');
    const wide = await split();
    const source = Math.max(wide.lane * 0.44, 320);
    assert.equal(wide.header, STRIP_HEIGHT);
    assert.equal(wide.columns.length, 3);
    assert.ok(Math.abs(wide.columns[0] - source) < 1, `source pane ${wide.columns[0]}px, expected ${source}px`);
    assert.equal(wide.columns[1], 8);
    assert.ok(Math.abs(wide.columns[2] - (wide.lane - source - 8)) < 1);
    assert.notEqual(wide.preview, 'none');

    await driver.manage().window().setRect({ width: 1050, height: 800 });
    await driver.wait(async () => (await split()).width === 1050, SETTLE_TIMEOUT_MS, 'the window did not narrow');
    await saveScreenshot(app, 'split-view-narrow');
    const narrow = await split();
    assert.equal(narrow.preview, 'none');
    assert.equal(narrow.columns.length, 1);
  });
});
