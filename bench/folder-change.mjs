// Folder-change benchmark: how long renaming and deleting a folder through the folder bar holds
// the window, in the real application driven through WebKitWebDriver, in a vault of a few
// thousand notes in about 150 folders (written from a fixed seed), for a folder of 22 notes and
// one of 500.
//
//   node bench/folder-change.mjs [runs] [notes] [folders]   (needs DISPLAY and a built app; e.g.
//                                                            under xvfb-run -a)
//
// Each run opens each folder (its first note in the editor, as when a user renames the folder
// they are in), renames it through its menu and the name dialog, then deletes it through its menu
// and the confirmation; every run has folders of its own, written before the start. Per
// change it prints medians and ranges of: the time from the click on the dialog's button to the
// folder bar showing the change; the longest the page was held in that time (the longest gap of
// a chain of 0 ms timers the page runs, so a task, a style or layout pass and the timer clamp
// all count) and in the three seconds after the click (what the file watchers' news of the change
// sets off too); and the longest the application's main loop was held in those three seconds
// (`KESTOVA_REPORT_MAIN_LOOP_GAPS`: gaps over 20 ms between its 5 ms ticks; 0 when none). Goal:
// every hold at most 100 ms; exits with 1 when one is missed. With FOLDER_CHANGE_DETAIL set it
// also prints, per change, the page's marks and holds over 30 ms after the click, the main loop's
// gaps, the time the page spent in DOM writes (by element class), reads of layout and JSON (by
// caller), and the note and tree events the page heard (by kind), counted from the click for
// three seconds.
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { appDataDir, chooseInNativeMenu, freshDataHome, launchApp, pause, writeJson } from '../tests/e2e/harness.mjs';
import { seededRandom } from '../tests/e2e/vault.mjs';
import { median, range } from './launch.mjs';

const runs = Number(process.argv[2] ?? 5);
const NOTES = Number(process.argv[3] ?? 3000);
const FOLDERS = Number(process.argv[4] ?? 150);
const GOAL_MS = 100;
const AFTER_MS = 3000;

const WORDS = ['plan', 'meeting', 'garden', 'budget', 'travel', 'recipe', 'idea', 'draft', 'review', 'notes', 'list', 'story'];

function noteText(random, index) {
  const word = () => WORDS[Math.floor(random() * WORDS.length)];
  const lines = [`# ${word()} ${word()} ${index}`, ''];
  const paragraphs = 1 + Math.floor(random() * 6);
  for (let p = 0; p < paragraphs; p += 1) {
    lines.push(Array.from({ length: 10 + Math.floor(random() * 40) }, word).join(' '), '');
    if (random() < 0.3) lines.push(`- [ ] ${word()} ${word()}`, `- ${word()}`, '');
  }
  return lines.join('\n');
}

/** Writes `count` notes into `folder`, numbered from `first`. */
function writeNotes(random, folder, count, first = 0) {
  mkdirSync(folder, { recursive: true });
  for (let index = first; index < first + count; index += 1) {
    writeFileSync(join(folder, `Note ${index}.md`), noteText(random, index));
  }
}

/**
 * The vault: FOLDERS folders up to three levels deep, NOTES notes spread over them, and the two
 * folders the runs change.
 */
function writeVault(root) {
  const random = seededRandom(5);
  const folders = [root];
  for (let index = 1; index < FOLDERS; index += 1) {
    // A parent among the folders made so far, no deeper than three levels below the root.
    let parent;
    do parent = folders[Math.floor(random() * folders.length)];
    while (parent.slice(root.length).split('/').length > 3);
    const folder = join(parent, `Folder ${index}`);
    mkdirSync(folder, { recursive: true });
    folders.push(folder);
  }
  for (let index = 0; index < NOTES; index += 1) {
    writeNotes(random, folders[Math.floor(random() * folders.length)], 1, index);
  }
}

const CHANGED = [['Small', 22], ['Large', 500]];

const home = freshDataHome();
const root = join(home, 'Vault');
writeVault(root);
// The folders the runs change are written before the start: notes written while the app runs
// would each be reported by the file watchers, and their news would weigh on the changes timed.
for (let run = 0; run < runs; run += 1) {
  for (const [name, notes] of CHANGED) writeNotes(seededRandom(run), join(root, `${name} ${run}`), notes);
}
writeJson(join(appDataDir(home), 'folder-roots.json'), [root]);

