/**
 * The page's dependency rule, checked on every import of every TypeScript file under web/:
 *
 * ```
 * main.ts ─▶ features (library, editor, board, config, sync) ─▶ app ─▶ ui
 * ```
 * `ui` imports no other page folder; `app` imports no feature; a feature imports `app`, `ui` and
 * its own files, never another feature (features meet through the frame's registry and the page
 * state). And no file reaches itself again through its imports, type-only imports included.
 *
 * The page's entry (everything `main.ts` reaches through imports that stay in the built code) holds
 * none of the heavy libraries: the editor library and the renderers load when first used, so the
 * first paint does not wait for them.
 */
import { describe, expect, it } from 'vitest';

const FEATURES = ['library', 'editor', 'board', 'config', 'sync'];
/** The folders each folder may import from, besides itself. */
const ALLOWED: Record<string, readonly string[]> = {
  ui: [],
  app: ['ui'],
  ...Object.fromEntries(FEATURES.map((feature) => [feature, ['app', 'ui']])),
};
/** Files at the top of web/ that are not part of the page's layers. */
const OUTSIDE_LAYERS = new Set(['vite.config.ts', 'vitest.setup.ts', 'libraryPatches.test.ts', 'imports.test.ts']);

/** Packages (by name or name prefix) that must stay out of the entry. */
const LOADED_ON_FIRST_USE = [
  '@milkdown/',
  'prosemirror-',
  '@codemirror/',
  '@lezer/',
  'micromark',
  'mdast-',
  'remark-',
  'katex',
  'asciimath2tex',
  'mermaid',
  '@plantuml/',
  '@viz-js/',
  '@viz-global-script',
  'vega',
];

type Graph = Map<string, string[]>;

/** The relative specifiers of a module's static and dynamic imports and re-exports. */
export function importSpecifiers(source: string): string[] {
  const pattern = /(?:^|[\s;])(?:import|export)\b[^'"`;]*?\bfrom\s*['"]([^'"]+)['"]|\bimport\s*\(?\s*['"]([^'"]+)['"]/g;
  const found: string[] = [];
  for (const match of source.matchAll(pattern)) {
    const specifier = match[1] ?? match[2];
    if (specifier.startsWith('.')) found.push(specifier);
  }
  return found;
}

/**
 * The specifiers of a module's imports and re-exports that stay in the built code: dynamic imports
 * and `import type` / `export type` are left out (an import of type names only, written without
 * `type`, counts: the check is the stricter for it).
 */
export function staticValueSpecifiers(source: string): string[] {
  const pattern = /(?:^|[\s;])(?:import|export)\b(\s+type\b)?[^'"`;(]*?\bfrom\s*['"]([^'"]+)['"]|(?:^|[\s;])import\s*['"]([^'"]+)['"]/g;
  const found: string[] = [];
  for (const match of source.matchAll(pattern)) {
    if (match[1]) continue;
    found.push(match[2] ?? match[3]);
  }
  return found;
}

/** The heavy packages `entry` reaches through imports that stay in the built code, as "file → package". */
export function heavyEntryImports(sources: Record<string, string>, entry: string): string[] {
  const files = new Set(Object.keys(sources));
  const found: string[] = [];
  const seen = new Set<string>();
  const visit = (file: string) => {
    if (seen.has(file)) return;
    seen.add(file);
    for (const specifier of staticValueSpecifiers(sources[file] ?? '')) {
      if (specifier.startsWith('.')) visit(resolve(file, specifier, files));
      else if (LOADED_ON_FIRST_USE.some((heavy) => specifier.startsWith(heavy))) found.push(`${file} → ${specifier}`);
    }
  };
  visit(entry);
  return found;
}

