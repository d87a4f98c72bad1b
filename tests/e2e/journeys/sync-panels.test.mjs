// Two computers (two data folders) share one sync container. The user runs a sync from the
// Settings sync tab and sees its status, progress and result; a change made on one computer
// arrives on the other; an edit of the same line on both is resolved line by line while the
// note stays read-only; and the sync debug log is saved to a file.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import {
  RELEASE_NOTES_VERSION,
  appDataDir,
  focusWindow,
  freshDataHome,
  syncContainer,
  invoke,
  launchApp,
  pause,
  until,
  visibleWindowsLargerThanAPixel,
  writeJson,
  xdotool,
} from '../harness.mjs';

// Both computers link their root to this workspace, as after adding it to iCloud on one and
// adding it to the other.
const workspaceId = 'shared-workspace';

/** A computer: its data folder, its notes root and the app showing them. */
async function computer(container, name, notes) {
  const dataHome = freshDataHome();
  const dataDir = appDataDir(dataHome);
  const root = join(dataHome, name);
  mkdirSync(root, { recursive: true });
  for (const [file, text] of Object.entries(notes)) writeFileSync(join(root, file), text);
  writeJson(join(dataDir, 'folder-roots.json'), [root]);
  writeJson(join(dataDir, 'workspace-identities.json'), { syncedWorkspaces: { [root]: workspaceId } });
  writeJson(join(dataDir, 'app-state.json'), {
    dismissedReleaseNotesVersions: [RELEASE_NOTES_VERSION],
    activeFolder: root,
    activeFile: join(root, 'Plan.md'),
  });
  const app = await launchApp({ dataHome, env: { KESTOVA_CLOUDKIT_CONTAINER: container } });
  // Toasts and progress lines pass quickly; the page keeps every text it showed for the test.
  await app.driver.executeScript(`
    window.__seen = [];
    const note = () => document.querySelectorAll('.app-toast, .sync-progress-message, .sync-activity').forEach((element) => {
      const text = element.textContent.trim();
      if (text && window.__seen.at(-1) !== text) window.__seen.push(text);
    });
    new MutationObserver(note).observe(document.body, { childList: true, subtree: true, characterData: true });`);
  return { app, root, plan: join(root, 'Plan.md') };
}

const seen = (app) => app.driver.executeScript('return window.__seen');

const editorText = (app) =>
  app.driver.executeScript(`return document.querySelector('.lane-editor .milkdown .ProseMirror')?.textContent ?? null`);

/** Opens Settings on its sync tab and runs "Sync now"; waits for the result line. */
async function syncFromSettings(app) {
  const { driver } = app;
  await driver.executeScript(`
    if (!document.querySelector('.settings-backdrop')) document.querySelector('.file-settings-button').click();`);
  await until(
    () => driver.executeScript(`return document.querySelector('[data-sync-now]')?.disabled === false`),
    10000,
    'Sync now was not offered',
  );
  await driver.executeScript(`document.querySelector('[data-sync-now]').click()`);
  await until(
    () =>
      driver.executeScript(
        `return document.querySelector('[data-sync-now]')?.disabled === false && [...document.querySelectorAll('.sync-status-line')].some((line) => /completed|could not/.test(line.textContent))`,
      ),
    30000,
    'the sync did not end',
  );
  return driver.executeScript(
    `return [...document.querySelectorAll('.settings-tab-panel .sync-status-line')].map((line) => [line.className, line.textContent])`,
  );
}

async function closeSettings(app) {
  await app.driver.executeScript(`document.querySelector('.settings-close-button')?.click()`);
}

