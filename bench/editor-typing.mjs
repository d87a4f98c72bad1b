// Typing benchmark: a note of 1 MB (a heading, then paragraphs and list items) opened in the
// real application, driven through WebKitWebDriver. Per run it measures
//   - open: from the start of the page's navigation to the visual editor taking input;
//   - steady typing: 20 keys, one every 120 ms (faster than the editor's 200 ms change report,
//     so the report comes once, after the last key);
//   - typing with pauses: 10 keys, one every 300 ms (each key lands while the report of the key
//     before is being handled, which is where whole-text work shows);
// each key from the moment it is sent to the frame that shows it (two animation frames after its
// input event), on the machine's clock, so waiting in the page's queue counts too.
//
//   node bench/editor-typing.mjs [runs]      (needs DISPLAY and a built app; e.g. under xvfb-run -a)
//   node bench/editor-typing.mjs leave [runs]
//
// The `leave` mode measures leaving the note instead: a few keys typed while the rest of the note
// is still being read in, then a click on another note of the folder; it prints the longest the
// page was held (the longest gap of a chain of 0 ms timers) between the click and the big note's
// file holding the keys, and the time until then and until the other note showed.
//
// With KESTOVA_BASELINE_BINARY set, that executable runs too, runs alternating with this build,
// so that the machine's load weighs on both alike. Prints medians and ranges per build.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { appDataDir, binary, freshDataHome, launchApp, pause, RELEASE_NOTES_VERSION, writeJson } from '../tests/e2e/harness.mjs';

const leaving = process.argv[2] === 'leave';
const runs = Number(process.argv[leaving ? 3 : 2] ?? 3);
const SURFACE = '.lane-editor .milkdown .ProseMirror';

function bigNoteHome() {
  const dataHome = freshDataHome();
  const folder = join(dataHome, 'Big notes');
  mkdirSync(folder);
  const paragraph = 'Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore. ';
  const lines = ['# Big note', ''];
  while (lines.join('\n').length < 1024 * 1024) lines.push(paragraph.repeat(4), '', `- item ${lines.length}`, '');
  writeFileSync(join(folder, 'Big.md'), lines.join('\n'));
  writeFileSync(join(folder, 'Other.md'), '# Other note\n\nShort.\n');
  const dataDir = appDataDir(dataHome);
  writeJson(join(dataDir, 'folder-roots.json'), [folder]);
  writeJson(join(dataDir, 'app-state.json'), {
    activeFolder: folder,
    activeFile: join(folder, 'Big.md'),
    dismissedReleaseNotesVersions: [RELEASE_NOTES_VERSION],
  });
  return dataHome;
}

async function untilTrue(check, timeout, what) {
  const deadline = Date.now() + timeout;
  while (!(await check())) {
    if (Date.now() > deadline) throw new Error(`${what} within ${timeout} ms`);
    await pause(25);
  }
}

/** Sends `keys` one at a time, `gap` ms apart; answers each key's ms from sending to painted. */
async function typeKeys(driver, keys, gap) {
  await driver.executeScript('window.__painted = []');
  const active = await driver.switchTo().activeElement();
  const sent = [];
  for (const key of keys) {
    const at = Date.now();
    sent.push(at);
    await active.sendKeys(key);
    const next = at + gap - Date.now();
    if (next > 0) await pause(next);
  }
  await untilTrue(async () => (await driver.executeScript('return window.__painted.length')) >= keys.length, 30000, 'keys were not painted');
  const painted = await driver.executeScript('return window.__painted');
  return sent.map((at, index) => painted[index] - at);
}

async function once(executable) {
  const dataHome = bigNoteHome();
  const app = await launchApp({ dataHome, executable });
  try {
    const { driver } = app;
    await untilTrue(
      () =>
        driver.executeScript(
          `const surface = document.querySelector(arguments[0]);
           return surface !== null && surface.getAttribute('contenteditable') === 'true' && !surface.closest('.milkdown-host').hidden;`,
          SURFACE,
        ),
      120000,
      'the editor did not become editable',
    );
    const open = await driver.executeScript('return performance.now()');
    await driver.executeScript(
      `const surface = document.querySelector(arguments[0]);
       const block = surface.querySelector('p');
       surface.focus();
       const range = document.createRange();
       range.selectNodeContents(block);
       range.collapse(false);
       getSelection().removeAllRanges();
       getSelection().addRange(range);
       surface.addEventListener('input', () =>
         requestAnimationFrame(() => requestAnimationFrame(() => window.__painted.push(performance.timeOrigin + performance.now()))));`,
      SURFACE,
    );
    if (leaving) return await leave(driver, join(dataHome, 'Big notes', 'Big.md'));
    const steady = await typeKeys(driver, [...'steady typing here, '], 120);
    await pause(1500);
    const paused = await typeKeys(driver, [...'slow words'], 300);
    // The page marks the opening's phases (ms from the start of the page); the last, the editor's
    // first frame painted, may come after it took input.
    const phases = await driver.executeScript(
      `return Object.fromEntries(performance.getEntriesByType('mark').filter((m) => m.name.startsWith('visual-')).map((m) => [m.name, m.startTime]))`,
    );
    return { open, phases, steady, paused };
  } finally {
    await app.stop();
  }
}

