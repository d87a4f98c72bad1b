// Bridge benchmark: a write_file + read_file round trip of a 1 MB and a 10 MB note through the
// real application's bridge, against the page's own JSON.stringify + JSON.parse of the same
// bytes in the same run (the write's request and the read's answer), and the longest gap
// between the application's main-loop ticks meanwhile (the shell prints each gap over 20 ms
// when KESTOVA_REPORT_MAIN_LOOP_GAPS is set).
//
//   node bench/bridge.mjs [runs]             (needs DISPLAY; e.g. under xvfb-run -a)
//
// Goals: the round trip within 5× the page's own JSON work; no main-loop gap over 50 ms.
// Exits with 1 when a goal is missed.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { invoke, launchApp } from '../tests/e2e/harness.mjs';

const runs = Number(process.argv[2] ?? 5);
const sizes = [1, 10];

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// The longest gap the application reported in `text`, 0 when none passed 20 ms.
function longestGap(text) {
  let longest = 0;
  for (const match of text.matchAll(/main-loop gap (\d+) ms/g)) longest = Math.max(longest, Number(match[1]));
  return longest;
}

const app = await launchApp({ env: { KESTOVA_REPORT_MAIN_LOOP_GAPS: '1' } });
let missed = false;
try {
  const root = join(app.dataHome, 'Bench notes');
  mkdirSync(root, { recursive: true });
  const added = await invoke(app, 'add_root', { request: { folderPath: root } });
  if (!added.ok) throw new Error(added.error);
  const filePath = join(root, 'Large.md');

  for (const mb of sizes) {
    const bridge = [];
    const page = [];
    let gap = 0;
    for (let run = 0; run < runs; run++) {
      const before = app.output().length;
      const timing = await app.driver.executeAsyncScript(
        `const [filePath, size, done] = arguments;
         // Markdown with a few non-ASCII words, so UTF-8 checks see more than ASCII.
         const line = '- a line of a long note, with *emphasis*, \`code\` and Ünïcödé — 漢字 ✓\\n';
         let content = '# Large note ${'${size}'}\\n\\n' + line.repeat(Math.ceil(size / line.length));
         content = content.slice(0, size);
         const api = window.__KESTOVA__;
         (async () => {
           const t0 = performance.now();
           await api.invoke('write_file', { request: { filePath, content } });
           const back = await api.invoke('read_file', { request: { filePath } });
           const t1 = performance.now();
           if (back !== content) throw new Error('read_file answered other text');
           const request = JSON.stringify({ request: { filePath, content } });
           const parsed = JSON.parse(request);
           const answer = JSON.stringify(parsed.request.content);
           JSON.parse(answer);
           const t2 = performance.now();
           return { bridge: t1 - t0, page: t2 - t1 };
         })().then(done, (error) => done({ error: String(error) }));`,
        filePath,
        mb * 1024 * 1024,
      );
      if (timing.error) throw new Error(timing.error);
      bridge.push(timing.bridge);
      page.push(timing.page);
      gap = Math.max(gap, longestGap(app.output().slice(before)));
    }
    const ratio = median(bridge) / median(page);
    const ok = ratio <= 5 && gap <= 50;
    missed ||= !ok;
    console.log(
      `write_file + read_file of ${mb} MB: ${median(bridge).toFixed(1)} ms; page JSON.stringify + JSON.parse: ` +
        `${median(page).toFixed(1)} ms; ${ratio.toFixed(1)}× (goal ≤ 5×); longest main-loop gap ${gap} ms ` +
        `(goal ≤ 50 ms)${ok ? '' : '  MISSED'}`,
    );
  }
} finally {
  await app.stop();
}
process.exit(missed ? 1 : 0);
