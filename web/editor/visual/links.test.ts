import { describe, expect, it } from 'vitest';
import { clickedLinkTarget, externalTarget, linkKind, safeHref } from './links';

describe('link targets', () => {
  it.each([
    ['https://example.com/a?b#c', 'external'],
    ['HTTP://EXAMPLE.COM', 'external'],
    ['mailto:someone@example.com', 'external'],
    ['#footnote-1', 'anchor'],
    ['Other note.md', 'relative'],
    ['../images/map.png', 'relative'],
    ['javascript:alert(1)', 'blocked'],
    [' JaVaScRiPt:alert(1)', 'blocked'],
    ['java\tscript:alert(1)', 'blocked'],
    ['java\nscript:alert(1)', 'blocked'],
    ['data:text/html,<script>alert(1)</script>', 'blocked'],
    ['file:///etc/passwd', 'blocked'],
    ['kestova://localhost/index.html', 'blocked'],
    ['//evil.example/x', 'blocked'],
    ['', 'blocked'],
  ])('%s is %s', (target, kind) => {
    expect(linkKind(target)).toBe(kind);
  });

  it('keeps an href only for allowed targets and opens only external ones', () => {
    expect([safeHref('javascript:x'), safeHref('a.md'), safeHref(' https://x.test ')]).toEqual([null, 'a.md', 'https://x.test']);
    expect([externalTarget('#top'), externalTarget('a.md'), externalTarget('mailto:a@b.c')]).toEqual([null, null, 'mailto:a@b.c']);
  });

  it.each([
    ['https://example.com/a', 1, 'https://example.com/a'],
    ['mailto:a@b.c', 0, 'mailto:a@b.c'],
    ['https://example.com/a', 2, null],
    ['https://example.com/a', 3, null],
    ['javascript:alert(1)', 1, null],
    ['Other.md', 1, null],
    ['#top', 1, null],
  ])('a click (count %#) on %s opens %s', (href, count, opened) => {
    expect(clickedLinkTarget(href, count)).toBe(opened);
  });
});
