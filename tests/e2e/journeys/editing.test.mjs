// The editor's views, find and header commands on a real note: switching between the rendered,
// raw and split views never writes the note; the raw view of a note of a megabyte shows it whole and
// takes typing; typing in the raw side of the split view reaches the
// rendered side and the file, and typing in the rendered side reaches the raw side's text without
// moving its selection or scroll; find counts, highlights and steps through matches in every view,
// and in the raw view of a long note scrolls the field to the match;
// each formatting command of the header changes the file as the user asked.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { Key } from 'selenium-webdriver';
import {
  appDataDir,
  freshDataHome,
  launchApp,
  pause,
  selectText,
  until,
  VISUAL_SURFACE,
  waitFor,
  writeJson,
} from '../harness.mjs';

const SURFACE = '.lane-editor .milkdown .ProseMirror';
/** How long a save, a count or a redraw may take on a machine with every core busy. */
const WAIT_MS = 20000;
const NOTE_TEXT = '# Plan\n\nA note about notes.\n\nThe NOTE ends here.\n';
const LONG_TEXT = `# Long\n\n${Array.from({ length: 6000 }, (_, i) => `Line ${i} of a long note, with some words to read.`).join('\n\n')}\n`;
/** About a megabyte of the Markdown people write: headings, lists, tables, code, links, quotes. */
const BIG_TEXT = Array.from(
  { length: 4200 },
  (_, i) =>
    `## Section ${i}\n\nWords about part ${i}, with **bold**, *italic*, \`code\` and a [link](https://example.com/${i}).\n\n` +
    `- first point ${i}\n- second point ${i}\n  - below\n\n| a | b |\n| --- | --- |\n| ${i} | x |\n\n` +
    `\`\`\`js\nconst x${i} = ${i};\n\`\`\`\n\n> quote ${i}\n`,
).join('\n');

/** Polls that the file keeps its bytes for `ms` (there is no event for "nothing was written"). */
async function staysUnchanged(path, bytes, ms = 1600) {
  const deadline = Date.now() + ms;
  while (Date.now() < deadline) {
    if (!readFileSync(path).equals(bytes)) return false;
    await pause(50);
  }
  return true;
}

const visualReady = (app) =>
  waitFor(
    app,
    `const surface = document.querySelector(arguments[0]);
     return surface !== null && surface.getAttribute('contenteditable') === 'true' && !surface.closest('.milkdown-host').hidden;`,
    'an editable visual editor',
    20000,
    SURFACE,
  );

const click = ({ driver }, selector) =>
  driver.executeScript(
    `const el = document.querySelector(arguments[0]);
     if (!el) throw new Error('nothing to click: ' + arguments[0]);
     el.click();`,
    selector,
  );

async function switchView(app, view) {
  await click(app, `.editor-view-button[data-editor-view="${view}"]`);
  await waitFor(app, `return document.querySelector('.protyle-shell.view-' + arguments[0]) !== null`, `the ${view} view`, 10000, view);
  if (view !== 'raw') await visualReady(app);
}

/** Selects the first occurrence of `text` in the visual editor (or places the caret before it when `collapse`). */
const selectInVisual = (app, text, collapse = false) => selectText(app, text, collapse ? 'before' : 'select');

