/**
 * The visual editor's Markdown syntax: the remark options and plug-ins that both the visual editor
 * and the round-trip harness install, so that what the tests read and write is what the editor
 * reads and writes. Maths is parsed into nodes that keep their TeX source untouched.
 */

import { createTimer, type Ctx, type MilkdownPlugin } from '@milkdown/kit/ctx';
import { editorStateTimerCtx, ParserReady, parserCtx, remarkCtx, remarkStringifyOptionsCtx, schemaCtx } from '@milkdown/kit/core';
import { parserMatchError } from '@milkdown/kit/exception';
import type { DOMOutputSpec, MarkType, Node as ProseNode, NodeSpec, NodeType, Schema } from '@milkdown/kit/prose/model';
import { ParserState } from '@milkdown/kit/transformer';
import { codeBlockSchema, linkSchema } from '@milkdown/kit/preset/commonmark';
import { remarkGFMPlugin, tableCellSchema, tableHeaderSchema } from '@milkdown/kit/preset/gfm';
import { $nodeSchema, $remark } from '@milkdown/kit/utils';
import { defaultHandlers, type Handle } from 'mdast-util-to-markdown';
import remarkMath from 'remark-math';

import { remarkGateAddresses } from './addressGate';
import { FRONT_MATTER_LANGUAGES, isFrontMatter } from './frontMatter';
import { installLinearEditMap } from './editMap';
import { joinPasses } from './joinedPasses';
import { codeRanges, overlapsAny } from './lines';
import { passGates } from './passGates';
import { remarkGateTables, tableMayStart } from './tableGate';
import { keepTypedAddresses, shownText } from './typedAddresses';

/** Options of the Markdown writer on top of the library's own. */
export const remarkStringifyOptions = {
  bullet: '-',
  bulletOther: '*',
  rule: '-',
  fence: '`',
  fences: true,
  listItemIndent: 'one',
} as const;

interface MdNode {
  type: string;
  value?: string;
  children?: MdNode[];
  position?: { start: { offset?: number }; end: { offset?: number } };
  data?: Record<string, unknown>;
}

function visit(node: MdNode, type: string, fn: (node: MdNode, index: number, parent: MdNode) => void): void {
  const children = node.children;
  if (!children) return;
  for (let i = 0; i < children.length; i++) {
    const child = children[i]!;
    if (child.type === type) fn(child, i, node);
    visit(children[i]!, type, fn);
  }
}

/** Bare addresses are looked for only in texts that can hold one (see addressGate.ts). */
export const remarkAddressGate = $remark('kestovaAddressGate', () => remarkGateAddresses as never);

/** Tables are looked for only in texts that can hold one (see tableGate.ts). */
export const remarkTableGate = $remark('kestovaTableGate', () => remarkGateTables as never);

/**
 * A table whose rows have fewer or more cells than others is read as a rectangle: its short rows
 * (the header included) get empty cells at their end, with no alignment. The table editing
 * library would otherwise square it at the first edit of the table, putting cells at the start
 * of a row as well, which moved that row's text into other columns; written back, every squared
 * row changed. Squared when read, the rows the user does not edit stay as the note has them.
 */
export const remarkRectangularTables = $remark('kestovaRectangularTables', () => () => (tree: unknown, file: { value?: unknown }) => {
  if (typeof file.value === 'string' && !tableMayStart(file.value)) return;
  visit(tree as MdNode, 'table', (table) => {
    const rows = table.children ?? [];
    const width = rows.reduce((widest, row) => Math.max(widest, row.children?.length ?? 0), 0);
    const align = ((table as MdNode & { align?: Array<string | null> }).align ??= []);
    while (align.length < width) align.push(null);
    for (const row of rows) {
      const cells = (row.children ??= []);
      while (cells.length < width) cells.push({ type: 'tableCell', children: [] });
    }
  });
});

/**
 * A table cell the editor makes itself (a column added, a cell the table's repair puts back after
 * a selection deleted into the table) has no alignment, as a column the note spells "---" reads.
 * The library's default, "left", is an alignment: written as ":---", it changed the column of a
 * note whose header cell was made anew. The table's controls still set "left" when it is chosen.
 * A header cell made anew in a column the note aligns takes that column's alignment (see the
 * visual editor's tableAlignment.ts).
 */
