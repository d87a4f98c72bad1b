// Nothing the user chose is taken back by the page catching up: a note clicked while its folder
// opens again (from the favourites) stays open instead of the folder's first note, a task
// ticked right before switching to the raw view is in the raw text and saved, and Tab leaves the
// note list after the open note's pills instead of walking every note's. The keyboard focus stays
// on the folder-bar item the user clicked or arrowed to while its folder opens and in the filter
// menu opened from the keyboard, and the blank start of a row without subfolders opens its folder.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import {
  appDataDir,
  freshDataHome,
  framesPass,
  launchApp,
  pointerClick,
  RELEASE_NOTES_VERSION,
  until,
  visualReady,
  waitFor,
  waitForMainWindowFocus,
  writeJson,
  xdotool,
} from '../harness.mjs';

const SURFACE = '.lane-editor .milkdown .ProseMirror';

describe('navigation keeps what the user chose', () => {
  let app;
  let folder;
  let dataDir;
  const notePath = (name) => join(folder, name);

  before(async () => {
    const dataHome = freshDataHome();
    folder = join(dataHome, 'Picks');
    mkdirSync(folder);
    // Newest first in the list: First, then Second, then Tasks.
    const notes = [
      ['First.md', '# First\n\nalpha\n'],
      ['Second.md', '# Second\n\nbeta\n'],
      ['Tasks.md', '# Tasks\n\n- [ ] buy milk\n- [ ] post letter\n'],
    ];
    notes.forEach(([name, text], index) => {
      writeFileSync(notePath(name), text);
      const time = new Date(Date.UTC(2024, 0, 10 - index));
      utimesSync(notePath(name), time, time);
    });
    dataDir = appDataDir(dataHome);
    writeJson(join(dataDir, 'folder-roots.json'), [folder]);
    writeJson(join(dataDir, 'notes-metadata.json'), { folders: { [folder]: { favorite: true } }, notes: {} });
    writeJson(join(dataDir, 'app-state.json'), {
      activeFolder: folder,
      activeFile: notePath('First.md'),
      dismissedReleaseNotesVersions: [RELEASE_NOTES_VERSION],
    });
    app = await launchApp({ dataHome });
    await visualReady(app, '/First.md');
  });
  after(async () => app?.stop());

  it('keeps a note clicked while its folder opens again from the favourites', async () => {
    // Both clicks in one go: the second lands while the folder is still being listed.
    await app.driver.executeScript(
      `document.querySelector('.favorite-item[data-favorite-folder="' + arguments[0] + '"]').click();
       document.querySelector('.file-list .file-item[data-file$="' + arguments[1] + '"]').click();`,
      encodeURIComponent(folder),
      encodeURIComponent('/Second.md'),
    );
    await visualReady(app, '/Second.md');
    // The app state follows the open note once the folder has settled; the folder's first note
    // never took the clicked one's place.
    await until(
      async () => JSON.parse(readFileSync(join(dataDir, 'app-state.json'), 'utf8')).activeFile === notePath('Second.md'),
      10000,
      'the app state did not record the clicked note',
    );
    const shown = await app.driver.executeScript(
      `return [decodeURIComponent(document.querySelector('.lane-editor').dataset.note),
               document.querySelector(arguments[0]).textContent,
               [...document.querySelectorAll('.file-list .file-item.is-active')].map((item) => decodeURIComponent(item.dataset.file))]`,
      SURFACE,
    );
    assert.deepEqual(shown, [notePath('Second.md'), 'Secondbeta', [notePath('Second.md')]]);
  });

  it('keeps a task ticked right before the switch to the raw view', async () => {
    await app.driver.executeScript(`document.querySelector('.file-list .file-item[data-file$="' + arguments[0] + '"]').click()`, encodeURIComponent('/Tasks.md'));
    await visualReady(app, '/Tasks.md');
    // The tick is the editor's own change (no typing); the view switch follows before its report.
    await app.driver.executeScript(
      `const item = [...document.querySelectorAll(arguments[0] + ' li')].find((li) => li.textContent.includes('buy milk'));
       item.querySelector('.label-wrapper').dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, cancelable: true, button: 0, isPrimary: true }));
       document.querySelector('[data-editor-view="raw"]').click();`,
      SURFACE,
    );
    const raw = await waitFor(app, `return document.querySelector('#markdown-source')?.value`, 'the raw view');
    // The completed task moves below the open one.
    assert.equal(raw, '# Tasks\n\n- [ ] post letter\n- [x] buy milk\n');
    await until(() => readFileSync(notePath('Tasks.md'), 'utf8') === raw, 10000, 'the tick was not saved');
  });

  it('leaves the note list with Tab after the open note\'s pills, past the other notes\' pills', async () => {
    await waitForMainWindowFocus();
    await pointerClick(app, '.file-list .file-item.is-active .file-item-title');
    await waitFor(app, `return document.activeElement?.matches('.file-list .file-item.is-active')`, 'the open note\'s item focused');
    const where = () =>
      app.driver.executeScript(`
        const element = document.activeElement;
        const item = element?.closest('.file-list [data-file]');
        if (item) return decodeURIComponent(item.dataset.file).split('/').pop() + (element === item ? '' : ' ' + element.textContent);
        return element?.closest('.lane-editor') ? 'editor lane' : element?.tagName ?? 'nothing';`);
    const stops = [];
    for (let press = 0; press < 3; press += 1) {
      const before = await where();
      xdotool('key', 'Tab');
      await until(async () => (await where()) !== before, 10000, `Tab from ${before} moved nothing`);
      stops.push(await where());
    }
    assert.deepEqual(stops, ['Tasks.md Tags', 'Tasks.md Priority', 'editor lane']);
  });
});

