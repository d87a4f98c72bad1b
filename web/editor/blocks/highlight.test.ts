import { describe, expect, it } from 'vitest';
import { highlightedCodeMarkup, highlightLanguage, highlightTokens } from './highlight';

const classesOf = (text: string, info: string) =>
  Object.fromEntries(highlightTokens(text, info).map((token) => [text.slice(token.from, token.to), token.className]));

describe('highlightTokens', () => {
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