const withoutDefaultAlignment = <T extends NodeSpec>(base: T): T => ({
  ...base,
  attrs: { ...base.attrs, alignment: { ...base.attrs?.['alignment'], default: null } },
  // The cells' elements carry the alignment through a paste: the library reads a cell without
  // one as "left", so a pasted table whose columns the Markdown left plain came out ":---".
  parseDOM: base.parseDOM?.map((rule) => ({
    ...rule,
    getAttrs: (dom: HTMLElement | string) => {
      const attrs = rule.getAttrs ? rule.getAttrs(dom as HTMLElement) : {};
      if (attrs === false || typeof dom === 'string') return attrs;
      return { ...attrs, alignment: dom.getAttribute('data-align') === 'none' ? null : dom.style.textAlign || null };
    },
  })),
  toDOM: (node: ProseNode) => {
    const out = base.toDOM!(node) as unknown as [string, Record<string, unknown>, ...unknown[]];
    return (node.attrs['alignment'] == null ? [out[0], { ...out[1], 'data-align': 'none' }, ...out.slice(2)] : out) as unknown as DOMOutputSpec;
  },
});
export const tableCellAlignmentSchema = tableCellSchema.extendSchema((prev) => (ctx) => withoutDefaultAlignment(prev(ctx)));
export const tableHeaderAlignmentSchema = tableHeaderSchema.extendSchema((prev) => (ctx) => withoutDefaultAlignment(prev(ctx)));

/** The math syntax of remark (`$…$`, `$$…$$`). */
export const remarkMathPlugin = $remark('kestovaRemarkMath', () => remarkMath);

/**
 * Inline maths keeps the exact dollar run it was written with, and text that breaks the pandoc
 * rule (an opening "$" followed by a space, a closing one preceded by a space or followed by a
 * digit, as in "$5 and $10") stays text.
 */
export const remarkInlineMathSource = $remark('kestovaInlineMathSource', () => () => (tree: unknown, file: { value?: unknown }) => {
  const source = typeof file.value === 'string' ? file.value : '';
  visit(tree as MdNode, 'text', (node) => markEscapedDollars(node, source));
  visit(tree as MdNode, 'inlineMath', (node, index, parent) => {
    const start = node.position?.start.offset;
    const end = node.position?.end.offset;
    if (start === undefined || end === undefined) return;
    const raw = source.slice(start, end);
    const run = /^\$+/.exec(raw)?.[0].length ?? 1;
    if (run === 1 && (/^\$\s/.test(raw) || /\s\$$/.test(raw) || /\d/.test(source[end] ?? ''))) {
      parent.children!.splice(index, 1, { type: 'text', value: raw });
      return;
    }
    node.data = { ...node.data, dollars: run };
  });
});

/**
 * Display maths is shown as a code block of language "LaTeX" marked as maths, and written back as
 * `$$` maths; a fenced block the user wrote with the language "latex" stays a fenced block.
 */
export const remarkMathBlock = $remark('kestovaRemarkMathBlock', () => () => (tree: unknown) => {
  visit(tree as MdNode, 'math', (node, index, parent) => {
    const block = { type: 'code', lang: 'LaTeX', value: node.value ?? '', data: { math: true }, position: node.position };
    parent.children!.splice(index, 1, block as MdNode);
  });
});

/** Where a top-level block of a parsed text stands in it (offsets into the text). */
export interface TopBlock {
  start: number;
  end: number;
  /** A list's items, where each stands (so that an edit of one item writes only that item). */
  items?: TopBlock[];
  /** An item's blocks, told only for an item holding a list (so that an edit in a sub-item writes only that sub-item). */
  children?: TopBlock[];
}

/** The top-level blocks of the texts read lately, by text: taken once by `takeTopBlocks`. */
const readTops = new Map<string, TopBlock[]>();
const MAX_READ_TOPS = 256;

