import { fileURLToPath } from 'node:url';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';

/**
 * Warns of a script chunk that holds a character beyond Latin-1 even so (tagged templates keep
 * their text as written): WebKit would keep that whole chunk as 16-bit text. Write such a
 * character as an escape (`\u2022`) in the source.
 */
const latin1Scripts: Plugin = {
  name: 'latin1-scripts',
  generateBundle(_options, bundle) {
    for (const file of Object.values(bundle)) {
      if (file.type !== 'chunk') continue;
      const at = file.code.search(/[^\u0000-\u00ff]/);
      if (at >= 0) this.warn(`${file.fileName} holds a character beyond Latin-1: ${JSON.stringify(file.code.slice(Math.max(0, at - 40), at + 10))}`);
    }
  },
};

/**
 * Changes to the code of the Markdown reader's libraries, made as their files are bundled (and as
 * the tests load them), where a library spends time on a long note that its result does not need.
 * Each patch rewrites an exact piece of code of the pinned versions (package-lock.json) and leaves
 * what the library answers as it was, value for value. When a piece is not found exactly as often
 * as it should be (the library changed), the build stops: look at the new code and redo or drop
 * the patch. A patch rewrites the same pieces in each of a package's builds.
 */
export interface LibraryPatch {
  /** The files it applies to, as paths under node_modules/ (the production and development builds). */
  files: readonly string[];
  edits: ReadonlyArray<{
    /** The piece of code (a global pattern, so that both builds' layouts match). */
    find: RegExp;
    /** How many times each file holds the piece. */
    count: number;
    replace: string;
  }>;
}

export const LIBRARY_PATCHES: readonly LibraryPatch[] = [
  // The syntax tree builder hands each handler of the reader's events a fresh copy of its whole
  // context with the event's own `sliceSerialize`: one object of nine fields for each of the
  // 23 000 events of a 40 KB note, made only to be thrown away. Handlers run one at a time and
  // keep nothing of the context for later, so one context whose `sliceSerialize` is set before
  // each call serves them all.
  {
    files: ['mdast-util-from-markdown/lib/index.js', 'mdast-util-from-markdown/dev/lib/index.js'],
    edits: [
      {
        find: /\{\s*\.\.\.context,\s*sliceSerialize: events\[index\]\[2\]\.sliceSerialize\s*\}/g,
        count: 3,
        replace: '(context.sliceSerialize = events[index][2].sliceSerialize, context)',
      },
    ],
  },
  // Each pass that reads the content inside blocks copies all the note's events into a buffer,
  // and at its end out of the buffer into a new array and from that into the list of events, in
  // argument lists of ten thousand: about a tenth of the time a long note takes to read. The
  // buffer works on the list itself instead (nothing else reads the list during the pass), and
  // its end moves the buffer's right part back onto the list, which leaves it in order.
  {
    files: ['micromark-util-subtokenize/index.js', 'micromark-util-subtokenize/dev/index.js'],
    edits: [
      {
        find: /const events = new SpliceBuffer\(eventsArray\);?/g,
        count: 1,
        replace: 'const events = new SpliceBuffer(); events.left = eventsArray;',
      },
      {
        find: /splice\(eventsArray, 0, Number\.POSITIVE_INFINITY, events\.slice\(0\)\);?/g,
        count: 1,
        replace: 'events.setCursor(Number.POSITIVE_INFINITY);',
      },
    ],
  },
  // The same passes keep where each read block's events end (to jump over them) in plain objects
  // keyed by index, which grow into dictionaries of thousands of keys looked up at every event,
  // and merge each block's into the pass's own. Maps keyed by the same numbers serve the same.
  {
    files: ['micromark-util-subtokenize/index.js', 'micromark-util-subtokenize/dev/index.js'],
    edits: [
      { find: /const jumps = \{\};?/g, count: 1, replace: 'const jumps = new Map();' },
      { find: /while \(index in jumps\) \{\s*index = jumps\[index\];?\s*\}/g, count: 1, replace: 'while (jumps.has(index)) index = jumps.get(index);' },
      {
        find: /Object\.assign\(jumps, subcontent\(events, index\)\);?\s*index = jumps\[index\];?/g,
        count: 1,
        replace: 'for (const [from, to] of subcontent(events, index)) jumps.set(from, to); index = jumps.get(index);',
      },
      { find: /const gaps = \{\};?/g, count: 1, replace: 'const gaps = new Map();' },
      {
        find: /gaps\[adjust \+ jumps\[index\]\[0\]\] = adjust \+ jumps\[index\]\[1\];?/g,
        count: 1,
        replace: 'gaps.set(adjust + jumps[index][0], adjust + jumps[index][1]);',
      },
    ],
  },
];

