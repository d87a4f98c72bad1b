/**
 * Which link targets the editor and the preview may carry. A link keeps its `href` only for
 * http, https and mailto addresses, in-page anchors ("#…") and targets relative to the note
 * (no scheme, not protocol-relative); anything else (`javascript:`, `data:`, `file:`, custom
 * schemes) is shown as text-only link without a target. Clicks never navigate the window: the
 * editor prevents them and hands the allowed external ones to the opener.
 */

const EXTERNAL_SCHEMES = new Set(['http:', 'https:', 'mailto:']);
/** Characters browsers drop or fold before reading a scheme ("java\tscript:" is javascript:). */
const IGNORED_IN_SCHEME = /[\u0000-\u0020\u007F-\u009F]/g;

export type LinkKind = 'external' | 'anchor' | 'relative' | 'blocked';

/** Sorts a link target into what the editor may do with it. */
export function linkKind(target: string): LinkKind {
  const trimmed = target.trim();
  if (trimmed === '') return 'blocked';
  if (trimmed.startsWith('#')) return 'anchor';
  const folded = trimmed.replace(IGNORED_IN_SCHEME, '');
  const scheme = /^([a-z][a-z0-9+.-]*):/i.exec(folded);
  if (scheme) return EXTERNAL_SCHEMES.has(`${scheme[1].toLowerCase()}:`) ? 'external' : 'blocked';
  if (folded.startsWith('//') || folded.startsWith('\\\\') || folded.startsWith('/\\')) return 'blocked';
  return 'relative';
}

/** The `href` to write for a link target, or null when the link must carry none. */
export function safeHref(target: string): string | null {
  return linkKind(target) === 'blocked' ? null : target.trim();
}

/** The target an external click hands to the opener, or null when nothing opens. */
export function externalTarget(target: string): string | null {
  return linkKind(target) === 'external' ? target.trim() : null;
}

/**
 * What a plain click on a link opens: its external target, or null. The press before the click
 * has already put the caret into the link, so its text stays editable; the later clicks of a
 * double or triple click (selecting a word or the line) open nothing more.
 */
export function clickedLinkTarget(href: string, clickCount: number): string | null {
  return clickCount > 1 ? null : externalTarget(href);
}
