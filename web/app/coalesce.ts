/**
 * Runs of one task shared by a burst of requests (the folder trees read again for each of many
 * notes added at once):
 *
 * ```
 * request ─▶ a run started after it is under way ─▶ that run
 *         ─▶ none is running                      ─▶ a run starts now
 *         ─▶ an older run is under way            ─▶ the next run, which starts when it ends and
 *                                                    which every request made meanwhile joins
 *                                                    (their arguments merged)
 * ```
 *
 * Each request is so served by a run that started after it was made, and at most one run waits
 * behind the running one. A request may be stamped when its change was seen and made later
 * (`stamp`, then `run(arg, stamp)`): a run that started after the stamp and has finished serves it
 * at once, whatever that run's argument was, so stamp only requests that any run serves.
 */
export interface CoalescedRuns<A> {
  /** Marks a change seen now, for a request made later. */
  stamp(): number;
  /** Resolves once a run that started after the request (or `stamp`) has finished; rejects with its failure. */
  run(arg: A, stamp?: number): Promise<void>;
}

export function coalescedRuns<A>(task: (arg: A) => Promise<void>, merge: (a: A, b: A) => A): CoalescedRuns<A> {
  let stamps = 0;
  /** Stamps up to this one are served by a run that finished. */
  let served = 0;
  let running: { from: number; done: Promise<void> } | null = null;
  let next: { arg: A; done: Promise<void>; settle: (run: Promise<void>) => void } | null = null;

  function start(arg: A): Promise<void> {
    const from = stamps;
    const done = (async () => task(arg))();
    running = { from, done };
    const finish = () => {
      running = null;
      const waiting = next;
      next = null;
      if (waiting) waiting.settle(start(waiting.arg));
    };
    done.then(
      () => {
        served = Math.max(served, from);
        finish();
      },
      finish,
    );
    return done;
  }

  return {
    stamp: () => ++stamps,
    run(arg, stamp = ++stamps) {
      if (served >= stamp) return Promise.resolve();
      if (!running) return start(arg);
      if (running.from >= stamp) return running.done;
      if (next) {
        next.arg = merge(next.arg, arg);
        return next.done;
      }
      let settle!: (run: Promise<void>) => void;
      const done = new Promise<void>((resolve, reject) => (settle = (run) => run.then(resolve, reject)));
      next = { arg, done, settle };
      return done;
    },
  };
}
