// Runs every journey under one private X display (Xvfb) with a small window manager (openbox),
// so that windows are managed and take the focus as on a desktop. Prints the test output, then
// a line "e2e failed: name (file:line: error)" per failed test and one line "e2e: N passed, N
// failed, N skipped", which scripts/test-all reads.
import { spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { failedTests } from './tap.mjs';

const here = dirname(fileURLToPath(import.meta.url));

function startXvfb() {
  return new Promise((resolve, reject) => {
    // No auto-repeat (-r): on a busy machine xdotool can be held up between a key's press and its
    // release for longer than the repeat delay, and the key then arrives twice or more.
    const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1200x24', '-nolisten', 'tcp', '-r'], {
      stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
    });
    let text = '';
    // A machine with every core busy can take many seconds to start it.
    const timer = setTimeout(() => reject(new Error('Xvfb did not start')), 60000);
    xvfb.stdio[3].on('data', (chunk) => {
      text += chunk.toString();
      if (text.includes('\n')) {
        clearTimeout(timer);
        resolve({ process: xvfb, display: `:${text.trim()}` });
      }
    });
    xvfb.on('error', reject);
    xvfb.on('exit', (code) => reject(new Error(`Xvfb exited with ${code}`)));
  });
}

function summary(tap) {
  const count = (name) => Number((tap.match(new RegExp(`^# ${name} (\\d+)$`, 'm')) ?? [])[1] ?? 0);
  return { passed: count('pass'), failed: count('fail') + count('cancelled'), skipped: count('skipped') };
}

const work = mkdtempSync(join(tmpdir(), 'kestova-e2e-'));
let xvfb;
let windowManager;
let status = 1;
try {
  xvfb = await startXvfb();
  windowManager = spawn('openbox', ['--sm-disable'], {
    env: { ...process.env, DISPLAY: xvfb.display, HOME: work, XDG_CONFIG_HOME: join(work, 'config') },
    stdio: 'ignore',
  });
  await new Promise((r) => setTimeout(r, 300));

  const journeys = readdirSync(join(here, 'journeys'))
    .filter((name) => name.endsWith('.test.mjs'))
    // Names given on the command line ("board", "drops") narrow the run to those journeys.
    .filter((name) => process.argv.length <= 2 || process.argv.slice(2).some((only) => name.startsWith(only)))
    .sort()
    .map((name) => join(here, 'journeys', name));
  // Under Xvfb the page's compositor draws with Mesa's software GL, whose rasteriser crashed the
  // page's process now and then on a busy machine (a platform fault the journeys cannot outlive:
  // WebDriver ends the session). The journeys check what the page does, not its pixels, so they
  // draw without compositing; WebDriver's own screenshots hang that way, so a run that saves them
  // keeps it.
  const drawing = process.env.KESTOVA_E2E_SCREENSHOTS ? {} : { WEBKIT_DISABLE_COMPOSITING_MODE: '1' };
  const tapFile = join(work, 'report.tap');
  const runner = spawn(
    process.execPath,
    ['--test', '--test-concurrency=1', '--test-reporter=spec', '--test-reporter-destination=stdout',
     '--test-reporter=tap', `--test-reporter-destination=${tapFile}`, ...journeys],
    { env: { ...process.env, ...drawing, DISPLAY: xvfb.display, KESTOVA_E2E_WORK: work }, stdio: 'inherit' },
  );
  const code = await new Promise((resolve) => runner.on('exit', (c) => resolve(c ?? 1)));
  let counts = { passed: 0, failed: 1, skipped: 0 };
  try {
    const tap = readFileSync(tapFile, 'utf8');
    counts = summary(tap);
    if (code !== 0 && counts.failed === 0) counts.failed = 1;
    // One line per failed test (a journey and the step in it), which scripts/test-all repeats
    // beside the totals, where a log cut to its end still shows them.
    for (const { name, why } of failedTests(tap)) {
      if (!/ # TODO\b/.test(name)) console.log(`e2e failed: ${name}${why ? ` (${why})` : ''}`);
    }
  } catch {
    // no report: the run itself failed, counted as one failure
  }
  console.log(`e2e: ${counts.passed} passed, ${counts.failed} failed, ${counts.skipped} skipped`);
  status = counts.failed === 0 ? 0 : 1;
} catch (error) {
  console.error(`e2e: ${error.message}`);
  console.log('e2e: 0 passed, 1 failed, 0 skipped');
} finally {
  windowManager?.kill('SIGTERM');
  xvfb?.process.kill('SIGTERM');
  rmSync(work, { recursive: true, force: true });
}
process.exit(status);
