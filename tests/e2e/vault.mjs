// A seeded, deterministic maker of notes shaped like the ones people keep: front matter (some of
// its values holding "---", some notes going on right under it), wiki links and embeds, callouts,
// inline and block HTML, tables of every spacing, nested lists indented with tabs or spaces, tasks,
// lists numbered from 0 or 7 or with ")", fences (some left open at the end), indented code, hard
// breaks, entities, escapes, footnotes, underlined headings, "__"/"_" emphasis, links with titles
// and images (some descriptions holding brackets); some notes with CRLF line ends, a byte order
// mark, no final line end or lines of blanks.
//
// Each note carries the target of one edit: words made to be found once in the note (they alone
// hold a "q"), so that a journey can find them in the editor and tell, from the note's own text,
// what the edit alone should make of it.

/** A small, fast generator of numbers in [0, 1) from a seed (mulberry32). */
export function seededRandom(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/** The edits a journey makes, one per note in turn. */
export const EDIT_KINDS = [
  'paragraph',
  'atx heading',
  'underlined heading',
  'quote',
  'callout',
  'nested item',
  'numbered item',
  'table cell',
  'italic end',
  'enter',
  'backspace',
  'task tick',
  'bold',
  'two paragraphs deleted',
  'paste',
  'undo',
  'around an underlined heading',
  'last line',
  'paste in a line',
  'undo after a view switch',
  'after front matter',
];

// Words without a "q": the target words alone have one.
const WORDS = (
  'apple river stone cloud garden window paper morning silver travel market yellow bridge ' +
  'forest meeting ocean summer winter planet candle letter mirror orange pencil rocket ' +
  'shadow thunder valley wonder basket button coffee dinner engine family harbor island ' +
  'jacket kettle ladder needle parrot rabbit saddle tunnel velvet walnut zebra alpha beta'
).split(' ');
const SYLLABLES = ['ka', 'lo', 'mi', 'nu', 've', 'ra', 'to', 'si', 'de', 'fa', 'go', 'hu', 'ba', 'ne', 'pi', 'zo'];

function maker(random) {
  const pick = (list) => list[Math.floor(random() * list.length)];
  const chance = (p) => random() < p;
  const int = (low, high) => low + Math.floor(random() * (high - low + 1));
  const used = new Set();
  const target = () => {
    for (;;) {
      const word = `q${pick(SYLLABLES)}${pick(SYLLABLES)}${pick(SYLLABLES)}`;
      if (!used.has(word)) {
        used.add(word);
        return word;
      }
    }
  };
  const words = (n) => Array.from({ length: n }, () => pick(WORDS)).join(' ');
  const title = (n) => {
    const text = words(n);
    return text[0].toUpperCase() + text.slice(1);
  };
  return { pick, chance, int, target, words, title };
}

/**
 * Inline pieces of running text; `style` is how the note writes emphasis: "star" (`**`, `*`),
 * "under" (`__`, `_`) or "mixed".
 */
function inlinePiece(m, style) {
  const strong = style === 'under' || (style === 'mixed' && m.chance(0.5)) ? '__' : '**';
  const emphasis = style === 'under' || (style === 'mixed' && m.chance(0.5)) ? '_' : '*';
  const word = () => m.pick(WORDS);
  return m.pick([
    () => `[[${m.title(2)}]]`,
    () => `[[${m.title(2)}|${m.words(2)}]]`,
    () => `[[${m.title(1)}#${m.title(1)}]]`,
    () => `![[${word()}.png]]`,
    () => `<kbd>Ctrl</kbd>+<kbd>K</kbd>`,
    () => `<span class="hl">${m.words(2)}</span>`,
    () => `Fish &amp; chips`,
    () => `&copy; ${word()}`,
    () => `a&nbsp;b`,
    () => `&#8212; ${word()}`,
    () => `\\*not emphasis\\*`,
    () => `snake\\_case`,
    () => `\\# not a heading`,
    () => `\\[not a link\\]`,
    () => `2 \\< 3`,
    () => `\`inline code\``,
    () => `\`a | b\``,
    () => `[${m.words(2)}](https://example.org/${word()} "A title")`,
    () => `[${word()}](${word()}.md)`,
    () => `![${word()}](images/${word()}.png "Picture")`,
    () => `![${word()} [${word()}] ${word()}](images/${word()}.png "Picture")`,
    () => `<https://example.com/${word()}>`,
    () => `${strong}${m.words(2)}${strong}`,
    () => `${emphasis}${word()}${emphasis}`,
    () => `~~${word()}~~`,
    () => `[^${m.int(1, 3)}]`,
    () => `#${word()}`,
  ])();
}

/** Running text of about `n` words, some of them pieces of Markdown. */
function sentence(m, style, n = 8) {
  return sentenceOf(sentenceParts(m, style, n));
}

/** The words and pieces of a sentence. */
function sentenceParts(m, style, n) {
  const parts = [];
  for (let i = 0; i < n; i++) parts.push(m.chance(0.25) ? inlinePiece(m, style) : m.pick(WORDS));
  return parts;
}

function sentenceOf(parts) {
  const text = parts.join(' ');
  return text[0].toUpperCase() + text.slice(1) + '.';
}

/** A paragraph of one to three lines, some ending in a hard break or blanks. */
function paragraph(m, style) {
  const lines = [];
  const count = m.int(1, 3);
  for (let i = 0; i < count; i++) {
    let line = sentence(m, style, m.int(4, 10));
    if (i < count - 1) line += m.pick(['', '', '  ', '\\']);
    else if (m.chance(0.15)) line += m.pick([' ', '  ', '\t']);
    lines.push(line);
  }
  return lines;
}

/** The blocks that fill a note around its target. */
function fillerBlock(m, style) {
  const kind = m.pick([
    'paragraph', 'paragraph', 'paragraph', 'atx', 'setext', 'quote', 'callout', 'html', 'table', 'bare table',
    'nested', 'tasks', 'numbered', 'fence', 'tilde fence', 'indented code', 'footnotes', 'rule', 'blank line',
  ]);
  switch (kind) {
    case 'paragraph':
      return paragraph(m, style);
    case 'atx': {
      const level = m.int(1, 4);
      return [`${'#'.repeat(level)} ${m.title(3)}${m.chance(0.2) ? ` ${'#'.repeat(level)}` : ''}`];
    }
    case 'setext': {
      const text = m.title(3);
      return [text, (m.chance(0.5) ? '=' : '-').repeat(m.chance(0.5) ? text.length : m.int(3, 12))];
    }
    case 'quote':
      return [`> ${sentence(m, style, 6)}`, m.chance(0.5) ? `> ${sentence(m, style, 5)}` : sentence(m, style, 4)];
    case 'callout':
      return [`> [!${m.pick(['note', 'tip', 'warning', 'info'])}] ${m.title(2)}`, `> ${sentence(m, style, 6)}`, `> - ${m.words(2)}`];
    case 'html':
      return m.pick([
        () => ['<div class="box">', `  <b>${m.words(2)}</b> ${m.words(2)}`, '</div>'],
        () => ['<details>', `<summary>${m.title(2)}</summary>`, '', sentence(m, style, 5), '', '</details>'],
        () => [`<!-- ${m.words(3)} -->`],
        () => [`<p align="center">${m.words(3)}</p>`],
      ])();
    case 'table': {
      const a = m.pick(WORDS);
      const b = m.pick(WORDS);
      return m.pick([
        () => ['| Name  | Qty | Note    |', '| :---- | --: | :-----: |', `| ${a.padEnd(5)} | 1   | a \\| b  |`, `| ${b.padEnd(5)} | 22  | \`x|y\`   |`],
        () => ['|Name|Qty|', '|---|---|', `|${a}|3|`, `|${b}||`],
        () => ['| Left | Right |', '|:--|--:|', `| ${a} &amp; ${b} | **7** |`],
      ])();
    }
    case 'bare table':
      return [`Name  | Qty`, '----- | :-:', `${m.pick(WORDS).slice(0, 5).padEnd(5)} | 3`, `${m.pick(WORDS).slice(0, 5).padEnd(5)} | 44`];
    case 'nested': {
      const bullet = m.pick(['-', '*', '+']);
      const indent = m.pick(['\t', '  ', '    ']);
      return [`${bullet} ${m.words(2)}`, `${indent}${bullet} ${m.words(2)}`, `${indent}${indent}${bullet} ${m.words(2)}`, `${bullet} ${m.words(2)}`];
    }
    case 'tasks':
      // Completed tasks above open ones: a save that reached this list would move them down.
      return ['- [x] ' + m.words(2), '- [ ] ' + m.words(2), '- [X] ' + m.words(2), '- [ ] ' + m.words(2)];
    case 'numbered': {
      const [start, mark] = m.pick([[0, '.'], [7, '.'], [1, ')'], [3, ')']]);
      return [0, 1, 2].map((k) => `${start + k}${mark} ${m.words(3)}`);
    }
    case 'fence':
      return [`\`\`\`${m.pick(['js', 'python title="x.py"', '', 'json'])}`, `const ${m.pick(WORDS)} = 1;`, '', `call(${m.pick(WORDS)});`, '```'];
    case 'tilde fence':
      return ['~~~ sh', `echo ${m.words(2)}`, '~~~'];
    case 'indented code':
      return [`    ${m.words(2)} = 1`, `    print(${m.pick(WORDS)})`];
    case 'footnotes':
      return [`[^1]: ${sentence(m, style, 4)}`, `[^2]: ${sentence(m, style, 3)}`];
    case 'rule':
      return [m.pick(['***', '- - -', '___', '----------'])];
    default:
      // A line of blanks between blocks.
      return [m.pick(['   ', '\t', ' '])];
  }
}

/** A sentence with `word` among its words, not first, not last. */
function sentenceWith(m, style, word, n = 7) {
  const parts = sentenceParts(m, style, n);
  parts.splice(m.int(1, parts.length - 1), 0, word);
  return sentenceOf(parts);
}

/** The blocks holding the note's target for `kind`, and the words the journey looks for. */
function targetBlocks(m, kind, style) {
  const t = m.target();
  switch (kind) {
    case 'paste':
      // A line of its own: the line pasted goes in as a paragraph after it.
      return { blocks: [[`${sentence(m, style, 5).slice(0, -1)} ${t}.`]], words: [t] };
    case 'paragraph':
    case 'undo':
    case 'undo after a view switch':
      return { blocks: [[sentenceWith(m, style, t), ...(m.chance(0.5) ? [sentence(m, style, 5)] : [])]], words: [t] };
    case 'paste in a line':
    case 'bold':
      // The word stands alone between spaces, so that a double click selects it alone.
      return { blocks: [[sentenceWith(m, style, t)]], words: [t] };
    case 'atx heading':
      return { blocks: [[`${'#'.repeat(m.int(1, 3))} ${m.title(2)} ${t} ${m.words(1)}${m.chance(0.3) ? ' ##' : ''}`]], words: [t] };
    case 'underlined heading': {
      const text = `${m.title(2)} ${t} ${m.words(1)}`;
      return { blocks: [[text, (m.chance(0.5) ? '=' : '-').repeat(m.chance(0.5) ? text.length : m.int(3, 8))]], words: [t] };
    }
    case 'quote':
      return { blocks: [[`> ${sentence(m, style, 5)}`, `> ${sentenceWith(m, style, t, 5)}`]], words: [t] };
    case 'callout':
      return { blocks: [[`> [!${m.pick(['note', 'tip', 'important'])}] ${m.title(2)}`, `> ${sentenceWith(m, style, t, 5)}`, '> - ' + m.words(2)]], words: [t] };
    case 'nested item': {
      const bullet = m.pick(['-', '*', '+']);
      const indent = m.pick(['\t', '  ', '    ']);
      return {
        blocks: [[`${bullet} ${m.words(2)}`, `${indent}${bullet} ${m.words(1)} ${t} ${m.words(1)}`, `${indent}${indent}${bullet} ${m.words(2)}`, `${bullet} ${m.words(2)}`]],
        words: [t],
      };
    }
    case 'numbered item': {
      const [start, mark] = m.pick([[0, '.'], [7, '.'], [1, ')'], [10, '.']]);
      const at = m.int(0, 2);
      return { blocks: [[0, 1, 2].map((k) => `${start + k}${mark} ${m.words(1)}${k === at ? ` ${t}` : ''} ${m.words(1)}`)], words: [t] };
    }
    case 'table cell':
      return m.pick([
        () => ({ blocks: [['| Name  | Qty | Note    |', '| :---- | --: | :-----: |', `| ${m.pick(WORDS)} | 1 | ${t} \\| b |`, '| pear  | 22  | x       |']], words: [t] }),
        () => ({ blocks: [['Name | Qty', '---- | ---', `${t} | 3`, 'pear | 44']], words: [t] }),
        () => ({ blocks: [['|Left|Right|', '|:--|--:|', `|a &amp; ${t}|**7**|`]], words: [t] }),
      ])();
    case 'italic end': {
      const marker = style === 'under' ? '_' : '*';
      return { blocks: [[sentenceWith(m, style, `${marker}${t}${marker}`)]], words: [t] };
    }
    case 'enter':
      return { blocks: [paragraphWith(m, style, t)], words: [t] };
    case 'backspace':
      return { blocks: [paragraph(m, style), [`${t} ${sentence(m, style, 5)}`, ...(m.chance(0.5) ? [sentence(m, style, 4)] : [])]], words: [t] };
    case 'task tick':
      // The open task comes before the completed ones, which the tick does not move.
      return { blocks: [[`- [ ] ${m.words(2)}`, `- [ ] ${m.words(1)} ${t}`, `- [x] ${m.words(2)}`]], words: [t] };
    case 'two paragraphs deleted': {
      const a = m.target();
      return { blocks: [[sentenceWith(m, style, t)], [sentenceWith(m, style, a)]], words: [t, a] };
    }
    case 'around an underlined heading': {
      const below = m.target();
      const heading = m.title(3);
      return {
        blocks: [paragraphWith(m, style, t), [heading, (m.chance(0.5) ? '=' : '-').repeat(m.chance(0.5) ? heading.length : 5)], [sentenceWith(m, style, below)]],
        words: [t, below],
      };
    }
    case 'last line':
      // Put last in a note that ends without a line end.
      return m.pick([
        () => ({ blocks: [[...(m.chance(0.5) ? [sentence(m, style, 5)] : []), sentenceWith(m, style, t)]], words: [t] }),
        () => ({ blocks: [[`- ${m.words(2)}`, `- ${m.words(1)} ${t} ${m.words(1)}`]], words: [t] }),
        () => ({ blocks: [[`## ${m.title(2)} ${t} ${m.words(1)}`]], words: [t] }),
        () => ({ blocks: [[`> ${sentence(m, style, 4)}`, `> ${sentenceWith(m, style, t, 4)}`]], words: [t] }),
      ])();
    case 'after front matter':
      // Put first, on the line after the front matter's closing line.
      return m.pick([
        () => ({ blocks: [[sentenceWith(m, style, t), ...(m.chance(0.5) ? [sentence(m, style, 4)] : [])]], words: [t] }),
        () => ({ blocks: [[`# ${m.title(2)} ${t} ${m.words(1)}`]], words: [t] }),
        () => ({ blocks: [[`- ${m.words(1)} ${t} ${m.words(1)}`, `- ${m.words(2)}`]], words: [t] }),
      ])();
    default:
      throw new Error(`no target for ${kind}`);
  }
}

/** A paragraph of two lines with `word` inside its first line, after a space. */
function paragraphWith(m, style, word) {
  return [sentenceWith(m, style, word) + m.pick(['', '  ', '\\']), sentence(m, style, 5)];
}

/**
 * Note `index` of the vault of `seed`: {name, text, kind, words, style, eol}. Its text holds each
 * of `words` once.
 */
export function makeNote(seed, index) {
  const random = seededRandom(seed * 100003 + index * 7919 + 17);
  const m = maker(random);
  const kind = EDIT_KINDS[index % EDIT_KINDS.length];
  const style = m.pick(['star', 'star', 'under', 'under', 'mixed']);
  const blocks = [];
  const count = m.int(3, 9);
  for (let i = 0; i < count; i++) blocks.push(fillerBlock(m, style));
  const target = targetBlocks(m, kind, style);
  const at = kind === 'last line' ? blocks.length : kind === 'after front matter' ? 0 : m.int(0, blocks.length);
  // Target blocks stand apart from the blocks around them by a blank line.
  blocks.splice(at, 0, ...target.blocks);
  // Two lists apart by blank lines alone (some holding blanks) would be one list, whose completed
  // tasks a save of any of its items moves down: a paragraph keeps them two.
  const LIST = /^(?:[-*+]|\d+[.)]) /;
  const blank = (block) => block.every((line) => line.trim() === '');
  for (let k = blocks.length - 1; k > 0; k--) {
    let before = k - 1;
    while (before > 0 && blank(blocks[before])) before--;
    if (LIST.test(blocks[k][0]) && LIST.test(blocks[before][0])) blocks.splice(k, 0, paragraph(m, style));
  }
  const lines = [];
  blocks.forEach((block, k) => {
    // Blank lines between blocks, some holding blanks, some doubled.
    if (k > 0) lines.push(m.chance(0.15) ? m.pick(['  ', '\t']) : '');
    if (k > 0 && m.chance(0.1)) lines.push('');
    lines.push(...block);
  });
  if (kind === 'after front matter' || m.chance(0.7)) {
    // Values that hold "---", or start with it, do not end the front matter.
    const dashes = m.chance(0.3);
    lines.unshift(
      '---',
      dashes ? m.pick([`title: --- ${m.title(2)}`, `title: "${m.title(1)} --- ${m.title(1)}"`]) : `title: "${m.title(2)}"`,
      `date: 2024-0${m.int(1, 9)}-1${m.int(0, 9)}`,
      'tags:',
      `  - ${m.pick(WORDS)}`,
      `  - "${m.words(2)}"`,
      `aliases: [${m.pick(WORDS)}, '${m.words(2)}']`,
      ...(dashes ? m.pick([['rule: ---'], ['notes: |', `  ${m.words(2)}`, '  ---', `  ${m.words(2)}`]]) : []),
      '---',
      ...(kind !== 'after front matter' && m.chance(0.7) ? [''] : []),
    );
  }
  // Now and then a fence left open ends the note.
  const openFence = kind !== 'last line' && m.chance(0.12);
  if (openFence) lines.push('', '```', `left ${m.words(2)}`);
  const eol = m.chance(0.2) ? '\r\n' : '\n';
  const finalEol = kind === 'last line' || (!openFence && m.chance(0.15)) ? '' : eol;
  const bom = m.chance(0.1) ? '\ufeff' : '';
  const text = bom + lines.join(eol) + finalEol;
  for (const word of target.words) {
    if (text.indexOf(word) < 0 || text.indexOf(word) !== text.lastIndexOf(word)) throw new Error(`note ${index}: ${word} is not in it once`);
  }
  const name = `Note ${String(index).padStart(3, '0')} ${m.title(2)}.md`;
  return { name, text, kind, words: target.words, style, eol };
}

/** The notes of the vault of `seed`. */
export function makeVault(seed, count) {
  return Array.from({ length: count }, (_, index) => makeNote(seed, index));
}
