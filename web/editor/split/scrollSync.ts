/**
 * Scroll synchronisation of the split view, without the DOM: the two panes scroll to the same
 * relative position, and a pane's scroll that the program caused (following the other pane, or
 * content being replaced) does not bounce back.
 */

export type SplitPane = 'source' | 'rendered';

/** What a pane reports about its scroll state. */
export interface ScrollMetrics {
  scrollTop: number;
  scrollHeight: number;
  clientHeight: number;
}

/** Where `target` should scroll to follow `source`, or null when it is already there (within 0.5 px). */
export function followingScrollTop(source: ScrollMetrics, target: ScrollMetrics): number | null {
  const sourceRange = source.scrollHeight - source.clientHeight;
  const ratio = sourceRange > 0 ? source.scrollTop / sourceRange : 0;
  const targetRange = target.scrollHeight - target.clientHeight;
  const top = targetRange > 0 ? ratio * targetRange : 0;
  return Math.abs(target.scrollTop - top) <= 0.5 ? null : top;
}

const other = (pane: SplitPane): SplitPane => (pane === 'source' ? 'rendered' : 'source');

/**
 * The memory of one split view: per pane, the last position the program set and the newest
 * "content being replaced" mark. A new render starts a new instance.
 */
export class ScrollSync {
  private readonly targets = new Map<SplitPane, number>();
  private readonly replacing = new Map<SplitPane, number>();
  private counter = 0;

  /** Marks `pane` as having its content replaced; returns the token that clears this mark only. */
  markReplacing(pane: SplitPane): number {
    this.counter += 1;
    this.replacing.set(pane, this.counter);
    return this.counter;
  }

  /** Clears the mark when `token` is still the newest one; returns whether it was. */
  clearReplacing(pane: SplitPane, token: number): boolean {
    if (this.replacing.get(pane) !== token) return false;
    this.replacing.delete(pane);
    return true;
  }

  isNewestMark(pane: SplitPane, token: number): boolean {
    return this.replacing.get(pane) === token;
  }

  /**
   * A scroll event of `pane`: returns the pane to move and where, or null when the scroll was the
   * program's own or the other pane is already in place. `apply` sets the position and returns
   * where the pane actually went, which is remembered as the program's.
   */
  onScroll(
    pane: SplitPane,
    metrics: Record<SplitPane, ScrollMetrics>,
    apply: (pane: SplitPane, top: number) => number,
  ): void {
    if (this.replacing.has(pane)) {
      this.targets.delete(pane);
      return;
    }
    const own = this.targets.get(pane);
    if (own !== undefined) {
      this.targets.delete(pane);
      if (Math.abs(metrics[pane].scrollTop - own) <= 1) return;
    }
    this.align(other(pane), metrics[pane], metrics[other(pane)], apply);
  }

  /** Brings `target` to the relative position of the other pane (after content was replaced). */
  align(
    target: SplitPane,
    source: ScrollMetrics,
    targetMetrics: ScrollMetrics,
    apply: (pane: SplitPane, top: number) => number,
  ): void {
    const top = followingScrollTop(source, targetMetrics);
    if (top === null) return;
    this.targets.set(target, top);
    this.targets.set(target, apply(target, top));
  }
}
