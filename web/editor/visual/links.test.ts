import { describe, expect, it } from 'vitest';
import { externalTarget, linkKind, safeHref } from './links';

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
});
