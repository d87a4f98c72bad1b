/**
 * A small, forgiving HTML reader for clipboard HTML: a tree of elements and text with the source
 * offsets of each element's content. It runs without a DOM, so the paste conversion is a pure
 * function. Unclosed elements run to the end, unmatched closing tags are ignored.
 */

/** A text run, as written (entities not decoded). */
export interface HtmlText {
  kind: 'text';
  text: string;
}

/** An element with its attributes as written and its content. */
export interface HtmlElement {
  kind: 'element';
  name: string;
  attributes: Map<string, string>;
  children: HtmlNode[];
  /** Offsets of the element's content in the source. */
  innerStart: number;
  innerEnd: number;
}

/** A node of the tree. */
export type HtmlNode = HtmlText | HtmlElement;

const VOID = new Set(['area', 'base', 'br', 'col', 'embed', 'hr', 'img', 'input', 'link', 'meta', 'param', 'source', 'track', 'wbr']);
const RAW_TEXT = new Set(['style', 'script', 'title', 'textarea']);
// A new block closes an open paragraph; a new item closes the open item of its list.
const CLOSES_PARAGRAPH = new Set(['p', 'div', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'ul', 'ol', 'table', 'blockquote', 'pre', 'hr']);
const PHRASING = new Set(['a', 'b', 'strong', 'i', 'em', 'u', 's', 'strike', 'del', 'span', 'font', 'code', 'sub', 'sup', 'small', 'big']);
const TAG_RE = /<!--[\s\S]*?(?:-->|$)|<![^>]*>|<\?[^>]*>|<(\/?)([a-zA-Z][\w:-]*)((?:[^>"']|"[^"]*"|'[^']*')*)>/g;

function parseAttributes(text: string): Map<string, string> {
  const attributes = new Map<string, string>();
  for (const match of text.matchAll(/([^\s=/"'>]+)(?:\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]+)))?/g)) {
    const name = match[1]!.toLowerCase();
    if (!attributes.has(name)) attributes.set(name, match[2] ?? match[3] ?? match[4] ?? '');
  }
  return attributes;
}

/** Reads HTML into a list of top-level nodes. */
export function parseHtml(html: string): HtmlNode[] {
  const root: HtmlElement = { kind: 'element', name: '#root', attributes: new Map(), children: [], innerStart: 0, innerEnd: html.length };
  const stack: HtmlElement[] = [root];
  let last = 0;
  const addText = (end: number) => {
    if (end > last) stack[stack.length - 1]!.children.push({ kind: 'text', text: html.slice(last, end) });
  };
  TAG_RE.lastIndex = 0;
  let match: RegExpExecArray | null;
  while ((match = TAG_RE.exec(html)) !== null) {
    addText(match.index);
    last = match.index + match[0].length;
    const name = match[2]?.toLowerCase();
    if (name === undefined) continue;
    if (match[1] === '/') {
      const at = stack.map((element) => element.name).lastIndexOf(name);
      if (at <= 0) continue;
      while (stack.length > at) stack.pop()!.innerEnd = match.index;
      continue;
    }
    if (CLOSES_PARAGRAPH.has(name)) closeImplied(stack, 'p', match.index);
    if (name === 'li') closeImplied(stack, 'li', match.index);
    const element: HtmlElement = {
      kind: 'element',
      name,
      attributes: parseAttributes(match[3]!),
      children: [],
      innerStart: last,
      innerEnd: last,
    };
    stack[stack.length - 1]!.children.push(element);
    if (VOID.has(name) || /\/\s*$/.test(match[3]!)) continue;
    if (RAW_TEXT.has(name)) {
      const close = html.toLowerCase().indexOf(`</${name}`, last);
      const end = close < 0 ? html.length : close;
      element.children.push({ kind: 'text', text: html.slice(last, end) });
      element.innerEnd = end;
      const after = close < 0 ? html.length : html.indexOf('>', close) + 1 || html.length;
      last = after;
      TAG_RE.lastIndex = after;
      continue;
    }
    stack.push(element);
  }
  addText(html.length);
  while (stack.length > 1) stack.pop()!.innerEnd = html.length;
  return root.children;
}

/** Closes an open `name` when only phrasing elements (or, for items, nothing but them) lie above it. */
function closeImplied(stack: HtmlElement[], name: string, at: number): void {
  for (let i = stack.length - 1; i > 0; i--) {
    const element = stack[i]!;
    if (element.name === name) {
      while (stack.length > i) stack.pop()!.innerEnd = at;
      return;
    }
    if (!PHRASING.has(element.name) && !(name === 'li' && element.name === 'p')) return;
  }
}

/** The elements among nodes and their descendants, in document order. */
export function descendants(nodes: readonly HtmlNode[]): HtmlElement[] {
  const out: HtmlElement[] = [];
  for (const node of nodes) {
    if (node.kind !== 'element') continue;
    out.push(node, ...descendants(node.children));
  }
  return out;
}

const ENTITIES: Record<string, string> = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", nbsp: '\u00a0' };

/** Decodes character references. */
export function decodeEntities(text: string): string {
  return text.replace(/&(#\d+|#[xX][0-9a-fA-F]+|[a-zA-Z]+);/g, (whole, body: string) => {
    if (body[0] === '#') {
      const code = body[1] === 'x' || body[1] === 'X' ? Number.parseInt(body.slice(2), 16) : Number.parseInt(body.slice(1), 10);
      return code > 0 && code <= 0x10ffff ? String.fromCodePoint(code) : whole;
    }
    return ENTITIES[body.toLowerCase()] ?? whole;
  });
}

/** The text of nodes with every tag removed, entities decoded. */
export function plainText(nodes: readonly HtmlNode[]): string {
  return decodeEntities(rawText(nodes));
}

function rawText(nodes: readonly HtmlNode[]): string {
  return nodes.map((node) => (node.kind === 'text' ? node.text : node.name === 'br' ? '\n' : rawText(node.children))).join('');
}