describe('editor views, find and header commands', () => {
  let app;
  let note;
  let dataHome;
  /** Sets the note's text through the raw view (an edit of this window, so no outside-change reload) and comes back to the rendered view. */
  const reset = async (text) => {
    // A step that failed with the find bar open leaves it open, and Enter would step through its
    // matches in the next test instead of breaking the line.
    if (await app.driver.executeScript(`return document.querySelector('.editor-find-bar') !== null`)) {
      await click(app, '.editor-find-button[data-find-action="close"]');
      await waitFor(app, `return document.querySelector('.editor-find-bar') === null`, 'the find bar closed');
    }
    await switchView(app, 'raw');
    await app.driver.executeScript(
      `const field = document.querySelector('#markdown-source');
       field.value = arguments[0];
       field.dispatchEvent(new Event('input', { bubbles: true }));`,
      text,
    );
    await until(() => readFileSync(note, 'utf8') === text, WAIT_MS, 'the reset text was not saved');
    await switchView(app, 'rendered');
  };

  before(async () => {
    dataHome = freshDataHome();
    const root = join(dataHome, 'Notes');
    mkdirSync(root, { recursive: true });
    note = join(root, 'Plan.md');
    writeFileSync(note, NOTE_TEXT);
    writeFileSync(join(root, 'Long.md'), LONG_TEXT);
    writeFileSync(join(root, 'Big.md'), BIG_TEXT);
    writeJson(join(appDataDir(dataHome), 'folder-roots.json'), [root]);
    app = await launchApp({ dataHome });
    await waitFor(app, `return document.querySelector('.file-list .file-item.is-active') !== null`, 'the first note opened');
    await pause(300); // the window manager gives the new window the focus
    await visualReady(app);
  });
  after(async () => app?.stop());

  it('warns on a tutorial note until the warning is switched off in the display settings', async () => {
    const warning = () =>
      app.driver.executeScript(`return document.querySelector('.tutorial-reset-warning')?.textContent ?? null`);
    assert.equal(await warning(), 'WARNING! Changes to tutorial notes will be reset after the app restarts!');
    await click(app, '.editor-display-settings-button');
    await waitFor(app, `return document.querySelector('.editor-display-settings-menu') !== null`, 'the display settings');
    await click(app, '[data-editor-display-setting="tutorial-reset-warning"]');
    await waitFor(app, `return document.querySelector('.tutorial-reset-warning') === null`, 'the warning hidden');
    const stateFile = join(appDataDir(dataHome), 'app-state.json');
    await until(() => /"hideTutorialResetWarning":\s*true/.test(readFileSync(stateFile, 'utf8')), WAIT_MS, 'the choice was not saved');
    await click(app, '.editor-display-settings-button');
    await waitFor(app, `return document.querySelector('.editor-display-settings-menu') === null`, 'the menu closed');
  });

  it('switches rendered, raw and split views on one note without writing it', async () => {
    // The tutorial comes first; open the note of this journey.
    await app.driver.executeScript(
      `[...document.querySelectorAll('.tree-item')].find((el) => el.textContent.includes('Notes')).click()`,
    );
    await waitFor(app, `return document.querySelector('.file-list .file-item[data-file$="Plan.md"]')`, 'the notes folder listed');
    await click(app, '.file-list .file-item[data-file$="Plan.md"]');
    await waitFor(
      app,
      `return decodeURIComponent(document.querySelector('.lane-editor')?.dataset.note ?? '').endsWith('/Plan.md')`,
      'the note opened',
    );
    await visualReady(app);
    const bytes = readFileSync(note);
    // The shell's dictionaries load only once a field that checks spelling shows: the raw field.
    const spellingAsked = () => app.output().includes('kestova: command enable_spell_checking\n');
    assert.equal(spellingAsked(), false, 'the spelling check was asked for before any field checked spelling');
    await switchView(app, 'raw');
    await until(spellingAsked, WAIT_MS, 'the raw field did not ask for the spelling check');
    const raw = await app.driver.executeScript(
      `const field = document.querySelector('#markdown-source');
       return [field.value, getComputedStyle(field).display !== 'none', document.querySelector('.block-preview') === null];`,
    );
    assert.deepEqual(raw, [NOTE_TEXT, true, true]);
    await switchView(app, 'split');
    assert.equal(
      await app.driver.executeScript(`return document.querySelector('.split-editor-resizer').getAttribute('aria-valuenow')`),
      '44',
    );
    await switchView(app, 'rendered');
    assert.ok(await staysUnchanged(note, bytes), 'switching views wrote the note');
    // The view is not remembered: every page starts in the rendered view.
    assert.doesNotMatch(readFileSync(join(appDataDir(dataHome), 'app-state.json'), 'utf8'), /editorViewMode/);
  });

  it('switching to the raw view while a note is still loading shows it in the raw field', async () => {
    const long = join(dirname(note), 'Long.md');
    const bytes = readFileSync(long);
    // In the page: open the note, and the moment the lane says it is loading, switch the view.
    const switched = await app.driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const observer = new MutationObserver(() => {
         const text = document.querySelector('.lane-editor .empty-editor')?.textContent ?? '';
         if (!/^Loading note/.test(text)) return;
         observer.disconnect();
         document.querySelector('.editor-view-button[data-editor-view="raw"]').click();
         done(true);
       });
       observer.observe(document.body, { subtree: true, childList: true, characterData: true });
       document.querySelector('.file-list .file-item[data-file$="Long.md"]').click();`,
    );
    assert.equal(switched, true);
    await waitFor(
      app,
      `const field = document.querySelector('.protyle-shell.view-raw #markdown-source');
       return field !== null && field.value === arguments[0];`,
      'the long note in the raw field',
      15000,
      LONG_TEXT,
    );
    assert.ok(await staysUnchanged(long, bytes, 800), 'loading the note wrote it');
    await click(app, '.file-list .file-item[data-file$="Plan.md"]');
    await waitFor(app, `return document.querySelector('#markdown-source')?.value === arguments[0]`, 'the plan note back', 10000, NOTE_TEXT);
    await switchView(app, 'rendered');
  });

  it('the raw view of a note of a megabyte shows it whole and takes typing', async () => {
    const big = join(dirname(note), 'Big.md');
    await switchView(app, 'raw');
    await click(app, '.file-list .file-item[data-file$="Big.md"]');
    await waitFor(
      app,
      `const field = document.querySelector('.protyle-shell.view-raw #markdown-source');
       return field !== null && field.value.length === arguments[0] && field.value.endsWith('> quote 4199\\n');`,
      'the big note whole in the raw field',
      60000,
      BIG_TEXT.length,
    );
    await app.driver.executeScript(
      `const field = document.querySelector('#markdown-source');
       field.focus();
       const at = field.value.indexOf(arguments[0]) + arguments[0].length;
       field.setSelectionRange(at, at);`,
      'Words about part 7',
    );
    await (await app.driver.switchTo().activeElement()).sendKeys('Z');
    const expected = BIG_TEXT.replace('Words about part 7,', 'Words about part 7Z,');
    await until(() => readFileSync(big, 'utf8') === expected, 60000, 'the key typed in the big note was not saved');
    await click(app, '.file-list .file-item[data-file$="Plan.md"]');
    await waitFor(app, `return document.querySelector('#markdown-source')?.value === arguments[0]`, 'the plan note back', 20000, NOTE_TEXT);
    await switchView(app, 'rendered');
  });

  it('typing in the raw side of the split view reaches the rendered side and the file', async () => {
    await switchView(app, 'split');
    await app.driver.executeScript(
      `const field = document.querySelector('#markdown-source');
       field.focus();
       field.setSelectionRange(field.value.length, field.value.length);`,
    );
    await (await app.driver.switchTo().activeElement()).sendKeys('\nFollowing along');
    await waitFor(
      app,
      `return (document.querySelector(arguments[0])?.innerText ?? '').includes('Following along')`,
      'the rendered side following',
      WAIT_MS,
      SURFACE,
    );
    await until(() => readFileSync(note, 'utf8').includes('Following along'), WAIT_MS, 'the typing was not saved');

    // And back: typing in the rendered side shows in the raw side, its scroll position kept.
    await app.driver.executeScript(`document.querySelector('#markdown-source').scrollTop = 0`);
    await selectInVisual(app, 'about', true);
    await (await app.driver.switchTo().activeElement()).sendKeys('all ');
    await waitFor(
      app,
      `const field = document.querySelector('#markdown-source'); return field.value.includes('A note all about notes.') && field.scrollTop === 0`,
      'the raw side following',
      WAIT_MS,
    );
    await switchView(app, 'rendered');
  });

  it("typing in the rendered side of the split view keeps the raw side's selection and scroll, and writes only the edit", async () => {
    const text = `# Split\n\n${Array.from({ length: 200 }, (_, i) => `Paragraph ${i} of the split note.`).join('\n\n')}\n`;
    const selected = 'Paragraph 150 of';
    await reset(text);
    await switchView(app, 'split');
    // The raw side scrolled a little and a selection there below the place typed in.
    await app.driver.executeScript(
      `const field = document.querySelector('#markdown-source');
       const at = field.value.indexOf(arguments[0]);
       field.setSelectionRange(at, at + arguments[0].length);
       field.scrollTop = 60;`,
      selected,
    );
    await selectText(app, 'Paragraph 3 ', 'after');
    const scroll = await app.driver.executeScript(`return document.querySelector('#markdown-source').scrollTop`);
    await (await app.driver.switchTo().activeElement()).sendKeys('and more ');
    const expected = text.replace('Paragraph 3 of', 'Paragraph 3 and more of');
    await waitFor(
      app,
      `const field = document.querySelector('#markdown-source');
       const at = field.value.indexOf(arguments[1]);
       return field.value === arguments[0] && field.selectionStart === at && field.selectionEnd === at + arguments[1].length &&
         Math.abs(field.scrollTop - arguments[2]) <= 1;`,
      "the raw side following with its selection and scroll",
      WAIT_MS,
      expected,
      selected,
      scroll,
    );
    await until(() => readFileSync(note, 'utf8') === expected, WAIT_MS, 'the file did not get exactly the edit');
    await switchView(app, 'rendered');
  });

  it('find counts and steps through matches in each view; the raw field selects its match', async () => {
    await reset(NOTE_TEXT);
    await selectInVisual(app, 'about', true);
    await (await app.driver.switchTo().activeElement()).sendKeys(Key.chord(Key.CONTROL, 'f'));
    await waitFor(app, `return document.activeElement?.classList.contains('editor-find-input')`, 'the find field focused');
    await (await app.driver.switchTo().activeElement()).sendKeys('note');
    const count = () => app.driver.executeScript(`return document.querySelector('.editor-find-count').textContent`);
    await until(async () => (await count()) === '1/3', WAIT_MS, 'the count of "note"');
    const highlights = () =>
      app.driver.executeScript(
        `return [...document.querySelectorAll('.editor-find-match')].map((el) => (el.classList.contains('is-active') ? '*' : '') + el.textContent)`,
      );
    assert.deepEqual(await highlights(), ['*note', 'note', 'NOTE']);
    await (await app.driver.switchTo().activeElement()).sendKeys(Key.ENTER);
    await until(async () => (await count()) === '2/3', WAIT_MS, 'the next match');
    assert.deepEqual(await highlights(), ['note', '*note', 'NOTE']);
    await (await app.driver.switchTo().activeElement()).sendKeys(Key.chord(Key.SHIFT, Key.ENTER));
    await until(async () => (await count()) === '1/3', WAIT_MS, 'the previous match');

    await switchView(app, 'raw');
    await click(app, '.editor-find-button[data-find-action="next"]');
    const rawSelection = () =>
      app.driver.executeScript(
        `const field = document.querySelector('#markdown-source');
         return [document.activeElement === field, field.selectionStart, field.value.slice(field.selectionStart, field.selectionEnd)];`,
      );
    // Where the focus is instead, for the message of a failure.
    const focused = () =>
      app.driver.executeScript(
        `const el = document.activeElement;
         return el ? el.tagName + (el.id ? '#' + el.id : '') + [...el.classList].map((name) => '.' + name).join('') : 'nothing';`,
      );
    await until(async () => (await count()) === '2/3', WAIT_MS, 'the next match in the raw view');
    const text = readFileSync(note, 'utf8');
    const second = text.toLowerCase().indexOf('note', text.toLowerCase().indexOf('note') + 4);
    const selection = await rawSelection();
    assert.deepEqual(selection, [true, second, text.slice(second, second + 4)], `raw selection ${JSON.stringify(selection)}, focus on ${await focused()}`);
    // Enter in the raw field steps instead of breaking the line while the bar is open.
    await (await app.driver.switchTo().activeElement()).sendKeys(Key.ENTER);
    await until(async () => (await count()) === '3/3', WAIT_MS, 'Enter in the raw field');
    assert.equal(await app.driver.executeScript(`return document.querySelector('#markdown-source').value`), text);

    await switchView(app, 'split');
    await click(app, '.editor-find-button[data-find-action="next"]');
    await until(async () => (await count()) === '1/3', WAIT_MS, 'the next match in the split view');
    assert.equal((await highlights()).filter((entry) => entry.startsWith('*')).length, 1);
    await click(app, '.editor-find-button[data-find-action="close"]');
    await waitFor(app, `return document.querySelector('.editor-find-bar') === null && document.querySelectorAll('.editor-find-match').length === 0`, 'find closed');
    await switchView(app, 'rendered');

    // The header's find button opens the bar again with the last search; Escape closes it and
    // gives the focus back to the visual editor.
    await click(app, '.editor-find-header-button');
    await waitFor(app, `return document.activeElement?.classList.contains('editor-find-input') && document.activeElement.value === 'note'`, 'the find field again');
    await (await app.driver.switchTo().activeElement()).sendKeys(Key.ESCAPE);
    await waitFor(
      app,
      `return document.querySelector('.editor-find-bar') === null && document.activeElement === document.querySelector(arguments[0])`,
      'find closed by Escape',
      WAIT_MS,
      SURFACE,
    );
  });

  it('find in the raw view of a long note scrolls the field to its match', async () => {
    await reset(NOTE_TEXT);
    await switchView(app, 'raw');
    await click(app, '.file-list .file-item[data-file$="Long.md"]');
    try {
      await waitFor(app, `return document.querySelector('#markdown-source')?.value === arguments[0]`, 'the long note in the raw field', WAIT_MS, LONG_TEXT);
      await app.driver.executeScript(`const field = document.querySelector('#markdown-source'); field.focus(); field.setSelectionRange(0, 0); field.scrollTop = 0;`);
      await (await app.driver.switchTo().activeElement()).sendKeys(Key.chord(Key.CONTROL, 'f'));
      await waitFor(app, `return document.activeElement?.classList.contains('editor-find-input')`, 'the find field focused');
      await (await app.driver.switchTo().activeElement()).sendKeys('Line 4000 of');
      await waitFor(app, `return document.querySelector('.editor-find-count').textContent === '1/1'`, 'the one match counted', WAIT_MS);
      await (await app.driver.switchTo().activeElement()).sendKeys(Key.ENTER);
      const at = LONG_TEXT.indexOf('Line 4000 of');
      await waitFor(app, `return document.querySelector('#markdown-source').selectionStart === arguments[0]`, 'the match selected', WAIT_MS, at);
      // The lines are alike, so the match sits where its share of the text says; it must be on screen.
      const view = await app.driver.executeScript(
        `const field = document.querySelector('#markdown-source');
         return { top: field.scrollTop, height: field.clientHeight, line: (arguments[0] / field.value.length) * field.scrollHeight };`,
        at,
      );
      assert.ok(view.line >= view.top - 40 && view.line <= view.top + view.height + 40, `the match at ${view.line} px lies outside the view ${view.top}..${view.top + view.height}`);
    } finally {
      // The later steps type into the plan note, which must be open again whatever happened here.
      if (await app.driver.executeScript(`return document.querySelector('.editor-find-bar') !== null`)) {
        await click(app, '.editor-find-button[data-find-action="close"]');
        await waitFor(app, `return document.querySelector('.editor-find-bar') === null`, 'find closed');
      }
      await click(app, '.file-list .file-item[data-file$="Plan.md"]');
    }
    await waitFor(app, `return document.querySelector('#markdown-source')?.value === arguments[0]`, 'the plan note back', WAIT_MS, NOTE_TEXT);
    await switchView(app, 'rendered');
  });

  it('the raw field links an address on Enter, duplicates a line with Ctrl+D and selects all with Ctrl+A', async () => {
    await reset('# Plan\n\nfirst line\n');
    await switchView(app, 'raw');
    await app.driver.executeScript(
      `const field = document.querySelector('#markdown-source');
       field.focus();
       field.setSelectionRange(field.value.length, field.value.length);`,
    );
    const field = await app.driver.switchTo().activeElement();
    await field.sendKeys('see https://example.org.', Key.ENTER, 'next');
    await until(
      () => readFileSync(note, 'utf8') === '# Plan\n\nfirst line\nsee [https://example.org](https://example.org).\nnext',
      WAIT_MS,
      'the link on Enter',
    );
    await app.driver.executeScript(`document.querySelector('#markdown-source').setSelectionRange(13, 13)`);
    await field.sendKeys(Key.chord(Key.CONTROL, 'd'));
    await until(() => readFileSync(note, 'utf8').startsWith('# Plan\n\nfirst line\nfirst line\nsee'), WAIT_MS, 'the duplicated line');
    const caret = await app.driver.executeScript(`return document.querySelector('#markdown-source').selectionStart`);
    assert.equal(caret, 13 + 'first line\n'.length);
    await field.sendKeys(Key.chord(Key.CONTROL, 'a'));
    const selected = await app.driver.executeScript(
      `const field = document.querySelector('#markdown-source'); return field.selectionEnd - field.selectionStart === field.value.length`,
    );
    assert.equal(selected, true);
    await switchView(app, 'rendered');
  });

  it('the spelling switch rebuilds the visual editor with spelling checked and remembers it', async () => {
    const spelling = () => app.driver.executeScript(`return document.querySelector(arguments[0])?.getAttribute('spellcheck')`, SURFACE);
    // The test before ends in the rendered view, unless it failed on its way.
    if (!(await app.driver.executeScript(`return document.querySelector('.protyle-shell.view-rendered') !== null`))) {
      await switchView(app, 'rendered');
    }
    assert.equal(await spelling(), 'false');
    await click(app, '.spellcheck-toggle');
    await visualReady(app);
    await until(async () => (await spelling()) === 'true', WAIT_MS, 'spelling on');
    assert.equal(await app.driver.executeScript(`return document.querySelector('.spellcheck-toggle').getAttribute('aria-pressed')`), 'true');
    const stateFile = join(appDataDir(dataHome), 'app-state.json');
    await until(() => /"visualSpellcheck":\s*true/.test(readFileSync(stateFile, 'utf8')), WAIT_MS, 'the switch was not saved');
  });

  it('the divider follows a drag up to its end, moves by keys and saves its place', async () => {
    await switchView(app, 'split');
    const divider = await app.driver.findElement({ css: '.split-editor-resizer' });
    await app.driver.actions().move({ origin: divider }).press().move({ x: 5, y: 300, origin: 'viewport' }).release().perform();
    const value = () => app.driver.executeScript(`return document.querySelector('.split-editor-resizer').getAttribute('aria-valuenow')`);
    await until(async () => (await value()) === '25', WAIT_MS, 'the drag to the left end');
    const stateFile = join(appDataDir(dataHome), 'app-state.json');
    await until(() => /"splitEditorSourceWidthPercent":\s*25\b/.test(readFileSync(stateFile, 'utf8')), WAIT_MS, 'the drag was not saved');
    await app.driver.executeScript(`document.querySelector('.split-editor-resizer').focus()`);
    await (await app.driver.switchTo().activeElement()).sendKeys(Key.chord(Key.SHIFT, Key.ARROW_RIGHT));
    await until(async () => (await value()) === '30', WAIT_MS, 'Shift+Right');
    await (await app.driver.switchTo().activeElement()).sendKeys(Key.END);
    await until(async () => (await value()) === '75', WAIT_MS, 'End');
    await until(() => /"splitEditorSourceWidthPercent":\s*75\b/.test(readFileSync(stateFile, 'utf8')), WAIT_MS, 'the key was not saved');
    await switchView(app, 'rendered');
  });

  it('the undo button takes back the last typing in the visual editor', async () => {
    await reset(NOTE_TEXT);
    await selectInVisual(app, 'about', true);
    await (await app.driver.switchTo().activeElement()).sendKeys('very ');
    await until(() => readFileSync(note, 'utf8').includes('A note very about'), WAIT_MS, 'the typing was not saved');
    await click(app, '.editor-undo-header-button');
    await until(() => readFileSync(note, 'utf8').includes('A note about notes.'), WAIT_MS, 'the undo was not saved');
  });

  const formatting = [
    ['bold on a selected word', 'about', false, 'bold', /^A note \*\*about\*\* notes\.$/m],
    ['italic', 'about', false, 'italic', /^A note [*_]about[*_] notes\.$/m],
    ['underline', 'about', false, 'underline', /^A note <u>about<\/u> notes\.$/m],
    ['strikethrough', 'about', false, 'strikethrough', /^A note ~~about~~ notes\.$/m],
    ['headline 1 on the caret block', 'about', true, 'title', /^# A note about notes\.$/m],
    ['headline 2', 'about', true, 'heading', /^## A note about notes\.$/m],
    ['headline 3', 'about', true, 'subheading', /^### A note about notes\.$/m],
    ['headline 4', 'about', true, 'subsubheading', /^#### A note about notes\.$/m],
    ['text turns a heading into a paragraph', 'Plan', true, 'text', /^Plan\n\nA note about/],
    ['code on a selected word', 'about', false, 'monospaced', /^A note `about` notes\.$/m],
    ['a bulleted list', 'about', true, 'bullet-list', /^[-*] A note about notes\.$/m],
    ['a dashed list', 'about', true, 'dash-list', /^[-*] A note about notes\.$/m],
    ['a numbered list', 'about', true, 'numbered-list', /^1\. A note about notes\.$/m],
    ['a block quote', 'about', true, 'blockquote', /^> A note about notes\.$/m],
  ];
  for (const [name, target, collapse, action, expected] of formatting) {
    it(`the style menu: ${name}`, async () => {
      await reset(NOTE_TEXT);
      await selectInVisual(app, target, collapse);
      await click(app, '.editor-inline-actions .text-style-button');
      await waitFor(app, `return document.querySelector('.editor-inline-actions .text-style-menu') !== null`, 'the style menu');
      await click(app, `.editor-inline-actions [data-text-style-action="${action}"]`);
      await until(() => expected.test(readFileSync(note, 'utf8')), WAIT_MS, `${expected} was not written`);
      assert.equal(await app.driver.executeScript(`return document.querySelector('.text-style-menu')`), null);
    });
  }

  it('the table button inserts the table after the caret block', async () => {
    await reset(NOTE_TEXT);
    await selectInVisual(app, 'about', true);
    await click(app, '.editor-inline-actions .insert-table-button');
    await until(() => /A note about notes\.\n\n\| Column 1 \| Column 2 \| Column 3 \|/.test(readFileSync(note, 'utf8')), WAIT_MS, 'the table');
    await waitFor(app, `return document.querySelector(arguments[0] + ' .milkdown-table-block table') !== null`, 'the table drawn with its controls', WAIT_MS, VISUAL_SURFACE);
    // The undo button takes it out again, from the note too, though nothing was typed in the editor.
    await click(app, '.editor-undo-header-button');
    await waitFor(app, `return document.querySelector(arguments[0] + ' table') === null`, 'the table taken out', WAIT_MS, VISUAL_SURFACE);
    await until(() => readFileSync(note, 'utf8') === NOTE_TEXT, WAIT_MS, 'the undo was not saved').catch(() => {});
    assert.equal(readFileSync(note, 'utf8'), NOTE_TEXT);
  });

  it('the checklist button adds an empty task line, or converts the selected raw lines', async () => {
    await reset(NOTE_TEXT);
    await selectInVisual(app, 'ends here', true);
    await app.driver.executeScript(`getSelection().collapse(getSelection().anchorNode, getSelection().anchorNode.data.length)`);
    await click(app, '.editor-inline-actions .insert-checkbox-list-button');
    await until(() => /^- \[ \] ?$/m.test(readFileSync(note, 'utf8')), WAIT_MS, 'the empty task line');

    await reset(NOTE_TEXT);
    await switchView(app, 'raw');
    await app.driver.executeScript(
      `const field = document.querySelector('#markdown-source');
       field.focus();
       const start = field.value.indexOf('A note');
       field.setSelectionRange(start, field.value.indexOf('ends'));`,
    );
    await click(app, '.editor-inline-actions .insert-checkbox-list-button');
    await until(
      () => readFileSync(note, 'utf8').includes('- [ ] A note about notes.\n\n- [ ] The NOTE ends here.'),
      WAIT_MS,
      'the converted lines',
    );
    await switchView(app, 'rendered');
  });

  it('the formatting menu does nothing in the raw view; the table goes into the raw field there', async () => {
    await reset(NOTE_TEXT);
    await switchView(app, 'raw');
    await app.driver.executeScript(
      `const field = document.querySelector('#markdown-source');
       field.focus();
       field.setSelectionRange(2, 6);`,
    );
    const bytes = readFileSync(note);
    await click(app, '.editor-inline-actions .text-style-button');
    await click(app, '.editor-inline-actions [data-text-style-action="bold"]');
    assert.ok(await staysUnchanged(note, bytes, 1200), 'bold changed the note in the raw view');
    await app.driver.executeScript(
      `const field = document.querySelector('#markdown-source');
       field.focus();
       field.setSelectionRange(field.value.length, field.value.length);`,
    );
    await click(app, '.editor-inline-actions .insert-table-button');
    await until(
      () => readFileSync(note, 'utf8').endsWith('The NOTE ends here.\n\n| Column 1 | Column 2 | Column 3 |\n| --- | --- | --- |\n|  |  |  |\n\n'),
      WAIT_MS,
      'the table in the raw text',
    );
    await switchView(app, 'rendered');
  });
});