/** The file `specifier` names from `from` (both relative to web/), or the bare path when unknown. */
function resolve(from: string, specifier: string, files: ReadonlySet<string>): string {
  const parts = from.split('/').slice(0, -1);
  for (const part of specifier.replace(/\?.*$/, '').split('/')) {
    if (part === '..') parts.pop();
    else if (part !== '.') parts.push(part);
  }
  const path = parts.join('/');
  for (const candidate of [path, `${path}.ts`, `${path}/index.ts`]) if (files.has(candidate)) return candidate;
  return path;
}

/** The layer of a file: its top folder, "main" for the composition root, null outside the layers. */
function layerOf(path: string): string | null {
  if (OUTSIDE_LAYERS.has(path)) return null;
  if (path === 'main.ts') return 'main';
  const cut = path.indexOf('/');
  return cut < 0 ? '(top level)' : path.slice(0, cut);
}

/** Every import against the rule, as "from → to: reason". */
export function ruleBreaks(graph: Graph): string[] {
  const breaks: string[] = [];
  for (const [from, targets] of graph) {
    const source = layerOf(from);
    if (source === null || source === 'main') continue;
    if (!(source in ALLOWED)) {
      breaks.push(`${from}: the folder ${source} is not in the page's map`);
      continue;
    }
    for (const to of targets) {
      const target = layerOf(to);
      if (target === source || (target !== null && ALLOWED[source].includes(target))) continue;
      breaks.push(`${from} → ${to}: ${source} may not import ${target ?? to}`);
    }
  }
  return breaks;
}

/** Every circle of imports, each once, as "a → b → a". */
export function circles(graph: Graph): string[] {
  const found: string[] = [];
  const done = new Set<string>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const visit = (file: string) => {
    stack.push(file);
    onStack.add(file);
    for (const next of graph.get(file) ?? []) {
      if (onStack.has(next)) found.push([...stack.slice(stack.indexOf(next)), next].join(' → '));
      else if (!done.has(next)) visit(next);
    }
    stack.pop();
    onStack.delete(file);
    done.add(file);
  };
  for (const file of [...graph.keys()].sort()) if (!done.has(file)) visit(file);
  return found;
}

/** The import graph of the given sources (path relative to web/ → text). */
export function importGraph(sources: Record<string, string>): Graph {
  const files = new Set(Object.keys(sources));
  const graph: Graph = new Map();
  for (const [path, text] of Object.entries(sources)) {
    graph.set(path, importSpecifiers(text).map((specifier) => resolve(path, specifier, files)));
  }
  return graph;
}

