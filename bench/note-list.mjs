// Note-list benchmark: the time from a click on a folder in the folder bar to the note list
// painted (its first note drawn and two animation frames later), in the real application driven
// through WebKitWebDriver, for folders of 2, 335 and 5,000 notes, against the `list_files`
// answer's own time for the same folder (the same command invoked through the bridge from the
// page, answer parsed, then the same two animation frames, so that a list of two notes is not
// held to the frame rate) measured in the same run, alternating with the clicks. Before the timed
// clicks each folder is opened once (its first opening, when every note gets its identifier,
// is printed for the 5,000 notes); each timed click comes from another folder. Before each click
// and each baseline the page is left to open the folder's first note in the editor.
//
//   node bench/note-list.mjs [runs]      (needs DISPLAY and a built app; e.g. under xvfb-run -a)
//
// Prints, per folder, the medians and ranges of `runs` runs (default 5) and the ratio of the
// medians; goal within 2×. Exits with 1 when a goal is missed. It also prints how many note items
// the list drew for its first frame (the rows that fill it; a margin below once the frame is out,
// the rest as it scrolls), and the `list_files` answer alone against this process reading the
// folder's files (listing the folder and reading each note whole as text), alternating with the
// baseline above; goal within 2× for the 5,000 notes.
import { mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { appDataDir, freshDataHome, launchApp, writeJson } from '../tests/e2e/harness.mjs';
import { median, phaseTable, range } from './launch.mjs';

const runs = Number(process.argv[2] ?? 5);
const GOAL = 2;
const READ_GOAL = 2;
const FOLDERS = [['Two', 2], ['Middle', 335], ['Big', 5000]];

const home = freshDataHome();
const paths = FOLDERS.map(([name, notes]) => {
  const folder = join(home, name);
  mkdirSync(folder, { recursive: true });
  for (let index = 0; index < notes; index += 1) {
    writeFileSync(join(folder, `Note ${index}.md`), `# Note number ${index}\n\nSome text of note ${index}.\n`);
  }
  return folder;
});
const other = join(home, 'Other');
mkdirSync(other);
writeFileSync(join(other, 'One.md'), '# One\n');
writeJson(join(appDataDir(home), 'folder-roots.json'), [other, ...paths]);

/** Clicks the folder's tree item and answers the milliseconds until its list is painted. */
function openFolder({ driver }, path) {
  return driver.executeAsyncScript(
    `const [path, done] = [arguments[0], arguments[arguments.length - 1]];
     const item = document.querySelector('.tree [data-folder="' + encodeURIComponent(path) + '"]');
     const shown = () => {
       const first = document.querySelector('.file-list [data-file]');
       return first !== null && decodeURIComponent(first.dataset.file).startsWith(path + '/');
     };
     // The list is in the page when a mutation shows it; painted two animation frames later.
     const observer = new MutationObserver(() => {
       if (!shown()) return;
       observer.disconnect();
       performance.mark('bench-list-shown');
       // The rows the click drew for the list's first frame (more may follow once it is out).
       const items = document.querySelectorAll('.file-list [data-file]').length;
       requestAnimationFrame(() => {
         performance.mark('bench-first-frame');
         requestAnimationFrame(() => {
           performance.mark('bench-second-frame');
           const ms = performance.now() - started;
           // The page's marks of the click's phases, from the click on.
           const marks = performance.getEntriesByType('mark')
             .filter((mark) => mark.startTime >= started)
             .map((mark) => [mark.name, mark.startTime - started]);
           performance.clearMarks();
           done({ ms, marks, items });
         });
       });
     });
     observer.observe(document.body, { childList: true, subtree: true });
     const started = performance.now();
     item.click();`,
    path,
  );
}

/**
 * Waits until the note the click opened takes input, and two frames more: the page is done with
 * the click, so that neither the next click nor the baseline waits behind the opening.
 */
function settled({ driver }) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const deadline = performance.now() + 30000;
     const check = () => {
       const surface = document.querySelector('.lane-editor .milkdown .ProseMirror');
       if ((surface !== null && surface.getAttribute('contenteditable') === 'true') || performance.now() > deadline) {
         requestAnimationFrame(() => requestAnimationFrame(() => done()));
       } else {
         setTimeout(check, 20);
       }
     };
     check();`,
  );
}

/**
 * One `list_files` of the folder through the bridge, answer parsed: its milliseconds (`ms`), and
 * with the two animation frames after it that the click's figure waits too (`framed`).
 */
function listOnly({ driver }, path) {
  return driver.executeAsyncScript(
    `const [path, done] = [arguments[0], arguments[arguments.length - 1]];
     const started = performance.now();
     window.__KESTOVA__.invoke('list_files', { request: { folderPath: path } }).then(() => {
       const ms = performance.now() - started;
       requestAnimationFrame(() => requestAnimationFrame(() => done({ ms, framed: performance.now() - started })));
     });`,
    path,
  );
}

/** Milliseconds for this process to list the folder and read each of its notes whole. */
function nodeRead(path) {
  const started = performance.now();
  let bytes = 0;
  for (const name of readdirSync(path)) {
    if (name.endsWith('.md')) bytes += readFileSync(join(path, name), 'utf8').length;
  }
  if (bytes === 0) throw new Error(`no notes read in ${path}`);
  return performance.now() - started;
}

const app = await launchApp({ dataHome: home });
let missed = false;
try {
  await app.driver.manage().setTimeouts({ script: 120000 });
  await app.driver.wait(
    async () => app.driver.executeScript(`return document.querySelector('.tree [data-folder]') !== null`),
    20000,
  );
  const first = [];
  for (const path of paths) {
    await openFolder(app, other);
    await settled(app);
    first.push(await openFolder(app, path));
    await settled(app);
  }
  const clicks = paths.map(() => []);
  const phases = paths.map(() => []);
  const lists = paths.map(() => []);
  const framed = paths.map(() => []);
  const reads = paths.map(() => []);
  for (let run = 0; run < runs; run += 1) {
    for (const [index, path] of paths.entries()) {
      await openFolder(app, other);
      await settled(app);
      const click = await openFolder(app, path);
      clicks[index].push(click.ms);
      phases[index].push(click.marks);
      await settled(app);
      const list = await listOnly(app, path);
      lists[index].push(list.ms);
      framed[index].push(list.framed);
      reads[index].push(nodeRead(path));
    }
  }
  console.log(`folder click to list painted, against the folder's list_files answered through the bridge and two frames (median of ${runs}, range)`);
  for (const [index, [, notes]] of FOLDERS.entries()) {
    const ratio = median(clicks[index]) / median(framed[index]);
    missed ||= ratio > GOAL;
    console.log(`  ${notes} notes: click ${median(clicks[index]).toFixed(0)} ms (${range(clicks[index])}), ` +
                `list_files and two frames ${median(framed[index]).toFixed(0)} ms (${range(framed[index])}): ${ratio.toFixed(2)}× ` +
                `(goal within ${GOAL}×${ratio > GOAL ? ', MISSED' : ''}); list_files alone ${median(lists[index]).toFixed(0)} ms ` +
                `(${(median(clicks[index]) / median(lists[index])).toFixed(1)}×); items drawn for the first frame: ${first[index].items}`);
  }
  FOLDERS.forEach(([, notes], index) => console.log(`  ${notes} notes' phases (median ms after the click; ×n: marks per click):\n${phaseTable(phases[index])}`));
  console.log(`  first opening of the ${FOLDERS.at(-1)[1]} notes (identifiers created): ${first.at(-1).ms.toFixed(0)} ms`);
  console.log(`list_files answered through the bridge, against this process reading the folder's files (median of ${runs}, range)`);
  for (const [index, [, notes]] of FOLDERS.entries()) {
    const ratio = median(lists[index]) / median(reads[index]);
    const goal = index === FOLDERS.length - 1;
    if (goal) missed ||= ratio > READ_GOAL;
    console.log(`  ${notes} notes: list_files ${median(lists[index]).toFixed(1)} ms (${range(lists[index])}), ` +
                `read ${median(reads[index]).toFixed(1)} ms (${range(reads[index])}): ${ratio.toFixed(2)}×` +
                (goal ? ` (goal within ${READ_GOAL}×${ratio > READ_GOAL ? ', MISSED' : ''})` : ''));
  }
} finally {
  await app.stop();
  rmSync(home, { recursive: true, force: true });
}
process.exitCode = missed ? 1 : 0;