// Times the page's DOM writes, reads of layout and JSON parsing, while it handles a change.
const WRAP = `
  if (!window.__wrapped) {
    window.__wrapped = true;
    const wrap = (target, key, label) => {
      const d = Object.getOwnPropertyDescriptor(target, key);
      const timed = (fn) => function (...args) {
        const t = performance.now();
        try { return fn.apply(this, args); } finally {
          const what = label === 'innerHTML=' || label === 'JSON.stringify' ? label + ' ' + (label === 'JSON.stringify' ? (new Error().stack.split('\\n')[2] ?? '').slice(-60) : String(this.className).slice(0, 30)) : label;
          const c = window.__costs[what] ??= [0, 0, 0];
          const ms = performance.now() - t; c[0] += 1; c[1] += ms; c[2] = Math.max(c[2], ms);
        }
      };
      if (d.set && label.endsWith('=')) Object.defineProperty(target, key, { ...d, set: timed(d.set) });
      else if (d.get && !d.value) Object.defineProperty(target, key, { ...d, get: timed(d.get) });
      else target[key] = timed(d.value);
    };
    wrap(Element.prototype, 'innerHTML', 'innerHTML=');
    wrap(Element.prototype, 'insertAdjacentHTML', 'insertAdjacentHTML');
    wrap(Element.prototype, 'getBoundingClientRect', 'getBoundingClientRect');
    wrap(Element.prototype, 'scrollTop', 'scrollTop');
    wrap(Element.prototype, 'clientHeight', 'clientHeight');
    wrap(Element.prototype, 'scrollHeight', 'scrollHeight');
    wrap(HTMLElement.prototype, 'offsetHeight', 'offsetHeight');
    wrap(HTMLElement.prototype, 'focus', 'focus');
    wrap(JSON, 'parse', 'JSON.parse');
    wrap(JSON, 'stringify', 'JSON.stringify');
    wrap(window, 'getComputedStyle', 'getComputedStyle');
  }
  window.__costs = {};
  window.__events = {};
  if (!window.__listening) {
    window.__listening = true;
    for (const name of ['notes:note-file-changed', 'notes:folder-tree-changed']) {
      window.__KESTOVA__.listen(name, (event) => {
        const key = name.slice(6) + (event.payload?.fromApp ? ' fromApp' : '') + (event.payload?.action ? ' ' + event.payload.action : '');
        window.__events[key] = (window.__events[key] ?? 0) + 1;
      });
    }
  }`;

/** Starts the page's chain of 0 ms timers; each tick's time is kept. */
function startTicks({ driver }) {
  return driver.executeScript(
    `window.__ticks = [];
     window.__ticking = true;
     const tick = () => {
       window.__ticks.push(performance.now());
       if (window.__ticking) setTimeout(tick, 0);
     };
     tick();`,
  );
}

/** The longest gap between ticks from `from` to `to` (page milliseconds). */
function longestGap(ticks, from, to) {
  let held = 0;
  for (let index = 1; index < ticks.length; index += 1) {
    if (ticks[index] < from || ticks[index - 1] > to) continue;
    held = Math.max(held, ticks[index] - ticks[index - 1]);
  }
  return held;
}

/** The application's main-loop gaps it printed, as [end time in ms since the epoch, gap in ms]. */
function loopGaps(app) {
  return [...app.output().matchAll(/main-loop gap (\d+) ms at (\d+) ms/g)].map((m) => [Number(m[2]), Number(m[1])]);
}

/**
 * Clicks the open dialog's confirm button (its input given `value`, when one) and waits until the
 * folder bar shows `name` (`present`) or no longer shows it; answers the page's time of the click,
 * the milliseconds to the change shown, and the epoch time of the click.
 */
function confirmAndWait({ driver }, value, name, present) {
  return driver.executeAsyncScript(
    `const [value, name, present, done] = [arguments[0], arguments[1], arguments[2], arguments[arguments.length - 1]];
     const seen = () => document.querySelector('.tree').textContent.includes(name) === present;
     const input = document.querySelector('.input-dialog input');
     if (input && value !== null) input.value = value;
     const observer = new MutationObserver(() => {
       if (!seen()) return;
       observer.disconnect();
       done({ clicked, ms: performance.now() - clicked, epoch });
     });
     observer.observe(document.body, { childList: true, subtree: true, characterData: true });
     const epoch = Date.now();
     const clicked = performance.now();
     document.querySelector('.input-dialog .dialog-confirm').click();`,
    value,
    name,
    present,
  );
}

async function waitForDialog({ driver }) {
  const deadline = Date.now() + 10000;
  while (!(await driver.executeScript(`return document.querySelector('.input-dialog .dialog-confirm') !== null`))) {
    if (Date.now() > deadline) throw new Error('the dialog did not open');
    await pause(20);
  }
}

