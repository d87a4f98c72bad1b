// The desktop with real input: the menu bar's items reach the page as events, keys reach the page
// before the menus' accelerators, the clipboard reads back what the page copied, a cancelled
// file dialog answers null, and pop-up menus answer with the chosen item. A note window is
// titled with its note's title.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import {
  appDataDir,
  freshDataHome,
  invoke,
  launchApp,
  mainWindowId,
  openMenuBar,
  readUntil,
  recordEvents,
  recordedEvents,
  visibleWindowsLargerThanAPixel,
  waitForMainWindowFocus,
  waitForNewWindows,
  writeJson,
  xdotool,
} from '../harness.mjs';

/**
 * Focuses the page's probe field once the window has the focus, again until it keeps it for two
 * frames: the steps before leave the page giving the focus back where it was (the window's return
 * from a menu, the settings dialog drawn again), which would take the keys meant for the probe.
 */
async function focusProbe({ driver }) {
  await waitForMainWindowFocus();
  const kept = () =>
    driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const probe = document.getElementById('probe');
      if (document.activeElement !== probe) {
        probe.focus();
        probe.setSelectionRange(probe.value.length, probe.value.length);
      }
      requestAnimationFrame(() => requestAnimationFrame(() => done(document.activeElement === probe)));`);
  assert.equal(await readUntil(kept, (focused) => focused), true, 'the probe did not keep the focus');
}

describe('desktop', () => {
  let app;

  before(async () => {
    app = await launchApp();
    await recordEvents(app, ['notes:open-settings', 'notes:set-app-locale']);
    await waitForMainWindowFocus();
  });

  after(async () => {
    await app?.stop();
  });

  it('sends Settings and a language from the application menu to the page', async () => {
    // F10 opens the first menu: About, Settings, Language (German is its second entry).
    let before = await openMenuBar();
    xdotool('key', 'Down', 'Down', 'Return');
    await waitForNewWindows(before, 0, 'choosing Settings');
    before = await openMenuBar();
    xdotool('key', 'Down', 'Down', 'Down', 'Right');
    await waitForNewWindows(before, 2, 'the language menu');
    xdotool('key', 'Down', 'Return');
    await waitForNewWindows(before, 0, 'choosing a language');
    const events = await readUntil(() => recordedEvents(app), (recorded) => recorded.length >= 2);
    assert.deepEqual(events, [
      { event: 'notes:open-settings', payload: null },
      { event: 'notes:set-app-locale', payload: 'de' },
    ]);
    // The open dialog keeps the focus among its controls: the steps after use a field of their own.
    const closed = () =>
      app.driver.executeScript(`document.querySelector('.settings-close-button')?.click(); return document.querySelector('.settings-backdrop') === null;`);
    assert.equal(await readUntil(closed, (gone) => gone), true, 'the settings dialog did not close');
  });

  it('shows the About panel from the application menu', async () => {
    const panels = () => visibleWindowsLargerThanAPixel('^About Kestova$');
    await openMenuBar();
    xdotool('key', 'Down', 'Return');
    assert.equal((await readUntil(panels, (open) => open.length > 0)).length, 1);
    xdotool('key', 'Escape');
    assert.equal((await readUntil(panels, (open) => open.length === 0)).length, 0);
  });

  it('gives the page the keys before the menus', async () => {
    const { driver } = app;
    await driver.executeScript(`
      window.__keys = [];
      const input = document.createElement('textarea');
      input.id = 'probe';
      input.value = 'hello';
      document.body.append(input);
      input.addEventListener('keydown', (e) =>
        window.__keys.push(e.key !== 'Control' && e.ctrlKey ? 'Ctrl+' + e.key : e.key));`);
    await focusProbe(app);
    xdotool('key', 'ctrl+a');
    const read = () =>
      driver.executeScript(`
        const input = document.getElementById('probe');
        return { keys: window.__keys, selected: input.value.slice(input.selectionStart, input.selectionEnd) };`);
    const state = await readUntil(read, (seen) => seen.keys.length >= 2);
    await driver.executeScript(`document.getElementById('probe').remove();`);
    assert.deepEqual(state, { keys: ['Control', 'Ctrl+a'], selected: 'hello' });
  });

  it('reads back text the page copied, and no image', async () => {
    const { driver } = app;
    await driver.executeScript(`
      const input = document.createElement('textarea');
      input.id = 'probe';
      input.value = 'copied through the page ✓';
      document.body.append(input);`);
    await focusProbe(app);
    xdotool('key', 'ctrl+a', 'ctrl+c');
    // The copy reaches the clipboard through the X server; read until it is there.
    const read = () =>
      driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        const bridge = window.__KESTOVA__;
        Promise.all([bridge.clipboard.readText(), bridge.clipboard.readImage({ maxPixels: 100 })])
          .then(([text, image]) => done({ text, image }), (e) => done({ error: String(e) }));`);
    const clipboard = await readUntil(read, (seen) => seen.text === 'copied through the page ✓');
    await driver.executeScript(`document.getElementById('probe').remove();`);
    assert.deepEqual(clipboard, { text: 'copied through the page ✓', image: null });
  });

  it('answers a cancelled file dialog with null', async () => {
    const answer = app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      window.__KESTOVA__.dialog.open({ title: 'Add notes folder', directory: true })
        .then(done, (e) => done('rejected: ' + e));`);
    await readUntil(() => visibleWindowsLargerThanAPixel('^Add notes folder$'), (open) => open.length > 0);
    xdotool('key', 'Escape');
    assert.equal(await answer, null);
  });

  it('answers a pop-up menu with the chosen item, or null when dismissed', async () => {
    const { driver } = app;
    // Menus open where the pointer is, from the page's last press.
    await waitForMainWindowFocus();
    xdotool('mousemove', '--window', mainWindowId(), '400', '300', 'click', '1');
    const popup = async (keys) => {
      const before = new Set(visibleWindowsLargerThanAPixel());
      const answer = driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        window.__KESTOVA__.menu.popup([
          { type: 'item', id: 'rename', text: 'Rename' },
          { type: 'separator' },
          { type: 'check', id: 'pinned', text: 'Pinned', checked: true },
          { type: 'item', id: 'off', text: 'Disabled', enabled: false },
        ]).then(done, (e) => done('rejected: ' + e));`);
      await waitForNewWindows(before, 1, 'the pop-up menu', { atLeast: true });
      xdotool('key', ...keys);
      return answer;
    };
    assert.equal(await popup(['Down', 'Down', 'Return']), 'pinned');
    assert.equal(await popup(['Escape']), null);
    const invalid = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      window.__KESTOVA__.menu.popup([{ type: 'item', text: 'no id' }]).then(done, (e) => done('rejected: ' + e));`);
    assert.equal(invalid, 'rejected: The menu cannot be built: invalid item.');
  });

  it("titles a note window with its note's title, not its file name", async () => {
    // An app of its own with a notes folder, started here so that it never takes the focus from
    // the steps above.
    const dataHome = freshDataHome();
    const folder = join(dataHome, 'Notes');
    mkdirSync(folder);
    writeFileSync(join(folder, 'alpha.md'), '# Zebra crossing\n\nStripes.\n');
    writeJson(join(appDataDir(dataHome), 'folder-roots.json'), [folder]);
    const notes = await launchApp({ dataHome });
    try {
      const opened = await invoke(notes, 'open_note_window', { request: { filePath: join(folder, 'alpha.md') } });
      assert.ok(opened.ok, opened.error);
      const titled = await readUntil(() => visibleWindowsLargerThanAPixel('^Zebra crossing — Kestova$'), (ids) => ids.length > 0, 20000);
      assert.equal(titled.length, 1);
      assert.deepEqual(visibleWindowsLargerThanAPixel('alpha'), []);
    } finally {
      await notes.stop();
    }
  });
});
