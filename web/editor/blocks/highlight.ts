import { cpp } from '@codemirror/lang-cpp';
import { css } from '@codemirror/lang-css';
import { go } from '@codemirror/lang-go';
import { html } from '@codemirror/lang-html';
import { java } from '@codemirror/lang-java';
import { javascript } from '@codemirror/lang-javascript';
import { json } from '@codemirror/lang-json';
import { less } from '@codemirror/lang-less';
import { markdown } from '@codemirror/lang-markdown';
import { php } from '@codemirror/lang-php';
import { python } from '@codemirror/lang-python';
import { rust } from '@codemirror/lang-rust';
import { sass } from '@codemirror/lang-sass';
import { sql } from '@codemirror/lang-sql';
import { vue } from '@codemirror/lang-vue';
import { xml } from '@codemirror/lang-xml';
import { yaml } from '@codemirror/lang-yaml';
import { StreamLanguage, type Language } from '@codemirror/language';
import { ruby } from '@codemirror/legacy-modes/mode/ruby';
import { shell } from '@codemirror/legacy-modes/mode/shell';
import { highlightTree, tagHighlighter, tags } from '@lezer/highlight';
import { escapeHtml } from '../../ui/text';
import { normaliseLanguage } from './families';

/** Syntax highlighting of code-block text into token ranges with the page's token classes. */

export interface Token {
  from: number;
  to: number;
  className: string;
}

const GRAMMARS: Array<[string[], () => Language]> = [
  [['js', 'javascript', 'jsx'], () => javascript({ jsx: true }).language],
  [['ts', 'typescript'], () => javascript({ typescript: true }).language],
  [['tsx'], () => javascript({ typescript: true, jsx: true }).language],
  [['json'], () => json().language],
  [['html'], () => html().language],
  [['css'], () => css().language],
  [['sass'], () => sass({ indented: true }).language],
  [['scss'], () => sass().language],
  [['less'], () => less().language],
  [['php'], () => php().language],
  [['py', 'python'], () => python().language],
  [['rb', 'ruby'], () => StreamLanguage.define(ruby)],
  [['java'], () => java().language],
  [['c', 'h', 'cpp', 'c++', 'cc', 'cxx', 'hpp'], () => cpp().language],
  [['go', 'golang'], () => go().language],
  [['rs', 'rust'], () => rust().language],
  [['sql'], () => sql().language],
  [['yaml', 'yml'], () => yaml().language],
  [['xml'], () => xml().language],
  [['vue'], () => vue().language],
  [['md', 'markdown'], () => markdown().language],
  [['sh', 'shell', 'bash', 'zsh'], () => StreamLanguage.define(shell)],
];
const grammarFactories = new Map(GRAMMARS.flatMap(([names, factory]) => names.map((name) => [name, factory] as const)));
const PLAIN_TEXT = new Set(['', 'text', 'txt', 'plain', 'plaintext']);
/** Built once per language name and kept. */
const grammars = new Map<string, Language>();

function grammarFor(language: string): Language | null {
  let grammar = grammars.get(language);
  if (!grammar) {
    const factory = grammarFactories.get(language);
    if (!factory) return null;
    grammar = factory();
    grammars.set(language, grammar);
  }
  return grammar;
}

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

const PHP_OPENING = /^\s*<\?(?:php|=)?/i;

/** The language a block is highlighted as: its own, or PHP for unlabelled text that opens like PHP. */
export function highlightLanguage(info: string | null | undefined, text: string): string {
  const language = normaliseLanguage(info);
  return PLAIN_TEXT.has(language) && PHP_OPENING.test(text) ? 'php' : language;
}

export function highlightTokens(text: string, info: string | null | undefined): Token[] {
  const language = highlightLanguage(info, text);
  if (PLAIN_TEXT.has(language)) return [];
  const grammar = grammarFor(language);
  if (!grammar) return [];
  // PHP's grammar reads HTML until an opening tag; a PHP block without one is code all the same.
  const prefix = language === 'php' && !PHP_OPENING.test(text) ? '<?php\n' : '';
  const source = prefix + text;
  const tokens: Token[] = [];
  highlightTree(grammar.parser.parse(source), highlighter, (from, to, classes) => {
    const start = Math.max(0, from - prefix.length);
    const end = Math.min(text.length, to - prefix.length);
    if (end > start) tokens.push({ from: start, to: end, className: classes });
  });
  return tokens;
}

/** A fenced block as highlighted, escaped markup (the read-only preview's code). */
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
  return `<pre class="code-highlight-block"${language}><code>${body}</code></pre>`;
}
