/**
 * Formatted text copied from the Apple Notes app arrives as HTML written by the macOS text system:
 * paragraphs styled by font size and weight, lists, tables. This turns it into the Markdown a
 * person would have typed: large or bold lines become headings, monospace becomes code blocks,
 * circle lists become checklists.
 */

import { decodeEntities, descendants, parseHtml, plainText, type HtmlElement, type HtmlNode } from './html';

type BlockKind = 'paragraph' | 'blockquote' | 'unordered-list' | 'ordered-list' | 'checklist' | 'empty';

interface Block {
  kind: BlockKind;
  text: string;
  code?: boolean;
  quote?: boolean;
}

/** Whether clipboard HTML comes from the Apple Notes app (or the text system that writes it). */
export function isAppleNotesHtml(html: string): boolean {
  const metas = [...html.matchAll(/<meta\b[^>]*>/gi)].map((match) => match[0]);
  if (metas.some((meta) => /name\s*=\s*["']?Generator\b/i.test(meta) && /content\s*=\s*["']?Cocoa HTML Writer/i.test(meta))) return true;
  if (metas.some((meta) => /name\s*=\s*["']?CocoaVersion\b/i.test(meta))) return true;
  if (html.includes('Apple-interchange-newline')) return true;
  if (/font\s*:[^;"}<>]*\d(?:\.\d+)?(?:px|pt)\b[^;"}<>]*Helvetica Neue/i.test(html) && /margin\s*:\s*0\.0px/i.test(html)) return true;
  return /<p\b/i.test(html) && /font(?:-family)?\s*:[^;"}<>]*(?:-apple-system|SF Pro|Helvetica Neue)/i.test(html);
}

/** The declarations of each class, from the style sheets of the document (a later rule wins). */
function classStyles(nodes: readonly HtmlNode[]): Map<string, string> {
  const styles = new Map<string, string>();
  for (const element of descendants(nodes)) {
    if (element.name !== 'style') continue;
    const sheet = plainTextOf(element).replace(/\/\*[\s\S]*?\*\//g, '');
    for (const rule of sheet.matchAll(/([^{}]+)\{([^}]*)\}/g)) {
      for (const name of rule[1]!.matchAll(/\.([\w-]+)/g)) styles.set(name[1]!, rule[2]!.trim());
    }
  }
  return styles;
}

function plainTextOf(element: HtmlElement): string {
  return element.children.map((node) => (node.kind === 'text' ? node.text : '')).join('');
}

interface Context {
  classes: Map<string, string>;
}

function styleOf(element: HtmlElement, context: Context): string {
  const fromClasses = (element.attributes.get('class') ?? '')
    .split(/\s+/)
    .filter((name) => name !== '')
    .map((name) => context.classes.get(name) ?? '');
  return [...fromClasses, element.attributes.get('style') ?? ''].filter((text) => text !== '').join('; ');
}

const MONOSPACE_RE = /font(?:-family)?\s*:[^;]*\b(?:Monospaced|Menlo|Monaco|Courier)\b/i;
const BOLD_RE = /font-weight\s*:\s*(?:bold|[6-9]00)\b|font\s*:[^;]*\b(?:bold|[6-9]00)\b/i;
const CHECK_GLYPH = '[\u2713\u2714\u2611\u2705\u{100185}\u{10018A}]';
const BULLET_START_RE = /^[ \u00a0]*[\u2022\u25e6\u25aa\u25ab\u2023\u2043](?:[ \u00a0]*[\u2022\u25e6\u25aa\u25ab\u2023\u2043])*[ \u00a0]*/u;

function fontSize(style: string): number | null {
  const match = /font-size\s*:\s*(\d+(?:\.\d+)?)(?:px|pt)\b/i.exec(style) ?? /font\s*:[^;]*?(\d+(?:\.\d+)?)(?:px|pt)\b/i.exec(style);
  return match ? Number(match[1]) : null;
}

function elements(nodes: readonly HtmlNode[]): HtmlElement[] {
  return nodes.filter((node): node is HtmlElement => node.kind === 'element');
}

/** Wraps trimmed inline text in a marker, keeping the white space around it outside. */
function wrap(text: string, marker: string): string {
  const lead = /^\s*/.exec(text)![0];
  const trail = /\s*$/.exec(text.slice(lead.length))![0];
  let inner = text.slice(lead.length, text.length - trail.length);
  if (inner === '') return '';
  inner = inner.split(marker).join('');
  return `${lead}${marker}${inner}${marker}${trail}`;
}

function underlines(style: string): boolean {
  return /text-decoration(?:-line)?\s*:[^;]*underline/i.test(style);
}

/** The inline rule: HTML phrasing to Markdown, entities left as written. */
function inline(nodes: readonly HtmlNode[], context: Context): string {
  const text = nodes
    .map((node): string => {
      if (node.kind === 'text') return node.text.replace(/\\/g, '\\\\').replace(/\s*\n\s*/g, ' ');
      const inner = () => inline(node.children, context);
      switch (node.name) {
        case 'br':
          return '\n';
        case 'a': {
          const href = node.attributes.get('href') ?? '';
          const label = inner();
          return href !== '' && label.trim() !== '' ? `[${label}](${href})` : label;
        }
        case 'b':
        case 'strong':
          return wrap(inner(), '**');
        case 'i':
        case 'em':
          return wrap(inner(), '*');
        case 's':
        case 'strike':
        case 'del':
          return wrap(inner(), '~~');
        case 'u':
          return `<u>${inner()}</u>`;
        case 'span': {
          const classes = (node.attributes.get('class') ?? '').split(/\s+/);
          if (classes.includes('Apple-converted-space') && /^(?:\u00a0|&nbsp;|&#160;)+$/.test(plainTextSource(node))) {
            return ' '.repeat(decodeEntities(plainTextSource(node)).length);
          }
          return underlines(styleOf(node, context)) ? `<u>${inner()}</u>` : inner();
        }
        case 'style':
        case 'script':
          return '';
        default:
          return inner();
      }
    })
    .join('');
  return text.replace(/\u00a0|&nbsp;/g, ' ').replace(/[ \t]*\n[ \t]*/g, '\n');
}

function plainTextSource(element: HtmlElement): string {
  return element.children.map((node) => (node.kind === 'text' ? node.text : '')).join('');
}

function withoutEnclosingBold(text: string): string {
  const match = /^\*\*([\s\S]*)\*\*$/.exec(text);
  return match ? match[1]! : text;
}

function quoted(text: string): string {
  return text
    .split('\n')
    .map((line) => `> ${line}`.trimEnd())
    .join('\n');
}

function paragraphBlock(element: HtmlElement, context: Context): Block {
  const plain = plainText(element.children).replace(/\u00a0/g, ' ');
  if (plain.trim() === '') return { kind: 'empty', text: '' };
  const own = styleOf(element, context);
  const inner = descendants(element.children)
    .filter((child) => child.name === 'span' || child.name === 'b' || child.name === 'strong')
    .map((child) => styleOf(child, context));
  const styles = [own, ...inner];
  const codeBlock = (): Block => ({ kind: 'paragraph', text: `\`\`\`\n${plain.replace(/\n+$/, '')}\n\`\`\``, code: true });
  if (MONOSPACE_RE.test(own)) return codeBlock();
  const text = inline(element.children, context).trim();
  const bullet = BULLET_START_RE.exec(text);
  if (bullet && bullet[0] !== '' && text.slice(bullet[0].length).trim() !== '') {
    return { kind: 'unordered-list', text: `- ${text.slice(bullet[0].length).trim()}` };
  }
  if (styles.some((style) => MONOSPACE_RE.test(style))) return codeBlock();
  const size = styles.map(fontSize).find((value) => value !== null) ?? null;
  if (size !== null) {
    const meaningful = element.children.filter((node) => node.kind === 'element' || node.text.trim() !== '');
    const whollyBold =
      meaningful.length === 1 && meaningful[0]!.kind === 'element' && (meaningful[0]!.name === 'b' || meaningful[0]!.name === 'strong');
    if (size >= 15 || whollyBold || styles.some((style) => BOLD_RE.test(style))) {
      const level = size >= 18 ? 1 : size >= 15 ? 2 : 3;
      return { kind: 'paragraph', text: `${'#'.repeat(level)} ${withoutEnclosingBold(text)}` };
    }
  }
  if (styles.some((style) => /border-left|blockquote|quote/i.test(style))) return { kind: 'paragraph', text: quoted(text), quote: true };
  return { kind: 'paragraph', text };
}

function headingBlock(element: HtmlElement, context: Context): Block {
  const level = Number(element.name[1]);
  return { kind: 'paragraph', text: `${'#'.repeat(level)} ${withoutEnclosingBold(inline(element.children, context).trim())}` };
}

function listKind(element: HtmlElement, style: string): BlockKind {
  if (element.name === 'ol') return 'ordered-list';
  const type = /list-style-type\s*:\s*([^;]+)/i.exec(style)?.[1]?.trim() ?? '';
  if (/^circle\b/i.test(type) || new RegExp(`^["']?${CHECK_GLYPH}["']?$`, 'u').test(type)) return 'checklist';
  return 'unordered-list';
}

function listLines(element: HtmlElement, context: Context, depth: number): string[] {
  const style = styleOf(element, context);
  const kind = listKind(element, style);
  const glyphType = new RegExp(`list-style-type\\s*:\\s*["']?${CHECK_GLYPH}`, 'u').test(style);
  const lines: string[] = [];
  let number = 0;
  let itemSeen = false;
  for (const child of elements(element.children)) {
    if (child.name === 'ul' || child.name === 'ol') {
      lines.push(...listLines(child, context, itemSeen ? depth + 1 : depth));
      continue;
    }
    if (child.name !== 'li') continue;
    const nested = elements(child.children).filter((node) => node.name === 'ul' || node.name === 'ol');
    const own = child.children.filter((node) => !(node.kind === 'element' && (node.name === 'ul' || node.name === 'ol')));
    let text = inline(own, context).trim();
    if (text === '') {
      for (const list of nested) lines.push(...listLines(list, context, depth));
      continue;
    }
    itemSeen = true;
    let marker: string;
    if (kind === 'ordered-list') {
      number++;
      marker = `${number}.`;
    } else if (kind === 'checklist') {
      const plain = plainText(own).trim();
      const checked =
        glyphType ||
        new RegExp(CHECK_GLYPH, 'u').test([...plain].slice(0, 6).join('')) ||
        new RegExp(`^[*\\s]*${CHECK_GLYPH}`, 'u').test(plain);
      text = text.replace(new RegExp(`^([*\\s]*)${CHECK_GLYPH}\\s*`, 'u'), '$1').trim();
      marker = checked ? '- [x]' : '- [ ]';
    } else {
      marker = '-';
    }
    lines.push(`${'  '.repeat(depth)}${marker} ${text}`);
    for (const list of nested) lines.push(...listLines(list, context, depth + 1));
  }
  return lines;
}

function listBlock(element: HtmlElement, context: Context): Block {
  const kind = listKind(element, styleOf(element, context));
  const lines = listLines(element, context, 0);
  if (lines.length > 0) return { kind, text: lines.join('\n') };
  const text = inline(element.children, context).trim();
  if (text === '') return { kind: 'empty', text: '' };
  const marker = kind === 'ordered-list' ? '1.' : kind === 'checklist' ? '- [ ]' : '-';
  return { kind, text: `${marker} ${text}` };
}

function cellText(cell: HtmlElement, context: Context): string {
  const paragraphs = elements(cell.children).filter((node) => node.name === 'p');
  const text =
    paragraphs.length > 0 ? paragraphs.map((p) => inline(p.children, context).trim()).join('<br>') : inline(cell.children, context).trim();
  return text.replace(/\n/g, '<br>').replace(/(^|[^\\])\|/g, '$1\\|');
}

function tableBlock(element: HtmlElement, context: Context): Block {
  const rows: string[][] = [];
  const collect = (nodes: readonly HtmlNode[]) => {
    for (const node of elements(nodes)) {
      if (node.name === 'tr') {
        const cells = elements(node.children).filter((cell) => cell.name === 'td' || cell.name === 'th');
        if (cells.length > 0) rows.push(cells.map((cell) => cellText(cell, context)));
      } else if (node.name === 'thead' || node.name === 'tbody' || node.name === 'tfoot') {
        collect(node.children);
      }
    }
  };
  collect(element.children);
  if (rows.length === 0) {
    const text = inline(element.children, context).trim();
    return text === '' ? { kind: 'empty', text: '' } : { kind: 'paragraph', text };
  }
  const width = Math.max(...rows.map((row) => row.length));
  const padded = rows.map((row) => [...row, ...Array<string>(width - row.length).fill('')]);
  const line = (cells: string[]) => `| ${cells.join(' | ')} |`;
  const [header, ...body] = padded;
  return { kind: 'paragraph', text: [line(header!), line(Array<string>(width).fill('---')), ...body.map(line)].join('\n') };
}

const BLOCK_NAMES = new Set(['p', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'ul', 'ol', 'table', 'blockquote']);

function blocksOf(nodes: readonly HtmlNode[], context: Context): Block[] {
  const blocks: Block[] = [];
  for (const element of elements(nodes)) {
    if (!BLOCK_NAMES.has(element.name)) continue;
    if (element.name === 'p') blocks.push(paragraphBlock(element, context));
    else if (element.name === 'ul' || element.name === 'ol') blocks.push(listBlock(element, context));
    else if (element.name === 'table') blocks.push(tableBlock(element, context));
    else if (element.name === 'blockquote') {
      const inner = blocksOf(element.children, context);
      const text = inner.length > 0 ? join(inner) : inline(element.children, context).trim();
      blocks.push({ kind: 'blockquote', text: quoted(text) });
    } else blocks.push(headingBlock(element, context));
  }
  return markQuotes(blocks);
}

/**
 * A note's quote often arrives as a plain paragraph between a numbered list and a checklist,
 * followed by empty lines; it is written as a quote.
 */
function markQuotes(blocks: Block[]): Block[] {
  const nearest = (from: number, step: 1 | -1) => {
    for (let i = from; i >= 0 && i < blocks.length; i += step) if (blocks[i]!.kind !== 'empty') return blocks[i]!;
    return null;
  };
  return blocks.map((block, i) => {
    if (block.kind !== 'paragraph' || block.quote || block.code) return block;
    if (blocks[i + 1]?.kind !== 'empty' || blocks[i + 2]?.kind !== 'empty') return block;
    if (nearest(i - 1, -1)?.kind !== 'ordered-list' || nearest(i + 1, 1)?.kind !== 'checklist') return block;
    return { ...block, text: quoted(block.text), quote: true };
  });
}

function isOneLineParagraph(block: Block): boolean {
  return block.kind === 'paragraph' && !block.code && !block.text.includes('\n');
}

function join(blocks: readonly Block[]): string {
  let out = '';
  let previous: Block | null = null;
  for (const block of blocks) {
    if (block.kind === 'empty') {
      if (out !== '') out += '\n';
      previous = block;
      continue;
    }
    if (out !== '' || previous !== null) {
      const tight = previous?.kind === 'empty' || (previous !== null && isOneLineParagraph(previous) && isOneLineParagraph(block));
      if (out !== '') out += tight ? '\n' : '\n\n';
    }
    out += block.text;
    previous = block;
  }
  return out.replace(/\n{4,}/g, '\n\n\n').replace(/\s+$/, '');
}

/** The content nodes: the body's, else the document's without its head. */
function contentNodes(nodes: readonly HtmlNode[]): HtmlNode[] {
  const body = descendants(nodes).find((element) => element.name === 'body');
  if (body) return body.children;
  const unwrap = (list: readonly HtmlNode[]): HtmlNode[] =>
    list.flatMap((node) => {
      if (node.kind !== 'element') return [node];
      if (node.name === 'head') return [];
      return node.name === 'html' ? unwrap(node.children) : [node];
    });
  return unwrap(nodes);
}

/** Clipboard HTML → Markdown, or null when the HTML does not come from Apple Notes. */
export function appleHtmlToMarkdown(html: string): string | null {
  if (!isAppleNotesHtml(html)) return null;
  const nodes = parseHtml(html);
  const context: Context = { classes: classStyles(nodes) };
  return join(blocksOf(contentNodes(nodes), context));
}