describe('the folder bar keeps the keyboard focus while its folders open', () => {
  let app;
  let root;

  before(async () => {
    const dataHome = freshDataHome();
    root = join(dataHome, 'Walk');
    // In the folder bar: Walk, then Alpha and Beta (notes), Board (a board, collapsed) and Empty.
    for (const [path, text] of [
      ['Alpha/Apple.md', '# Apple\n'],
      ['Beta/Berry.md', '# Berry\n'],
      ['Board/Loose.md', '# Loose\n'],
      ['Board/Todo/Card.md', '# Card\n'],
    ]) {
      mkdirSync(join(root, path, '..'), { recursive: true });
      writeFileSync(join(root, path), text);
    }
    mkdirSync(join(root, 'Empty'));
    const dataDir = appDataDir(dataHome);
    writeJson(join(dataDir, 'folder-roots.json'), [root]);
    writeJson(join(dataDir, 'notes-metadata.json'), { folders: { [join(root, 'Board')]: { jiraView: true } }, notes: {} });
    writeJson(join(dataDir, 'app-state.json'), {
      activeFolder: join(root, 'Alpha'),
      activeFile: join(root, 'Alpha', 'Apple.md'),
      // Board's lane folder stays out of the walk.
      collapsedFolders: [join(root, 'Board')],
      tutorialCollapsed: true,
      dismissedReleaseNotesVersions: [RELEASE_NOTES_VERSION],
    });
    app = await launchApp({ dataHome });
    await visualReady(app, '/Alpha/Apple.md');
  });
  after(async () => app?.stop());

  /** The focused element as "tree Name", "note Name.md" or its tag name. */
  const focused = () =>
    app.driver.executeScript(`
      const element = document.activeElement;
      const path = element?.dataset.folder ?? element?.dataset.file;
      if (path === undefined) return element?.tagName ?? 'nothing';
      return (element.dataset.folder !== undefined ? 'tree ' : 'note ') + decodeURIComponent(path).split('/').pop();`);

  /**
   * Waits until `name`'s folder is the open one and shows what it holds (its note in the editor,
   * the board's cards or the empty list), then until the page's frames have passed, by when the
   * focus would have been handed on.
   */
  async function opened(name, shows) {
    await waitFor(
      app,
      `return decodeURIComponent(document.querySelector('.tree .tree-item.is-active')?.dataset.folder ?? '') === arguments[0]`,
      `${name} open`,
      10000,
      join(root, name),
    );
    if (shows.endsWith('.md')) await visualReady(app, `/${name}/${shows}`);
    else await waitFor(app, `return document.querySelector(arguments[0]) !== null`, `${name} shown`, 10000, shows);
    await framesPass(app);
  }

  it('focuses the stored note in the list at start-up, as the folder was not opened from the folder bar', async () => {
    await framesPass(app);
    assert.equal(await focused(), 'note Apple.md');
  });

  it('keeps the focus on the folder clicked or reached with the arrow keys, boards and empty folders too', async () => {
    await waitForMainWindowFocus();
    await pointerClick(app, '.tree .tree-item', 'Beta');
    await opened('Beta', 'Berry.md');
    assert.equal(await focused(), 'tree Beta');
    const steps = [
      ['Up', 'Alpha', 'Apple.md'],
      ['Down', 'Beta', 'Berry.md'],
      ['Down', 'Board', '.jira-card'],
      ['Down', 'Empty', '.file-list-empty'],
      ['Up', 'Board', '.jira-card'],
      ['Up', 'Beta', 'Berry.md'],
    ];
    for (const [key, name, shows] of steps) {
      xdotool('key', key);
      await opened(name, shows);
      assert.equal(await focused(), `tree ${name}`, `after ${key} onto ${name}`);
    }
  });

  it('keeps the focus on an empty folder clicked while a board is shown', async () => {
    await pointerClick(app, '.tree .tree-item', 'Board');
    await opened('Board', '.jira-card');
    await pointerClick(app, '.tree .tree-item', 'Empty');
    await opened('Empty', '.file-list-empty');
    assert.equal(await focused(), 'tree Empty');
  });

  it('opens a folder without subfolders by a click on the blank start of its row; a chevron still only folds', async () => {
    const row = (name) => `.tree .tree-item[data-folder="${encodeURIComponent(join(root, name))}"]`;
    await pointerClick(app, `${row('Alpha')} span.tree-item-disclosure`);
    await opened('Alpha', 'Apple.md');
    assert.equal(await focused(), 'tree Alpha');
    const shownFolders = () => app.driver.executeScript(`return document.querySelectorAll('.tree .tree-item').length`);
    const all = await shownFolders();
    await pointerClick(app, `${row('')} button.tree-item-disclosure`);
    await until(async () => (await shownFolders()) === 1, 10000, 'the chevron did not fold Walk');
    await pointerClick(app, `${row('')} button.tree-item-disclosure`);
    await until(async () => (await shownFolders()) === all, 10000, 'the chevron did not unfold Walk');
    await framesPass(app);
    assert.equal(
      await app.driver.executeScript(`return decodeURIComponent(document.querySelector('.tree .tree-item.is-active')?.dataset.folder ?? '')`),
      join(root, 'Alpha'),
      'the chevron opened its folder',
    );
  });

  it('walks the filter menu from the keyboard and hands the focus back to the filter button', async () => {
    /** The focused control of the filter: "button", "menu Name" or the tag name of another element. */
    const inFilter = () =>
      app.driver.executeScript(`
        const element = document.activeElement;
        if (element?.matches('.folder-filter-button')) return 'button';
        if (element?.closest('.folder-filter-menu')) return 'menu ' + element.textContent.trim();
        return element?.tagName ?? 'nothing';`);
    const menuOpen = () => app.driver.executeScript(`return document.querySelector('.folder-filter-menu') !== null`);
    const filterSet = () => app.driver.executeScript(`return document.querySelector('.folder-filter-button').classList.contains('is-active')`);
    // The button is reached with Tab in the title bar; focusing it here keeps the walk short.
    await app.driver.executeScript(`document.querySelector('.folder-filter-button').focus()`);
    const steps = [
      // Reset is disabled while no filter is set: the first priority takes the focus.
      ['Return', true, 'menu now', false],
      ['space', true, 'menu now', true],
      ['Escape', false, 'button', true],
      ['space', true, 'menu Reset filters', true],
      // Reset is disabled again: the focus moves on to the first priority.
      ['Return', true, 'menu now', false],
      ['Tab', true, 'menu high', false],
      ['Escape', false, 'button', false],
    ];
    for (const [key, open, focus, set] of steps) {
      xdotool('key', key);
      await until(async () => (await menuOpen()) === open && (await filterSet()) === set, 10000, `the menu after ${key} towards ${focus}`);
      await framesPass(app);
      assert.equal(await inFilter(), focus, `after ${key} towards ${focus}`);
    }
  });
});
