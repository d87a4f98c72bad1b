import { noteImageUrl, sourceFileName } from '../../app';
import { escapeHtml } from '../../ui/text';
import { extractHighlightSpans, highlightBackground, type HighlightRecord as HighlightSpan } from '../markdown/highlights';
import { safeHref } from './links';

/**
 * The read-only Markdown preview: shown while the visual editor starts, when it cannot start, and
 * by the screenshot capture. A small renderer of its own (not the editor's), block by block, so a
 * 1 MB note still shows at once. Every text from the note is escaped; links keep an `href` only
 * for the targets `safeHref` allows.
 */

export interface PreviewOptions {
  /** Every line is its own block (the "render empty lines" setting). */
  renderEmptyLines: boolean;
  /** The open note, for image addresses relative to it. */
  notePath?: string;
  /** "full", "half" or "thumbnail": thumbnails become cards that carry the image's name. */
  imageDisplayMode?: string;
}

/**
 * Maths and code renderers that the code blocks supply once their code has loaded (it loads with
 * the visual editor, after the first paint); until then maths and code show as their source.
 */
export const previewRenderers: {
  math?: (expression: string, display: boolean) => string;
  code?: (text: string, info: string) => string;
} = {};

interface Definitions {
  footnotes: Map<string, { number: number; label: string; text: string }>;
  links: Map<string, string>;
}

