// Starting the built application (or the bare WebKitGTK page it is compared with) for the
// start-up and memory benchmarks, without WebDriver: spawned directly in a fresh data folder,
// its first paint read from its output, the memory of its process tree read from /proc.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { RELEASE_NOTES_VERSION } from '../tests/e2e/harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
export const binary = resolve(process.env.KESTOVA_BINARY ?? join(here, '..', 'build', 'kestova'));
/** The bare WebKitGTK page (bench/bare_page.cc), built beside the application. */
export const barePage = resolve(process.env.KESTOVA_BARE_PAGE ?? join(dirname(binary), 'bench', 'kestova_bare_page'));

/** The pids of `pid` and of every process below it. */
export function descendants(pid) {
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

/**
 * Name, RSS, PSS, USS (its private pages only) and anonymous memory in kB of one process. PSS
 * splits each shared page among the processes that map it, anywhere on the machine, so other
 * WebKit programs running meanwhile lower it; they move USS too, since a library page that only
 * this process maps counts as private until another one maps it (seen: the web process's USS
 * 69 or 117 MB in one run, its anonymous memory 69 MB both times). Anonymous memory (the
 * heaps, the script engine's and the pages' data) is the process's own whatever else runs.
 */
export function memoryKb(pid) {
  const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  const field = (name) => Number((text.match(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm')) ?? [])[1] ?? 0);
  const name = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  return {
    name, rss: field('Rss'), pss: field('Pss'), uss: field('Private_Clean') + field('Private_Dirty'), anon: field('Anonymous'),
  };
}

const PLAIN_NOTE = ['# Weekly plan', '', 'A note with **plain** Markdown and no diagram.', '',
  ...Array.from({ length: 20 }, (_, i) => `- item ${i + 1}: something to do`), ''].join('\n');

/** Fills `home` as a data folder whose open note is plain Markdown in a notes folder of its own. */
function plainNoteHome(home) {
  const notes = join(home, 'Notes');
  const dataDir = join(home, 'com.orvanto.kestova');
  mkdirSync(notes, { recursive: true });
  mkdirSync(dataDir, { recursive: true });
  const note = join(notes, 'Weekly plan.md');
  writeFileSync(note, PLAIN_NOTE);
  writeFileSync(join(dataDir, 'folder-roots.json'), JSON.stringify([notes]));
  writeFileSync(join(dataDir, 'app-state.json'), JSON.stringify({ activeFolder: notes, activeFile: note, dismissedReleaseNotesVersions: [RELEASE_NOTES_VERSION] }));
}

const leftovers = [];
process.on('exit', () => {
  for (const home of leftovers) rmSync(home, { recursive: true, force: true });
});

/**
 * Spawns `executable` in a fresh data folder ('fresh': empty, so the application opens its
 * onboarding note; 'plain': a plain Markdown note open) and answers { paint, processes }: the
 * milliseconds from spawning to the first paint, and the memory of every process of its tree
 * (memoryKb) `settleMs` after the spawn, or 500 ms after the first paint when `settleMs` is not
 * given. The process is ended and its web and network processes waited for before it answers.
 */
export function startOnce({ executable = binary, env = {}, data = 'fresh', settleMs } = {}) {
  return new Promise((resolveRun, reject) => {
    const home = mkdtempSync(join(tmpdir(), 'kestova-bench-'));
    if (data === 'plain') plainNoteHome(home);
    const started = Date.now();
    const app = spawn(executable, [], {
      env: { ...process.env, ...env, XDG_DATA_HOME: home, XDG_CACHE_HOME: join(home, 'cache'),
             KESTOVA_REPORT_FIRST_PAINT: '1', GSETTINGS_BACKEND: 'memory' },
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    const timer = setTimeout(() => { app.kill('SIGKILL'); reject(new Error(`no first paint within 60 s: ${executable} ${JSON.stringify(env)}`)); }, 60000);
    let out = '';
    let painted = false;
    app.stdout.on('data', (chunk) => {
      out += chunk;
      const match = out.match(/first paint at (\d+) ms/);
      if (!match || painted) return;
      painted = true;
      clearTimeout(timer);
      const paint = Number(match[1]) - started;
      const wait = settleMs === undefined ? 500 : Math.max(0, started + settleMs - Date.now());
      setTimeout(() => {
        const pids = descendants(app.pid);
        const processes = pids.map(memoryKb);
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
      }, wait);
    });
  });
}

/**
 * Runs every configuration `runs` times, runs alternating (every other round in reverse, so
 * that each follows the others equally often and a change in the machine's load weighs on all
 * alike); answers the results per configuration. A configuration is { label, ...startOnce options }.
 */
export async function alternate(configurations, runs) {
  const results = configurations.map(() => []);
  for (let i = 0; i < runs; i++) {
    const order = [...configurations.keys()];
    if (i % 2 === 1) order.reverse();
    for (const index of order) results[index].push(await startOnce(configurations[index]));
  }
  return results;
}

export const quantile = (values, q) => [...values].sort((a, b) => a - b)[Math.floor((values.length - 1) * q)];
export const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
export const range = (values) => `${Math.round(Math.min(...values))}–${Math.round(Math.max(...values))}`;
export const mb = (kb) => Math.round(kb / 1024);

/**
 * The page's marks of repeated runs (each run's `[name, ms after its start]` pairs) as lines:
 * each mark's median time of its last occurrence (and of its first, when it recurs, as the parts
 * of a long note do), in the order of the medians.
 */
export function phaseTable(openings) {
  const byName = new Map();
  for (const marks of openings) {
    const seen = new Map();
    for (const [name, at] of marks) {
      const entry = seen.get(name) ?? { first: at, last: at, count: 0 };
      entry.last = at;
      entry.count += 1;
      seen.set(name, entry);
    }
    for (const [name, entry] of seen) {
      const all = byName.get(name) ?? { first: [], last: [], count: [] };
      all.first.push(entry.first);
      all.last.push(entry.last);
      all.count.push(entry.count);
      byName.set(name, all);
    }
  }
  return [...byName]
    .map(([name, all]) => ({ name, first: median(all.first), last: median(all.last), count: median(all.count) }))
    .sort((a, b) => a.last - b.last)
    .map(({ name, first, last, count }) =>
      `    ${name.padEnd(24)} ${count > 1 ? `${first.toFixed(0)}..${last.toFixed(0)} ms ×${count}` : `${last.toFixed(0)} ms`}`)
    .join('\n');
}
