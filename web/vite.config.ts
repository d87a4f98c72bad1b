import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';

// The shell serves dist/ from its own custom-scheme origin, so every reference in the built page
// must stay relative.
export default defineConfig({
  base: './',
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
