/**
 * The page's own recent writes, by note path, so that the echo of a write ("notes:note-file-changed"
 * arriving after our own `writeFile`) is recognised and not taken for an outside change.
 * Each path keeps at most four entries, each alive for five seconds after its write.
 */

export const OWN_WRITE_LIFETIME_MS = 5000;
const ENTRIES_PER_PATH = 4;

interface OwnWrite {
  content: string;
  expiresAt: number;
}

export class RecentOwnWrites {
  private readonly byPath = new Map<string, OwnWrite[]>();

  /** Records that `content` was (or is being) written to `path` at `now`. */
  record(path: string, content: string, now: number): void {
    const kept = (this.byPath.get(path) ?? []).filter((entry) => entry.expiresAt > now && entry.content !== content);
    kept.push({ content, expiresAt: now + OWN_WRITE_LIFETIME_MS });
    this.byPath.set(path, kept.slice(-ENTRIES_PER_PATH));
  }

  /** True when `content` is one of the unexpired writes of `path`; expired entries are dropped. */
  matches(path: string, content: string, now: number): boolean {
    const entries = this.byPath.get(path);
    if (!entries) return false;
    const alive = entries.filter((entry) => entry.expiresAt > now);
    if (alive.length === 0) this.byPath.delete(path);
    else this.byPath.set(path, alive);
    return alive.some((entry) => entry.content === content);
  }
}
