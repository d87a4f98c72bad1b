// Two computers, each its own app with its own data folder, on one sync container, edit the same
// note in two places and their own notes, and press Sync at the same moment, round after round.
// Passes that overlap upload revisions the other has not seen yet and merge the same heads at the
// same time; once both have synced again, both folders must hold the same notes, with every line
// either computer added present once: none lost, none written twice.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { appDataDir, freshDataHome, invoke, launchApp, RELEASE_NOTES_VERSION, syncContainer, writeJson } from '../harness.mjs';

const workspaceId = '7d3e9a41-52c8-4f0b-9b6e-2c1d8e4f6a35';
const ROUNDS = 12;
const FIRST_TEXT = '# Shared\n\n## Top\n\nA0\n\n## Middle\n\nkept\n\n## Bottom\n\nB0\n';

/** A computer's data folder with its root linked to the workspace; `text` seeds Shared.md. */
function computer(name, text) {
  const dataHome = freshDataHome();
  const dataDir = appDataDir(dataHome);
  const root = join(dataHome, 'Notes');
  mkdirSync(root, { recursive: true });
  if (text) writeFileSync(join(root, 'Shared.md'), text);
  writeJson(join(dataDir, 'folder-roots.json'), [root]);
  writeJson(join(dataDir, 'workspace-identities.json'), { syncedWorkspaces: { [root]: workspaceId } });
  writeJson(join(dataDir, 'app-state.json'), { dismissedReleaseNotesVersions: [RELEASE_NOTES_VERSION], activeFolder: root });
  return { name, dataHome, root, app: null };
}

/** Every file below `root` with its text, and every folder, by relative path. */
function tree(root, rel = '', out = {}) {
  for (const name of readdirSync(join(root, rel)).sort()) {
    const path = rel ? `${rel}/${name}` : name;
    if (statSync(join(root, path)).isDirectory()) {
      out[`${path}/`] = '';
      tree(root, path, out);
    } else out[path] = readFileSync(join(root, path), 'utf8');
  }
  return out;
}

/**
 * Saves `edit(text)` over Shared.md as the editor does, naming the text it was made from; when a
 * download changed the note in between, the save is refused and made again from the new text.
 */
async function editShared(side, edit) {
  const path = join(side.root, 'Shared.md');
  for (let attempt = 0; attempt < 20; attempt++) {
    const before = readFileSync(path, 'utf8');
    const saved = await invoke(side.app, 'write_file', { request: { filePath: path, content: edit(before), expectedContent: before } });
    if (saved.ok) return;
  }
  assert.fail(`${side.name} could not save Shared.md`);
}

/**
 * Passes of A, then B, then A, each until it completes: a background pass the other computer
 * runs at the same moment can leave one incomplete, and it is pressed again, as a user would.
 */
async function syncInTurn(a, b) {
  for (const side of [a, b, a]) {
    const errors = [];
    for (let attempt = 0; attempt < 5; attempt++) {
      const answer = await invoke(side.app, 'sync_now');
      if (answer.ok) break;
      errors.push(answer.error);
    }
    assert.ok(errors.length < 5, `${side.name}'s sync did not complete: ${errors.join(' / ')}`);
  }
}

/** Every line the rounds add to Shared.md, in the order the note keeps them. */
const EXPECTED_LINES = [
  'A0',
  ...Array.from({ length: ROUNDS }, (_, round) => `A${round + 1}`),
  'B0',
  ...Array.from({ length: ROUNDS }, (_, round) => `B${round + 1}`),
];