/** One change through the folder's menu: `keys` choose it, then its dialog is confirmed. */
async function change(app, name, keys, value, shown, present) {
  await chooseInNativeMenu(app, '.tree-item', name, keys);
  await waitForDialog(app);
  await startTicks(app);
  if (process.env.FOLDER_CHANGE_DETAIL) await app.driver.executeScript(WRAP);
  const before = loopGaps(app).length;
  const result = await confirmAndWait(app, value, shown, present);
  await pause(AFTER_MS - result.ms);
  const ticks = await app.driver.executeScript(`window.__ticking = false; return window.__ticks`);
  if (process.env.FOLDER_CHANGE_DETAIL) {
    // The page's marks and its holds over 30 ms, in ms after the click.
    const marks = await app.driver.executeScript(
      `const marks = performance.getEntriesByType('mark').filter((m) => m.startTime >= arguments[0]).map((m) => m.name + ' ' + Math.round(m.startTime - arguments[0]));
       performance.clearMarks();
       return marks;`,
      result.clicked,
    );
    const holds = [];
    for (let index = 1; index < ticks.length; index += 1) {
      const gap = ticks[index] - ticks[index - 1];
      if (gap > 30 && ticks[index] >= result.clicked) holds.push(`${Math.round(gap)} ms ending at ${Math.round(ticks[index] - result.clicked)}`);
    }
    const costs = await app.driver.executeScript(`return window.__costs`);
    console.log(JSON.stringify(Object.fromEntries(Object.entries(costs).map(([k, v]) => [k, v.map(Math.round)]))));
    console.log(`events: ${JSON.stringify(await app.driver.executeScript(`return window.__events`))}`);
    console.log(`${name}: shown at ${Math.round(result.ms)} ms; marks: ${marks.join(', ')}; holds: ${holds.join(', ')}; ` +
      `main loop: ${loopGaps(app).slice(before).map(([at, gap]) => `${gap} ms ending at ${at - result.epoch}`).join(', ')}`);
  }
  const loop = loopGaps(app)
    .slice(before)
    .filter(([at, gap]) => at - gap >= result.epoch - 20 && at <= result.epoch + AFTER_MS)
    .reduce((most, [, gap]) => Math.max(most, gap), 0);
  return {
    ms: result.ms,
    toShown: longestGap(ticks, result.clicked, result.clicked + result.ms),
    after: longestGap(ticks, result.clicked, result.clicked + AFTER_MS),
    loop,
  };
}

const app = await launchApp({ dataHome: home, env: { KESTOVA_REPORT_MAIN_LOOP_GAPS: '1' } });
let missed = false;
const figures = new Map();
const keep = (key, value) => figures.set(key, [...(figures.get(key) ?? []), value]);
try {
  await app.driver.manage().setTimeouts({ script: 60000 });
  await app.driver.wait(async () => app.driver.executeScript(`return document.querySelector('.tree [data-folder]') !== null`), 30000);
  for (let run = 0; run < runs; run += 1) {
    for (const [name, notes] of CHANGED) {
      await app.driver.wait(
        async () => app.driver.executeScript(`return document.querySelector('.tree').textContent.includes(arguments[0])`, `${name} ${run}`),
        30000,
      );
      // The folder is opened first, as one is before it is renamed: its first note in the editor.
      await app.driver.executeScript(
        `[...document.querySelectorAll('.tree-item')].find((item) => item.textContent.includes(arguments[0])).click()`,
        `${name} ${run}`,
      );
      await app.driver.wait(
        async () => app.driver.executeScript(
          `const surface = document.querySelector('.lane-editor .milkdown .ProseMirror');
           return surface !== null && surface.getAttribute('contenteditable') === 'true' &&
             decodeURIComponent(document.querySelector('.lane-editor').dataset.note ?? '').includes(arguments[0] + '/');`,
          `${name} ${run}`,
        ),
        30000,
      );
      await pause(1000);
      const renamed = `${name} ${run} renamed`;
      // Subfolder menu: board, favourite, rename, delete.
      keep(`rename ${notes}`, await change(app, `${name} ${run}`, ['Down', 'Down', 'Down', 'Return'], renamed,
        renamed, true));
      keep(`delete ${notes}`, await change(app, renamed, ['Down', 'Down', 'Down', 'Down', 'Return'], null,
        renamed, false));
    }
  }
  console.log(`${NOTES} notes in ${FOLDERS} folders; median of ${runs} runs (range)`);
  for (const [key, values] of figures) {
    const column = (field) => values.map((value) => value[field]);
    const worst = Math.max(median(column('toShown')), median(column('after')), median(column('loop')));
    missed ||= worst > GOAL_MS;
    console.log(`  ${key} notes: click to shown ${median(column('ms')).toFixed(0)} ms (${range(column('ms'))}); ` +
      `page held at most ${median(column('toShown')).toFixed(0)} ms (${range(column('toShown'))}) until shown, ` +
      `${median(column('after')).toFixed(0)} ms (${range(column('after'))}) in ${AFTER_MS / 1000} s; ` +
      `main loop held ${median(column('loop')).toFixed(0)} ms (${range(column('loop'))})` +
      ` (goal at most ${GOAL_MS} ms${worst > GOAL_MS ? ', MISSED' : ''})`);
  }
} finally {
  await app.stop();
  rmSync(home, { recursive: true, force: true });
}
process.exitCode = missed ? 1 : 0;
