import { defineConfig } from 'vitest/config';

// The shell serves dist/ from its own custom-scheme origin, so every reference in the built page
// must stay relative.
export default defineConfig({
  base: './',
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