describe('two computers syncing at the same moment', () => {
  const a = computer('A', FIRST_TEXT);
  const b = computer('B', null);
  // Shared.md as both computers ended with it after the rounds.
  let shared = '';

  before(async () => {
    const container = syncContainer(join(a.dataHome, 'container'));
    const env = { KESTOVA_CLOUDKIT_CONTAINER: container };
    a.app = await launchApp({ dataHome: a.dataHome, env });
    const first = await invoke(a.app, 'sync_now');
    assert.equal(first.ok, true, first.error);
    b.app = await launchApp({ dataHome: b.dataHome, env });
    const second = await invoke(b.app, 'sync_now');
    assert.equal(second.ok, true, second.error);
    assert.equal(readFileSync(join(b.root, 'Shared.md'), 'utf8'), FIRST_TEXT);
  });

  after(async () => {
    await Promise.all([a.app?.stop(), b.app?.stop()]);
  });

  it('keeps every line both added and ends with the same notes on both', async () => {
    for (let round = 1; round <= ROUNDS; round++) {
      await editShared(a, (text) => text.replace('\n## Middle', `\nA${round}\n\n## Middle`));
      await editShared(b, (text) => `${text.trimEnd()}\n\nB${round}\n`);
      for (const side of [a, b]) writeFileSync(join(side.root, `${side.name}${round}.md`), `# ${side.name}${round}\n`);
      // A pass that overlaps the other's may end with its merge still waiting: the next one sends it.
      await Promise.all([invoke(a.app, 'sync_now'), invoke(b.app, 'sync_now')]);
    }
    // Passes one after the other until both hold what the container holds.
    let settled = false;
    for (let pass = 0; pass < 8 && !settled; pass++) {
      const answers = [];
      for (const side of [a, b, a]) answers.push(await invoke(side.app, 'sync_now'));
      settled = answers.every((answer) => answer.ok) && JSON.stringify(tree(a.root)) === JSON.stringify(tree(b.root));
    }
    assert.deepEqual(tree(b.root), tree(a.root));

    shared = readFileSync(join(a.root, 'Shared.md'), 'utf8');
    const added = new Set(shared.split('\n'));
    for (const line of EXPECTED_LINES) assert.ok(added.has(line), `${line} is missing from Shared.md:\n${shared}`);
    const notes = readdirSync(a.root);
    for (let round = 1; round <= ROUNDS; round++) {
      for (const name of ['A', 'B']) assert.ok(notes.includes(`${name}${round}.md`), `${name}${round}.md is missing`);
    }
  });

  it('writes each of those lines once, in the order they were added', () => {
    const added = shared.split('\n').filter((line) => /^[AB]\d+$/.test(line));
    assert.deepEqual(added, EXPECTED_LINES, `Shared.md ended as:\n${shared}`);
  });

  it('merges lines both computers added at one place at the same moment, and a later line arrives without a conflict', async () => {
    const path = (side) => join(side.root, 'Ends.md');
    const save = async (side, edit) => {
      const before = readFileSync(path(side), 'utf8');
      const saved = await invoke(side.app, 'write_file', { request: { filePath: path(side), content: edit(before), expectedContent: before } });
      assert.equal(saved.ok, true, saved.error);
    };
    writeFileSync(path(a), '# Ends\n');
    await syncInTurn(a, b);
    // Passes pressed at the same moment overlap only now and then: a few rounds meet it.
    for (let round = 1; round <= 4; round++) {
      await save(a, (text) => `${text}A${round}\n`);
      await save(b, (text) => `${text}B${round}\n`);
      // Both send their line, find the other's and merge the two at the same moment; A writes on
      // before it hears of B's merge.
      await Promise.all([invoke(a.app, 'sync_now'), invoke(b.app, 'sync_now')]);
      await save(a, (text) => `${text}later${round}\n`);
      for (let pass = 0; pass < 3; pass++) for (const side of [a, b]) await invoke(side.app, 'sync_now');
      const text = readFileSync(path(a), 'utf8');
      for (const side of [a, b]) {
        assert.equal(readFileSync(path(side), 'utf8'), text, `${side.name}'s Ends.md, round ${round}`);
        const review = await invoke(side.app, 'get_note_conflict', { request: { filePath: path(side) } });
        assert.equal(review.value, null, `${side.name} has a conflict to review, round ${round}`);
      }
    }
    const lines = readFileSync(path(a), 'utf8').split('\n').filter((line) => /^(A|B|later)\d$/.test(line));
    assert.deepEqual(lines.sort(), ['A1', 'A2', 'A3', 'A4', 'B1', 'B2', 'B3', 'B4', 'later1', 'later2', 'later3', 'later4']);
  });

  it('keeps an edit made on one computer to a note the other deleted a moment before, on both', async () => {
    const text = '# Recipe\n\nflour\n';
    writeFileSync(join(a.root, 'Recipe.md'), text);
    await syncInTurn(a, b);
    assert.equal(readFileSync(join(b.root, 'Recipe.md'), 'utf8'), text);

    const deleted = await invoke(a.app, 'delete_file', { request: { filePath: join(a.root, 'Recipe.md') } });
    assert.equal(deleted.ok, true, deleted.error);
    const path = join(b.root, 'Recipe.md');
    const saved = await invoke(b.app, 'write_file', { request: { filePath: path, content: `${text}sugar\n`, expectedContent: text } });
    assert.equal(saved.ok, true, saved.error);
    await Promise.all([invoke(a.app, 'sync_now'), invoke(b.app, 'sync_now')]);
    for (let pass = 0; pass < 3; pass++) for (const side of [a, b]) await invoke(side.app, 'sync_now');

    for (const side of [a, b]) {
      assert.equal(readFileSync(join(side.root, 'Recipe.md'), 'utf8'), `${text}sugar\n`, `${side.name}'s Recipe.md`);
    }
  });

  it('keeps a note moved to a folder on one computer in that folder, with the edit the other made at the same moment', async () => {
    const text = '# Trip\n\npack\n';
    mkdirSync(join(a.root, 'Plans'), { recursive: true });
    writeFileSync(join(a.root, 'Trip.md'), text);
    await syncInTurn(a, b);
    assert.equal(readFileSync(join(b.root, 'Trip.md'), 'utf8'), text);

    const moved = await invoke(a.app, 'move_note', { request: { filePath: join(a.root, 'Trip.md'), targetFolderPath: join(a.root, 'Plans') } });
    assert.equal(moved.ok, true, moved.error);
    const path = join(b.root, 'Trip.md');
    const saved = await invoke(b.app, 'write_file', { request: { filePath: path, content: `${text}book\n`, expectedContent: text } });
    assert.equal(saved.ok, true, saved.error);
    await Promise.all([invoke(a.app, 'sync_now'), invoke(b.app, 'sync_now')]);
    for (let pass = 0; pass < 4; pass++) for (const side of [a, b]) await invoke(side.app, 'sync_now');

    for (const side of [a, b]) {
      assert.equal(existsSync(join(side.root, 'Trip.md')), false, `${side.name} still has Trip.md at the top`);
      assert.equal(readFileSync(join(side.root, 'Plans', 'Trip.md'), 'utf8'), `${text}book\n`, `${side.name}'s Plans/Trip.md`);
    }
  });

  it('puts a note added on one computer to a folder the other renamed a moment before in the renamed folder, and never shows the old name again', async () => {
    mkdirSync(join(a.root, 'Old'), { recursive: true });
    writeFileSync(join(a.root, 'Old', 'Kept.md'), '# Kept\n');
    await syncInTurn(a, b);
    assert.equal(readFileSync(join(b.root, 'Old', 'Kept.md'), 'utf8'), '# Kept\n');

    const renamed = await invoke(a.app, 'rename_folder', { request: { folderPath: join(a.root, 'Old'), folderName: 'New' } });
    assert.equal(renamed.ok, true, renamed.error);
    const created = await invoke(b.app, 'create_note', { request: { folderPath: join(b.root, 'Old') } });
    assert.equal(created.ok, true, created.error);
    // B's window reads the folders again as each download tells it of changes, as it goes on.
    for (let pass = 0; pass < 4; pass++) {
      for (const side of [a, b]) {
        await invoke(side.app, 'sync_now');
        assert.equal(existsSync(join(a.root, 'Old')), false, `A has Old again after ${side.name}'s pass ${pass + 1}`);
      }
    }
    for (const side of [a, b]) {
      assert.equal(existsSync(join(side.root, 'Old')), false, `${side.name} still has Old`);
      assert.equal(existsSync(join(side.root, 'New', 'Untitled.md')), true, `${side.name} lacks New/Untitled.md`);
      assert.equal(readFileSync(join(side.root, 'New', 'Kept.md'), 'utf8'), '# Kept\n', `${side.name}'s New/Kept.md`);
    }
  });

  it('merges a CRLF note with a byte-order mark edited in two paragraphs, one in the app and one in another editor, byte for byte, and keeps both sides of one line edited on both', async () => {
    const name = 'Windows note.md';
    const base = '\uFEFF# Minutes\r\n\r\nfirst point\r\n\r\nmiddle, kept\r\n\r\nlast point';
    const bytes = (side) => readFileSync(join(side.root, name));
    writeFileSync(join(a.root, name), base);
    await syncInTurn(a, b);
    assert.deepEqual(bytes(b), Buffer.from(base));

    const fromA = base.replace('first point', 'first point, from A');
    const saved = await invoke(a.app, 'write_file', { request: { filePath: join(a.root, name), content: fromA, expectedContent: base } });
    assert.equal(saved.ok, true, saved.error);
    writeFileSync(join(b.root, name), base.replace('last point', 'last point, from B'));
    await syncInTurn(a, b);
    await syncInTurn(b, a);
    const merged = base.replace('first point', 'first point, from A').replace('last point', 'last point, from B');
    for (const side of [a, b]) assert.deepEqual(bytes(side).toString('latin1'), Buffer.from(merged).toString('latin1'), `${side.name}'s ${name}`);

    const mine = { a: merged.replace('middle, kept', 'middle, A'), b: merged.replace('middle, kept', 'middle, B') };
    const again = await invoke(a.app, 'write_file', { request: { filePath: join(a.root, name), content: mine.a, expectedContent: merged } });
    assert.equal(again.ok, true, again.error);
    writeFileSync(join(b.root, name), mine.b);
    await syncInTurn(a, b);
    await syncInTurn(b, a);
    for (const [side, own, other] of [[a, mine.a, mine.b], [b, mine.b, mine.a]]) {
      assert.deepEqual(bytes(side), Buffer.from(own), `${side.name} keeps its own text in the file`);
      const review = await invoke(side.app, 'get_note_conflict', { request: { filePath: join(side.root, name) } });
      assert.deepEqual(review.value, { local: own, base: merged, incoming: other }, `${side.name}'s conflict to review`);
    }
  });
});