function pageSources(): Record<string, string> {
  const modules = import.meta.glob<string>(['./**/*.ts', '!./node_modules/**', '!./dist/**'], {
    query: '?raw',
    import: 'default',
    eager: true,
  });
  return Object.fromEntries(Object.entries(modules).map(([path, text]) => [path.replace(/^\.\//, ''), text]));
}

describe('the page imports', () => {
  const graph = importGraph(pageSources());

  it('are read from every layer', () => {
    const layers = new Set([...graph.keys()].map(layerOf));
    for (const layer of ['main', 'ui', 'app', ...FEATURES]) expect(layers).toContain(layer);
  });

  it('form no circle', () => {
    expect(circles(graph)).toEqual([]);
  });

  it('point one way only', () => {
    expect(ruleBreaks(graph)).toEqual([]);
  });

  it('keep the heavy libraries out of the entry', () => {
    const sources = pageSources();
    expect(Object.keys(sources)).toContain('main.ts');
    expect(heavyEntryImports(sources, 'main.ts')).toEqual([]);
  });

  it.each([
    ['the maths libraries', 'they load with the first maths shown', / → (katex|asciimath2tex)/],
    ['the code highlighter', 'it loads with the first grammar', / → (@lezer\/|@codemirror\/)/],
  ])('keep %s out of the editor chunks (%s)', (_what, _why, library) => {
    const sources = pageSources();
    for (const chunk of ['editor/visual/crepe.ts', 'editor/blocks/visual.ts']) {
      expect(Object.keys(sources)).toContain(chunk);
      expect(heavyEntryImports(sources, chunk).filter((found) => library.test(found))).toEqual([]);
    }
  });
});

describe('the import check', () => {
  it('reads every form of import', () => {
    const source = [
      "import { a } from './a';",
      "import type { B } from '../b';",
      "export { c } from './c';",
      "export type * from './d';",
      "import './e.css';",
      "const f = await import('./f');",
      "import g from 'some-package';",
      'import {',
      '  h,',
      "} from './h';",
    ].join('\n');
    expect(importSpecifiers(source)).toEqual(['./a', '../b', './c', './d', './e.css', './f', './h']);
  });

  it.each([
    ['ui importing the frame', { 'ui/a.ts': "import '../app/b';", 'app/b.ts': '' }],
    ['the frame importing a feature', { 'app/a.ts': "import '../library';", 'library/index.ts': '' }],
    ['a feature importing another', { 'editor/a.ts': "import { x } from '../library/list';", 'library/list.ts': '' }],
    ['a feature importing another by its door', { 'editor/a.ts': "import '../library';", 'library/index.ts': '' }],
    ['a folder outside the map', { 'extras/a.ts': "import '../app/b';", 'app/b.ts': '' }],
  ])('finds %s', (_case, sources) => {
    expect(ruleBreaks(importGraph(sources))).toHaveLength(1);
  });

  it('lets main reach every feature and a feature reach app and ui', () => {
    const sources = {
      'main.ts': "import './library'; import './app/startup';",
      'library/index.ts': "import '../app'; import '../ui/text'; import './list';",
      'library/list.ts': '',
      'app/index.ts': "import '../ui/text';",
      'app/startup.ts': '',
      'ui/text.ts': '',
    };
    expect(ruleBreaks(importGraph(sources))).toEqual([]);
  });

  it('reads which imports stay in the built code', () => {
    const source = [
      "import { a } from './a';",
      "import type { B } from '@milkdown/kit/core';",
      "export type { C } from './c';",
      "export { d } from './d';",
      "import './e.css';",
      "const f = await import('mermaid');",
      "import g from 'katex';",
      'import {',
      '  h,',
      "} from '@milkdown/kit/utils';",
      "const i = () => import('./i');",
    ].join('\n');
    expect(staticValueSpecifiers(source)).toEqual(['./a', './d', './e.css', 'katex', '@milkdown/kit/utils']);
  });

  it.each([
    ['a library imported by a file the entry reaches', { 'main.ts': "import './editor/a';", 'editor/a.ts': "import { Plugin } from '@milkdown/kit/prose/state';" }, 1],
    ['a library re-exported on the way', { 'main.ts': "import { x } from './editor';", 'editor/index.ts': "export { x } from 'katex';" }, 1],
    ['a library loaded on first use', { 'main.ts': "import './editor/a';", 'editor/a.ts': "const load = () => import('./b');", 'editor/b.ts': "import 'mermaid';" }, 0],
    ['types only', { 'main.ts': "import './editor/a';", 'editor/a.ts': "import type { EditorView } from '@milkdown/kit/prose/view';" }, 0],
    [
      'types only, after a comment that speaks of imports',
      { 'main.ts': "import './editor/a';", 'editor/a.ts': "/** Type imports only.\n */\nimport type { EditorView } from '@milkdown/kit/prose/view';" },
      0,
    ],
    ['a light package', { 'main.ts': "import './editor/a';", 'editor/a.ts': "import icon from '@app-icons/app.png';" }, 0],
  ])('finds %s in the entry or not', (_case, sources, count) => {
    expect(heavyEntryImports(sources, 'main.ts')).toHaveLength(count);
  });

  it('finds a circle, type-only imports included', () => {
    const sources = {
      'app/page.ts': "import { render } from './render';",
      'app/render.ts': "import type { Page } from './page';",
      'app/other.ts': "import './page';",
    };
    expect(circles(importGraph(sources))).toEqual(['app/page.ts → app/render.ts → app/page.ts']);
  });
});
