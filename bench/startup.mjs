// Start-up benchmark: time from spawning the application to its first painted frame (two
// animation frames after the page's document was parsed, reported by the bridge), and the memory
// of the application with its web and network processes just after that.
//
//   node bench/startup.mjs [runs]            (needs DISPLAY; e.g. under xvfb-run -a)
//
// Each configuration runs `runs` times (default 5) in a fresh XDG_DATA_HOME; medians and ranges
// are printed. Configurations: WebKit's DMABUF renderer on (WEBKIT_DISABLE_DMABUF_RENDERER=0) and
// off (=1); without the variable the shell chooses (see choose_renderer in src/shell/gtk).
// With KESTOVA_BASELINE_BINARY set, it compares that executable with this one instead (both as
// the shell chooses, runs alternating), e.g. a build of the branch a change started from, on two
// data folders: a fresh one, which opens the onboarding note (it holds a Mermaid diagram, whose
// renderer loads right after the first paint), and one whose open note is plain Markdown.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const binary = resolve(process.env.KESTOVA_BINARY ?? join(dirname(fileURLToPath(import.meta.url)), '..', 'build', 'kestova'));
const runs = Number(process.argv[2] ?? 5);

function descendants(pid) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  const all = [];
  const walk = (p) => {
    all.push(p);
    for (const c of children.get(p) ?? []) walk(c);
  };
  walk(pid);
  return all;
}

function memoryKb(pid) {
  const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  const field = (name) => Number((text.match(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm')) ?? [])[1] ?? 0);
  const name = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  return { name, rss: field('Rss'), pss: field('Pss') };
}

const PLAIN_NOTE = ['# Weekly plan', '', 'A note with **plain** Markdown and no diagram.', '',
  ...Array.from({ length: 20 }, (_, i) => `- item ${i + 1}: something to do`), ''].join('\n');

/** A data folder whose open note is `PLAIN_NOTE` in a notes folder of its own. */
function plainNoteHome(home) {
  const notes = join(home, 'Notes');
  const dataDir = join(home, 'com.orvanto.kestova');
  mkdirSync(notes, { recursive: true });
  mkdirSync(dataDir, { recursive: true });
  const note = join(notes, 'Weekly plan.md');
  writeFileSync(note, PLAIN_NOTE);
  writeFileSync(join(dataDir, 'folder-roots.json'), JSON.stringify([notes]));
  writeFileSync(join(dataDir, 'app-state.json'), JSON.stringify({ activeFolder: notes, activeFile: note }));
}

function once(extraEnv, executable = binary, data = 'fresh') {
  return new Promise((resolveRun, reject) => {
    const home = mkdtempSync(join(tmpdir(), 'kestova-bench-'));
    if (data === 'plain') plainNoteHome(home);
    const started = Date.now();
    const app = spawn(executable, [], {
      env: { ...process.env, ...extraEnv, XDG_DATA_HOME: home, XDG_CACHE_HOME: join(home, 'cache'),
             KESTOVA_REPORT_FIRST_PAINT: '1', GSETTINGS_BACKEND: 'memory' },
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    const timer = setTimeout(() => { app.kill('SIGKILL'); reject(new Error('no first paint within 30 s')); }, 30000);
    let out = '';
    app.stdout.on('data', (chunk) => {
      out += chunk;
      const match = out.match(/first paint at (\d+) ms/);
      if (!match || app.painted) return;
      app.painted = true;
      const paint = Number(match[1]) - started;
      setTimeout(() => {
        const pids = descendants(app.pid);
        const processes = pids.map(memoryKb);
        clearTimeout(timer);
        app.kill('SIGTERM');
        app.on('exit', async () => {
          // The next start waits until the web and network processes have gone too, so that one
          // start's ending never weighs on the next one's beginning.
          const deadline = Date.now() + 5000;
          while (pids.some((pid) => existsSync(`/proc/${pid}`)) && Date.now() < deadline) {
            await new Promise((resolveWait) => setTimeout(resolveWait, 20));
          }
          // The web process may still be writing its shader cache: whatever is left is removed
          // at the end of the run.
          try {
            rmSync(home, { recursive: true, force: true });
          } catch {
            leftovers.push(home);
          }
          resolveRun({ paint, processes });
        });
      }, 500);
    });
  });
}

const leftovers = [];
process.on('exit', () => {
  for (const home of leftovers) rmSync(home, { recursive: true, force: true });
});
const quantile = (values, q) => [...values].sort((a, b) => a - b)[Math.floor((values.length - 1) * q)];
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const range = (values) => `${Math.min(...values)}–${Math.max(...values)}`;
const mb = (kb) => Math.round(kb / 1024);

const baseline = process.env.KESTOVA_BASELINE_BINARY ? resolve(process.env.KESTOVA_BASELINE_BINARY) : null;
const configurations = baseline
  ? [
      ['baseline, onboarding note', {}, baseline, 'fresh'],
      ['this build, onboarding note', {}, binary, 'fresh'],
      ['baseline, plain note', {}, baseline, 'plain'],
      ['this build, plain note', {}, binary, 'plain'],
    ]
  : [
      ['DMABUF renderer on', { WEBKIT_DISABLE_DMABUF_RENDERER: '0' }],
      ['DMABUF renderer off', { WEBKIT_DISABLE_DMABUF_RENDERER: '1' }],
      ['as the shell chooses', {}],
    ];
// Runs alternate between the configurations, so that a change in the machine's load meanwhile
// weighs on all of them alike,
const results = configurations.map(() => []);
// and every other round runs them in reverse, so that each follows the others equally often.
for (let i = 0; i < runs; i++) {
  const order = [...configurations.keys()];
  if (i % 2 === 1) order.reverse();
  for (const index of order) {
    const [, env, executable, data] = configurations[index];
    results[index].push(await once(env, executable, data));
  }
}
for (const [index, [label]] of configurations.entries()) {
  const paints = results[index].map((r) => r.paint);
  const rss = results[index].map((r) => mb(r.processes.reduce((s, p) => s + p.rss, 0)));
  const pss = results[index].map((r) => mb(r.processes.reduce((s, p) => s + p.pss, 0)));
  const split = results[index][0].processes.map((p) => `${p.name} ${mb(p.rss)}`).join(' / ');
  console.log(`${label}: first paint median ${median(paints)} ms, lower quartile ${quantile(paints, 0.25)} ms (${range(paints)}); ` +
              `RSS ${median(rss)} MB (${range(rss)}); PSS ${median(pss)} MB (${range(pss)}); e.g. ${split}`);
}
// On a machine busy with other work the spread is wide; the lower quartile, which the slow
// outliers do not move, is printed beside the median.
if (baseline) {
  const paints = (label) => results[configurations.findIndex(([name]) => name === label)].map((r) => r.paint);
  const percent = (ratio) => `${ratio.toFixed(3)} (${ratio >= 1 ? '+' : ''}${((ratio - 1) * 100).toFixed(1)} %)`;
  for (const data of ['onboarding note', 'plain note']) {
    const [mine, theirs] = [paints(`this build, ${data}`), paints(`baseline, ${data}`)];
    console.log(`${data}: this build / baseline: median ${percent(median(mine) / median(theirs))}, ` +
                `lower quartile ${percent(quantile(mine, 0.25) / quantile(theirs, 0.25))}`);
  }
}