/** `code` of `file` (a path under node_modules/) with `patch` applied; throws if a piece is not found as often as it should be. */
export function applyLibraryPatch(patch: LibraryPatch, file: string, code: string): string {
  return patch.edits.reduce((patched, edit) => {
    const found = patched.match(edit.find)?.length ?? 0;
    if (found !== edit.count) {
      throw new Error(`${file}: the patched code ${edit.find} occurs ${found} times, not ${edit.count}; the library changed, so look at the patch again`);
    }
    return patched.replace(edit.find, edit.replace);
  }, code);
}

/** The patches for a module id (a path, perhaps with a query), each with the file it names. */
function patchesOf(id: string): Array<{ patch: LibraryPatch; file: string }> {
  const path = id.split('?')[0]!.replaceAll('\\', '/');
  return LIBRARY_PATCHES.flatMap((patch) => {
    const file = patch.files.find((candidate) => path.endsWith(`/node_modules/${candidate}`));
    return file ? [{ patch, file }] : [];
  });
}

/**
 * The plug-in that applies the patches. A production build fails when one of them met none of its
 * files (a library moved its code), as it does when a file does not hold the piece.
 */
export function libraryPatches(): Plugin {
  const applied = new Set<LibraryPatch>();
  let building = false;
  return {
    name: 'library-patches',
    enforce: 'pre',
    configResolved(config) {
      building = config.command === 'build';
    },
    transform(code, id) {
      const found = patchesOf(id);
      if (found.length === 0) return null;
      try {
        const patched = found.reduce((text, { patch, file }) => applyLibraryPatch(patch, file, text), code);
        for (const { patch } of found) applied.add(patch);
        return { code: patched, map: null };
      } catch (error) {
        this.error((error as Error).message);
      }
    },
    buildEnd(error) {
      if (!building || error) return;
      const missed = LIBRARY_PATCHES.filter((patch) => !applied.has(patch));
      if (missed.length > 0) this.error(`No file met for the library patches of ${missed.map((patch) => patch.files[0]).join(', ')}`);
    },
  };
}

// The shell serves dist/ from its own custom-scheme origin, so every reference in the built page
// must stay relative.
export default defineConfig({
  base: './',
  plugins: [latin1Scripts, libraryPatches()],
  resolve: {
    // The app icon pictures live beside the back end, which carries them too.
    alias: [
      { find: '@app-icons', replacement: fileURLToPath(new URL('../src/app/icons', import.meta.url)) },
      // The Graphviz layout engine as a classic script (it defines the global `Viz` that PlantUML
      // uses too); the package exports only its module build.
      {
        find: /^@viz-global-script(\?.*)?$/,
        replacement: `${fileURLToPath(new URL('./node_modules/@viz-js/viz/dist/viz-global.js', import.meta.url))}$1`,
      },
    ],
  },
  build: {
    target: 'es2022',
    outDir: 'dist',
    emptyOutDir: true,
    // WebKit decodes a script to 8-bit text only when every character fits in Latin-1, else to
    // 16-bit text, twice the size: with the page's own tables (translations, icons) as they are
    // written, the web process held about 2.4 MB more 8 s after start. So they become escapes.
    rolldownOptions: { output: { charset: 'ascii' } },
  },
  test: {
    environment: 'happy-dom',
    include: ['**/*.test.ts'],
    exclude: ['node_modules/**', 'dist/**'],
    restoreMocks: true,
    // The suites share the machine with the native builds and the journeys; the corpus round
    // trips take seconds there. Speed is measured by the benchmarks, so a slow machine must not
    // fail a test.
    testTimeout: 60_000,
    hookTimeout: 60_000,
    setupFiles: ['./vitest.setup.ts'],
    // The style sheet's own tests read it as text.
    css: { include: [/app\/styles\/.*\.css/] },
    // The patched libraries (LIBRARY_PATCHES above) go through the plug-ins, and so does every library
    // between the page and them, and every Markdown library the page compares with theirs (the
    // syntax gates find constructs by identity): one left to Node would load a second copy.
    server: { deps: { inline: [/node_modules\/(@milkdown\/|remark-|mdast-util-|micromark)/] } },
  },
});
