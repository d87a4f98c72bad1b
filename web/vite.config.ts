import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';

// The shell serves dist/ from its own custom-scheme origin, so every reference in the built page
// must stay relative.
export default defineConfig({
  base: './',
  resolve: {
    // The app icon pictures live beside the back end, which carries them too.
    alias: { '@app-icons': fileURLToPath(new URL('../src/app/icons', import.meta.url)) },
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
    // The style sheet's own tests read it as text.
    css: { include: [/app\/styles\/.*\.css/] },
  },
});