/**
 * Remembers where each top-level block of a text read into a document stood, so that the note's
 * own source of every block is known without reading the note a second time. Runs last, after
 * every other change of the tree: each remaining top-level node becomes one block of the document.
 */
export const remarkTopBlocks = $remark('kestovaTopBlocks', () => () => (tree: unknown, file: { value?: unknown }) => {
  if (typeof file.value !== 'string') return;
  const children = (tree as MdNode).children ?? [];
  const at = (node: MdNode): TopBlock => ({ start: node.position?.start.offset ?? -1, end: node.position?.end.offset ?? -1 });
  const block = (node: MdNode): TopBlock => (node.type === 'list' && node.children ? { ...at(node), items: node.children.map(item) } : at(node));
  const item = (node: MdNode): TopBlock => (node.children?.some((child) => child.type === 'list') ? { ...at(node), children: node.children.map(block) } : at(node));
  const tops = children.map(block);
  readTops.delete(file.value);
  readTops.set(file.value, tops);
  if (readTops.size > MAX_READ_TOPS) readTops.delete(readTops.keys().next().value as string);
});

/** Where the top-level blocks of `source` stood when it was last read (once), or null. */
export function takeTopBlocks(source: string): TopBlock[] | null {
  const tops = readTops.get(source) ?? null;
  readTops.delete(source);
  return tops;
}

export { FRONT_MATTER_LANGUAGES, isFrontMatter };

/** The mark before a dollar the note escaped (see blocks/mathScan.ts). */
const ESCAPED_DOLLAR_MARK = '\u2060';

/**
 * A dollar the note wrote escaped ("\\$5") reads as a dollar alone; the mark put before it keeps
 * the maths scan of the visual editor from taking it for maths. Texts whose source does not
 * follow their value character for character (entities) are left as they are.
 */
