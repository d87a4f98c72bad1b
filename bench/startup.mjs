// Start-up benchmark: time from spawning the application to its first painted frame (two
// animation frames after the page's document was parsed, reported by the bridge), and the memory
// of the application with its web and network processes just after that.
//
//   node bench/startup.mjs [runs]            (needs DISPLAY; e.g. under xvfb-run -a)
//
// Each configuration runs `runs` times (default 5) in a fresh XDG_DATA_HOME; medians and ranges
// are printed. Configurations: WebKit's DMABUF renderer on (WEBKIT_DISABLE_DMABUF_RENDERER=0) and
// off (=1); without the variable the shell chooses (see choose_renderer in src/shell/gtk); and
// the bare WebKitGTK page of bench/bare_page.cc (a static page, WebKit's defaults), the baseline
// the application as the shell chooses is divided by.
// With KESTOVA_BASELINE_BINARY set, it compares that executable with this one instead (both as
// the shell chooses, runs alternating), e.g. a build of the branch a change started from, on two
// data folders: a fresh one, which opens the onboarding note (it holds a Mermaid diagram, whose
// renderer loads right after the first paint), and one whose open note is plain Markdown.
import { resolve } from 'node:path';
import { alternate, barePage, binary, mb, median, quantile, range } from './launch.mjs';

const runs = Number(process.argv[2] ?? 5);

const baseline = process.env.KESTOVA_BASELINE_BINARY ? resolve(process.env.KESTOVA_BASELINE_BINARY) : null;
const configurations = baseline
  ? [
      { label: 'baseline, onboarding note', executable: baseline, data: 'fresh' },
      { label: 'this build, onboarding note', executable: binary, data: 'fresh' },
      { label: 'baseline, plain note', executable: baseline, data: 'plain' },
      { label: 'this build, plain note', executable: binary, data: 'plain' },
    ]
  : [
      { label: 'DMABUF renderer on', env: { WEBKIT_DISABLE_DMABUF_RENDERER: '0' } },
      { label: 'DMABUF renderer off', env: { WEBKIT_DISABLE_DMABUF_RENDERER: '1' } },
      { label: 'as the shell chooses' },
      { label: 'bare WebKitGTK page', executable: barePage },
    ];
const results = await alternate(configurations, runs);
for (const [index, { label }] of configurations.entries()) {
  const paints = results[index].map((r) => r.paint);
  const rss = results[index].map((r) => mb(r.processes.reduce((s, p) => s + p.rss, 0)));
  const pss = results[index].map((r) => mb(r.processes.reduce((s, p) => s + p.pss, 0)));
  const split = results[index][0].processes.map((p) => `${p.name} ${mb(p.rss)}`).join(' / ');
  console.log(`${label}: first paint median ${median(paints)} ms, lower quartile ${quantile(paints, 0.25)} ms (${range(paints)}); ` +
              `RSS ${median(rss)} MB (${range(rss)}); PSS ${median(pss)} MB (${range(pss)}); e.g. ${split}`);
}
// On a machine busy with other work the spread is wide; the lower quartile, which the slow
// outliers do not move, is printed beside the median.
const paints = (label) => results[configurations.findIndex((c) => c.label === label)].map((r) => r.paint);
const percent = (ratio) => `${ratio.toFixed(3)} (${ratio >= 1 ? '+' : ''}${((ratio - 1) * 100).toFixed(1)} %)`;
if (baseline) {
  for (const data of ['onboarding note', 'plain note']) {
    const [mine, theirs] = [paints(`this build, ${data}`), paints(`baseline, ${data}`)];
    console.log(`${data}: this build / baseline: median ${percent(median(mine) / median(theirs))}, ` +
                `lower quartile ${percent(quantile(mine, 0.25) / quantile(theirs, 0.25))}`);
  }
} else {
  const [mine, bare] = [paints('as the shell chooses'), paints('bare WebKitGTK page')];
  console.log(`first paint, application as the shell chooses / bare WebKitGTK page: median ` +
              `${(median(mine) / median(bare)).toFixed(2)}×, lower quartile ${(quantile(mine, 0.25) / quantile(bare, 0.25)).toFixed(2)}× ` +
              '(no goal: the application must not paint later than before a change; compare builds with KESTOVA_BASELINE_BINARY)');
}
