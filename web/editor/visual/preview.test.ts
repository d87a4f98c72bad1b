import { describe, expect, it } from 'vitest';
import { renderPreviewBlocks } from './preview';

const render = (text: string, renderEmptyLines = false) => renderPreviewBlocks(text, { renderEmptyLines, notePath: '/w/n.md' });
/** The rendered blocks without their article wrappers. */
const blocks = (text: string, renderEmptyLines = false) =>
  render(text, renderEmptyLines).replace(/<article class="protyle-block">/g, '').split('</article>').filter(Boolean);

describe('markdown preview', () => {
  it.each([
    ['# Title', '<h1>Title</h1>'],
    ['### Deep *one*', '<h3>Deep <em>one</em></h3>'],
    ['- a\n- [x] b', '<ul><li>a</li><li><input type="checkbox" disabled checked> b</li></ul>'],
    ['> quoted\n> twice', '<blockquote>quoted<br>twice</blockquote>'],
    ['line one\nline two', '<p>line one<br>line two</p>'],
    ['**bold** and `co*de*`', '<p><strong>bold</strong> and <code>co*de*</code></p>'],
    ['```js\nlet a = "<b>";\n```', '<pre class="markdown-code" data-language="js"><code>let a = &quot;&lt;b&gt;&quot;;</code></pre>'],
    ['<script>alert(1)</script>', '<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>'],
  ])('%j', (text, html) => {
    expect(blocks(text)).toEqual([html]);
  });

  it('renders a warning callout with its title, whatever the marker case', () => {
    expect(blocks('> [!warning] Mind the gap\n> body text')).toEqual([
      '<blockquote class="markdown-callout markdown-callout--warning"><span class="markdown-callout-title"><span class="markdown-callout-icon" aria-hidden="true">ⓘ</span>Mind the gap</span><div class="markdown-callout-body">body text</div></blockquote>',
    ]);
  });

  it('numbers footnotes and lists them; an undefined reference stays as typed', () => {
    const html = render('See[^a] and[^zz].\n\n[^a]: The note.');
    expect(html).toContain('<sup class="markdown-footnote-reference"><a href="#footnote-a">1</a></sup>');
    expect(html).toContain('and[^zz].');
    expect(html).toContain('<section class="markdown-footnotes" aria-label="Footnotes"><ol><li id="footnote-a"><span class="markdown-footnote-number">1</span><p>The note.</p></li></ol></section>');
  });

  it.each([
    ['[site](https://example.com)', '<a href="https://example.com">site</a>'],
    ['[run](javascript:alert(1))', '<a>run</a>'],
    ['[x](JAVASCRIPT:alert`1`)', '<a>x</a>'],
    ['[other](Other%20note.md)', '<a href="Other%20note.md">other</a>'],
    ['[plan](<files/plan (v2).pdf> "Plan")', '<a href="files/plan (v2).pdf">plan</a>'],
    ['[ref][r]\n\n[r]: mailto:a@b.c', '<a href="mailto:a@b.c">ref</a>'],
  ])('link %j', (text, anchor) => {
    expect(render(text)).toContain(anchor);
  });

  it('drops blocks made only of link definitions and keeps one empty block for an empty note', () => {
    expect(blocks('[r]: https://x.test')).toEqual(['<div class="markdown-empty-line" aria-hidden="true"></div>']);
  });

  it('shows each line as a block when empty lines are rendered', () => {
    expect(blocks('a\n\n\nb', true)).toHaveLength(4);
    expect(blocks('a\n\n\nb', false)).toHaveLength(2);
  });

  it('splits a display formula out of its paragraph', () => {
    expect(blocks('before\n$$\nx^2\n$$\nafter')).toEqual([
      '<p>before</p>',
      '<div class="markdown-math-display">x^2</div>',
      '<p>after</p>',
    ]);
  });

  it('highlights a whole block a hexadecimal highlight span covers, and leaves a colour name as written', () => {
    expect(blocks('<span style="background-color:#fc0">A warm word</span>')[0]).toBe(
      '<span class="allowed-background-node-highlight" style="--allowed-highlight-color: #FC0; --allowed-highlight-bg: rgba(255, 204, 0, 0.25)"><p>A warm word</p></span>',
    );
    expect(blocks('A <span style="background-color:#fc0">warm</span> word')[0]).toBe('<p>A warm word</p>');
    expect(blocks('<span style="background-color:red">x</span>')[0]).toContain('&lt;span');
  });

  it('points images at the note asset scheme and drops scripted sources', () => {
    expect(blocks('![map](images/map.png)')[0]).toBe(
      '<figure class="markdown-image"><img src="notes-image://asset?note=%2Fw%2Fn.md&amp;src=images%2Fmap.png" alt="map" loading="lazy" decoding="async" fetchpriority="low"></figure>',
    );
    expect(blocks('![x](javascript:alert(1))')[0]).not.toContain('javascript');
    expect(blocks('![raw space](<assets dir/other.png> "Other")')[0]).toContain(
      '<img src="notes-image://asset?note=%2Fw%2Fn.md&amp;src=assets%20dir%2Fother.png" alt="raw space"',
    );
  });

  it('draws thumbnails as cards named by the alt text, else by the file name', () => {
    const card = (text: string) => {
      const box = document.createElement('div');
      box.innerHTML = renderPreviewBlocks(text, { renderEmptyLines: false, notePath: '/w/n.md', imageDisplayMode: 'thumbnail' });
      const figure = box.querySelector('figure')!;
      return [figure.className, figure.dataset['imageName'], figure.dataset['imageMeta'], figure.querySelector('img')?.getAttribute('alt')];
    };
    expect(card('![Harbour](images/a.png)')).toEqual(['markdown-image markdown-image-card', 'Harbour', 'Image', 'Harbour']);
    expect(card('![ ](images/Beach%20day.png)')).toEqual(['markdown-image markdown-image-card', 'Beach day.png', 'Image', ' ']);
    expect(card('<img src="photos/x.jpg">')).toEqual(['markdown-image markdown-image-card', 'x.jpg', 'Image', '']);
  });
});
