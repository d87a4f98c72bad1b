// Rendering benchmark of an open note in the visual editor: what WebKit's own work costs once the
// editor holds the whole note, split into style (the editor's surface taken out of the page and
// put back, then one computed style read), style with layout (the same, then its height read) and
// the two animation frames after that layout (paint and compositing), for a note of about 40 KB
// and one of about 3 KB (the notes of note-open.mjs). The frames are set beside the same two
// frames for an empty block of the surface's height in its place: what painting the note adds to
// the page's fixed cost of a frame. No goal: it tells which of the three to work on.
//
//   node bench/note-render.mjs [runs]    (needs DISPLAY and a built app; e.g. under xvfb-run -a)
import { mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { appDataDir, freshDataHome, launchApp, RELEASE_NOTES_VERSION, visualReady, VISUAL_SURFACE, writeJson } from '../tests/e2e/harness.mjs';
import { median, range } from './launch.mjs';
import { writeLargeAndSmallNotes } from './notes.mjs';

const runs = Number(process.argv[2] ?? 7);

const home = freshDataHome();
const folder = join(home, 'Notes');
mkdirSync(folder);
const NOTES = writeLargeAndSmallNotes(folder);
writeJson(join(appDataDir(home), 'folder-roots.json'), [folder]);
writeJson(join(appDataDir(home), 'app-state.json'), { activeFolder: folder, activeFile: NOTES[0].path, dismissedReleaseNotesVersions: [RELEASE_NOTES_VERSION] });

/** One run in the page: the milliseconds of style, style with layout, and the frames after, for the note and the empty block. */
const MEASURE = `
  const [surfaceSelector, done] = arguments;
  const surface = document.querySelector(surfaceSelector);
  const host = surface.closest('.milkdown-host');
  const frames = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  const reinsert = (element) => { element.style.display = 'none'; element.offsetHeight; element.style.display = ''; };
  (async () => {
    reinsert(surface);
    let started = performance.now();
    getComputedStyle(surface.lastElementChild).color;
    const style = performance.now() - started;
    await frames();
    reinsert(surface);
    started = performance.now();
    surface.offsetHeight;
    const layout = performance.now() - started;
    started = performance.now();
    await frames();
    const paint = performance.now() - started;
    const empty = document.createElement('div');
    empty.style.height = surface.offsetHeight + 'px';
    host.hidden = true;
    host.after(empty);
    await frames();
    reinsert(empty);
    empty.offsetHeight;
    started = performance.now();
    await frames();
    const emptyPaint = performance.now() - started;
    empty.remove();
    host.hidden = false;
    surface.offsetHeight;
    await frames();
    done({ style, layout, paint, emptyPaint, elements: surface.querySelectorAll('*').length });
  })();`;

const app = await launchApp({ dataHome: home });
try {
  await app.driver.manage().setTimeouts({ script: 120000 });
  console.log(`rendering of the open note in the visual editor (median of ${runs}, range; ms)`);
  for (const note of NOTES) {
    await app.driver.wait(
      async () => app.driver.executeScript(
        `const item = document.querySelector('.file-list [data-file="' + encodeURIComponent(arguments[0]) + '"]');
         item?.click();
         return item !== null;`,
        note.path,
      ),
      20000,
    );
    await visualReady(app, `${note.name}.md`);
    await app.driver.wait(
      async () => app.driver.executeScript(`return document.querySelector(arguments[0])?.lastElementChild?.textContent === arguments[1]`, VISUAL_SURFACE, note.last),
      60000,
    );
    const results = [];
    for (let run = 0; run < runs; run += 1) results.push(await app.driver.executeAsyncScript(MEASURE, VISUAL_SURFACE));
    const column = (key) => `${median(results.map((each) => each[key])).toFixed(0)} (${range(results.map((each) => each[key]))})`;
    console.log(`  ${note.name} note, ${results[0].elements} elements: style ${column('style')}; style and layout ${column('layout')}; ` +
                `two frames ${column('paint')}, for an empty block of its height ${column('emptyPaint')}`);
  }
} finally {
  await app.stop();
  rmSync(home, { recursive: true, force: true });
}
