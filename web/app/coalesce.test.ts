import { describe, expect, it } from 'vitest';
import { coalescedRuns } from './coalesce';

/** A task whose runs are ended by hand; `runs` lists each run's argument as it starts. */
function harness() {
  const runs: string[][] = [];
  const ends: Array<(error?: Error) => void> = [];
  const coalesced = coalescedRuns<string[]>(
    (arg) => {
      runs.push(arg);
      return new Promise<void>((resolve, reject) => ends.push((error) => (error ? reject(error) : resolve())));
    },
    (a, b) => [...a, ...b],
  );
  const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
  return { coalesced, runs, ends, flush };
}

describe('coalesced runs', () => {
  it('runs at once when idle, and once more for every request made while a run is under way', async () => {
    const { coalesced, runs, ends, flush } = harness();
    const done: string[] = [];
    const first = coalesced.run(['a']).then(() => done.push('a'));
    const burst = ['b', 'c', 'd'].map((name) => coalesced.run([name]).then(() => done.push(name)));
    expect(runs).toEqual([['a']]);
    ends[0]!();
    await first;
    await flush();
    // The burst waited for a run that started after it: one, with every request's argument.
    expect(runs).toEqual([['a'], ['b', 'c', 'd']]);
    expect(done).toEqual(['a']);
    ends[1]!();
    await Promise.all(burst);
    expect(done).toEqual(['a', 'b', 'c', 'd']);
  });

  it.each([
    ['a run that started after the stamp and finished serves it at once', (c: ReturnType<typeof harness>) => c.ends[0]!(), 1],
    ['a run under way that started after the stamp serves it', () => {}, 1],
  ])('%s', async (_name, between, count) => {
    const c = harness();
    const stamp = c.coalesced.stamp();
    const running = c.coalesced.run(['x']);
    between(c);
    const served = c.coalesced.run([], stamp);
    c.ends[0]!();
    await Promise.all([running, served]);
    expect(c.runs).toHaveLength(count);
  });

  it('does not serve a stamp with a run that started before it', async () => {
    const { coalesced, runs, ends, flush } = harness();
    const running = coalesced.run(['x']);
    const stamp = coalesced.stamp();
    let served = false;
    const request = coalesced.run([], stamp).then(() => (served = true));
    ends[0]!();
    await running;
    await flush();
    expect([runs.length, served]).toEqual([2, false]);
    ends[1]!();
    await request;
    expect(served).toBe(true);
  });

  it('hands a failure to the requests its run served, and runs again for the next one', async () => {
    const { coalesced, runs, ends, flush } = harness();
    const stamp = coalesced.stamp();
    const failed = coalesced.run(['x']);
    ends[0]!(new Error('no trees'));
    await expect(failed).rejects.toThrow('no trees');
    // A failed run serves nobody afterwards.
    const again = coalesced.run([], stamp);
    await flush();
    expect(runs).toHaveLength(2);
    ends[1]!();
    await again;
  });
});
