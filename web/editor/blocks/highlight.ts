import type { Language } from '@codemirror/language';
import { escapeHtml } from '../../ui/text';
import { normaliseLanguage } from './families';

/** Syntax highlighting of code-block text into token ranges with the page's token classes. */

export interface Token {
  from: number;
  to: number;
  className: string;
}

/**
 * Each grammar is its own chunk, fetched when a block first needs it: a note with Python code
 * pays for Python alone, and the editor's own start pays for none. The highlighter that reads a
 * grammar's tree comes with the first grammar: a note without code never loads it.
 */
const stream = async (mode: Promise<{ [name: string]: unknown }>, name: string): Promise<Language> => {
  const [{ StreamLanguage }, module] = await Promise.all([import('@codemirror/language'), mode]);
  return StreamLanguage.define(module[name] as Parameters<typeof StreamLanguage.define>[0]);
};
const GRAMMARS: Array<[string[], () => Promise<Language>]> = [
  [['js', 'javascript', 'jsx'], async () => (await import('@codemirror/lang-javascript')).javascript({ jsx: true }).language],
  [['ts', 'typescript'], async () => (await import('@codemirror/lang-javascript')).javascript({ typescript: true }).language],
  [['tsx'], async () => (await import('@codemirror/lang-javascript')).javascript({ typescript: true, jsx: true }).language],
  [['json'], async () => (await import('@codemirror/lang-json')).json().language],
  [['html'], async () => (await import('@codemirror/lang-html')).html().language],
  [['css'], async () => (await import('@codemirror/lang-css')).css().language],
  [['sass'], async () => (await import('@codemirror/lang-sass')).sass({ indented: true }).language],
  [['scss'], async () => (await import('@codemirror/lang-sass')).sass().language],
  [['less'], async () => (await import('@codemirror/lang-less')).less().language],
  [['php'], async () => (await import('@codemirror/lang-php')).php().language],
  [['py', 'python'], async () => (await import('@codemirror/lang-python')).python().language],
  [['rb', 'ruby'], () => stream(import('@codemirror/legacy-modes/mode/ruby'), 'ruby')],
  [['java'], async () => (await import('@codemirror/lang-java')).java().language],
  [['c', 'h', 'cpp', 'c++', 'cc', 'cxx', 'hpp'], async () => (await import('@codemirror/lang-cpp')).cpp().language],
  [['go', 'golang'], async () => (await import('@codemirror/lang-go')).go().language],
  [['rs', 'rust'], async () => (await import('@codemirror/lang-rust')).rust().language],
  [['sql'], async () => (await import('@codemirror/lang-sql')).sql().language],
  [['yaml', 'yml'], async () => (await import('@codemirror/lang-yaml')).yaml().language],
  [['xml'], async () => (await import('@codemirror/lang-xml')).xml().language],
  [['vue'], async () => (await import('@codemirror/lang-vue')).vue().language],
  [['md', 'markdown'], async () => (await import('@codemirror/lang-markdown')).markdown().language],
  [['sh', 'shell', 'bash', 'zsh'], () => stream(import('@codemirror/legacy-modes/mode/shell'), 'shell')],
];
const grammarFactories = new Map(GRAMMARS.flatMap(([names, factory]) => names.map((name) => [name, factory] as const)));
const PLAIN_TEXT = new Set(['', 'text', 'txt', 'plain', 'plaintext']);
/** Built once per language name and kept. */
const grammars = new Map<string, Language>();
/** Loads on their way; a failed one is forgotten so that the next use tries again. */
const loading = new Map<string, Promise<boolean>>();
const loadListeners = new Set<(language: string) => void>();

/** Walks a grammar's tree of `source`, calling `each` with every token range and its classes. */
type Painter = (grammar: Language, source: string, each: (from: number, to: number, classes: string) => void) => void;
/** Set once the highlighter has loaded, which every grammar waits for. */
let painter: Painter | null = null;
let painterLoading: Promise<Painter> | null = null;

function loadPainter(): Promise<Painter> {
  painterLoading ??= import('@lezer/highlight').then(
    ({ highlightTree, tagHighlighter, tags }) => {
      const highlighter = tagHighlighter([
        { tag: [tags.keyword, tags.controlKeyword, tags.definitionKeyword, tags.moduleKeyword], class: 'sh__token--keyword' },
        { tag: [tags.string, tags.special(tags.string), tags.regexp], class: 'sh__token--string' },
        { tag: [tags.comment, tags.lineComment, tags.blockComment, tags.docComment], class: 'sh__token--comment' },
        { tag: [tags.className, tags.typeName, tags.namespace], class: 'sh__token--class' },
        { tag: [tags.propertyName, tags.attributeName, tags.labelName], class: 'sh__token--property' },
        { tag: [tags.number, tags.integer, tags.float, tags.bool, tags.null], class: 'sh__token--entity' },
        { tag: [tags.operator, tags.punctuation, tags.bracket, tags.separator], class: 'sh__token--sign' },
        { tag: tags.variableName, class: 'sh__token--identifier' },
      ]);
      painter = (grammar, source, each) => highlightTree(grammar.parser.parse(source), highlighter, each);
      return painter;
    },
    (error: unknown) => {
      painterLoading = null;
      throw error;
    },
  );
  return painterLoading;
}

