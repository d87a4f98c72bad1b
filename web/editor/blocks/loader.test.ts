import { afterEach, describe, expect, it, vi } from 'vitest';
import { retryingLoader, serialQueue, withTimeout } from './loader';

afterEach(() => vi.useRealTimers());

describe('retryingLoader', () => {
  it('loads once while it succeeds and again after a failure', async () => {
    const load = vi.fn<() => Promise<string>>().mockRejectedValueOnce(new Error('offline')).mockResolvedValue('library');
    const get = retryingLoader(load);
    await expect(get()).rejects.toThrow('offline');
    await expect(get()).resolves.toBe('library');
    await expect(get()).resolves.toBe('library');
    expect(load).toHaveBeenCalledTimes(2);
  });

  it('shares one pending load between callers', async () => {
    const load = vi.fn(() => Promise.resolve(1));
    const get = retryingLoader(load);
    await Promise.all([get(), get(), get()]);
    expect(load).toHaveBeenCalledTimes(1);
  });
});

describe('withTimeout', () => {
  it('fails with the message when the work is too slow, and passes a quick answer through', async () => {
    vi.useFakeTimers();
    const slow = withTimeout(new Promise(() => {}), 5000, 'Diagram rendering timed out.');
    const expectation = expect(slow).rejects.toThrow('Diagram rendering timed out.');
    await vi.advanceTimersByTimeAsync(5000);
    await expectation;
    await expect(withTimeout(Promise.resolve('svg'), 5000, 'late')).resolves.toBe('svg');
  });
});

describe('serialQueue', () => {
  it('never runs two tasks at once and keeps going after a failure', async () => {
    const queue = serialQueue();
    const log: string[] = [];
    let running = 0;
    const task = (name: string, fail = false) => async () => {
      running += 1;
      expect(running).toBe(1);
      log.push(`start ${name}`);
      await new Promise((resolve) => setTimeout(resolve, 1));
      log.push(`end ${name}`);
      running -= 1;
      if (fail) throw new Error(name);
      return name;
    };
    const results = await Promise.allSettled([queue(task('a', true)), queue(task('b')), queue(task('c'))]);
    expect(results.map((result) => result.status)).toEqual(['rejected', 'fulfilled', 'fulfilled']);
    expect(log).toEqual(['start a', 'end a', 'start b', 'end b', 'start c', 'end c']);
  });
});
