import { baseNameWithoutMd } from './paths';

/** The longest title shown, in characters. */
export const TITLE_LIMIT = 64;

const NAMED_ENTITIES: Readonly<Record<string, string>> = {
  amp: '&',
  apos: "'",
  gt: '>',
  lt: '<',
  nbsp: '\u00a0',
  quot: '"',
};

/**
 * Decodes the named entities amp, apos, gt, lt, nbsp and quot and numeric ones (decimal or
 * hexadecimal up to U+10FFFF); any other entity stays as written.
 */
export function decodeEntities(text: string): string {
  return text.replace(/&(#[xX][0-9a-fA-F]+|#[0-9]+|[a-zA-Z]+);/g, (whole, body: string) => {
    if (body.startsWith('#')) {
      const hex = body[1] === 'x' || body[1] === 'X';
      const code = Number.parseInt(body.slice(hex ? 2 : 1), hex ? 16 : 10);
      return code <= 0x10ffff ? String.fromCodePoint(code) : whole;
    }
    return NAMED_ENTITIES[body] ?? whole;
  });
}

/**
 * The title a text gives: its first line that is not blank, entities decoded and Markdown marks
 * taken away, whitespace collapsed, at most 64 characters; `fallback` when nothing is left.
 */
export function titleFromText(text: string, fallback: string): string {
  const line = text.split(/\r\n|\r|\n/).find((candidate) => candidate.trim() !== '') ?? '';
  let title = decodeEntities(line)
    .replace(/(`{3,}|~{3,}).*$/, ' ')
    .replace(/`+[^`]*`+/g, ' ')
    .replace(/!\[[^\]]*\]\([^)]*\)/g, ' ')
    .replace(/\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/^ {0,3}#{1,6}\s+/, '')
    .replace(/^>\s?/, '')
    .replace(/^[-*+]\s+/, '')
    .replace(/^\d+\.\s+/, '')
    .replace(/[*_~#>|]/g, ' ')
    .replace(/\s+/g, ' ')
    .trim();
  if (title === '') title = decodeEntities(fallback);
  const characters = Array.from(title);
  return characters.length > TITLE_LIMIT ? characters.slice(0, TITLE_LIMIT).join('') : title;
}

/** The title of a listed note: its preview title without zero-width characters, by the title rule. */
export function displayTitle(note: { path: string; previewTitle: string }): string {
  const preview = (note.previewTitle ?? '').replace(/[\u200b-\u200d\ufeff]/g, '').trim();
  return titleFromText(preview, baseNameWithoutMd(note.path));
}