describe('the sync panels with two computers', () => {
  let work;
  let container;
  let first;
  let second;

  before(async () => {
    work = freshDataHome();
    container = syncContainer(join(work, 'container'));
    first = await computer(container, 'Notes', { 'Plan.md': '# Plan\n\nalpha\nbravo\ncharlie\n' });
    second = await computer(container, 'Notes', {});
  });

  after(async () => {
    await first?.app.stop();
    await second?.app.stop();
  });

  it('syncs from the Settings tab with its status, progress and result', async () => {
    const lines = await syncFromSettings(first.app);
    assert.ok(
      lines.some(([className, text]) => className.includes('is-notice') && text === 'iCloud upload and download completed.'),
      JSON.stringify(lines),
    );
    assert.ok(lines.some(([className]) => className.includes('is-up-to-date')), JSON.stringify(lines));
    const shown = await seen(first.app);
    assert.ok(shown.includes('Preparing local changes…'), JSON.stringify(shown));
    assert.ok(shown.includes('iCloud sync finished.'), JSON.stringify(shown));
    // The back end's debug lines reach the panel.
    const debug = await first.app.driver.executeScript(`return document.querySelector('.sync-debug-info pre').textContent`);
    assert.notEqual(debug, 'Waiting for iCloud activity…');
    await closeSettings(first.app);
  });

  it('brings the note written on one computer to the other', async () => {
    await syncFromSettings(second.app);
    await closeSettings(second.app);
    assert.equal(readFileSync(second.plan, 'utf8'), '# Plan\n\nalpha\nbravo\ncharlie\n');
    const { driver } = second.app;
    await until(
      () =>
        driver.executeScript(
          `const entry = [...document.querySelectorAll('.lane-list [data-file]')].find((item) => decodeURIComponent(item.dataset.file) === arguments[0]);
           entry?.click();
           return entry !== undefined;`,
          second.plan,
        ),
      20000,
      'the note was not listed',
    );
    await until(async () => (await editorText(second.app))?.includes('bravo') ?? false, 20000, 'the note did not open');
  });

  it('shows a change made on one computer in the other computer’s editor', async () => {
    const saved = await invoke(first.app, 'write_file', {
      request: { filePath: first.plan, content: '# Plan\n\nalpha\nbravo\ncharlie\ndelta\n' },
    });
    assert.equal(saved.ok, true, saved.error);
    await syncFromSettings(first.app);
    await closeSettings(first.app);
    await syncFromSettings(second.app);
    await closeSettings(second.app);
    await until(async () => (await editorText(second.app))?.includes('delta') ?? false, 20000, 'the change did not arrive');
  });

  it('resolves an edit of the same line on both computers line by line', async () => {
    const write = (side, content) => invoke(side.app, 'write_file', { request: { filePath: side.plan, content } });
    // The first computer's edit is the later one, so the second merges it rather than keeping its own.
    assert.equal((await write(second, '# Plan\n\nalpha\nbravo from the second\ncharlie\ndelta\n')).ok, true);
    assert.equal((await write(first, '# Plan\n\nalpha\nBRAVO from the first\ncharlie\ndelta\n')).ok, true);
    await syncFromSettings(first.app);
    await closeSettings(first.app);
    await syncFromSettings(second.app);
    await closeSettings(second.app);
    const { driver } = second.app;
    await until(
      () => driver.executeScript(`return document.querySelector('.conflict-resolution-dialog') !== null`),
      20000,
      'the conflict review did not open',
    );
    // The note stays read-only while the conflict is open.
    assert.equal(
      await driver.executeScript(`return document.querySelector('.lane-editor .milkdown .ProseMirror')?.getAttribute('contenteditable')`),
      'false',
    );
    const choices = await driver.executeScript(
      `return [...document.querySelectorAll('.conflict-resolution-line.is-conflict')].map((cell) => [cell.dataset.conflictChoice, cell.textContent])`,
    );
    assert.deepEqual(choices, [
      ['local', 'bravo from the second'],
      ['incoming', 'BRAVO from the first'],
    ]);
    await driver.executeScript(`document.querySelector('[data-conflict-choice="incoming"]').click()`);
    await until(
      () => driver.executeScript(`return document.querySelector('[data-conflict-choice="incoming"]')?.getAttribute('aria-pressed') === 'true'`),
      5000,
      'the choice was not taken',
    );
    await driver.executeScript(`document.querySelector('[data-conflict-apply]').click()`);
    await until(
      () => readFileSync(second.plan, 'utf8') === '# Plan\n\nalpha\nBRAVO from the first\ncharlie\ndelta\n',
      10000,
      'the resolution was not written',
    );
    await until(
      async () => (await seen(second.app)).includes('Conflict resolution saved and ready to sync.'),
      5000,
      'the resolution was not confirmed',
    );
    assert.equal(
      await driver.executeScript(`return document.querySelector('.conflict-resolution-dialog, .lane-editor .conflict-resolution-bar') === null`),
      true,
    );
    const conflict = await invoke(second.app, 'get_note_conflict', { request: { filePath: second.plan } });
    assert.equal(conflict.value, null);
  });

  it('saves the sync debug log where the user chooses', async () => {
    const { driver } = first.app;
    await driver.executeScript(`document.querySelector('.file-settings-button').click()`);
    await until(() => driver.executeScript(`return document.querySelector('[data-download-sync-debug]') !== null`), 5000, 'no log button');
    // The dialog has no title of its own: it is the new window named after the app.
    const before = new Set(visibleWindowsLargerThanAPixel());
    await driver.executeScript(`document.querySelector('[data-download-sync-debug]').click()`);
    let dialog = null;
    await until(
      () => {
        dialog = visibleWindowsLargerThanAPixel().find((id) => !before.has(id)) ?? null;
        return dialog !== null;
      },
      8000,
      'the save dialog did not open',
    );
    const target = join(work, 'saved-debug.log');
    await focusWindow(dialog);
    xdotool('key', 'ctrl+a');
    xdotool('type', '--delay', '15', target);
    xdotool('key', 'Return');
    await until(() => existsSync(target) && readFileSync(target, 'utf8').endsWith('\n'), 10000, 'the log was not saved');
    const saved = readFileSync(target, 'utf8');
    assert.notEqual(saved, 'No iCloud sync debug entries have been collected in this session.\n');
    await until(async () => (await seen(first.app)).includes('iCloud debug log saved.'), 5000, 'the save was not confirmed');
    await closeSettings(first.app);
  });
});
