import { vi } from 'vitest';

// `vi.waitFor` gives up after one second by default: a suite sharing a busy machine with the
// native builds and the journeys can take longer than that to reach a state it waits for. The
// waits are for conditions, not for speed (the benchmarks measure speed), so they get the same
// room as a test; a test that asks for its own time keeps it.
const waitFor = vi.waitFor;
const room = { timeout: 30_000 };
vi.waitFor = ((callback, options) =>
  waitFor(
    callback,
    typeof options === 'number' ? { ...room, timeout: options } : { ...room, ...options },
  )) as typeof vi.waitFor;