/** Whether `language` has a grammar at all (loaded or not). */
export function hasGrammar(language: string): boolean {
  return grammarFactories.has(language);
}

/**
 * Loads the grammar of a normalised language name; true once it is ready, false when the name has
 * none or its chunk could not be loaded. Listeners hear of every grammar that became ready.
 */
export function loadGrammar(language: string): Promise<boolean> {
  if (grammars.has(language)) return Promise.resolve(true);
  const factory = grammarFactories.get(language);
  if (!factory) return Promise.resolve(false);
  let load = loading.get(language);
  if (!load) {
    load = Promise.all([factory(), loadPainter()]).then(
      ([grammar]) => {
        grammars.set(language, grammar);
        loading.delete(language);
        for (const listener of loadListeners) listener(language);
        return true;
      },
      (error: unknown) => {
        loading.delete(language);
        console.error(`Failed to load the ${language} grammar`, error);
        return false;
      },
    );
    loading.set(language, load);
  }
  return load;
}

/** Calls `listener` with each language whose grammar becomes ready; answers the way to stop. */
export function onGrammarLoaded(listener: (language: string) => void): () => void {
  loadListeners.add(listener);
  return () => loadListeners.delete(listener);
}

/** The language whose grammar a block needs and that has not loaded yet, else null. */
export function missingGrammar(text: string, info: string | null | undefined): string | null {
  const language = highlightLanguage(info, text);
  return grammarFactories.has(language) && !grammars.has(language) ? language : null;
}

const PHP_OPENING = /^\s*<\?(?:php|=)?/i;

/** The language a block is highlighted as: its own, or PHP for unlabelled text that opens like PHP. */
export function highlightLanguage(info: string | null | undefined, text: string): string {
  const language = normaliseLanguage(info);
  return PLAIN_TEXT.has(language) && PHP_OPENING.test(text) ? 'php' : language;
}

export function highlightTokens(text: string, info: string | null | undefined): Token[] {
  const language = highlightLanguage(info, text);
  if (PLAIN_TEXT.has(language)) return [];
  // Until its grammar has loaded a block shows plain; the callers ask again once it has.
  const grammar = grammars.get(language);
  if (!grammar || !painter) return [];
  // PHP's grammar reads HTML until an opening tag; a PHP block without one is code all the same.
  const prefix = language === 'php' && !PHP_OPENING.test(text) ? '<?php\n' : '';
  const source = prefix + text;
  const tokens: Token[] = [];
  painter(grammar, source, (from, to, classes) => {
    const start = Math.max(0, from - prefix.length);
    const end = Math.min(text.length, to - prefix.length);
    if (end > start) tokens.push({ from: start, to: end, className: classes });
  });
  return tokens;
}

/**
 * A fenced block as highlighted, escaped markup (the read-only preview's code). A block whose
 * grammar has not loaded yet is marked pending and starts the load; `refreshPendingCode`
 * highlights it once the grammar is there.
 */
export function highlightedCodeMarkup(text: string, info: string | null | undefined): string {
  const trimmedInfo = (info ?? '').trim();
  let body = '';
  let at = 0;
  for (const token of highlightTokens(text, info)) {
    if (token.from < at) continue;
    body += escapeHtml(text.slice(at, token.from));
    body += `<span class="${token.className}">${escapeHtml(text.slice(token.from, token.to))}</span>`;
    at = token.to;
  }
  body += escapeHtml(text.slice(at));
  const language = trimmedInfo ? ` data-language="${escapeHtml(trimmedInfo)}"` : '';
  const missing = missingGrammar(text, info);
  if (missing) void loadGrammar(missing);
  const pending = missing ? ' data-highlight-pending=""' : '';
  return `<pre class="code-highlight-block"${language}${pending}><code>${body}</code></pre>`;
}

/** Highlights, in place, the preview blocks under `root` that waited for a grammar now loaded. */
export function refreshPendingCode(root: ParentNode): void {
  for (const pre of root.querySelectorAll<HTMLElement>('pre.code-highlight-block[data-highlight-pending]')) {
    const text = pre.querySelector('code')?.textContent ?? '';
    const info = pre.dataset['language'] ?? '';
    if (missingGrammar(text, info)) continue;
    pre.outerHTML = highlightedCodeMarkup(text, info);
  }
}
