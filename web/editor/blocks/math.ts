import katex from 'katex';
import 'katex/contrib/mhchem';
import 'katex/dist/katex.min.css';
import AsciiMathParser from 'asciimath2tex';

/**
 * Maths to KaTeX markup, cached for the page's lifetime. KaTeX runs untrusted (no \href to
 * scripts, no \includegraphics, no raw HTML) and draws malformed TeX as its own error text.
 */

const cache = new Map<string, string>();

export function renderMath(expression: string, display: boolean): string {
  const key = `${display ? 'display' : 'inline'}\u0000${expression}`;
  let markup = cache.get(key);
  if (markup === undefined) {
    markup = katex.renderToString(expression, { displayMode: display, throwOnError: false, strict: false, trust: false, output: 'htmlAndMathml' });
    cache.set(key, markup);
  }
  return markup;
}

/** The TeX a chemical-notation block stands for: its own `\ce{…}`/`\pu{…}`, else wrapped in `\ce{}`. */
export function chemicalTex(source: string): string {
  const trimmed = source.trim();
  return /^\\(?:ce|pu)\s*\{/i.test(trimmed) ? trimmed : `\\ce{${trimmed}}`;
}

let asciiParser: AsciiMathParser | null = null;
/** AsciiMath as display TeX; input the converter cannot read comes back as a TeX text box. */
export function asciiMathTex(source: string): string {
  asciiParser ??= new AsciiMathParser();
  return `{\\displaystyle ${asciiParser.parse(source.trim())}}`;
}