const CALLOUT = /^\[!(note|tip|important|warning|caution)\][ \t]*(.*)$/i;
const FOOTNOTE_DEFINITION = /^ {0,3}\[\^([^\]]+)\]:[ \t]?(.*)$/;
const LINK_DEFINITION = /^ {0,3}\[([^\]]+)\]:[ \t]*<?(\S+?)>?(?:[ \t]+(?:"[^"]*"|'[^']*'|\([^)]*\)))?[ \t]*$/;
const INFO_ICON = '<span class="markdown-callout-icon" aria-hidden="true">ⓘ</span>';

const labelKey = (label: string) => label.trim().replace(/\s+/g, ' ').toLowerCase();

/** The preview's inner markup for `text` (the `article` blocks and the footnotes). */
export function renderPreviewBlocks(text: string, options: PreviewOptions): string {
  const { text: plain, highlights } = extractHighlightSpans(text);
  const definitions: Definitions = { footnotes: new Map(), links: new Map() };
  const body = takeFootnotes(plain, definitions);
  for (const line of body.split('\n')) {
    const link = LINK_DEFINITION.exec(line);
    if (link && !link[1].startsWith('^')) definitions.links.set(labelKey(link[1]), link[2]);
  }
  let blocks = splitBlocks(body, options.renderEmptyLines).filter(
    (block) => block.trim() === '' || !block.split('\n').every((line) => line.trim() === '' || LINK_DEFINITION.test(line)),
  );
  if (blocks.length === 0) blocks = [''];
  const used = new Set<HighlightSpan>();
  const articles = blocks.map(
    (block) => `<article class="protyle-block">${renderBlock(block, definitions, highlights, used, options)}</article>`,
  );
  return articles.join('') + footnotesSection(definitions);
}

/** The preview element as the rendered pane holds it. */
export function previewMarkup(text: string, options: PreviewOptions): string {
  return `<div class="markdown-fallback" role="document" aria-label="Rendered markdown preview">${renderPreviewBlocks(text, options)}</div>`;
}

function takeFootnotes(text: string, definitions: Definitions): string {
  const lines = text.split('\n');
  const kept: string[] = [];
  for (let index = 0; index < lines.length; index += 1) {
    const start = FOOTNOTE_DEFINITION.exec(lines[index]);
    if (!start) {
      kept.push(lines[index]);
      continue;
    }
    const parts = [start[2]];
    while (index + 1 < lines.length) {
      const next = lines[index + 1];
      if (/^( {4}|\t)/.test(next)) {
        parts.push(next.replace(/^( {4}|\t)/, ''));
        index += 1;
      } else if (next.trim() === '' && index + 2 < lines.length && /^( {4}|\t)/.test(lines[index + 2])) {
        parts.push('');
        index += 1;
      } else break;
    }
    const key = labelKey(start[1]);
    if (!definitions.footnotes.has(key)) {
      definitions.footnotes.set(key, { number: definitions.footnotes.size + 1, label: start[1].trim(), text: parts.join('\n') });
    }
  }
  return kept.join('\n');
}

function splitBlocks(text: string, everyLine: boolean): string[] {
  if (everyLine) return text.split('\n').map((line) => (line.trim() === '' ? '' : line));
  const blocks: string[] = [];
  for (const block of text.split(/\n{2,}/)) {
    const lines = block.split('\n');
    const start = lines.findIndex((line) => line.trim().startsWith('$$'));
    let end = -1;
    if (start >= 0) {
      const opening = lines[start].trim();
      if (opening.length > 4 && opening.endsWith('$$')) end = start;
      else end = lines.findIndex((line, at) => at > start && line.trim().endsWith('$$'));
    }
    if (start < 0 || end < 0 || (start === 0 && end === lines.length - 1)) {
      blocks.push(block);
      continue;
    }
    const before = lines.slice(0, start).join('\n');
    const after = lines.slice(end + 1).join('\n');
    if (before) blocks.push(before);
    blocks.push(lines.slice(start, end + 1).join('\n'));
    if (after) blocks.push(after);
  }
  return blocks;
}

function renderBlock(
  block: string,
  definitions: Definitions,
  highlights: HighlightSpan[],
  used: Set<HighlightSpan>,
  options: PreviewOptions,
): string {
  const trimmed = block.trim();
  if (trimmed === '') return '<div class="markdown-empty-line" aria-hidden="true"></div>';
  if (/^\$\$[\s\S]+\$\$$/.test(trimmed)) {
    const expression = trimmed.slice(2, -2).trim();
    if (previewRenderers.math) return `<div class="github-display-math">${previewRenderers.math(expression, true)}</div>`;
    return `<div class="markdown-math-display">${escapeHtml(expression)}</div>`;
  }
  const fence = /^(`{3,}|~{3,})([^\n]*)\n?([\s\S]*?)(?:\n\1[`~]*)?$/.exec(trimmed);
  if (fence) {
    const language = fence[2].trim().split(/\s+/)[0] ?? '';
    if (previewRenderers.code) return previewRenderers.code(fence[3], fence[2]);
    const attribute = language ? ` data-language="${escapeHtml(language)}"` : '';
    return `<pre class="markdown-code"${attribute}><code>${escapeHtml(fence[3])}</code></pre>`;
  }
  const image = /^!\[([^\]]*)\]\(\s*(?:<([^<>\n]+)>|<?([^)\s>]+)>?)(?:\s+(?:"[^"]*"|'[^']*'|\([^)]*\)))?\s*\)$/.exec(trimmed);
  const tag = /^<img\b[^>]*\bsrc\s*=\s*["']([^"']+)["'][^>]*>$/i.exec(trimmed);
  if (image || tag) {
    const source = image ? (image[2] ?? image[3]!) : tag![1];
    const alt = image ? image[1] : (/\balt\s*=\s*["']([^"']*)["']/i.exec(trimmed)?.[1] ?? '');
    return imageFigure(source, alt, options);
  }
  const heading = /^(#{1,6})[ \t]+(.*)$/.exec(trimmed);
  if (heading && !trimmed.includes('\n')) {
    const level = heading[1].length;
    return wrapHighlight(`<h${level}>${inline(heading[2].replace(/[ \t]+#+[ \t]*$/, ''), definitions)}</h${level}>`, heading[2], highlights, used);
  }
  const lines = block.split('\n');
  if (lines.some((line) => /^[-*•] /.test(line.trimStart()))) {
    const items = lines
      .filter((line) => /^[-*•] /.test(line.trimStart()))
      .map((line) => line.trimStart().slice(2))
      .map((item) => {
        const task = /^\[([ xX])\][ \t]+(.*)$/.exec(item);
        const text = task ? task[2] : item;
        const box = task ? `<input type="checkbox" disabled${task[1] === ' ' ? '' : ' checked'}> ` : '';
        return `<li>${wrapHighlight(`${box}${inline(text, definitions)}`, text, highlights, used)}</li>`;
      });
    return `<ul>${items.join('')}</ul>`;
  }
  if (lines.some((line) => /^> ?/.test(line) && line.startsWith('>'))) {
    const quoted = lines.map((line) => line.replace(/^> ?/, ''));
    const callout = CALLOUT.exec(quoted[0].trim());
    if (callout) return calloutMarkup(callout[1].toLowerCase(), callout[2], quoted.slice(1), definitions);
    const text = quoted.join('\n');
    return wrapHighlight(`<blockquote>${inlineLines(text, definitions)}</blockquote>`, text, highlights, used);
  }
  return wrapHighlight(`<p>${inlineLines(block, definitions)}</p>`, block, highlights, used);
}

function calloutMarkup(kind: string, title: string, rest: string[], definitions: Definitions): string {
  const shownTitle = title.trim() ? inline(title.trim(), definitions) : kind[0].toUpperCase() + kind.slice(1);
  const body = rest.join('\n').trim();
  return `<blockquote class="markdown-callout markdown-callout--${kind}"><span class="markdown-callout-title">${INFO_ICON}${shownTitle}</span>${
    body ? `<div class="markdown-callout-body">${inlineLines(body, definitions)}</div>` : ''
  }</blockquote>`;
}

/** Compares texts as highlights match them: markers, link syntax and brackets out, spaces folded. */
export function highlightComparable(text: string): string {
  return text
    .replace(/^\s*#{1,6}\s+/, '')
    .replace(/^\s*(?:[-*+•]\s+)?\[[ xX]\]\s+/, '')
    .replace(/!?\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/[[\]]/g, '')
    .replace(/\s+/g, ' ')
    .trim();
}

/** True when highlight text `wanted` matches an element's text `text`. */
export function highlightMatches(wanted: string, text: string): boolean {
  const a = highlightComparable(wanted);
  const b = highlightComparable(text);
  return a === b || (a.length >= 12 && b.includes(a));
}

function wrapHighlight(markup: string, text: string, highlights: HighlightSpan[], used: Set<HighlightSpan>): string {
  const highlight = highlights.find((entry) => !used.has(entry) && highlightMatches(entry.text, text));
  if (!highlight) return markup;
  used.add(highlight);
  const style = `--allowed-highlight-color: ${highlight.color}; --allowed-highlight-bg: ${highlightBackground(highlight.color)}`;
  return `<span class="allowed-background-node-highlight" style="${escapeHtml(style)}">${markup}</span>`;
}

function inlineLines(text: string, definitions: Definitions): string {
  return text
    .split('\n')
    .map((line) => inline(line.replace(/ {2,}$/, ''), definitions))
    .join('<br>');
}

/** Inline Markdown → markup: footnote references, links, strong, emphasis, code; maths kept apart. */
export function inline(text: string, definitions: Definitions = { footnotes: new Map(), links: new Map() }): string {
  const maths: string[] = [];
  const codes: string[] = [];
  let source = text.replace(/`([^`]+)`/g, (_all, code: string) => {
    codes.push(code);
    return `\u0000C${codes.length - 1}\u0000`;
  });
  source = source.replace(/\$([^$\n]+)\$/g, (_all, math: string) => {
    maths.push(math);
    return `\u0000M${maths.length - 1}\u0000`;
  });
  let html = escapeHtml(source);
  html = html.replace(/\[\^([^\]]+)\]/g, (all, label: string) => {
    const footnote = definitions.footnotes.get(labelKey(label));
    return footnote
      ? `<sup class="markdown-footnote-reference"><a href="#footnote-${escapeHtml(encodeURIComponent(footnote.label))}">${footnote.number}</a></sup>`
      : all;
  });
  html = html.replace(/\[([^\]]+)\]\[([^\]]*)\]/g, (all, label: string, reference: string) => {
    const target = definitions.links.get(labelKey(reference || label));
    return target === undefined ? all : anchor(label, target);
  });
  // A destination between angle brackets (escaped by now) may hold blanks and parentheses.
  html = html.replace(
    /(!?)\[([^\]]*)\]\(\s*(?:&lt;((?:(?!&[lg]t;)[^\n])+)&gt;|(?:&lt;)?([^)\s]*?)(?:&gt;)?)(?:\s+(?:&quot;[^)]*?&quot;|&#39;[^)]*?&#39;|\([^)]*\)))?\s*\)/g,
    (_all, bang: string, label: string, angled: string | undefined, bare: string) =>
      bang ? `<span class="markdown-inline-image">${label}</span>` : anchor(label, unescapeAttribute(angled ?? bare)),
  );
  html = html.replace(/\*\*([^*]+)\*\*/g, '<strong>$1</strong>');
  html = html.replace(/(^|[^*])\*([^*\s][^*]*)\*/g, '$1<em>$2</em>');
  html = html.replace(/~~([^~]+)~~/g, '<del>$1</del>');
  html = html.replace(/\u0000C(\d+)\u0000/g, (_all, index: string) => `<code>${escapeHtml(codes[Number(index)])}</code>`);
  html = html.replace(/\u0000M(\d+)\u0000/g, (_all, index: string) =>
    previewRenderers.math
      ? `<span class="markdown-math-inline">${previewRenderers.math(maths[Number(index)], false)}</span>`
      : `<span class="markdown-math-inline">${escapeHtml(maths[Number(index)])}</span>`,
  );
  return html;
}

function unescapeAttribute(text: string): string {
  return text.replace(/&amp;/g, '&').replace(/&quot;/g, '"').replace(/&#39;/g, "'").replace(/&lt;/g, '<').replace(/&gt;/g, '>');
}

/** `label` is already markup; `target` plain text. */
function anchor(label: string, target: string): string {
  const href = safeHref(target);
  return href === null ? `<a>${label}</a>` : `<a href="${escapeHtml(href)}">${label}</a>`;
}

function footnotesSection(definitions: Definitions): string {
  if (definitions.footnotes.size === 0) return '';
  const items = [...definitions.footnotes.values()].map((footnote) => {
    const paragraphs = footnote.text
      .split(/\n{2,}/)
      .map((paragraph) => `<p>${inlineLines(paragraph, definitions)}</p>`)
      .join('');
    return `<li id="footnote-${escapeHtml(footnote.label)}"><span class="markdown-footnote-number">${footnote.number}</span>${paragraphs}</li>`;
  });
  return `<section class="markdown-footnotes" aria-label="Footnotes"><ol>${items.join('')}</ol></section>`;
}

/** Image targets of a note become note-asset addresses; web images and blocked targets are dropped. */
function imageFigure(source: string, alt: string, options: PreviewOptions): string {
  const img = `<img src="${escapeHtml(imageAddress(source, options.notePath))}" alt="${escapeHtml(alt)}" loading="lazy" decoding="async" fetchpriority="low">`;
  if (options.imageDisplayMode !== 'thumbnail') return `<figure class="markdown-image">${img}</figure>`;
  const name = alt.trim() ? alt : sourceFileName(source, 'Image');
  return `<figure class="markdown-image markdown-image-card" data-image-name="${escapeHtml(name)}" data-image-meta="Image">${img}<figcaption class="markdown-image-card-name">${escapeHtml(name)}</figcaption></figure>`;
}

function imageAddress(source: string, notePath = ''): string {
  if (/^(?:data|blob):/i.test(source) || safeHref(source) === null || /^[a-z][a-z0-9+.-]*:/i.test(source)) return '';
  return noteImageUrl(notePath, source);
}
