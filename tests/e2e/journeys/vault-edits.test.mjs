// Edits in a vault shaped like the ones people keep (see ../vault.mjs) change only what they were
// asked to: each note gets one edit made with real keys and clicks in the visual editor (a word
// typed in a paragraph, a heading, an underlined heading, a quote, a callout, a nested or numbered
// item, a table cell, at the end of an italic word, on the last line of a note without a final
// line end, on the line right after the front matter; Enter in a paragraph; Backspace at a
// paragraph's start; a task ticked; Ctrl+B on a double-clicked word; a selection over two
// paragraphs deleted; a line pasted; words pasted inside a line, shown as pasted; Ctrl+Z after
// typing, also after the raw view and back; words typed above and below an underlined heading),
// and after each save the file must hold the note's own bytes with that edit alone. A table of the
// edit kinds tells which kept every other byte; the test fails listing the notes and what changed.
//
// KESTOVA_VAULT_NOTES and KESTOVA_VAULT_SEED make a longer run by hand (say 240 notes), and
// KESTOVA_VAULT_ONLY ("131,199") makes only those notes of it again; the default stays small.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { Key, Origin } from 'selenium-webdriver';
import {
  appDataDir,
  copyText,
  freshDataHome,
  framesPass,
  launchApp,
  placeSelection,
  readUntil,
  RELEASE_NOTES_VERSION,
  selectText,
  until,
  VISUAL_SURFACE,
  visualReady,
  waitFor,
  writeJson,
} from '../harness.mjs';
import { EDIT_KINDS, makeVault } from '../vault.mjs';

const NOTES = Number(process.env.KESTOVA_VAULT_NOTES ?? 34);
const SEED = Number(process.env.KESTOVA_VAULT_SEED ?? 7);
/** How long a save may take on a machine with every core busy. */
const SAVE_MS = 20000;
/** A file that has not changed for this long, holding the whole edit, is taken as saved. */
const SETTLED_MS = 1500;
const TYPED = ' qxz';
const TYPED_BELOW = ' qyw';
const PASTED = 'Pasted qpl line';
const PASTED_INLINE = ' pasted qpm words';

const keys = async ({ driver }, ...sequence) => (await driver.switchTo().activeElement()).sendKeys(...sequence);

