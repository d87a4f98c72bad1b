// Note-opening benchmark: the time from a click on a note in the note list to the visual editor
// taking input with the note's last line in it (the editor reads a long note in parts; the last
// block holds the last line), two animation frames later, in the real application driven through
// WebKitWebDriver: a note of about 40 KB against one of about 3 KB of the same kind of Markdown
// (headings, paragraphs, bullet and task lists, quotes), clicks alternating, each from a third
// short note. Each note is opened once before the timed clicks (the first loads the editor).
//
//   node bench/note-open.mjs [runs]      (needs DISPLAY and a built app; e.g. under xvfb-run -a)
//
// Prints the medians and ranges of `runs` runs (default 5) and the ratio of the medians; goal
// within 3×. Exits with 1 when the goal is missed.
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { appDataDir, freshDataHome, launchApp, RELEASE_NOTES_VERSION, writeJson } from '../tests/e2e/harness.mjs';
import { median, phaseTable, range } from './launch.mjs';
import { writeLargeAndSmallNotes } from './notes.mjs';

const runs = Number(process.argv[2] ?? 5);
const GOAL = 3;
const SURFACE = '.lane-editor .milkdown .ProseMirror';

const home = freshDataHome();
const folder = join(home, 'Notes');
mkdirSync(folder);
const NOTES = writeLargeAndSmallNotes(folder);
const other = join(folder, 'Another.md');
writeFileSync(other, '# Another\n\nShort.\n');
writeJson(join(appDataDir(home), 'folder-roots.json'), [folder]);
writeJson(join(appDataDir(home), 'app-state.json'), { activeFolder: folder, activeFile: other, dismissedReleaseNotesVersions: [RELEASE_NOTES_VERSION] });

/**
 * Clicks the note's list item and answers the milliseconds until the editor takes input with
 * `last` as the text of its last block, two animation frames later.
 */
function openNote({ driver }, path, last) {
  return driver.executeAsyncScript(
    `const [path, last, surfaceSelector, done] = arguments;
     const item = document.querySelector('.file-list [data-file="' + encodeURIComponent(path) + '"]');
     const ready = () => {
       const surface = document.querySelector(surfaceSelector);
       return surface !== null && surface.getAttribute('contenteditable') === 'true' &&
         !surface.closest('.milkdown-host').hidden && surface.lastElementChild?.textContent === last;
     };
     const observer = new MutationObserver(() => {
       if (!ready()) return;
       observer.disconnect();
       requestAnimationFrame(() => requestAnimationFrame(() => {
         const ms = performance.now() - started;
         // The page's marks of the opening's phases (session, editor, parts), from the click on.
         const marks = performance.getEntriesByType('mark')
           .filter((mark) => mark.startTime >= started)
           .map((mark) => [mark.name, mark.startTime - started]);
         performance.clearMarks();
         done({ ms, marks });
       }));
     });
     observer.observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true });
     const started = performance.now();
     item.click();`,
    path, last, SURFACE,
  );
}

const app = await launchApp({ dataHome: home });
let missed = false;
try {
  await app.driver.manage().setTimeouts({ script: 120000 });
  await app.driver.wait(
    async () => app.driver.executeScript(`return document.querySelector('.file-list [data-file]') !== null`),
    20000,
  );
  const otherNote = { path: other, last: 'Short.' };
  const times = NOTES.map(() => []);
  const phases = NOTES.map(() => []);
  for (let run = -1; run < runs; run += 1) {
    const order = run % 2 === 0 ? [...NOTES.keys()].reverse() : [...NOTES.keys()];
    for (const index of order) {
      await openNote(app, otherNote.path, otherNote.last);
      const { ms, marks } = await openNote(app, NOTES[index].path, NOTES[index].last);
      if (run >= 0) {
        times[index].push(ms);
        phases[index].push(marks);
      }
    }
  }
  const [large, small] = times;
  const ratio = median(large) / median(small);
  missed = ratio > GOAL;
  console.log(`note click to editable with its last line shown (median of ${runs}, range)`);
  console.log(`  40 KB note: ${median(large).toFixed(0)} ms (${range(large)}); 3 KB note: ${median(small).toFixed(0)} ms (${range(small)}): ` +
              `${ratio.toFixed(2)}× (goal within ${GOAL}×${missed ? ', MISSED' : ''})`);
  NOTES.forEach((note, index) => console.log(`  ${note.name} note's phases (median ms after the click; ×n: marks per opening):\n${phaseTable(phases[index])}`));
} finally {
  await app.stop();
  rmSync(home, { recursive: true, force: true });
}
process.exitCode = missed ? 1 : 0;
