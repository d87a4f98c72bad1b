/** Fixtures the editor's Markdown tests share. Used by the unit tests only. */
import { readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';

/** Every `.md` file below `folder`, sorted by path. */
export function markdownFiles(folder: string): string[] {
  return readdirSync(folder)
    .flatMap((name) => {
      const path = join(folder, name);
      if (statSync(path).isDirectory()) return markdownFiles(path);
      return name.endsWith('.md') ? [path] : [];
    })
    .sort();
}

/** A small deterministic generator, so that a failure can be replayed. */
export function seededRandom(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state * 1664525 + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
}