// Strong text of a note written with "__" alone takes "__" from Ctrl+B; any other note "**".
const LETTER = String.raw`[\p{L}\p{N}_]`;
const STRONG_UNDER = new RegExp(String.raw`(?<![\\]|${LETTER})__(?=[^\s_])[^\n]*?(?<=[^\s\\])__(?!${LETTER})`, 'gu');
const STRONG_STAR = /(?<!\\)\*\*(?=[^\s*])[^\n]*?(?<=[^\s\\])\*\*/gu;
function strongMarker(text) {
  const rest = text.replace(/`[^`\n]*`/g, (code) => ' '.repeat(code.length));
  let under = 0;
  const blanked = rest.replace(STRONG_UNDER, (run) => {
    under++;
    return ' '.repeat(run.length);
  });
  return under > 0 && (blanked.match(STRONG_STAR) ?? []).length === 0 ? '__' : '**';
}

const insertAt = (text, at, piece) => text.slice(0, at) + piece + text.slice(at);
const endOf = (text, word) => text.indexOf(word) + word.length;

/** The text of the note with `edit` done to `text` and nothing else, for each kind. */
function expectedText(note) {
  const { text, words, eol, kind } = note;
  const [word, second] = words;
  switch (kind) {
    case 'enter':
      return insertAt(text, text.indexOf(word), eol + eol);
    case 'backspace': {
      // The spaces or tabs that ended the paragraph above go with the line ends.
      let end = text.indexOf(word);
      while (/\s/.test(text[end - 1])) end--;
      return text.slice(0, end) + text.slice(text.indexOf(word));
    }
    case 'task tick': {
      const box = text.lastIndexOf('[ ]', text.indexOf(word));
      return `${text.slice(0, box)}[x]${text.slice(box + 3)}`;
    }
    case 'bold': {
      const marker = strongMarker(text);
      return insertAt(insertAt(text, endOf(text, word), marker), text.indexOf(word), marker);
    }
    case 'two paragraphs deleted':
      return text.slice(0, text.indexOf(word)) + text.slice(endOf(text, second));
    case 'paste':
      return insertAt(text, endOf(text, `${word}.`), eol + eol + PASTED);
    case 'paste in a line':
      return insertAt(text, endOf(text, word), PASTED_INLINE);
    case 'undo':
      return text;
    case 'undo after a view switch':
      return insertAt(text, endOf(text, word), TYPED);
    case 'italic end':
      return insertAt(text, endOf(text, word), TYPED.trim());
    case 'around an underlined heading':
      return insertAt(insertAt(text, endOf(text, second), TYPED_BELOW), endOf(text, word), TYPED);
    default:
      return insertAt(text, endOf(text, word), TYPED);
  }
}

/**
 * The texts besides `expectedText` that keep every byte: after a view switch the editor is made
 * anew, its history starting there, so Ctrl+Z may leave the typing saved or take it back.
 */
const alsoKept = (note) => (note.kind === 'undo after a view switch' ? [note.text] : []);

/** Where two texts part: a line of each around the first difference, for the report. */
function difference(expected, actual) {
  let start = 0;
  while (start < expected.length && expected[start] === actual[start]) start++;
  let end = 0;
  while (end < expected.length - start && end < actual.length - start && expected[expected.length - 1 - end] === actual[actual.length - 1 - end]) end++;
  const from = Math.max(0, start - 30);
  return `expected ${JSON.stringify(expected.slice(from, expected.length - end + 30))}\n      saved ${JSON.stringify(actual.slice(from, actual.length - end + 30))}`;
}

describe('edits in a vault of real-shaped notes', () => {
  let app;
  let folder;
  const only = process.env.KESTOVA_VAULT_ONLY?.split(',').map(Number);
  const notes = makeVault(SEED, only ? Math.max(...only) + 1 : NOTES).filter((_, index) => !only || only.includes(index));
  const path = (note) => join(folder, note.name);
  const read = (note) => readFileSync(path(note), 'utf8');

  before(async () => {
    const dataHome = freshDataHome();
    folder = join(dataHome, 'Vault');
    mkdirSync(folder);
    for (const note of notes) writeFileSync(path(note), note.text);
    const dataDir = appDataDir(dataHome);
    writeJson(join(dataDir, 'folder-roots.json'), [folder]);
    writeJson(join(dataDir, 'app-state.json'), {
      activeFolder: folder,
      activeFile: path(notes[0]),
      dismissedReleaseNotesVersions: [RELEASE_NOTES_VERSION],
    });
    app = await launchApp({ dataHome });
    await visualReady(app, `/${notes[0].name}`);
  });
  after(async () => app?.stop());

  async function open(note) {
    const shown = await app.driver.executeScript(
      `const entry = [...document.querySelectorAll('.lane-list [data-file]')].find((e) => decodeURIComponent(e.dataset.file) === arguments[0]);
       if (!entry) return false;
       entry.click();
       return true;`,
      path(note),
    );
    if (!shown) throw new Error('the note is not in the list');
    await visualReady(app, `/${note.name}`);
    // The note as the user meets it, drawn: a caret placed before its first frames would be moved.
    await framesPass(app, 2);
  }

  /**
   * Waits until the file holds `expected`, or, failing that, holds a save of the whole edit
   * (`complete`) that has not changed for a moment; answers what it holds then.
   */
  async function saved(note, previous, expected, complete) {
    let last = null;
    let since = Date.now();
    let text = read(note);
    const deadline = Date.now() + SAVE_MS;
    while (Date.now() < deadline) {
      text = read(note);
      if (text === expected) return text;
      if (text !== last) {
        last = text;
        since = Date.now();
      } else if (text !== previous && complete(text) && Date.now() - since > SETTLED_MS) {
        return text;
      }
      await new Promise((r) => setTimeout(r, 50));
    }
    return text;
  }

  /** Puts the caret after `word` and types `typed`; waits until the editor shows it. */
  async function typeAfter(word, typed) {
    await selectText(app, word, 'after');
    await keys(app, typed);
    await waitFor(app, `return document.querySelector(arguments[0]).textContent.includes(arguments[1])`, 'the typing shown', 10000, VISUAL_SURFACE, word + typed);
  }

  /** Shows `note` in `view` ("raw" or "rendered") by the header's view switch. */
  async function switchView(note, view) {
    await app.driver.executeScript(`document.querySelector('.editor-view-button[data-editor-view="' + arguments[0] + '"]').click()`, view);
    await waitFor(app, `return document.querySelector('.protyle-shell.view-' + arguments[0]) !== null`, `the ${view} view`, 10000, view);
    if (view !== 'raw') await visualReady(app, `/${note.name}`);
  }

  /**
   * Types after `word` and waits for its save; then, after `between`, presses Ctrl+Z until the
   * block shows what it did before: answers the text saved then. With `mayForget`, a first Ctrl+Z
   * that takes nothing back leaves the typing (the text saved with it).
   */
  async function typeAndUndo(note, word, between = async () => {}, mayForget = false) {
    const { text } = note;
    const typedText = insertAt(text, endOf(text, word), TYPED);
    const shown = await blockText(word);
    await typeAfter(word, TYPED);
    const typed = await saved(note, text, typedText, (file) => file.includes(word + TYPED));
    if (typed !== typedText) return typed;
    await between();
    const withTyping = await blockText(word);
    // Typing slowed by a busy machine may be more than one step of the history.
    for (let press = 1; (await blockText(word)) !== shown; press++) {
      assert.ok(press <= 5, 'Ctrl+Z did not take the typing back');
      await keys(app, Key.chord(Key.CONTROL, 'z'));
      await readUntil(() => blockText(word), (now) => now === shown, 2000);
      if (mayForget && press === 1 && (await blockText(word)) === withTyping) {
        // Nothing in the history: the file stays as saved, which a moment's wait shows.
        await framesPass(app, 2);
        return saved(note, text, typedText, () => false);
      }
    }
    return saved(note, typedText, text, (file) => file !== text);
  }

  /** The block holding `word`: its text, for telling when an undo gave it back. */
  const blockText = (word) =>
    app.driver.executeScript(
      `const walker = document.createTreeWalker(document.querySelector(arguments[0]), NodeFilter.SHOW_TEXT);
       for (let node = walker.nextNode(); node; node = walker.nextNode()) {
         if (node.data.includes(arguments[1])) return node.parentElement.closest('p, h1, h2, h3, h4, h5, h6, li, td, th').textContent;
       }
       return null;`,
      VISUAL_SURFACE,
      word,
    );

  /** Where `word` is drawn, in the viewport, once scrolled into view. */
  const wordBox = (word) =>
    app.driver.executeScript(
      `const walker = document.createTreeWalker(document.querySelector(arguments[0]), NodeFilter.SHOW_TEXT);
       for (let node = walker.nextNode(); node; node = walker.nextNode()) {
         const at = node.data.indexOf(arguments[1]);
         if (at < 0) continue;
         node.parentElement.scrollIntoView({ block: 'center' });
         const range = document.createRange();
         range.setStart(node, at);
         range.setEnd(node, at + arguments[1].length);
         // A word that starts a wrapped line has an empty box at the end of the line above too:
         // its widest box is where it is drawn.
         const r = [...range.getClientRects()].reduce((wide, box) => (box.width > wide.width ? box : wide));
         return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
       }
       throw new Error('not in the editor: ' + arguments[1]);`,
      VISUAL_SURFACE,
      word,
    );

  /** Makes the note's edit; answers the text saved after it (and after an undo, for "undo"). */
  async function edit(note, expected) {
    const { text, words, kind } = note;
    const [word, second] = words;
    const changed = (file) => file !== text;
    switch (kind) {
      case 'enter':
        await selectText(app, word, 'before');
        await keys(app, Key.ENTER);
        return saved(note, text, expected, changed);
      case 'backspace':
        await selectText(app, word, 'before');
        await keys(app, Key.BACK_SPACE);
        return saved(note, text, expected, changed);
      case 'task tick': {
        await selectText(app, word, 'after');
        const box = await app.driver.executeScript(
          `const items = [...document.querySelectorAll(arguments[0] + ' li')].filter((li) => li.textContent.includes(arguments[1]));
           const label = items.at(-1).querySelector('.label-wrapper');
           // The caret put in the item does not scroll it into view: a box below the pane is not clicked.
           label.scrollIntoView({ block: 'center' });
           const r = label.getBoundingClientRect();
           return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`,
          VISUAL_SURFACE,
          word,
        );
        await app.driver.actions({ async: true }).move({ origin: Origin.VIEWPORT, ...box }).press().release().perform();
        return saved(note, text, expected, changed);
      }
      case 'bold': {
        // A busy machine can take the two clicks apart: the word is clicked twice again then.
        let selected = null;
        for (let attempt = 1; selected !== word && attempt <= 3; attempt++) {
          const box = await wordBox(word);
          await app.driver.actions({ async: true }).move({ origin: Origin.VIEWPORT, ...box }).doubleClick().perform();
          selected = await readUntil(() => app.driver.executeScript('return getSelection().toString()'), (seen) => seen === word, 3000);
        }
        assert.equal(selected, word, 'the double click did not select the word');
        await keys(app, Key.chord(Key.CONTROL, 'b'));
        return saved(note, text, expected, changed);
      }
      case 'two paragraphs deleted':
        await placeSelection(
          app,
          `const find = (word) => {
             const walker = document.createTreeWalker(surface, NodeFilter.SHOW_TEXT);
             for (let node = walker.nextNode(); node; node = walker.nextNode()) {
               const at = node.data.indexOf(word);
               if (at >= 0) return [node, at];
             }
             throw new Error('not in the editor: ' + word);
           };
           const [from, start] = find(args[0]);
           const [to, end] = find(args[1]);
           const range = document.createRange();
           range.setStart(from, start);
           range.setEnd(to, end + args[1].length);
           return range;`,
          word,
          second,
        );
        await keys(app, Key.BACK_SPACE);
        return saved(note, text, expected, changed);
      case 'paste':
        await copyText(app, PASTED);
        await selectText(app, `${word}.`, 'after');
        await keys(app, Key.ENTER);
        await keys(app, Key.chord(Key.CONTROL, 'v'));
        return saved(note, text, expected, (file) => file.includes(PASTED));
      case 'undo':
        return typeAndUndo(note, word);
      case 'undo after a view switch':
        // The raw view and back, the caret put after the typing again.
        return typeAndUndo(
          note,
          word,
          async () => {
            await switchView(note, 'raw');
            await switchView(note, 'rendered');
            await selectText(app, word + TYPED, 'after');
          },
          true,
        );
      case 'paste in a line':
        await copyText(app, PASTED_INLINE);
        await selectText(app, word, 'after');
        await keys(app, Key.chord(Key.CONTROL, 'v'));
        // What the user sees is what the note is to hold: the pasted words in the line, as copied.
        await waitFor(app, `return document.querySelector(arguments[0]).textContent.includes(arguments[1])`, 'the paste shown in the line', 10000, VISUAL_SURFACE, word + PASTED_INLINE);
        return saved(note, text, expected, (file) => file.includes(PASTED_INLINE.trim()));
      case 'italic end':
        await typeAfter(word, TYPED.trim());
        return saved(note, text, expected, (file) => file.includes(word + TYPED.trim()) || file.includes(TYPED.trim()));
      case 'around an underlined heading':
        await typeAfter(word, TYPED);
        await typeAfter(second, TYPED_BELOW);
        return saved(note, text, expected, (file) => file.includes(TYPED) && file.includes(TYPED_BELOW));
      default:
        await typeAfter(word, TYPED);
        return saved(note, text, expected, (file) => file.includes(TYPED));
    }
  }

  it(`keeps every byte an edit did not ask to change (${notes.length} notes, seed ${SEED})`, { timeout: 60000 + notes.length * 40000 }, async () => {
    const table = new Map(EDIT_KINDS.map((kind) => [kind, { kept: 0, changed: 0, failed: 0 }]));
    const faults = [];
    for (const note of notes) {
      const row = table.get(note.kind);
      const expected = expectedText(note);
      try {
        await open(note);
        const result = await edit(note, expected);
        if (result === expected || alsoKept(note).includes(result)) row.kept++;
        else {
          row.changed++;
          faults.push(`${note.name} (${note.kind}, ${JSON.stringify(note.eol)}${note.text.startsWith('\ufeff') ? ', BOM' : ''}):\n      ${difference(expected, result)}`);
        }
      } catch (error) {
        row.failed++;
        faults.push(`${note.name} (${note.kind}): the edit could not be made: ${error.message.split('\n').find((line) => line.trim() !== '')}`);
      }
    }
    const lines = [...table].map(([kind, { kept, changed, failed }]) => `${kind.padEnd(30)} ${String(kept).padStart(5)} ${String(changed).padStart(8)}${failed ? `  (${failed} not made)` : ''}`);
    console.log(`edit kind                       kept  changed\n${lines.join('\n')}`);
    if (faults.length) console.log(faults.join('\n'));
    assert.deepEqual(faults, [], 'edits changed bytes they were not asked to change');
  });
});
