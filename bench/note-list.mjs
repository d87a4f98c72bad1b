// Note-list benchmark: the time from a click on a folder of 5,000 notes in the folder bar to the
// note list painted (its first note drawn and two animation frames later), in the real
// application driven through WebKitWebDriver. The first opening lists the folder for the first
// time (every note gets its identifier); the later ones alternate with a small folder.
//
//   node bench/note-list.mjs [runs]      (needs DISPLAY and a built app; e.g. under xvfb-run -a)
//
// Prints the first opening and the median and range of the later ones, and how many note items
// the list drew at once.
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { appDataDir, freshDataHome, launchApp, writeJson } from '../tests/e2e/harness.mjs';

const runs = Number(process.argv[2] ?? 5);
const NOTES = 5000;

const home = freshDataHome();
const big = join(home, 'Big');
const small = join(home, 'Small');
mkdirSync(big, { recursive: true });
mkdirSync(small, { recursive: true });
for (let index = 0; index < NOTES; index += 1) {
  writeFileSync(join(big, `Note ${index}.md`), `# Note number ${index}\n\nSome text of note ${index}.\n`);
}
writeFileSync(join(small, 'One.md'), '# One\n');
writeJson(join(appDataDir(home), 'folder-roots.json'), [small, big]);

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
       requestAnimationFrame(() => requestAnimationFrame(() =>
         done({ ms: performance.now() - started, items: document.querySelectorAll('.file-list [data-file]').length })));
     });
     observer.observe(document.body, { childList: true, subtree: true });
     const started = performance.now();
     item.click();`,
    path,
  );
}

/** Milliseconds of one `list_files` of the folder through the bridge, answer parsed. */
function listOnly({ driver }, path) {
  return driver.executeAsyncScript(
    `const [path, done] = [arguments[0], arguments[arguments.length - 1]];
     const started = performance.now();
     window.__KESTOVA__.invoke('list_files', { request: { folderPath: path } }).then(() => done(performance.now() - started));`,
    path,
  );
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const app = await launchApp({ dataHome: home });
try {
  await app.driver.manage().setTimeouts({ script: 120000 });
  await app.driver.wait(
    async () => app.driver.executeScript(`return document.querySelector('.tree [data-folder]') !== null`),
    20000,
  );
  const first = await openFolder(app, big);
  const later = [];
  const lists = [];
  for (let run = 0; run < runs; run += 1) {
    await openFolder(app, small);
    later.push(await openFolder(app, big));
    lists.push(await listOnly(app, big));
  }
  const times = later.map((entry) => entry.ms).sort((a, b) => a - b);
  console.log(`folder of ${NOTES} notes, click to list painted`);
  console.log(`  first opening (identifiers created): ${first.ms.toFixed(0)} ms`);
  console.log(`  later openings: median ${median(times).toFixed(0)} ms, range ${times[0].toFixed(0)}–${times.at(-1).toFixed(0)} ms (${runs} runs)`);
  console.log(`  of which the list_files answer alone (bridge included): median ${median(lists).toFixed(0)} ms`);
  console.log(`  note items drawn at once: ${first.items} of ${NOTES}`);
} finally {
  await app.stop();
  rmSync(home, { recursive: true, force: true });
}