/** Types while the note is read in, clicks the other note; answers what `leave` mode prints. */
async function leave(driver, bigPath) {
  await driver.executeScript(
    `window.__ticks = [];
     const tick = () => {
       window.__ticks.push(performance.timeOrigin + performance.now());
       if (window.__ticks.length < 200000) setTimeout(tick, 0);
     };
     tick();`,
  );
  // The caret again at the end of the first paragraph: the editor may have taken the focus back
  // from the caret the set-up put there.
  await untilTrue(
    () =>
      driver.executeScript(
        `const surface = document.querySelector(arguments[0]);
         if (surface.getAttribute('contenteditable') !== 'true') return false;
         if (document.activeElement !== surface) surface.focus();
         const range = document.createRange();
         range.selectNodeContents(surface.querySelector('p'));
         range.collapse(false);
         getSelection().removeAllRanges();
         getSelection().addRange(range);
         return document.activeElement === surface;`,
        SURFACE,
      ),
    10000,
    'the editor did not take the focus',
  );
  const active = await driver.switchTo().activeElement();
  for (const key of 'LEFT') await active.sendKeys(key);
  await untilTrue(() => driver.executeScript(`return document.querySelector(arguments[0]).textContent.includes('LEFT')`, SURFACE), 10000, 'the keys did not reach the editor');
  const readingIn = await driver.executeScript(`return performance.getEntriesByName('visual-loaded').length === 0`);
  const clicked = Date.now();
  await driver.executeScript(
    `[...document.querySelectorAll('.file-item')].find((item) => item.textContent.includes('Other note')).click()`,
  );
  let shown = null;
  let written = null;
  await untilTrue(
    async () => {
      if (shown === null && (await driver.executeScript(`return (document.querySelector('.lane-editor')?.dataset.note ?? '').endsWith('Other.md')`))) {
        shown = Date.now();
      }
      if (written === null && readFileSync(bigPath, 'utf8').includes('LEFT')) written = Date.now();
      return shown !== null && written !== null;
    },
    120000,
    'the other note did not show or the big note was not written',
  ).catch(async (error) => {
    const page = await driver.executeScript(`return [document.querySelector('.lane-editor')?.dataset.note, document.querySelector('.lane-editor')?.innerText.slice(0, 200), performance.getEntriesByName('visual-loaded').length]`);
    throw new Error(`${error.message}: shown ${shown}, written ${written}, page ${JSON.stringify(page)}, file has keys ${readFileSync(bigPath, 'utf8').includes('LEFT')}`);
  });
  const ticks = await driver.executeScript(`return window.__ticks`);
  let held = 0;
  for (let index = 1; index < ticks.length; index += 1) {
    if (ticks[index] < clicked || ticks[index - 1] > written) continue;
    held = Math.max(held, ticks[index] - ticks[index - 1]);
  }
  return { readingIn, held, written: written - clicked, shown: shown - clicked };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const whole = (value) => Math.round(value);
const range = (values) => `${whole(Math.min(...values))}–${whole(Math.max(...values))}`;

const builds = process.env.KESTOVA_BASELINE_BINARY
  ? [
      ['baseline', process.env.KESTOVA_BASELINE_BINARY],
      ['this build', binary],
    ]
  : [['this build', binary]];
const results = builds.map(() => []);
for (let run = 0; run < runs; run += 1) {
  for (const [index, [, executable]] of builds.entries()) {
    // A run whose keys never reached the editor (its window lost the focus, so the editor turned
    // read-only) measured nothing: it is run again, twice at most.
    for (let attempt = 0; ; attempt += 1) {
      try {
        results[index].push(await once(executable));
        break;
      } catch (error) {
        if (attempt >= 2 || !/keys did not reach/.test(String(error))) throw error;
        console.error(`run again: ${error.message}`);
      }
    }
  }
}
for (const [index, [label]] of builds.entries()) {
  const all = results[index];
  if (leaving) {
    const held = all.map((r) => r.held);
    const written = all.map((r) => r.written);
    const shown = all.map((r) => r.shown);
    console.log(
      `${label}: leaving while read in (${all.filter((r) => r.readingIn).length} of ${all.length} runs still reading in at the click): ` +
        `longest hold median ${whole(median(held))} ms (${range(held)}); click to file written median ${whole(median(written))} ms (${range(written)}); ` +
        `click to other note shown median ${whole(median(shown))} ms (${range(shown)})`,
    );
    continue;
  }
  const opens = all.map((r) => r.open);
  const steady = all.flatMap((r) => r.steady);
  const paused = all.flatMap((r) => r.paused);
  console.log(
    `${label}: open to editable median ${whole(median(opens))} ms (${range(opens)}); ` +
      `steady typing, key to paint median ${whole(median(steady))} ms (${range(steady)}); ` +
      `typing with pauses, median ${whole(median(paused))} ms (${range(paused)})`,
  );
  const marks = [...new Set(all.flatMap((r) => Object.keys(r.phases)))].sort((a, b) => median(all.map((r) => r.phases[a] ?? 0)) - median(all.map((r) => r.phases[b] ?? 0)));
  if (marks.length > 0) console.log(`  opening phases, ms from the start of the page (median): ${marks.map((mark) => `${mark} ${whole(median(all.map((r) => r.phases[mark] ?? NaN)))}`).join(', ')}`);
}
process.exit(0);
