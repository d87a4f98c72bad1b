import { beforeAll, describe, expect, it, vi } from 'vitest';

// The SQL grammar's chunk fails to load once, as a fetch of a chunk can.
const sqlAttempts = vi.hoisted(() => ({ count: 0 }));
vi.mock('@codemirror/lang-sql', async (original) => {
  sqlAttempts.count += 1;
  if (sqlAttempts.count === 1) throw new Error('chunk not reachable');
  return original();
});

import { highlightedCodeMarkup, highlightLanguage, highlightTokens, loadGrammar, missingGrammar, refreshPendingCode } from './highlight';

const classesOf = (text: string, info: string) =>
  Object.fromEntries(highlightTokens(text, info).map((token) => [text.slice(token.from, token.to), token.className]));

describe('grammars loaded per language', () => {
  it('leaves a block plain until its own grammar has loaded, then highlights it', async () => {
    const text = 'func main() { return 7 }';
    expect([missingGrammar(text, 'go'), highlightTokens(text, 'go')]).toEqual(['go', []]);
    expect(await loadGrammar('golang')).toBe(true);
    expect(missingGrammar(text, 'go')).toBe('go');
    expect(await loadGrammar('go')).toBe(true);
    expect(missingGrammar(text, 'go')).toBeNull();
    expect(classesOf(text, 'go')['func']).toBe('sh__token--keyword');
  });

  it.each(['', 'text', 'mermaid', 'unknown-language'])('needs no grammar for %j', async (info) => {
    expect(missingGrammar('x = 1', info)).toBeNull();
    expect(await loadGrammar(info)).toBe(false);
  });

  it('tries a grammar whose chunk failed to load again on the next use', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(await loadGrammar('sql')).toBe(false);
    expect(console.error).toHaveBeenCalledWith('Failed to load the sql grammar', expect.anything());
    expect(missingGrammar('SELECT 1', 'sql')).toBe('sql');
    expect(await loadGrammar('sql')).toBe(true);
    expect(classesOf('SELECT 1', 'sql')['SELECT']).toBe('sh__token--keyword');
  });

  it('marks preview code pending and highlights it in place once its grammar is there', async () => {
    const holder = document.createElement('div');
    holder.innerHTML = highlightedCodeMarkup('fn main() { let x = 1; }', ' rust ') + highlightedCodeMarkup('plain', '');
    const [rust, plain] = holder.querySelectorAll('pre');
    expect([rust.hasAttribute('data-highlight-pending'), plain.hasAttribute('data-highlight-pending')]).toEqual([true, false]);
    expect(rust.querySelector('[class^="sh__token"]')).toBeNull();
    await loadGrammar('rust');
    refreshPendingCode(holder);
    const refreshed = holder.querySelector('pre')!;
    expect(refreshed.hasAttribute('data-highlight-pending')).toBe(false);
    expect(refreshed.getAttribute('data-language')).toBe('rust');
    expect(refreshed.querySelector('.sh__token--keyword')?.textContent).toBe('fn');
    expect(refreshed.textContent).toBe('fn main() { let x = 1; }');
  });
});

describe('highlightTokens', () => {
  beforeAll(async () => {
    for (const language of ['js', 'python', 'bash', 'rb', 'json', 'php']) expect(await loadGrammar(language)).toBe(true);
  });

  it.each([
    ['const answer = 42; // note', 'js', { const: 'sh__token--keyword', answer: 'sh__token--identifier', '42': 'sh__token--entity', '// note': 'sh__token--comment' }],
    ['def greet(name):\n    return "hi"', 'Python', { def: 'sh__token--keyword', '"hi"': 'sh__token--string' }],
    ['echo "hi" # say', 'bash', { echo: 'sh__token--identifier', '# say': 'sh__token--comment' }],
    ['def x; end', 'rb', { def: 'sh__token--keyword' }],
    ['{"a": true}', 'json', { '"a"': 'sh__token--property', true: 'sh__token--entity' }],
  ])('%j as %s', (text, info, expected) => {
    const classes = classesOf(text, info);
    for (const [token, className] of Object.entries(expected)) expect(classes[token], token).toBe(className);
  });

  it.each(['', 'text', 'plaintext', 'unknown-language'])('gives no tokens for %j', (info) => {
    expect(highlightTokens('const x = 1', info)).toEqual([]);
  });

  it('reads an unlabelled block that opens like PHP as PHP, and a PHP block without the tag as code', () => {
    expect(highlightLanguage('', '  <?php echo 1;')).toBe('php');
    expect(highlightLanguage('text', '<?= $x ?>')).toBe('php');
    expect(highlightLanguage('html', '<?php')).toBe('html');
    expect(classesOf('<?php\n$total = 3;', '')['3']).toBe('sh__token--entity');
    const bare = classesOf('function f() { return 1; }', 'php');
    expect(bare['function']).toBe('sh__token--keyword');
    expect(highlightTokens('function f() {}', 'php').every((token) => token.from >= 0)).toBe(true);
  });
});

describe('highlightedCodeMarkup', () => {
  it('escapes the code and the language', () => {
    const markup = highlightedCodeMarkup('<b>"x"</b>', 'html" onclick="x');
    const holder = document.createElement('div');
    holder.innerHTML = markup;
    const pre = holder.querySelector('pre')!;
    expect(pre.className).toBe('code-highlight-block');
    expect(pre.getAttribute('data-language')).toBe('html" onclick="x');
    expect(pre.getAttribute('onclick')).toBeNull();
    expect(pre.textContent).toBe('<b>"x"</b>');
  });

  it('leaves out data-language when there is no info string', () => {
    expect(highlightedCodeMarkup('a', '  ')).toBe('<pre class="code-highlight-block"><code>a</code></pre>');
  });
});
