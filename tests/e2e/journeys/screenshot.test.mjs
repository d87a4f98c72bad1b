// Screenshot mode end to end: the note and the files it references are staged in the data
// folder, the main window's page is captured to a PNG 1100 pixels wide, and the process ends by
// itself. Every run starts from an empty staging folder.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, realpathSync, statSync, writeFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { before, describe, it } from 'node:test';
import { binary, freshDataHome, launchApp, notLandedYet, pause } from '../harness.mjs';

// A 4 × 2 red PNG.
const MAP_PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAQAAAACCAIAAADwyuo0AAAAEElEQVR4nGM4oaEBRwzIHAB22gjB9Lr9UAAAAABJRU5ErkJggg==',
  'base64',
);

/** A note with an image beside it and a file one folder up, in a fresh data home. */
function prepare() {
  const dataHome = freshDataHome();
  const notes = join(dataHome, 'Notes');
  mkdirSync(join(notes, 'trips', 'images'), { recursive: true });
  const note = join(notes, 'trips', 'Trip.md');
  writeFileSync(note, '# Trip\n\n![map](images/map.png)\n\n[plan](../plan%20v2.txt)\n');
  writeFileSync(join(notes, 'trips', 'images', 'map.png'), MAP_PNG);
  writeFileSync(join(notes, 'plan v2.txt'), 'plan\n');
  return { dataHome, note, output: join(dataHome, 'shot.png') };
}

const workspaceOf = (dataHome) => join(dataHome, 'com.orvanto.kestova', 'screenshot', 'workspace');

/** Every file below `folder`, relative and sorted. */
function filesBelow(folder) {
  const out = [];
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) walk(path);
      else out.push(relative(folder, path));
    }
  };
  walk(folder);
  return out.sort();
}

function assertStaged(dataHome) {
  const workspace = workspaceOf(dataHome);
  assert.deepEqual(filesBelow(workspace), [
    'note/parent-0/Trip.md',
    'note/parent-0/images/map.png',
    'note/plan v2.txt',
  ]);
  assert.deepEqual(readFileSync(join(workspace, 'note/parent-0/images/map.png')), MAP_PNG);
  const state = JSON.parse(readFileSync(join(dataHome, 'com.orvanto.kestova/screenshot/app-state.json'), 'utf8'));
  assert.equal(state.activeFile, join(realpathSync(workspace), 'note/parent-0/Trip.md'));
}

/** Width, height, bit depth and colour type from the PNG's header. */
function pngHeader(path) {
  const bytes = readFileSync(path);
  assert.equal(bytes.subarray(1, 4).toString('latin1'), 'PNG');
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20), depth: bytes[24], colourType: bytes[25] };
}

function assertScreenshot(output) {
  const header = pngHeader(output);
  assert.equal(header.width, 1100);
  assert.ok(header.height > 0 && header.height <= 709, `height ${header.height}`);
  assert.equal(header.depth, 8);
  assert.equal(header.colourType, 6); // RGBA
}

/** Runs the executable as a one-shot command; {code, stdout, stderr}. Ended by pid on time-out. */
function runOneShot(dataHome, args, ms = 90000) {
  return new Promise((resolve, reject) => {
    const child = spawn(binary, args, {
      env: { ...process.env, XDG_DATA_HOME: dataHome, XDG_CACHE_HOME: join(dataHome, 'cache'), GSETTINGS_BACKEND: 'memory' },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (chunk) => (stdout += chunk));
    child.stderr.on('data', (chunk) => (stderr += chunk));
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`the screenshot run did not end within ${ms} ms\n${stdout}${stderr}`));
    }, ms);
    child.on('exit', (code) => {
      clearTimeout(timer);
      resolve({ code, stdout, stderr });
    });
  });
}

async function waitUntil(check, ms, what) {
  const deadline = Date.now() + ms;
  while (!check()) {
    if (Date.now() > deadline) throw new Error(`${what} did not happen within ${ms} ms`);
    await pause(50);
  }
}

describe('screenshot mode', () => {
  // Why the page cannot reach its capture yet (a command of its start-up has not landed), or null.
  let pageNotReady = null;

  before(async () => {
    const probe = await launchApp();
    try {
      const startUp = [
        ['get_launch_mode', {}],
        ['get_metadata', {}],
        ['get_trees', {}],
        ['get_app_state', {}],
        ['list_files', { request: {} }],
        ['read_file', { request: {} }],
      ];
      for (const [command, args] of startUp) {
        pageNotReady = await notLandedYet(probe, command, args);
        if (pageNotReady) break;
      }
    } finally {
      await probe.stop();
    }
  });

  it('writes the PNG and ends as a one-shot command, each run from an empty staging folder', { timeout: 240000 }, async (t) => {
    if (pageNotReady) return t.skip(`the page does not capture by itself yet: ${pageNotReady}`);
    const { dataHome, note, output } = prepare();
    const args = ['--screenshot-note', note, '--screenshot-output', output];

    const first = await runOneShot(dataHome, args);
    assert.equal(first.code, 0, first.stderr);
    assert.equal(first.stdout, `Screenshot written to ${output}\n`);
    assertScreenshot(output);
    assertStaged(dataHome);

    writeFileSync(join(workspaceOf(dataHome), 'note', 'left-over.md'), '# old\n');
    const refused = await runOneShot(dataHome, args);
    assert.equal(refused.code, 2);
    assert.match(refused.stderr, /^Kestova: Screenshot output already exists: .* \(pass --overwrite to replace it\)\.\n$/);

    const second = await runOneShot(dataHome, [...args, '--overwrite']);
    assert.equal(second.code, 0, second.stderr);
    assertScreenshot(output);
    assertStaged(dataHome);
  });

  it('captures through capture_screenshot, each run from an empty staging folder', { timeout: 240000 }, async (t) => {
    if (!pageNotReady) return t.skip('the page captures by itself; covered by the one-shot run');
    const { dataHome, note, output } = prepare();
    const args = ['--screenshot-note', note, '--screenshot-output', output];

    const capture = async (run) => {
      const app = await launchApp({ dataHome, args: run });
      try {
        assertStaged(dataHome);
        const before = existsSync(output) ? statSync(output).mtimeMs : 0;
        // Started a moment later and not awaited: the application ends right after the capture and
        // takes the session with it, so the script's own answer may be lost.
        await app.driver
          .executeScript("setTimeout(() => void window.__KESTOVA__.invoke('capture_screenshot', {}), 300);")
          .catch(() => {});
        await waitUntil(() => app.output().includes(`Screenshot written to ${output}\n`), 30000, 'the capture');
        assert.ok(statSync(output).mtimeMs > before);
        assertScreenshot(output);
      } finally {
        await app.stop();
      }
    };

    await capture(args);
    writeFileSync(join(workspaceOf(dataHome), 'note', 'left-over.md'), '# old\n');
    await capture([...args, '--overwrite']);
  });
});
