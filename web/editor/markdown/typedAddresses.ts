/**
 * Addresses the user types are written as typed. The writer escapes the ":" of "https://", the "."
 * of "www." and the "@" of a mail address in every text, so that the text does not read back as
 * a bare address (a link); "https://x.org" typed into a paragraph would be saved "https\://x.org".
 * Read back bare, such an address is a link whose text is the address itself, which the editor
 * keeps bare when it writes it again: the note holds what the user typed and reads as the same
 * text. Where a bare address would take in more than its text (an escape, a character reference
 * or the marks of the text after it), the writer's escapes stay.
 */

import { micromark } from 'micromark';
import { gfm, gfmHtml } from 'micromark-extension-gfm';

/** The writer's escapes that keep a text from reading as a bare address, with what they stand for. */
const ADDRESS_ESCAPES = /([PSps])\\:(?=\/)|([Ww]{3})\\\.|([+\-.\w])\\@(?=[\-.\w])/g;

/** The links GFM makes of bare addresses, as its HTML writes them. */
const LINK_TAGS = /<a href="[^"]*">|<\/a>/g;

const blank = (char: string) => char === '' || /\s/.test(char);

/** The HTML of `markdown` without its link tags: what a reader shows of its text. */
export function shownText(markdown: string): string {
  return micromark(markdown, { extensions: [gfm()], htmlExtensions: [gfmHtml()] }).replace(LINK_TAGS, '');
}

/**
 * `written`, a text as the writer spells it between the characters `before` and `after`, without
 * the escapes that keep it from reading as a bare address, where it reads back as the same text.
 */
export function keepTypedAddresses(written: string, before: string, after: string): string {
  if (!written.includes('\\')) return written;
  const dropped: number[] = [];
  let removed = 0;
  const candidate = written.replace(ADDRESS_ESCAPES, (match: string, ...groups: unknown[]) => {
    const offset = groups[3] as number;
    const kept = match.replace('\\', '');
    dropped.push(offset - removed + kept.length - 1);
    removed += 1;
    return kept;
  });
  if (dropped.length === 0) return written;
  // An address runs to the next blank: one reaching an end of the text would run on into what the
  // writer puts beside it ("*" of emphasis, another text's escapes), which this text cannot see.
  const firstBlank = candidate.search(/\s/);
  const lastBlank = candidate.search(/\s\S*$/);
  if (!blank(before) && dropped.some((at) => firstBlank < 0 || at < firstBlank)) return written;
  if (!blank(after) && dropped.some((at) => at > lastBlank)) return written;
  return shownText(candidate) === shownText(written) ? candidate : written;
}
