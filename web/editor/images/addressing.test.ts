import { describe, expect, it } from 'vitest';
import { noteImageUrl } from '../../app/model/attachments';
import { toEditorMarkdown, fromEditorMarkdown } from '../markdown/layout';
import { imageAddressing, imagesFromDisplay, imagesToDisplay } from './addressing';

const NOTE = '/home/ana/Notes/Trip (2024)/Día 1 100%.md';

describe('image targets between file and editor', () => {
  it.each([
    ['plain', '![a](images/photo.png)'],
    ['escaped blank', '![a](images/My%20Photo.png)'],
    ['with title', '![a](images/photo.png "Beach")'],
    ['non-ASCII', '![ñ](imágenes/foto.jpg)'],
    ['percent sign', '![p](images/100%25.png)'],
    ['two on a line', 'see ![a](a/1.png) and ![b](b/2.png)'],
    ['blank between angle brackets', '![a](<images/my photo.png>)'],
    ['angle brackets with a title', '![a](<my dir/a (1).png> "Beach")'],
    ['brackets escaped in the description', String.raw`![Fig \[1\]](<img dir/p.png> "Fig \[1]")`],
    // A description may hold brackets unescaped where they pair up, as a link's text may.
    ['brackets paired in the description, with a title', '![a [b] c](x.png "t")'],
    ['brackets paired twice deep in the description', '![a [b [c] d] e](images/x.png)'],
    // The title the image menu writes for a typed title that holds quotes.
    ['quotes escaped in the title', String.raw`![Say "hi"](images/photo.png "Say \"hi\"")`],
    ['a quote escaped in a title in single quotes', String.raw`![a](images/photo.png 'Ana\'s')`],
    ['a parenthesis escaped in a title in parentheses', String.raw`![a](images/photo.png (one \) two))`],
  ])('%s: goes to an address of the open note and back unchanged', (_name, text) => {
    const shown = imagesToDisplay(text, NOTE);
    expect(shown).toContain('notes-image://asset?note=');
    // The address never holds a character that ends a Markdown destination.
    expect(shown).not.toMatch(/notes-image:[^\s]*\([^\s]*\)/);
    expect(imagesFromDisplay(shown)).toBe(text);
  });

  it.each([
    ['web image', '![w](https://example.test/a.png)'],
    ['data image', '![d](data:image/png;base64,AAAA)'],
    ['blank in source', '![b](my photo.png)'],
    ['parenthesis in source', '![p](images/a\\(1\\).png)'],
    ['balanced parentheses in source', '![t](../Trip%20(2024)/images/x.png)'],
  ])('%s: left as written', (_name, text) => {
    expect(imagesToDisplay(text, NOTE)).toBe(text);
  });

  it('leaves everything as written without an open note', () => {
    expect(imagesToDisplay('![a](images/a.png)', null)).toBe('![a](images/a.png)');
  });

  it('turns img tags into Markdown images with their alt text', () => {
    expect(imagesToDisplay('<IMG width="3" src="images/a.png" alt="A [b]">', null)).toBe('![A \\[b\\]](images/a.png)');
    expect(imagesToDisplay("<img src='x/y.gif'>", null)).toBe('![](x/y.gif)');
    expect(imagesToDisplay('<img src="../img dir/pic two.png">', null)).toBe('![](<../img dir/pic two.png>)');
    expect(imagesToDisplay('<img src="img dir/a.png">', NOTE)).toBe(`![](${noteImageUrl(NOTE, 'img dir/a.png')})`);
  });

  it('never touches fenced or inline code, in either direction', () => {
    const url = noteImageUrl(NOTE, 'images/a.png');
    const text = [
      'before ![a](images/a.png)',
      '',
      '```html',
      '<img src="images/a.png" alt="x">',
      `![raw](${url})`,
      '```',
      '',
      'inline `<img src="b.png">` and `![c](c/c.png)` stay',
    ].join('\n');
    const shown = imagesToDisplay(text, NOTE);
    expect(shown.split('\n').slice(2)).toEqual(text.split('\n').slice(2));
    const back = imagesFromDisplay(shown);
    expect(back).toBe(text);
  });

  it('reads back addresses written with unescaped parentheses or escapes', () => {
    const loose = `notes-image://asset?note=${encodeURIComponent(NOTE)}&src=${encodeURIComponent('images/a b.png')}`;
    expect(loose).toContain('(2024)');
    expect(imagesFromDisplay(`![x](${loose})`)).toBe('![x](<images/a b.png>)');
    expect(imagesFromDisplay(`![x](${loose.replace(/[()]/g, '\\$&')} "T")`)).toBe('![x](<images/a b.png> "T")');
    expect(imagesFromDisplay(`![x](<${loose}>)`)).toBe('![x](<images/a b.png>)');
  });

  it('keeps an address without a source or that does not parse', () => {
    for (const text of ['![x](notes-image://asset?note=a)', 'notes-image://asset?%%%']) {
      expect(imagesFromDisplay(text)).toBe(text);
    }
  });

  it('plugs into the editor conversions: a note in "Trip (2024)" saves note-relative targets', () => {
    const file = '# Day\n\n![beach](images/beach%20day.png)\n';
    const options = { images: imageAddressing(NOTE) };
    const shown = toEditorMarkdown(file, options);
    expect(shown).not.toContain('](images/');
    expect(fromEditorMarkdown(shown, { ...options, baseline: file })).toBe(file);
  });
});