function markEscapedDollars(node: MdNode, source: string): void {
  const value = node.value;
  const start = node.position?.start.offset;
  const end = node.position?.end.offset;
  if (!value || !value.includes('$') || start === undefined || end === undefined) return;
  const written = source.slice(start, end);
  if (!written.includes('\\$')) return;
  let marked = '';
  let at = 0;
  for (const char of value) {
    if (written[at] === '\\' && written[at + 1] === char && /[!-/:-@[-`{-~]/.test(char)) {
      marked += char === '$' ? ESCAPED_DOLLAR_MARK + char : char;
      at += 2;
    } else if (written[at] === char) {
      marked += char;
      at += 1;
    } else return;
  }
  node.value = marked;
}

/** Inline maths: an atom holding its TeX source and the number of dollars around it. */
export const mathInlineSchema = $nodeSchema('math_inline', () => ({
  group: 'inline',
  inline: true,
  atom: true,
  attrs: { value: { default: '' }, dollars: { default: 1 } },
  parseDOM: [
    {
      tag: 'span[data-type="math_inline"]',
      getAttrs: (dom) => ({
        value: (dom as HTMLElement).dataset['value'] ?? '',
        dollars: Number((dom as HTMLElement).dataset['dollars'] ?? '1') || 1,
      }),
    },
  ],
  toDOM: (node) => [
    'span',
    { 'data-type': 'math_inline', 'data-value': node.attrs['value'], 'data-dollars': String(node.attrs['dollars']) },
    node.attrs['value'],
  ],
  parseMarkdown: {
    match: (node) => node.type === 'inlineMath',
    runner: (state, node, type) => {
      const dollars = (node.data as { dollars?: number } | undefined)?.dollars ?? 1;
      state.addNode(type, { value: node['value'] as string, dollars });
    },
  },
  toMarkdown: {
    match: (node) => node.type.name === 'math_inline',
    runner: (state, node) => {
      state.addNode('inlineMath', undefined, node.attrs['value'] as string, { dollars: node.attrs['dollars'] });
    },
  },
}));

const FENCE_OPENING = /^(`{3,}|~{3,})[^\n]*/;

/**
 * A fenced code block remembers its opening line as the note has it ("~~~js", "````md",
 * "```python title=x.py"): the editor's own fields keep only the language.
 */
export const remarkFenceOpening = $remark('kestovaFenceOpening', () => () => (tree: unknown, file: { value?: unknown }) => {
  const source = typeof file.value === 'string' ? file.value : '';
  visit(tree as MdNode, 'code', (node) => {
    const start = node.position?.start.offset;
    if (start === undefined || node.data?.['math'] === true) return;
    const opening = FENCE_OPENING.exec(source.slice(start, source.indexOf('\n', start) >>> 0))?.[0].trimEnd();
    if (opening) node.data = { ...node.data, opening };
  });
});

/**
 * The opening line a code block is written with: the one it was read with while its language is
 * still that line's, the fence grown past any run of its character at the start of a line of the
 * code; null when the writer's own fence is to be used.
 */
export function fenceOpening(opening: unknown, language: string, code: string): string | null {
  if (typeof opening !== 'string') return null;
  const match = /^(`{3,}|~{3,})[ \t]*(\S*)(.*)$/.exec(opening);
  if (!match) return null;
  const [, run, word, rest] = match as unknown as [string, string, string, string];
  const char = run[0]!;
  let info = opening.slice(run.length);
  if (word !== language) {
    info = language === '' ? '' : language + rest;
    if (char === '`' && info.includes('`')) return null;
  }
  let size = run.length;
  const runs = new RegExp(`^ {0,3}(\\${char}{3,})`, 'gm');
  for (const found of code.matchAll(runs)) size = Math.max(size, found[1]!.length + 1);
  return char.repeat(size) + info;
}

/** Code blocks that came from display maths (or are made as maths) are written as `$$` maths. */
export const mathBlockSchema = codeBlockSchema.extendSchema((prev) => (ctx) => {
  const base = prev(ctx);
  return {
    ...base,
    attrs: { ...base.attrs, math: { default: false }, opening: { default: null } },
    parseDOM: [
      {
        tag: 'pre',
        preserveWhitespace: 'full' as const,
        getAttrs: (dom: HTMLElement | string) => {
          const data = typeof dom === 'string' ? {} : dom.dataset;
          return { language: data['language'] ?? '', opening: data['opening'] ?? null };
        },
      },
    ],
    toDOM: (node) => {
      const [tag, attrs, ...rest] = base.toDOM!(node) as [string, Record<string, unknown>, ...unknown[]];
      const opening = node.attrs['opening'];
      return [tag, typeof opening === 'string' ? { ...attrs, 'data-opening': opening } : attrs, ...rest] as never;
    },
    parseMarkdown: {
      match: base.parseMarkdown.match,
      runner: (state, node, type) => {
        const data = node.data as { math?: boolean; opening?: string } | undefined;
        const math = data?.math === true;
        state.openNode(type, { language: (node['lang'] as string | null) ?? '', math, opening: data?.opening ?? null });
        const value = node['value'] as string | null;
        if (value) state.addText(value);
        state.closeNode();
      },
    },
    toMarkdown: {
      match: base.toMarkdown.match,
      runner: (state, node) => {
        if (node.attrs['math'] === true) {
          state.addNode('math', undefined, node.content.firstChild?.text ?? '');
          return;
        }
        if (isFrontMatter(node)) {
          const delimiter = FRONT_MATTER_LANGUAGES[node.attrs['language'] as string];
          state.addNode('html', undefined, `${delimiter}\n${node.textContent}\n${delimiter}`);
          return;
        }
        const code = node.content.firstChild?.text ?? '';
        const opening = fenceOpening(node.attrs['opening'], node.attrs['language'] as string, code);
        if (opening !== null) {
          state.addNode('code', undefined, code, { lang: node.attrs['language'], opening });
          return;
        }
        base.toMarkdown.runner(state, node);
      },
    },
  };
});

/**
 * A bare address in the text ("see https://x.org") stays bare: the link remembers the literal it
 * was read from, and is written so again while its text is still that literal.
 */
export const remarkLinkLiteral = $remark('kestovaLinkLiteral', () => () => (tree: unknown, file: { value?: unknown }) => {
  const source = typeof file.value === 'string' ? file.value : '';
  visit(tree as MdNode, 'link', (node) => {
    const start = node.position?.start.offset;
    const end = node.position?.end.offset;
    if (start === undefined || end === undefined) return;
    const first = source[start];
    if (first === '[' || first === '<') return;
    node.data = { ...node.data, literal: source.slice(start, end) };
  });
});

/**
 * Links side by side to the same target ("[one](a.md)[two](a.md)", or two references to one
 * definition) stay two links: the editor joins neighbouring text whose marks are equal, and the
 * writer would spell the two as one ("[onetwo](a.md)"). A link right after one to the same
 * target counts one more than it (`apart`), so that no two neighbours' marks are equal.
 */
export const remarkLinksApart = $remark('kestovaLinksApart', () => () => (tree: unknown) => {
  visit(tree as MdNode, 'link', (node, index, parent) => {
    const before = parent.children![index - 1] as (MdNode & { url?: unknown; title?: unknown }) | undefined;
    const link = node as MdNode & { url?: unknown; title?: unknown };
    if (before?.type !== 'link' || before.url !== link.url || (before.title ?? null) !== (link.title ?? null)) return;
    node.data = { ...node.data, apart: ((before.data?.['apart'] as number | undefined) ?? 0) + 1 };
  });
});

/**
 * Links carry the literal they were read from (null for links written with brackets), and their
 * place among links to the same target side by side (see `remarkLinksApart`).
 */
export const linkLiteralSchema = linkSchema.extendSchema((prev) => (ctx) => {
  const base = prev(ctx);
  return {
    ...base,
    attrs: { ...base.attrs, literal: { default: null }, apart: { default: 0 } },
    parseMarkdown: {
      match: base.parseMarkdown.match,
      runner: (state, node, markType) => {
        const data = node.data as { literal?: string; apart?: number } | undefined;
        const literal = data?.literal ?? null;
        state.openMark(markType, { href: node['url'] as string, title: node['title'] as string, literal, apart: data?.apart ?? 0 });
        state.next(node.children);
        state.closeMark(markType);
      },
    },
    toMarkdown: {
      match: base.toMarkdown.match,
      runner: (state, mark) => {
        // `apart` keeps two such links two nodes of the writer's tree too: it joins neighbours of equal fields.
        state.withMark(mark, 'link', undefined, { title: mark.attrs['title'], url: mark.attrs['href'], literal: mark.attrs['literal'], apart: mark.attrs['apart'] });
      },
    },
  };
});

/** Whether a link's target is still the one its literal text stands for. */
function targetOfLiteral(literal: string, url: string): boolean {
  return [literal, `http://${literal}`, `mailto:${literal}`].includes(url);
}

const linkHandler: Handle = (node, parent, state, info) => {
  const { literal, url } = node as { literal?: unknown; url?: unknown };
  const children = (node as { children?: Array<{ type: string; value?: string }> }).children ?? [];
  if (
    typeof literal === 'string' &&
    typeof url === 'string' &&
    targetOfLiteral(literal, url) &&
    children.length === 1 &&
    children[0]!.type === 'text' &&
    children[0]!.value === literal
  ) {
    return literal;
  }
  return defaultHandlers.link(node as never, parent, state, info);
};

/**
 * Text is written with the library's escapes, except the brackets of wiki links and embeds
 * ("[[Note]]", "![[map.png]]") and inline footnotes ("^[note]"): other programs read those as
 * links, and Markdown reads them unescaped as the same text. So are those of one that lost its
 * closing bracket ("![[map.png]" after a Backspace), where they read the same unescaped: the rest of
 * the line keeps what the note had. Addresses are written as typed where they read back as the
 * same text (see typedAddresses.ts). Dollars are written as typed too: the editor shows "$y$"
 * typed as text as a formula, and escaped it reopened as its dollars; only a dollar the note
 * escaped (marked) or one right after a backslash keeps its escape.
 */
const textHandler: Handle = (node, parent, state, info) => {
  let written = defaultHandlers
    .text(node as never, parent, state, info)
    .replace(/\\\[\\\[(?=[^\n]*?\]\])/g, '[[')
    .replace(/\^\\\[(?=[^\n]*?\])/g, '^[')
    .replace(/\\\$/g, (escaped, at: number, all: string) => (at > 0 && (all[at - 1] === '\\' || all[at - 1] === ESCAPED_DOLLAR_MARK) ? escaped : '$'))
    .replace(/\u2060(?=\\?\$)/g, '');
  if (written.includes('\\[\\[')) {
    const open = written.replace(/\\\[\\\[/g, '[[');
    if (shownText(open) === shownText(written)) written = open;
  }
  // A cell's pipes end an address: the row is split into cells before the text is read.
  const edge = (char: string) => (char === '|' && state.stack.includes('tableCell') ? ' ' : char);
  return keepTypedAddresses(written, edge(info.before), edge(info.after));
};

/** A code block that keeps its opening line is written with it, and closed with the same fence. */
const codeHandler: Handle = (node, parent, state, info) => {
  const { opening, value } = node as { opening?: unknown; value?: string };
  if (typeof opening !== 'string') return defaultHandlers.code(node as never, parent, state, info);
  const fence = /^(`+|~+)/.exec(opening)![0];
  return `${opening}\n${value ? value + '\n' : ''}${fence}`;
};

interface InlineMathNode {
  value?: string;
  dollars?: number;
}

/** Writes inline maths with the dollar run it was read with (more when the TeX needs it). */
function inlineMathHandler(node: InlineMathNode): string {
  const value = node.value ?? '';
  let size = Math.max(1, node.dollars ?? 1);
  while (new RegExp(`(^|[^$])\\$\{${size}}([^$]|$)`).test(value)) size++;
  const run = '$'.repeat(size);
  const padded = /^\$|\$$/.test(value) ? ` ${value} ` : value;
  return run + padded + run;
}

const LETTER = String.raw`[\p{L}\p{N}_]`;
/** "__strong__" and "**strong**" on one line, neither run escaped nor opening inside a word. */
const STRONG = { _: new RegExp(String.raw`(?<![\\]|${LETTER})__(?=[^\s_])[^\n]*?(?<=[^\s\\])__(?!${LETTER})`, 'gu'), '*': /(?<!\\)\*\*(?=[^\s*])[^\n]*?(?<=[^\s\\])\*\*/gu };
/** "_emphasis_" and "*emphasis*", once the strong runs are out of the line. */
const EMPHASIS = { _: new RegExp(String.raw`(?<![\\]|${LETTER})_(?=[^\s_])[^\n_]*?(?<=[^\s\\])_(?!${LETTER})`, 'gu'), '*': /(?<![\\*])\*(?=[^\s*])[^\n*]*?(?<=[^\s\\])\*(?!\*)/gu };

/**
 * The writer's markers for strong and emphasis text in a note that writes every one of them with
 * underscores ("__bold__", "_italic_"): text made bold or italic in the editor then reads as the
 * rest of the note. A note that mixes the two markers, or has no such text, gets the writer's
 * asterisks. Code and maths are not text.
 */
export function noteEmphasisMarkers(note: string): { strong?: '_'; emphasis?: '_' } {
  if (!note.includes('_')) return {};
  const code = codeRanges(note);
  let rest = note;
  const count = (pattern: RegExp, blank: boolean) => {
    let found = 0;
    rest = rest.replace(pattern, (run, at: number) => {
      if (overlapsAny(code, at, at + run.length)) return run;
      found++;
      return blank ? ' '.repeat(run.length) : run;
    });
    return found;
  };
  const underscoreStrong = count(STRONG._, true);
  const asteriskStrong = count(STRONG['*'], true);
  const underscoreEmphasis = count(EMPHASIS._, false);
  const asteriskEmphasis = count(EMPHASIS['*'], false);
  return {
    ...(underscoreStrong > 0 && asteriskStrong === 0 ? { strong: '_' as const } : {}),
    ...(underscoreEmphasis > 0 && asteriskEmphasis === 0 ? { emphasis: '_' as const } : {}),
  };
}

/**
 * The library's strong or emphasis handler, writing asterisks inside a word, where underscores
 * would read as text ("Pl__ain__ly"): a mark made there in a note that takes underscores.
 */
function asterisksInsideWords(handle: Handle, kind: 'strong' | 'emphasis'): Handle {
  const letterLast = new RegExp(`${LETTER}$`, 'u');
  const letterFirst = new RegExp(`^${LETTER}`, 'u');
  return (node, parent, state, info) => {
    const marker = (node as { marker?: string }).marker || state.options[kind];
    if (marker !== '_' || (!letterLast.test(info.before) && !letterFirst.test(info.after))) return handle(node, parent, state, info);
    return handle({ ...node, marker: '*' } as typeof node, parent, state, info);
  };
}

/**
 * Applies the writer options; call it from the editor's `config`, with the note the editor opens
 * (its strong and emphasis markers are the writer's, see `noteEmphasisMarkers`).
 */
export function configureEditorMarkdown(ctx: Ctx, note = ''): void {
  installLinearEditMap();
  // Tables are written with one space around each cell, as people type them, not padded to align.
  ctx.update(remarkGFMPlugin.options.key, (options) => ({ ...options, tablePipeAlign: false }));
  ctx.update(remarkStringifyOptionsCtx, (options) => ({
    ...options,
    ...remarkStringifyOptions,
    ...noteEmphasisMarkers(note),
    handlers: {
      ...options.handlers,
      strong: asterisksInsideWords((options.handlers?.strong ?? defaultHandlers.strong) as Handle, 'strong'),
      emphasis: asterisksInsideWords((options.handlers?.emphasis ?? defaultHandlers.emphasis) as Handle, 'emphasis'),
      code: codeHandler,
      inlineMath: inlineMathHandler as never,
      link: linkHandler,
      text: textHandler,
    },
  }));
}

type MarkdownNodeLike = Parameters<ParserState['next']>[0] & object;

/**
 * The library's reader of syntax trees, finding each node's editor type in a list made once. The
 * library's own makes a fresh copy of every node and mark type of the schema for each node of the
 * tree, about a tenth of the time a note takes to read. The types are tried in the same order, so
 * each node gets the same type.
 */
class ListedParserState extends ParserState {
  constructor(schema: Schema) {
    super(schema);
    const types: Array<NodeType | MarkType> = Object.values({ ...schema.nodes, ...schema.marks });
    const run = (node: MarkdownNodeLike) => {
      const type = types.find((candidate) => candidate.spec['parseMarkdown'].match(node));
      if (!type) throw parserMatchError(node);
      type.spec['parseMarkdown'].runner(this, node, type);
    };
    this.next = (nodes = []) => {
      if (Array.isArray(nodes)) for (const node of nodes) run(node);
      else run(nodes);
      return this;
    };
  }
}

const ListedParserReady = createTimer('KestovaListedParserReady');

/** Puts `ListedParserState` in the library's place before the editor reads its first text. */
export const listedParser: MilkdownPlugin = (ctx) => {
  ctx.record(ListedParserReady);
  ctx.update(editorStateTimerCtx, (timers) => [...timers, ListedParserReady]);
  return async () => {
    await ctx.wait(ParserReady);
    // Made here, not with the class's `create`, which makes the library's own state.
    const state = new ListedParserState(ctx.get(schemaCtx));
    const remark = ctx.get(remarkCtx);
    ctx.set(parserCtx, (text) => state.run(remark, text).toDoc());
    ctx.done(ListedParserReady);
    return () => {
      ctx.clearTimer(ListedParserReady);
    };
  };
};

/** The syntax plug-ins to install next to the CommonMark and GFM presets (after them). */
export const editorMarkdownSyntax: MilkdownPlugin[] = [
  remarkAddressGate,
  remarkTableGate,
  passGates,
  joinPasses,
  remarkMathPlugin,
  remarkInlineMathSource,
  remarkMathBlock,
  remarkFenceOpening,
  remarkRectangularTables,
  remarkLinkLiteral,
  remarkLinksApart,
  linkLiteralSchema,
  tableCellAlignmentSchema,
  tableHeaderAlignmentSchema,
  mathInlineSchema,
  mathBlockSchema,
  remarkTopBlocks,
  listedParser,
].flat();
