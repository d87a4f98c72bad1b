/**
 * The maker's web pages that the page opens in the user's browser. The site's address is a
 * setting of the build (VITE_KESTOVA_WEBSITE_URL when the page is built), so a build for another
 * site needs no change of code.
 */
const DEFAULT_WEBSITE_URL = 'https://orvanto.com/kestova';

function websiteUrl(): string {
  const configured: unknown = import.meta.env.VITE_KESTOVA_WEBSITE_URL;
  const base = typeof configured === 'string' && configured.trim() !== '' ? configured.trim() : DEFAULT_WEBSITE_URL;
  return base.replace(/\/+$/, '');
}

/** The address of a page of the maker's website; `path` begins with "/". */
export function websitePage(path: string): string {
  return `${websiteUrl()}${path}`;
}

/** The download page: the update notice, the update tab and the last release-notes entry. */
export const DOWNLOAD_PAGE_PATH = '/changelog-download';
