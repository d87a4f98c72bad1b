// Reads the test runner's TAP report for the summary lines of run.mjs.

/**
 * The failed tests of a TAP report, each with where and why it failed in one short line (its
 * location and the start of its error), so that a log cut to its end still says what went wrong.
 */
export function failedTests(tap) {
  const lines = tap.split('\n');
  const failed = [];
  for (let i = 0; i < lines.length; i += 1) {
    const name = /^\s*not ok \d+ - (.*)$/.exec(lines[i])?.[1];
    // A test marked to do fails without failing the run: it names a fault known and open.
    if (name === undefined || /#\s*TODO\b/i.test(name)) continue;
    let location = '';
    let thrownAt;
    const error = [];
    if (/^\s*---$/.test(lines[i + 1] ?? '')) {
      const indent = lines[i + 1].indexOf('-');
      for (let j = i + 2; j < lines.length && !/^\s*\.\.\.$/.test(lines[j]); j += 1) {
        const field = new RegExp(`^ {${indent}}(\\w+): ?(.*)$`).exec(lines[j]);
        if (!field) continue;
        const [, key, value] = field;
        if (key === 'location') location = value.replace(/^'(.*)'$/, '$1').replace(/^.*\/journeys\//, '');
        if (key !== 'error' && key !== 'stack') continue;
        const block = [];
        if (value !== '|-' && value !== '|') {
          block.push(value.replace(/^'(.*)'$/, '$1'));
        } else {
          // The block's lines are indented deeper than its key; blank ones may hold no indent.
          for (let k = j + 1; k < lines.length; k += 1) {
            const start = lines[k].search(/\S/);
            if (start === -1) continue;
            if (start <= indent) break;
            block.push(lines[k].trim());
          }
        }
        if (key === 'error') error.push(...block);
        // The journey's own line that threw says more than the line that declares the test.
        const own = block.map((frame) => /\/journeys\/([^/()\s]+:\d+:\d+)/.exec(frame)?.[1]).find(Boolean);
        if (key === 'stack' && own) thrownAt = own;
      }
    }
    const why = [thrownAt ?? location, error.join(' / ')].filter(Boolean).join(': ');
    failed.push({ name, why: why.length > 400 ? `${why.slice(0, 399)}…` : why });
  }
  return failed;
}
