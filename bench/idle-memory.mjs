// Idle-memory benchmark: the proportional set size (PSS, from /proc/PID/smaps_rollup) of the
// application's processes (the shell and its WebKit web and network processes: the whole
// process tree), 8 s after it was spawned, against the bare WebKitGTK page of bench/bare_page.cc
// (a static page in a window of the same size, WebKit's defaults, the same renderer), measured
// alike in the same run, runs alternating.
//
//   node bench/idle-memory.mjs [runs] [seconds]   (needs DISPLAY and a built app; e.g. under xvfb-run -a)
//
// `seconds` (default 8) moves the moment of the measurement; the goal is set for 8. Later, WebKit's
// compiler and collector threads have ended and their memory with them (seen at 20 s).
//
// The application starts on two data folders: one whose open note is plain Markdown, and a
// fresh one (its onboarding note holds a Mermaid diagram). Prints the medians and ranges (of
// `runs` runs, default 3) and each ratio of medians; goal at most 1.3×. Exits with 1 when a goal
// is missed. PSS shares each library page among every process on the machine that maps it, so
// WebKit programs running meanwhile elsewhere lower both figures by chance, and the private pages
// (USS) too (a library page mapped by one process alone is private to it). The anonymous memory
// (heaps, the script engine's and the page's data), which they do not move, is printed beside
// them with its ratio and split per process: it tells a change of the application's own memory
// from a change of what else runs.
import { alternate, barePage, binary, mb, median, range } from './launch.mjs';

const runs = Number(process.argv[2] ?? 3);
const SETTLE_MS = Number(process.argv[3] ?? 8) * 1000;
const GOAL = 1.3;

const configurations = [
  { label: 'bare WebKitGTK page', executable: barePage, settleMs: SETTLE_MS },
  { label: 'application, plain note open', executable: binary, data: 'plain', settleMs: SETTLE_MS },
  { label: 'application, fresh data folder (onboarding note)', executable: binary, data: 'fresh', settleMs: SETTLE_MS },
];
const results = await alternate(configurations, runs);
const sum = (field) => results.map((runsOf) => runsOf.map((r) => r.processes.reduce((s, p) => s + p[field], 0)));
const [pss, uss, anon] = [sum('pss'), sum('uss'), sum('anon')];
const bare = median(pss[0]);
let missed = false;
console.log(`idle PSS ${SETTLE_MS / 1000} s after start (median of ${runs}, range), against the bare page`);
for (const [index, { label }] of configurations.entries()) {
  const split = results[index].at(-1).processes.map((p) => `${p.name} ${mb(p.pss)}`).join(' / ');
  let line = `  ${label}: ${mb(median(pss[index]))} MB (${range(pss[index].map(mb))}; e.g. ${split})`;
  if (index > 0) {
    const ratio = median(pss[index]) / bare;
    missed ||= ratio > GOAL;
    line += `: ${ratio.toFixed(2)}× (goal at most ${GOAL}×${ratio > GOAL ? ', MISSED' : ''})`;
  }
  line += `; private pages (USS) ${mb(median(uss[index]))} MB`;
  if (index > 0) line += ` (${(median(uss[index]) / median(uss[0])).toFixed(2)}×)`;
  const anonSplit = results[index].at(-1).processes.map((p) => mb(p.anon)).join(' / ');
  line += `; anonymous ${mb(median(anon[index]))} MB (${range(anon[index].map(mb))}; e.g. ${anonSplit})`;
  if (index > 0) line += ` (${(median(anon[index]) / median(anon[0])).toFixed(2)}×)`;
  console.log(line);
}
process.exitCode = missed ? 1 : 0;
