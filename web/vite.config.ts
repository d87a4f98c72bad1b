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

// The shell serves dist/ from its own custom-scheme origin, so every reference in the built page
// must stay relative.
export default defineConfig({
  base: './',
  plugins: [latin1Scripts],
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
    // The style sheet's own tests read it as text.
    css: { include: [/app\/styles\/.*\.css/] },
  },
});
