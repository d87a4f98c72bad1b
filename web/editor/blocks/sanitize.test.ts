// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { isSafeLinkTarget, sanitizeSvg } from './sanitize';

const wrap = (inner: string, rootAttributes = '') =>
  `<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" viewBox="0 0 10 10"${rootAttributes}>${inner}</svg>`;

describe('sanitizeSvg', () => {
  it('keeps ordinary drawing markup', () => {
    const out = sanitizeSvg(wrap('<g class="node"><rect x="1" y="1" width="5" height="5" fill="#fff"/><text x="2" y="4">A &amp; B</text></g>'), 'Graphviz');
    expect(out).toMatch(/^<svg/);
    expect(out).toContain('viewBox="0 0 10 10"');
    expect(out).toContain('<rect');
    expect(out).toContain('A &amp; B');
  });

  it.each([
    ['script element', '<script>alert(1)</script><rect/>', /script|alert/i],
    ['event attribute', '<rect onload="alert(1)" onClick="x()"/>', /onload|onclick/i],
    ['event attribute on the root', '', /onload/i, ' onload="alert(1)"'],
    ['foreignObject', '<foreignObject><div xmlns="http://www.w3.org/1999/xhtml"><img src="x" onerror="alert(1)"/></div></foreignObject>', /foreignObject|onerror|<img/i],
    ['script link', '<a href="javascript:alert(1)"><text>x</text></a>', /javascript/i],
    ['script link hidden by blanks and control characters', '<a xlink:href=" java\tscript:alert(1)"><text>x</text></a>', /script:/i],
    ['data link', '<a href="data:text/html,&lt;script&gt;alert(1)&lt;/script&gt;"><text>x</text></a>', /data:/i],
    ['animated link', '<a href="#ok"><set attributeName="href" to="javascript:alert(1)"/><animate attributeName="href" values="javascript:alert(1)"/></a>', /javascript|<set|<animate/i],
    ['iframe and embed', '<iframe src="https://example.org"/><embed src="x"/><object data="x"/>', /iframe|embed|object/i],
  ])('removes a %s', (_label, inner, forbidden, rootAttributes = '') => {
    expect(sanitizeSvg(wrap(inner, rootAttributes), 'PlantUML')).not.toMatch(forbidden);
  });

  it.each(['https://example.org/a', 'http://example.org', 'mailto:someone@example.org', '#node1'])('keeps the link target %s', (target) => {
    expect(sanitizeSvg(wrap(`<a href="${target}"><text>x</text></a>`), 'Pikchr')).toContain(`href="${target}"`);
  });

  it('reads label text with a bare ampersand instead of rejecting the drawing', () => {
    expect(sanitizeSvg(wrap('<text>Grüße & &lt;ok&gt;</text>'), 'Pikchr')).toContain('Grüße &amp; &lt;ok&gt;');
  });

  it.each([
    ['not XML', 'ERROR: no such object', 'Pikchr'],
    ['not an svg root', '<html xmlns="http://www.w3.org/1999/xhtml"><body/></html>', 'Graphviz'],
    ['unclosed markup', '<svg xmlns="http://www.w3.org/2000/svg"><g></svg>', 'PlantUML'],
  ])('fails on %s with the name in the message', (_label, text, name) => {
    expect(() => sanitizeSvg(text, name)).toThrow(`${name} returned an invalid diagram.`);
  });
});

describe('isSafeLinkTarget', () => {
  it.each([
    ['https://x', true],
    ['HTTP://x', true],
    ['mailto:a@b', true],
    ['#a', true],
    ['  #a', true],
    ['javascript:alert(1)', false],
    ['java\nscript:alert(1)', false],
    ['\u0001javascript:x', false],
    ['vbscript:x', false],
    ['file:///etc/passwd', false],
    ['relative/path', false],
    ['', false],
  ])('%j → %s', (target, safe) => {
    expect(isSafeLinkTarget(target)).toBe(safe);
  });
});
